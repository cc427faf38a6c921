// The console program over two WN10 scanners whose first ZUCStartCapture never returns, as on a hung
// device or driver: an interrupt ends the run "Aborted" with its report while the call is still inside
// the SDK, and with nobody at the keyboard the run gives the call up after its bound, makes no further
// call into that SDK and goes on to the steps after it. Either way the process ends with the thread
// still inside the library.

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
constexpr std::chrono::seconds kEndLimit{60};

// The program with the fake unified-capture SDK, the folders of vExtra after it, and the probe libraries.
STProgramInNamespace ProgramSetup(const std::vector<fs::path>& vExtra = {})
{
    std::vector<fs::path> vFolders = {FakeUnifiedCaptureFolder()};
    vFolders.insert(vFolders.end(), vExtra.begin(), vExtra.end());
    vFolders.push_back(ZX_PROBE_LIBRARY_DIR);
    return {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, vFolders};
}

fs::path OnlyRunFolder(const fs::path& outputFolder)
{
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    return vRuns.size() == 1 ? vRuns.front() : fs::path();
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
        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
        EXPECT_TRUE(Contains(result.strOut, "[Failed] Aborted\n")) << result.strOut;
        const fs::path runFolder = OnlyRunFolder(run.output.Path());
        ASSERT_FALSE(runFolder.empty()) << "not one run folder";
        ExpectAbortedRunFiles(runFolder);
        const std::string strStatus = ReadFileText(runFolder / "Statuslog.txt");
        EXPECT_TRUE(Contains(strStatus, kHungCall)) << strStatus;
        EXPECT_TRUE(Contains(ReadFileText(runFolder / "ScannerDiagnose.htm"), kHungCall));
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

// The line a run says once while it waits for the held call past a third of a bound of 1.5 s: the call,
// its library, what it was made for where the test says so, when the run gives it up, and how to end the
// run now.
const std::regex kWaitNotice("Waiting for ZUCStartCapture of libzelmorixunifiedcapturesdk\\.so( \\(in [^\n]+\\))?: "
                             "the run gives it up at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] \\(after 1\\.5 s\\); Ctrl-C "
                             "ends the run now with its report\n");

// Where the only match of pattern in strText begins; npos when there is none or more than one.
std::size_t OnlyMatch(const std::string& strText, const std::regex& pattern)
{
    auto match = std::sregex_iterator(strText.begin(), strText.end(), pattern);
    if (match == std::sregex_iterator())
        return std::string::npos;
    const auto nPosition = static_cast<std::size_t>(match->position());
    return std::next(match) == std::sregex_iterator() ? nPosition : std::string::npos;
}

// Nobody at the keyboard (standard input no terminal) and the bound shortened to 1.5 s: the run says once,
// on the console and in the status log, which call it waits for before it gives it up; it gives the
// held call up, fails its scanner with an error line naming the call and the library, names the second
// scanner as untested for that cause, makes no further call into the SDK, and goes on to the QNS1 step
// after it, whose camera SDK is another library; it ends "Finished" with its report and exit status 1.
TEST(HungLibraryCallThreads, UnattendedRunGivesTheCallUpAfterTheBoundAndGoesOn)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const fs::path cameraSdk = fs::path(ZX_PROBE_LIBRARY_DIR) / "zelmorixcamerasdk";
    const ClHeldDeviceStep run(ProgramSetup({cameraSdk}), 2, ClHeldDeviceStep::EHold::eFirstStartCaptureCall,
                               ClHeldDeviceStep::EFamily::eWN10, {DeviceIds::kQNS1.nProductId});
    ClStartedProgram program =
        run.Start({"--cli", "--path", run.output.Path().string()}, false, {"ZX_LIBRARY_CALL_BOUND_MS=1500"});
    ASSERT_TRUE(run.WaitUntilHeld()) << "the first ZUCStartCapture never came into the SDK";
    const bool bEnded = program.WaitForEnd(kEndLimit);
    run.Release();
    const STProcessResult result = program.Finish();

    EXPECT_TRUE(bEnded) << "the run had not ended " << kEndLimit.count()
                        << " s after ZUCStartCapture was held inside the SDK, its bound 1.5 s";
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
    const std::regex hungError("ERROR: ([^\n]*\n)?" + std::regex_replace(kHungCall, std::regex("\\."), "\\.") +
                               "([0-9]+\\.[0-9]) s\n");
    ASSERT_TRUE(std::regex_search(strStatus, bound, hungError)) << strStatus;
    EXPECT_GE(std::stod(bound[2].str()), 1.5) << "given up before its bound";
    EXPECT_TRUE(Contains(strReport, kHungCall + bound[2].str() + " s")) << strReport;
    const std::string strUntested = "WN10 5a4d:0034 (SN S-2) was not tested: " + kHungCall + bound[2].str() + " s";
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

} // namespace
