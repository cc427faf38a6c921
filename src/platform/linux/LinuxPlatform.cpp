/*
 * Builds the Platform for Linux by filling its members from the factory functions, and returns it
 * by value.
 */
#include "platform/Platform.h"

#include "platform/DeviceFamilies.h"

Platform CreateLinuxPlatform()
{
    Platform platform;
    platform.m_pClock = CreateSystemClock();
    platform.m_pConsole = CreateSystemConsole();
    platform.m_pDebugChannel = CreateLinuxDebugChannel();
    platform.m_pDynamicLibrary = ProcessDynamicLibrary();
    platform.m_pSystemFacts = CreateLinuxSystemFacts();
    platform.m_pSoftwareFacts = CreateLinuxSoftwareFacts();
    platform.m_pSmartCard = CreatePcscSmartCard();
    platform.m_pOsFacts = CreateLinuxOsFacts();
    platform.m_pProcessor = CreateLinuxProcessor();
    platform.m_pUsbHostAccess = CreateLinuxUsbHostAccess();
    // The interface classes come from the device families, so a change there reaches the registry
    // without an edit here.
    platform.m_pDeviceRegistry = CreateLinuxDeviceRegistry("/", GetFamilyInterfaceClasses());
    platform.m_pUsbDeviceIo = CreateLinuxUsbDeviceIo();
    return platform;
}
