#include "platform/Platform.h"

Platform CreateLinuxPlatform()
{
    Platform platform;
    platform.m_pClock = CreateSystemClock();
    platform.m_pConsole = CreateSystemConsole();
    return platform;
}
