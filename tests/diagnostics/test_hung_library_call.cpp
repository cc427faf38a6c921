// The console program over two WN10 scanners whose first ZUCStartCapture never returns, as on a hung
// device or driver: an interrupt ends the run "Aborted" with its report while the call is still inside
// the SDK, and with nobody at the keyboard the run gives the call up after its bound, makes no further
// call into that SDK and goes on to the steps after it. Either way the process ends with the thread
// still inside the library. A clean-up call that never returns, of that SDK or of another maker's
// library, is given up the same way and fails the run by its name.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/TextSearch.h"

namespace fs = std::filesystem;

namespace {

const std::string kHungCall = "ZUCStartCapture of libzelmorixunifiedcapturesdk.so had not returned after ";
// Far beyond a run that gives the call up after its shortened bound and goes on.
constexpr std::chrono::seconds kEndLimit = kSanitizerSlowdown * std::chrono::seconds(60);

// The program with the fake unified-capture SDK, the folders of vExtra after it, and the probe libraries.
STProgramInNamespace ProgramSetup(const std::vector<fs::path>& vExtra = {})
{
    std::vector<fs::path> vFolders = {FakeUnifiedCaptureFolder()};
    vFolders.insert(vFolders.end(), vExtra.begin(), vExtra.end());
    vFolders.push_back(ZX_PROBE_LIBRARY_DIR);
    return {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, vFolders};
}

// A pattern that matches the text as it is: the call texts hold no special character but the dot.
std::string Literal(const std::string& strText)
{
    return std::regex_replace(strText, std::regex("\\."), "\\.");
}

std::string NeedsRoot()
{
    return geteuid() == 0 ? "" : "needs root to mount the USB fixture in a namespace of its own";
}

// Ctrl-C at the terminal or SIGTERM from another process while the first scanner's ZUCStartCapture is
// inside the SDK: the run gives the call up, names it, and ends "Aborted" with its report, its debug log
// and the debug channel's objects removed, without one more call into the SDK.
TEST(HungLibraryCallThreads, InterruptWhileACallIsInsideEndsTheRunAbortedWithItsReport)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    for (const STConsoleInterrupt& c : STConsoleInterrupt::Both()) {
        SCOPED_TRACE(c.szName);
        const ClHeldDeviceStep run(ProgramSetup(), 2, ClHeldDeviceStep::EHold::eFirstStartCaptureCall);
        const ClChannelObjects channel(run.shm.Path());
        ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, true);
        ASSERT_TRUE(run.WaitUntilHeld()) << "the first ZUCStartCapture never came into the SDK";
        const std::vector<std::optional<ino_t>> vChannelDuringRun = channel.Identities();
        const auto interrupted = std::chrono::steady_clock::now();
        c.Make(program);
        const bool bEnded = program.WaitForEnd(kInterruptedRunEnd);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted);
        // Lets a run that did not end go on.
        run.Release();
        const STProcessResult result = program.Finish();

        ::testing::Test::RecordProperty(std::string(c.szName) + "_ended_ms", static_cast<int>(took.count()));
        EXPECT_TRUE(bEnded) << "the run had not ended " << took.count()
                            << " ms after the interrupt, with ZUCStartCapture held inside the SDK";
        EXPECT_FALSE(ClHeldDeviceStep::HoldRanOut(result.strErr)) << "the run waited for the held call";
        const fs::path runFolder = ExpectInterruptedConsoleRun(result, run.output.Path(), kHungCall);
        ASSERT_FALSE(runFolder.empty());
        ASSERT_TRUE(fs::exists(runFolder / "Debuglog.txt"));
        EXPECT_TRUE(ReadFileText(runFolder / "Debuglog.txt").ends_with("End Debug Capture\n")) << "capture stopped";
        const std::vector<std::optional<ino_t>> vAfterRun = channel.Identities();
        ASSERT_EQ(vAfterRun.size(), vChannelDuringRun.size());
        for (std::size_t n = 0; n < vAfterRun.size(); ++n) {
            EXPECT_TRUE(vChannelDuringRun[n].has_value()) << "object " << n << " while the run listens";
            EXPECT_TRUE(!vAfterRun[n] || vAfterRun[n] != vChannelDuringRun[n]) << "object " << n << " left behind";
        }
        run.ExpectNoSdkCallAfterTheHeldCall();
    }
}

// The line a run says once while it waits for the held call past a third of its shortened bound: the call,
// its library, what it was made for where the test says so, when the run gives it up, and how to end the
// run now.
const std::regex kWaitNotice("Waiting for ZUCStartCapture of libzelmorixunifiedcapturesdk\\.so( \\(in [^\n]+\\))?: "
                             "the run gives it up at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] \\(after " +
                             Literal(kShortCallBound.szSeconds) + " s\\); Ctrl-C ends the run now with its report\n");

// Where the only match of pattern in strText begins; npos when there is none or more than one.
std::size_t OnlyMatch(const std::string& strText, const std::regex& pattern)
{
    auto match = std::sregex_iterator(strText.begin(), strText.end(), pattern);
    if (match == std::sregex_iterator())
        return std::string::npos;
    const auto nPosition = static_cast<std::size_t>(match->position());
    return std::next(match) == std::sregex_iterator() ? nPosition : std::string::npos;
}

// Nobody at the keyboard (standard input no terminal) and the bound shortened: the run says once,
// on the console and in the status log, which call it waits for before it gives it up; it gives the
// held call up, fails its scanner with an error line naming the call and the library, names the scanner
// it did not reach as untested for that cause, makes no further call into the SDK, and goes on to the QNS1 step
// after it, whose camera SDK is another library; it ends "Finished" with its report and exit status 1.
TEST(HungLibraryCallThreads, UnattendedRunGivesTheCallUpAfterTheBoundAndGoesOn)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const fs::path cameraSdk = fs::path(ZX_PROBE_LIBRARY_DIR) / "zelmorixcamerasdk";
    const ClHeldDeviceStep run(ProgramSetup({cameraSdk}), 2, ClHeldDeviceStep::EHold::eFirstStartCaptureCall,
                               ClHeldDeviceStep::EFamily::eWN10, {DeviceIds::kQNS1.nProductId});
    ClStartedProgram program =
        run.Start({"--cli", "--path", run.output.Path().string()}, false, {kShortCallBound.Setting()});
    ASSERT_TRUE(run.WaitUntilHeld()) << "the first ZUCStartCapture never came into the SDK";
    const bool bEnded = program.WaitForEnd(kEndLimit);
    run.Release();
    const STProcessResult result = program.Finish();

    EXPECT_TRUE(bEnded) << "the run had not ended " << kEndLimit.count()
                        << " s after ZUCStartCapture was held inside the SDK, its bound " << kShortCallBound.szSeconds
                        << " s";
    EXPECT_FALSE(ClHeldDeviceStep::HoldRanOut(result.strErr)) << "the run waited for the held call";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
    const std::string& strOut = result.strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] Testing OmniDevice Plugin WN10\n")) << strOut;
    // The step after the SDK's own, through another library.
    const std::size_t nWN10 = strOut.find("Testing OmniDevice Plugin WN10\n");
    const std::size_t nQNS1 = strOut.find("] Testing QNS1\n");
    EXPECT_NE(nQNS1, std::string::npos) << strOut;
    EXPECT_LT(nWN10, nQNS1) << strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] Finished\n")) << strOut;
    const std::size_t nConsoleNotice = OnlyMatch(strOut, kWaitNotice);
    EXPECT_NE(nConsoleNotice, std::string::npos) << "not told once on the console:\n" << strOut;
    EXPECT_LT(nConsoleNotice, nWN10) << strOut;
    const fs::path runFolder = OnlyRunFolder(run.output.Path());
    ASSERT_FALSE(runFolder.empty()) << "not one run folder";
    const std::string strStatus = ReadFileText(runFolder / "Statuslog.txt");
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    const std::size_t nStatusNotice = OnlyMatch(strStatus, kWaitNotice);
    EXPECT_NE(nStatusNotice, std::string::npos) << "not told once in the status log:\n" << strStatus;
    EXPECT_LT(nStatusNotice, strStatus.find(kHungCall)) << "told after the give-up:\n" << strStatus;
    std::smatch bound;
    // The error's own line may come first ("ERROR: The operation timed out.").
    const std::regex hungError("ERROR: ([^\n]*\n)?" + Literal(kHungCall) + "([0-9]+\\.[0-9]) s\n");
    ASSERT_TRUE(std::regex_search(strStatus, bound, hungError)) << strStatus;
    EXPECT_GE(std::stod(bound[2].str()), kShortCallBound.Seconds()) << "given up before its bound";
    EXPECT_TRUE(Contains(strReport, kHungCall + bound[2].str() + " s")) << strReport;
    // The SDK's information tells no serial: which listed scanner is which is not known, and neither was
    // tested, the held one included.
    const std::string strUntested = "2 of 2 WN10 listed were not tested, and the library did not tell which listed "
                                    "device is which (listed: SN S-1, SN S-2); " +
                                    kHungCall + bound[2].str() +
                                    " s, in UnifiedCaptureSDK Test WN10, device 1 of the 2 its library listed (Device "
                                    "01), and the test reached no device after it";
    EXPECT_TRUE(Contains(strOut, "[Failed] " + strUntested + "\n")) << strOut;
    EXPECT_TRUE(Contains(strStatus, "(Failed) " + strUntested)) << strStatus;
    EXPECT_TRUE(Contains(strStatus, "] (Failed) Finished \n")) << strStatus;
    // The camera SDK, no unified-capture call, answered the QNS1 step (it lists no camera).
    const std::size_t nCamera = strStatus.find("Successfully initialized ZelmorixCameraSDK");
    EXPECT_NE(nCamera, std::string::npos) << strStatus;
    EXPECT_GT(nCamera, strStatus.find(kHungCall)) << strStatus;
    EXPECT_FALSE(Contains(strStatus, "Aborted")) << strStatus;
    EXPECT_TRUE(strReport.ends_with("</body></html>"));
    run.ExpectNoSdkCallAfterTheHeldCall();
}

// A run whose clean-up call of a maker's library, made once its device's test is done, never returns.
struct STHungCleanUp
{
    ClHeldDeviceStep::EHold eHold;
    ClHeldDeviceStep::EFamily eFamily;
    unsigned nScanners;
    std::string strHungCall;
    // The device steps of the run, the held call's among them; each passes.
    std::vector<std::string> vSteps;
};

// Nobody at the keyboard and the bound shortened.
void ExpectCleanUpCallGivenUpAndNamed(const STHungCleanUp& c)
{
    // Far beyond the device tests and the bound: a PR10's calibration alone takes 10 s under ThreadSanitizer.
    constexpr std::chrono::seconds kNamedLimit{90};
    // The report and the logs are all that is left to write once the call is named.
    constexpr std::chrono::seconds kEndAfterNamed = kSanitizerSlowdown * std::chrono::seconds(10);
    const ClHeldDeviceStep run(ProgramSetup({FakeSdkFolder(EFakeSdk::ePrintCapture), FakeSdkFolder(EFakeSdk::ePRScan)}),
                               c.nScanners, c.eHold, c.eFamily);
    ClStartedProgram program =
        run.Start({"--cli", "--path", run.output.Path().string()}, false, {kShortCallBound.Setting()});
    // A run that never names the call ends its output without it.
    const bool bNamed = program.WaitForOutput("[Failed] " + c.strHungCall, kNamedLimit);
    const bool bEnded = program.WaitForEnd(kEndAfterNamed);
    run.Release();
    const STProcessResult result = program.Finish();

    EXPECT_TRUE(bNamed) << "the call was not named on the console";
    EXPECT_TRUE(bEnded) << "the run had not ended " << kEndAfterNamed.count() << " s after it named the call";
    EXPECT_FALSE(ClHeldDeviceStep::HoldRanOut(result.strErr)) << "the run waited for the held call";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
    const std::string& strOut = result.strOut;
    EXPECT_TRUE(Contains(strOut, "[Failed] Finished\n")) << strOut;
    std::smatch given;
    ASSERT_TRUE(
        std::regex_search(strOut, given, std::regex("\\[Failed\\] " + Literal(c.strHungCall) + "([0-9]+\\.[0-9]) s")))
        << strOut;
    EXPECT_GE(std::stod(given[1].str()), kShortCallBound.Seconds()) << "given up before its bound";
    for (const std::string& strStep : c.vSteps) {
        const std::size_t nStep = strOut.find("[Passed] " + strStep + "\n");
        EXPECT_NE(nStep, std::string::npos) << strStep << "\n" << strOut;
        EXPECT_LT(nStep, static_cast<std::size_t>(given.position(0))) << strStep << "\n" << strOut;
    }
    const fs::path runFolder = OnlyRunFolder(run.output.Path());
    ASSERT_FALSE(runFolder.empty()) << "not one run folder";
    const std::string strStatus = ReadFileText(runFolder / "Statuslog.txt");
    EXPECT_TRUE(Contains(strStatus, "(Failed) " + c.strHungCall + given[1].str() + " s")) << strStatus;
    EXPECT_TRUE(Contains(strStatus, "] (Failed) Finished \n")) << strStatus;
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    EXPECT_TRUE(Contains(strReport, "ERROR: " + c.strHungCall + given[1].str() + " s")) << strReport;
    EXPECT_TRUE(Contains(strReport, "<font size=3   color=red>failed</font>")) << strReport;
    EXPECT_TRUE(strReport.ends_with("</body></html>"));
    if (c.eHold == ClHeldDeviceStep::EHold::eUninitializeCall)
        run.ExpectNoSdkCallAfterTheHeldCall();
}

// The clean-up call of the unified-capture SDK over WN10 scanners, of the print-capture API and of the
// PR scan API over a PR10, never returns: the run gives it up after the bound, names it with its library
// on the console, in the status log and in the report, and fails ("Finished" failed, the report's
// verdict failed, exit status 1), though every device step passed as it did. The process ends with the
// call still inside.
TEST(HungLibraryCallThreads, ACleanUpCallGivenUpIsNamedAndFailsTheRun)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    using EHold = ClHeldDeviceStep::EHold;
    using EFamily = ClHeldDeviceStep::EFamily;
    const std::vector<std::string> vPR10Steps = {"Testing scanner: PR10", "Testing PrintCaptureAPI PR10",
                                                 "Testing OmniDevice Plugin PR10"};
    const STHungCleanUp kCases[] = {
        {EHold::eUninitializeCall,
         EFamily::eWN10,
         2,
         "ZUCUninitialize of libzelmorixunifiedcapturesdk.so had not returned after ",
         {"Testing OmniDevice Plugin WN10"}},
        {EHold::ePrintCaptureUninitializeCall, EFamily::ePR10, 1,
         "ZqvPRUninitialize of libzelmorixprintcaptureapi.so had not returned after ", vPR10Steps},
        {EHold::ePRScanUninitializeCall, EFamily::ePR10, 1,
         "PRScanAPIUninitialize of libzelmorixprscanapi.so had not returned after ", vPR10Steps},
    };
    for (const STHungCleanUp& c : kCases) {
        SCOPED_TRACE(c.strHungCall);
        ExpectCleanUpCallGivenUpAndNamed(c);
    }
}

} // namespace
