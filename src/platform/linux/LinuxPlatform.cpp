#include "platform/Platform.h"

namespace {

// The devices of the interface classes the scanner drivers ask for, by vendor and product id.
UsbInterfaceClassTable DriverInterfaceClasses()
{
    constexpr std::uint16_t kMaker = ZX_ZELMORIX_VID;
    return {{kGuidDevInterfaceKmScanner,
             {{kMaker, 0x12}, {kMaker, 0x13}, {kMaker, 0x26}, {kMaker, 0x27}, {0x1491, 0x9860}}}};
}

} // namespace

Platform CreateLinuxPlatform()
{
    Platform platform;
    platform.m_pClock = CreateSystemClock();
    platform.m_pConsole = CreateSystemConsole();
    platform.m_pDebugChannel = CreateLinuxDebugChannel();
    platform.m_pDynamicLibrary = CreateLinuxDynamicLibrary();
    platform.m_pSystemFacts = CreateLinuxSystemFacts();
    platform.m_pSoftwareFacts = CreateLinuxSoftwareFacts();
    platform.m_pSmartCard = CreatePcscSmartCard();
    platform.m_pOsFacts = CreateLinuxOsFacts();
    platform.m_pProcessor = CreateLinuxProcessor();
    platform.m_pUsbHostAccess = CreateLinuxUsbHostAccess();
    platform.m_pDeviceRegistry = CreateLinuxDeviceRegistry("/", DriverInterfaceClasses());
    platform.m_pUsbDeviceIo = CreateLinuxUsbDeviceIo();
    return platform;
}
