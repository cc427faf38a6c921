// The devices an interrupted run names as untested: those whose families' tests all ended before the
// interrupt by the rule of a finished run, the others by how far their tests had come, and none before
// the devices were listed.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ListedDevice.h"
#include "diagnostics/RunProgress.h"
#include "diagnostics/TestSequence.h"
#include "platform/ZelmorixIds.h"
#include "support/SysfsUsbTree.h"

namespace untested_at_interrupt {

const std::string kNotBegun = " was not tested: the interrupt ended the run before its tests";
const std::string kNotToTheEnd = " was not tested to the end: the interrupt ended the run before its tests were done";

std::string Named(const char* szFamily, STUsbId id, const char* szSerial)
{
    return std::string(szFamily) + " " + LowerHex4(id.nVendorId) + ":" + LowerHex4(id.nProductId) + " (SN " + szSerial +
           ")";
}

const STDeviceTestStep* StepOf(const char* szMessage)
{
    const std::vector<STDeviceTestStep>& vSteps = GetDeviceTestSteps();
    const auto it = std::find_if(vSteps.begin(), vSteps.end(), [&](const STDeviceTestStep& step) {
        return std::string(step.szMessage) == szMessage;
    });
    return it == vSteps.end() ? nullptr : &*it;
}

struct STInterruptCase
{
    const char* szName;
    bool bListed;
    // The steps whose gates opened; no value: the interrupt came before the gates were known.
    std::optional<std::vector<const char*>> vRan;
    // What each test that ended found, in run order.
    std::vector<STFoundByTest> vFound;
    std::vector<std::string> vExpected;
    // How many of the steps had begun when the interrupt was taken.
    std::size_t nBegun = 0;
};

const STUsbId kPID25 = DeviceIds::kPID25;
// A device of no family, named as a finished run names it however far the run came.
const std::string kNoTestKnowsIt = "ZELMORIX " + LowerHex4(kPID25.nVendorId) + ":" + LowerHex4(kPID25.nProductId) +
                                   " (SN X-1) was not tested: no test of this program knows it";
const char* const kWN10Step = "Testing OmniDevice Plugin WN10";
const char* const kHB1Step = "Testing OmniDevice Plugin HB1";

TEST(UntestedAtInterrupt, DevicesAreNamedAsFarAsTheirTestsHadCome)
{
    const std::vector<STInterruptCase> kCases = {
        {"BeforeTheDevicesWereListed", false, std::nullopt, {}, {}},
        // No test had begun; a device no test knows would not have been tested in any case.
        {"BeforeTheGatesWereKnown",
         true,
         std::nullopt,
         {},
         {kNoTestKnowsIt, Named("WN10", DeviceIds::kWN10, "W-1") + kNotBegun,
          Named("WN10", DeviceIds::kWN10, "W-2") + kNotBegun, Named("HB1", DeviceIds::kHB1, "H-1") + kNotBegun}},
        // The first test under way or about to begin: which scanners it reached is not known.
        {"DuringTheFirstTest",
         true,
         std::vector<const char*>{kWN10Step, kHB1Step},
         {},
         {kNoTestKnowsIt, Named("WN10", DeviceIds::kWN10, "W-1") + kNotToTheEnd,
          Named("WN10", DeviceIds::kWN10, "W-2") + kNotToTheEnd, Named("HB1", DeviceIds::kHB1, "H-1") + kNotBegun},
         1},
        // Taken before the first test began: nothing of any family had begun.
        {"BeforeTheFirstTestBegan",
         true,
         std::vector<const char*>{kWN10Step, kHB1Step},
         {},
         {kNoTestKnowsIt, Named("WN10", DeviceIds::kWN10, "W-1") + kNotBegun,
          Named("WN10", DeviceIds::kWN10, "W-2") + kNotBegun, Named("HB1", DeviceIds::kHB1, "H-1") + kNotBegun},
         0},
        // The WN10 test ended and found one of two: named as a finished run names it.
        {"AfterTheFirstTestEnded",
         true,
         std::vector<const char*>{kWN10Step, kHB1Step},
         {{EDeviceFamily::eWN10, {{DeviceIds::kWN10}, 0}}},
         {kNoTestKnowsIt, "1 of 2 WN10 listed was not found by the SDK (listed: SN W-1, SN W-2)",
          Named("HB1", DeviceIds::kHB1, "H-1") + kNotToTheEnd},
         2},
        // Taken between the two tests: the HB1's had not begun.
        {"BetweenTheTests",
         true,
         std::vector<const char*>{kWN10Step, kHB1Step},
         {{EDeviceFamily::eWN10, {{DeviceIds::kWN10}, 0}}},
         {kNoTestKnowsIt, "1 of 2 WN10 listed was not found by the SDK (listed: SN W-1, SN W-2)",
          Named("HB1", DeviceIds::kHB1, "H-1") + kNotBegun},
         1},
        // The WN10 step's gate stayed shut: its scanners are named with that cause, not with the interrupt.
        {"AFamilyWhoseGateStayedShut",
         true,
         std::vector<const char*>{kHB1Step},
         {},
         {Named("WN10", DeviceIds::kWN10, "W-1") +
              " was not tested: none of its tests ran, as they need libzelmorixucwn10plugin.so, not found on the "
              "loader's path",
          kNoTestKnowsIt,
          Named("WN10", DeviceIds::kWN10, "W-2") +
              " was not tested: none of its tests ran, as they need libzelmorixucwn10plugin.so, not found on the "
              "loader's path",
          Named("HB1", DeviceIds::kHB1, "H-1") + kNotToTheEnd},
         1},
    };
    for (const STInterruptCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        STRunProgress progress;
        if (c.bListed)
            progress.vDevices = {ListedDevice(DeviceIds::kWN10, "W-1"), ListedDevice(kPID25, "X-1"),
                                 ListedDevice(DeviceIds::kWN10, "W-2"), ListedDevice(DeviceIds::kHB1, "H-1")};
        if (c.vRan) {
            STDeviceTestReach& reach = progress.reach.emplace();
            for (const char* szStep : *c.vRan) {
                reach.vRan.push_back(StepOf(szStep));
                ASSERT_NE(reach.vRan.back(), nullptr) << szStep;
            }
            // The gates that opened passed their probes.
            for (const STDeviceTestStep* pStep : reach.vRan) {
                for (const ELibraryProbe eProbe : pStep->vProbes)
                    reach.probes[static_cast<std::size_t>(eProbe)] = true;
            }
            reach.vFound = c.vFound;
        }
        progress.nStepsBegun = c.nBegun;
        EXPECT_EQ(FindDevicesUntestedAtInterrupt(progress), c.vExpected);
    }
}

} // namespace untested_at_interrupt
