#pragma once

#include <memory>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/DebugChannel.h"
#include "platform/DeviceRegistry.h"
#include "platform/DynamicLibrary.h"
#include "platform/OsFacts.h"
#include "platform/Processor.h"
#include "platform/SmartCard.h"
#include "platform/SystemFacts.h"
#include "platform/SystemFactsSoftware.h"
#include "platform/UsbDeviceIo.h"
#include "platform/UsbHostAccess.h"

// The platform services a run uses, bundled so that code receives them in one piece and tests can
// swap single services for simulated ones. Each service owner adds one member here and fills it in
// CreateLinuxPlatform.
struct Platform
{
    std::shared_ptr<IClock> m_pClock;
    std::shared_ptr<IConsole> m_pConsole;
    std::shared_ptr<IDebugChannel> m_pDebugChannel;
    std::shared_ptr<IDynamicLibrary> m_pDynamicLibrary;
    std::shared_ptr<ISystemFacts> m_pSystemFacts;
    std::shared_ptr<ISoftwareFacts> m_pSoftwareFacts;
    std::shared_ptr<ISmartCard> m_pSmartCard;
    std::shared_ptr<IOsFacts> m_pOsFacts;
    std::shared_ptr<IProcessor> m_pProcessor;
    std::shared_ptr<IUsbHostAccess> m_pUsbHostAccess;
    std::shared_ptr<IDeviceRegistry> m_pDeviceRegistry;
    std::shared_ptr<IUsbDeviceIo> m_pUsbDeviceIo;
};

// The services of this machine.
Platform CreateLinuxPlatform();
