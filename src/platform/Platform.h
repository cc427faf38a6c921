#pragma once

#include <memory>

#include "platform/Clock.h"
#include "platform/Console.h"

// The platform services a run uses, bundled so that code receives them in one piece and tests can
// swap single services for simulated ones. Each service owner adds one member here and fills it in
// CreateLinuxPlatform.
struct Platform
{
    std::shared_ptr<IClock> m_pClock;
    std::shared_ptr<IConsole> m_pConsole;
};

// The services of this machine.
Platform CreateLinuxPlatform();
