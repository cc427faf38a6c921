// The console program interrupted in a device step: its report opens as a finished run's does. Right
// under the verdict, before the first section, stand the calls given up, the one the interrupt cut
// short (named as such, with the device it was made for), and the devices no test reached before the
// interrupt; the console and the status log name the cut-short call once, as cut short.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "devicetest/DiagLogger.h"
#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/TextSearch.h"

// Named: the unity build joins this file with others whose helpers bear the same names.
namespace interrupted_report {

namespace fs = std::filesystem;
using EHold = ClHeldDeviceStep::EHold;
using EFamily = ClHeldDeviceStep::EFamily;

// The run tells its wait for a call a third into the bound: 3 s into the held call (12 s under a
// sanitizer), and the interrupt then cuts the call short long before the bound would give it up.
constexpr STShortBound kToldAfterThree = RunsUnderSanitizer() ? STShortBound{std::chrono::milliseconds(36000), "36"}
                                                              : STShortBound{std::chrono::milliseconds(9000), "9"};

const std::string kStartCapture = "ZUCStartCapture of libzelmorixunifiedcapturesdk.so had not returned after ";
const std::string kGivenUpTitle = "ZELMORIX Library Calls Given Up";
const std::string kUntestedTitle = "Untested ZELMORIX Devices";
const std::string kNotToTheEnd = " was not tested to the end: the interrupt ended the run before its tests were done";
const std::string kNotBegun = " was not tested: the interrupt ended the run before its tests";

struct STInterruptedReportCase
{
    const char* szName;
    EHold eHold;
    EFamily eFamily;
    unsigned nScanners;
    std::vector<std::uint16_t> vAlsoListed;
    // The makers' fake libraries beside the unified-capture SDK's.
    std::vector<fs::path> vLibraries;
    std::vector<std::string> vEnvironment;
    // The console line the interrupt waits for; empty: the hold's being entered.
    std::string strWaitFor;
    STConsoleInterrupt interrupt;
    // What the report's first screen holds, in this order.
    std::vector<std::string> vFirstScreen;
    // The lines of the devices no test reached, each also a failed step on the console.
    std::vector<std::string> vUntested;
    // The start of the account of the call the interrupt cut short; empty when it cut none short.
    std::string strCutShort;
};

void PrintTo(const STInterruptedReportCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

const STConsoleInterrupt kCtrlC = STConsoleInterrupt::Both().front();
const STConsoleInterrupt kSigterm = STConsoleInterrupt::Both().back();

const std::vector<STInterruptedReportCase> kCases = {
    // Two WN10 and an HB1 camera: the first scanner's ZUCStartCapture hangs, and SIGTERM comes as the
    // run tells it waits for the call, 3 s into it.
    {"SigtermThreeSecondsIntoAHungStartCapture",
     EHold::eFirstStartCaptureCall,
     EFamily::eWN10,
     2,
     {DeviceIds::kHB1.nProductId},
     {},
     {kToldAfterThree.Setting()},
     "Waiting for ZUCStartCapture of libzelmorixunifiedcapturesdk.so",
     kSigterm,
     {kGivenUpTitle, kCutShort + kStartCapture,
      " s, in UnifiedCaptureSDK Test WN10, device 1 of the 2 its library listed (Device 01)", kUntestedTitle},
     {"WN10 5a4d:0034 (SN S-1)" + kNotToTheEnd, "WN10 5a4d:0034 (SN S-2)" + kNotToTheEnd,
      "HB1 5a4d:0072 (SN S-3)" + kNotBegun},
     kCutShort + kStartCapture},
    // Three WN10 whose first capture never delivers: the wait for it asks the interrupt, no call is cut
    // short, and no scanner counts as tested.
    {"CtrlCWhileTheHeldCaptureIsWaitedFor",
     EHold::eFirstCapture,
     EFamily::eWN10,
     3,
     {},
     {},
     {},
     {},
     kCtrlC,
     {kUntestedTitle},
     {"WN10 5a4d:0034 (SN S-1)" + kNotToTheEnd, "WN10 5a4d:0034 (SN S-2)" + kNotToTheEnd,
      "WN10 5a4d:0034 (SN S-3)" + kNotToTheEnd},
     {}},
    // A PR10 whose PR scan API's clean-up call hung and was given up after the shortened bound; SIGTERM
    // while its plug-in test waits for the held capture.
    {"SigtermJustAfterACallWasGivenUp",
     EHold::eFirstCapture,
     EFamily::ePR10,
     1,
     {},
     {FakeSdkFolder(EFakeSdk::ePrintCapture), FakeSdkFolder(EFakeSdk::ePRScan)},
     {kShortCallBound.Setting(), "ZX_PR10_HOLD_CALL=PRScanAPIUninitialize"},
     {},
     kSigterm,
     {kGivenUpTitle, "PRScanAPIUninitialize of libzelmorixprscanapi.so had not returned after ", kUntestedTitle},
     {"PR10 5a4d:0011 (SN S-1)" + kNotToTheEnd},
     {}},
};

// Where each of vParts stands in strText, one after the other; npos for one that does not follow.
std::vector<std::size_t> PlacesInOrder(const std::string& strText, const std::vector<std::string>& vParts)
{
    std::vector<std::size_t> vPlaces;
    std::size_t nFrom = 0;
    for (const std::string& strPart : vParts) {
        const std::size_t nAt = strText.find(HtmlEscape(strPart), nFrom);
        vPlaces.push_back(nAt);
        nFrom = nAt == std::string::npos ? nFrom : nAt + 1;
    }
    return vPlaces;
}

class InterruptedReportThreads : public testing::TestWithParam<STInterruptedReportCase>
{};

TEST_P(InterruptedReportThreads, TheFirstScreenNamesTheCallsGivenUpTheCallCutShortAndTheUntestedDevices)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const STInterruptedReportCase& c = GetParam();
    std::vector<fs::path> vLibraries = {FakeUnifiedCaptureFolder()};
    vLibraries.insert(vLibraries.end(), c.vLibraries.begin(), c.vLibraries.end());
    vLibraries.push_back(ZX_PROBE_LIBRARY_DIR);
    const ClHeldDeviceStep run({ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, vLibraries}, c.nScanners, c.eHold,
                               c.eFamily, c.vAlsoListed);
    ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, true, c.vEnvironment);
    const bool bHeld = run.WaitUntilHeld();
    // A wait is told a third into the bound, or not at all.
    const bool bTold =
        bHeld && (c.strWaitFor.empty() || program.WaitForOutput(c.strWaitFor, kToldAfterThree.duration));
    if (bTold)
        c.interrupt.Make(program);
    const bool bEnded = bTold && program.WaitForEnd(kInterruptedRunEnd);
    run.Release();
    const STProcessResult result = program.Finish(std::chrono::seconds(30));

    ASSERT_TRUE(bHeld) << "the run was never held\n" << result.strOut;
    ASSERT_TRUE(bTold) << "the run never told " << c.strWaitFor << "\n" << result.strOut;
    EXPECT_TRUE(bEnded) << "the run had not ended " << kInterruptedRunEnd.count() << " s after the interrupt";
    const fs::path runFolder = OnlyRunFolder(run.output.Path());
    ASSERT_FALSE(runFolder.empty()) << "not one run folder";
    ExpectAbortedRunFiles(runFolder);
    const std::string strStatus = ReadFileText(runFolder / "Statuslog.txt");
    const std::string strFirstScreen = FirstScreen(ReadFileText(runFolder / "ScannerDiagnose.htm"));

    std::vector<std::string> vExpected = c.vFirstScreen;
    vExpected.insert(vExpected.end(), c.vUntested.begin(), c.vUntested.end());
    const std::vector<std::size_t> vPlaces = PlacesInOrder(strFirstScreen, vExpected);
    for (std::size_t n = 0; n < vExpected.size(); ++n)
        EXPECT_NE(vPlaces[n], std::string::npos) << "not on the first screen, or out of order: " << vExpected[n] << "\n"
                                                 << strFirstScreen << strStatus;
    for (const std::string& strUntested : c.vUntested) {
        EXPECT_EQ(Occurrences(result.strOut, "[Failed] " + strUntested + "\n"), 1u) << strUntested << "\n"
                                                                                    << result.strOut;
        EXPECT_EQ(Occurrences(strStatus, "(Failed) " + strUntested + " \n"), 1u) << strUntested;
    }
    if (c.strCutShort.empty()) {
        EXPECT_FALSE(Contains(result.strOut + strStatus + strFirstScreen, kCutShort)) << "no call was cut short";
        return;
    }
    // Named once on the console and once as a step of the status log, whose device section holds the
    // waiter's own line of it, once.
    EXPECT_EQ(Occurrences(result.strOut, "[Failed] " + c.strCutShort), 1u) << result.strOut;
    EXPECT_EQ(Occurrences(strStatus, "(Failed) " + c.strCutShort), 1u) << strStatus;
    EXPECT_EQ(Occurrences(strStatus, c.strCutShort), 1u) << strStatus;
    EXPECT_EQ(Occurrences(strStatus, "ERROR: " + c.strCutShort.substr(kCutShort.size())), 1u) << strStatus;
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptedReportThreads, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<STInterruptedReportCase>& info) { return info.param.szName; });

} // namespace interrupted_report
