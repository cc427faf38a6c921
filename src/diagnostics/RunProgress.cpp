#include "diagnostics/RunProgress.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "diagnostics/TestSequence.h"

namespace {

bool OfFamily(const STConnectedDevice& device, EDeviceFamily eFamily)
{
    return HasType(GetDeviceFamily(eFamily).types, device.m_eType);
}

} // namespace

std::vector<std::string> FindDevicesUntestedAtInterrupt(const STRunProgress& progress, std::string_view strEnder)
{
    if (!progress.vDevices)
        return {};
    // What the tests that ended did: the first of the steps whose gates opened, one for each finding.
    STDeviceTestReach ended = progress.reach.value_or(STDeviceTestReach{});
    const std::vector<const STDeviceTestStep*> vSelected = std::exchange(ended.vRan, {});
    const std::size_t nEnded = ended.vFound.size();
    ended.vRan.assign(vSelected.begin(), vSelected.begin() + static_cast<std::ptrdiff_t>(nEnded));

    ConnectedDeviceList vSettled;
    std::vector<std::string> vLeft;
    for (const STConnectedDevice& device : *progress.vDevices) {
        bool bBegun = false;
        // Before the gates were known no test had begun.
        bool bLeft = !progress.reach && GetFamilyFlags({device}).families.any();
        for (std::size_t n = 0; n < vSelected.size(); ++n) {
            if (!OfFamily(device, vSelected[n]->eFamily))
                continue;
            // The step after the last that ended may have been under way, once it began.
            bBegun = bBegun || n < std::max(nEnded, progress.nStepsBegun);
            bLeft = bLeft || n >= nEnded;
        }
        if (!bLeft)
            vSettled.push_back(device);
        else if (bBegun)
            vLeft.push_back(UntestedDeviceName(device) + " was not tested to the end: " + std::string(strEnder) +
                            " before its tests were done");
        else
            vLeft.push_back(UntestedDeviceName(device) + " was not tested: " + std::string(strEnder) +
                            " before its tests");
    }
    std::vector<std::string> vUntested = FindUntestedDevices(vSettled, ended);
    vUntested.insert(vUntested.end(), vLeft.begin(), vLeft.end());
    return vUntested;
}
