#pragma once

// How far the steps of a run had come when an interrupt ended it, kept outside the steps so that the
// report of an interrupted run still names the devices no test reached.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/ConnectedDevices.h"
#include "diagnostics/UntestedDevices.h"

inline constexpr std::string_view kInterruptEndedTheRun = "the interrupt ended the run";
inline constexpr std::string_view kProcessEndedTheRun = "the run's process ended";

struct STRunProgress
{
    // The maker's devices, once listed.
    std::optional<ConnectedDeviceList> vDevices;
    // What the device tests did, once their gates were known: the steps whose tests ended are the first
    // of vRan, one for each entry of vFound.
    std::optional<STDeviceTestReach> reach;
    // How many steps of reach's vRan had begun: an interrupt taken between two steps began no more.
    std::size_t nStepsBegun = 0;
};

// The untested-device lines of a run an interrupt ended, as far as it knows them: nothing before the
// devices were listed. A device all of whose families' tests ended before the interrupt (or that no
// test of the run would have reached) is named as FindUntestedDevices names it; one of a family whose
// tests had not begun (its next step was still to begin when the interrupt was taken), as not tested;
// one of a family whose tests had begun but not all ended, as not tested to the end, since which of its
// devices the test under way reached is not known. strEnder names what ended the run ("the interrupt
// ended the run").
std::vector<std::string> FindDevicesUntestedAtInterrupt(const STRunProgress& progress,
                                                        std::string_view strEnder = kInterruptEndedTheRun);
