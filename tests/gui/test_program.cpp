#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CloseRequest.h"
#include "TitleWatch.h"
#include "VirtualDisplay.h"
#include "devicetest/DiagLogger.h"
#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/CompletedRun.h"
#include "support/Eventually.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/SilentSmartCardService.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kProgramTitle = "ZELMORIX Scanner Diagnostic Tool v2.19.0.2414  (x64)";

// The program started in the background, ended by its pid when the test is done with it.
class ClRunningProgram
{
public:
    explicit ClRunningProgram(const fs::path& workingFolder)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        std::string strProgram = ZX_DIAGNOSTIC_PROGRAM;
        char* argv[] = {strProgram.data(), nullptr};
        const int nError = posix_spawn(&m_nPid, strProgram.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (nError != 0)
            m_nPid = -1;
    }
    ~ClRunningProgram()
    {
        if (m_nPid > 0) {
            kill(m_nPid, SIGTERM);
            int nStatus = 0;
            waitpid(m_nPid, &nStatus, 0);
        }
    }
    ClRunningProgram(const ClRunningProgram&) = delete;
    ClRunningProgram& operator=(const ClRunningProgram&) = delete;

    bool Started() const { return m_nPid > 0; }
    bool StillRunning() const
    {
        int nStatus = 0;
        return waitpid(m_nPid, &nStatus, WNOHANG) == 0;
    }

private:
    pid_t m_nPid = -1;
};

TEST(ProgramTest, WithoutCliTheWindowAppearsWithItsTitle)
{
    const TempDir folder;
    ClRunningProgram program(folder.Path());
    ASSERT_TRUE(program.Started());
    const fs::path capture = folder.Path() / "window.png";
    bool bFound = false;
    // import waits for a mouse click when no window has the name yet, so each try has a time limit.
    for (int nTry = 0; nTry < 12 && !bFound && program.StillRunning(); ++nTry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        bFound = RunProcess({"/usr/bin/timeout", "5", "/usr/bin/import", "-window", kProgramTitle, capture.string()})
                     .nExitCode == 0;
    }
    EXPECT_TRUE(bFound) << "no window titled " << kProgramTitle;
    EXPECT_TRUE(program.StillRunning());
}

// The command run on the display, the tests' own when empty.
std::vector<std::string> OnDisplay(const std::string& strDisplay, std::vector<std::string> vArgs)
{
    if (!strDisplay.empty())
        vArgs.insert(vArgs.begin(), {"/usr/bin/env", "DISPLAY=" + strDisplay});
    return vArgs;
}

// The pattern xdotool matches the whole title with.
std::string TitlePattern(const std::string& strTitle)
{
    std::string strPattern = "^";
    for (const char c : strTitle) {
        if (std::string_view(".()[]{}^$*+?|\\").find(c) != std::string_view::npos)
            strPattern += '\\';
        strPattern += c;
    }
    return strPattern + '$';
}

// The id of the shown window with this title on the display (the tests' own when empty), empty when none
// comes in time.
std::string FindWindow(const std::string& strTitle, const std::string& strDisplay = {})
{
    const STProcessResult found =
        RunProcess(OnDisplay(strDisplay, {"/usr/bin/timeout", "30", "/usr/bin/xdotool", "search", "--sync",
                                          "--onlyvisible", "--name", TitlePattern(strTitle)}));
    return found.nExitCode == 0 ? found.strOut.substr(0, found.strOut.find('\n')) : std::string();
}

// Whether the window with this title is gone from the tests' display within ten seconds.
bool WaitUntilGone(const std::string& strTitle)
{
    const std::vector<std::string> vSearch{"/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                                           TitlePattern(strTitle)};
    for (int nTry = 0; nTry < 100; ++nTry) {
        if (RunProcess(vSearch).nExitCode != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Keys pressed with the pointer over the window, which takes the keyboard's focus that way.
bool PressKeys(const std::string& strWindow, const std::vector<std::string>& vKeys)
{
    std::vector<std::string> vArgs{"/usr/bin/xdotool", "mousemove", "--window", strWindow, "20", "20", "key",
                                   "--delay",          "100"};
    vArgs.insert(vArgs.end(), vKeys.begin(), vKeys.end());
    return RunProcess(vArgs).nExitCode == 0;
}

// A click at a point of the window (440 x 490) on the display (the tests' own when empty).
bool Click(const std::string& strWindow, const char* szX, const char* szY, const std::string& strDisplay = {})
{
    return RunProcess(
               OnDisplay(strDisplay, {"/usr/bin/xdotool", "mousemove", "--window", strWindow, szX, szY, "click", "1"}))
               .nExitCode == 0;
}

// The buttons' centres in the window: the bottom row (Result, Directory, ..., Start, Exit) and "..."
// at the end of the path's row.
constexpr const char* kStart[] = {"285", "467"};
constexpr const char* kResult[] = {"55", "467"};
constexpr const char* kExit[] = {"385", "467"};
constexpr const char* kBrowse[] = {"410", "397"};
constexpr const char* kPath[] = {"250", "397"};

// Waits for the program to end by itself, and kills it when it does not in time: whether it ended, and
// how.
std::pair<bool, STProcessResult> EndOrKill(ClStartedProgram& program)
{
    const bool bEnded = program.WaitForEnd(std::chrono::seconds(30));
    if (!bEnded)
        program.Signal(SIGKILL);
    return {bEnded, program.Finish()};
}

// How a session ends the window: a signal, or the window manager's close (the click on the close box).
struct STEnding
{
    const char* szName;
    std::function<void(const ClStartedProgram& program, const std::string& strWindow)> end;
};

STEnding BySignal(int nSignal)
{
    return {strsignal(nSignal),
            [nSignal](const ClStartedProgram& program, const std::string&) { program.Signal(nSignal); }};
}

STEnding ByWindowClose()
{
    return {"window close", [](const ClStartedProgram&, const std::string& strWindow) {
                EXPECT_TRUE(SendCloseRequestToWindow(strWindow));
            }};
}

std::vector<STEnding> Endings()
{
    return {BySignal(SIGTERM), BySignal(SIGHUP), BySignal(SIGINT), ByWindowClose()};
}

// Ends the started window by ending, once its run is held when bDuringRun (Start clicked), then lets the
// run go: the window closes by itself and the program exits with status 0.
template <class HeldRun>
void EndWindow(ClStartedProgram& program, HeldRun& run, const STEnding& ending, bool bDuringRun = true)
{
    const std::string strWindow = FindWindow(kProgramTitle);
    ASSERT_FALSE(strWindow.empty());
    if (bDuringRun) {
        ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
        ASSERT_TRUE(run.WaitUntilHeld());
    }
    ending.end(program, strWindow);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.Release();
    const auto [bEnded, result] = EndOrKill(program);

    EXPECT_TRUE(bEnded) << "the window stayed open";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
}

// The window over the held device step, proposing outputFolder below its home folder (made here);
// vEnvironment holds more "NAME=value" entries.
ClStartedProgram StartWindow(const ClHeldDeviceStep& run, const fs::path& outputFolder,
                             std::vector<std::string> vEnvironment = {})
{
    fs::create_directory(outputFolder);
    vEnvironment.push_back("HOME=" + run.work.Path().string());
    return run.Start({}, false, vEnvironment);
}

// A logout, a closed terminal, Ctrl-C at the terminal that started the window or a click on its close
// box: a run going on ends at its next step as "Aborted" and writes its report, then the window closes;
// without a run the window closes. Either way the program ends by itself, not by the signal.
TEST(ProgramTest, SignalOrCloseEndsARunWithItsReportThenClosesTheWindow)
{
    for (const STEnding& ending : Endings()) {
        for (const bool bDuringRun : {true, false}) {
            SCOPED_TRACE(std::string(ending.szName) + (bDuringRun ? " during a run" : " without a run"));
            ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
            // The window proposes this folder below the home folder; it exists, so Start runs at once.
            const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
            fs::create_directory(outputFolder);
            ClStartedProgram program =
                run.Start({"/usr/bin/env", "HOME=" + run.work.Path().string(), ZX_DIAGNOSTIC_PROGRAM});
            ASSERT_NO_FATAL_FAILURE(EndWindow(program, run, ending, bDuringRun));
            if (bDuringRun)
                run.ExpectAbortedWithItsFiles(outputFolder);
            else
                EXPECT_TRUE(fs::is_empty(outputFolder));
        }
    }
}

// Clicks Start in the shown window (its id into strWindow) and waits until the run is held in the first
// scanner's capture.
void StartRunUntilHeld(const ClHeldDeviceStep& run, std::string& strWindow)
{
    strWindow = FindWindow(kProgramTitle);
    ASSERT_FALSE(strWindow.empty());
    ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
    ASSERT_TRUE(run.WaitUntilHeld());
}

// A close or a signal while the run's last device step waits in a capture: the run still ends as
// "Aborted" with its report, rather than passing, then the window closes.
TEST(ProgramTest, CloseDuringTheLastDeviceStepEndsTheRunAsAborted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    for (const STEnding& ending : Endings()) {
        SCOPED_TRACE(ending.szName);
        const ClHeldDeviceStep run(
            {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 1);
        const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
        ClStartedProgram program = StartWindow(run, outputFolder);
        ASSERT_NO_FATAL_FAILURE(EndWindow(program, run, ending));
        run.ExpectAbortedAfterTheHeldScanner(outputFolder);
    }
}

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A close while the run waits for a capture that never delivers: the window answers at once, its title
// saying that the run ends, and the run ends as "Aborted" with its report within moments rather than at
// the wait's bound, the capture stopped and the scanner closed.
TEST(ProgramTest, CloseDuringACaptureThatNeverDeliversIsAnsweredAtOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const ClHeldDeviceStep run(
        {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 3);
    const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
    ClStartedProgram program = StartWindow(run, outputFolder);
    std::string strWindow;
    ASSERT_NO_FATAL_FAILURE(StartRunUntilHeld(run, strWindow));
    ClTitleWatch title(strWindow);
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendCloseRequestToWindow(strWindow));
    // Generous for a busy machine, far below the wait's bound and the fake's hold (20 s).
    const std::optional<std::string> newTitle = title.WaitForChange(std::chrono::seconds(5));
    const std::chrono::milliseconds titleTook = Since(closed);
    const bool bEnded = program.WaitForEnd(kInterruptedRunEnd - titleTook);
    const std::chrono::milliseconds took = Since(closed);
    // Lets a run that did not end go on.
    run.Release();
    const auto [bEndedAtAll, result] = EndOrKill(program);

    EXPECT_TRUE(newTitle.has_value()) << "title unchanged " << titleTook.count() << " ms after the close";
    // Read only while the window was still there.
    if (newTitle && !newTitle->empty()) {
        EXPECT_EQ(*newTitle, std::string(kProgramTitle) + " - Ending the run...");
    }
    ::testing::Test::RecordProperty("title_changed_ms", static_cast<int>(titleTook.count()));
    ::testing::Test::RecordProperty("ended_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(bEnded) << "still running " << took.count() << " ms after the close";
    EXPECT_TRUE(bEndedAtAll) << "the window stayed open";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    run.ExpectAbortedAfterTheHeldScanner(outputFolder);
    run.ExpectHeldCaptureStoppedAndClosed(outputFolder);
}

const std::string kHungCall = "ZUCStartCapture of libzelmorixunifiedcapturesdk.so had not returned after ";

// The status log of the only run below outputFolder once it holds strText; empty when it does not
// within the limit.
std::string WaitForStatus(const fs::path& outputFolder, const std::string& strText, std::chrono::seconds limit)
{
    std::string strStatus;
    const bool bHolds = zx_test::Eventually(
        [&] {
            const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
            // The run's folder comes a moment before its status log.
            if (vRuns.size() != 1 || !fs::exists(vRuns.front() / "Statuslog.txt"))
                return false;
            strStatus = ReadFileText(vRuns.front() / "Statuslog.txt");
            return strStatus.find(strText) != std::string::npos;
        },
        limit);
    return bHolds ? strStatus : std::string();
}

// Two WN10 scanners whose first ZUCStartCapture never returns, as on a hung device.
ClHeldDeviceStep HungStartCapture()
{
    return ClHeldDeviceStep(
        {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 2,
        ClHeldDeviceStep::EHold::eFirstStartCaptureCall);
}

// A close while the first scanner's ZUCStartCapture never returns, as on a hung device: the window
// answers within a second, its title saying that the run ends, the run gives the call up, names it (in
// its report right under the verdict, as cut short) and ends "Aborted" with its report, and the program
// ends with the thread still inside the library.
TEST(ProgramTest, CloseWhileAMakersCallNeverReturnsIsAnsweredAtOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const ClHeldDeviceStep run = HungStartCapture();
    const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
    ClStartedProgram program = StartWindow(run, outputFolder);
    std::string strWindow;
    ASSERT_NO_FATAL_FAILURE(StartRunUntilHeld(run, strWindow));
    ClTitleWatch title(strWindow);
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendCloseRequestToWindow(strWindow));
    const std::optional<std::string> newTitle = title.WaitForChange(kPromptInterruptedRunEnd);
    const bool bEnded = program.WaitForEnd(kInterruptedRunEnd - Since(closed));
    const std::chrono::milliseconds took = Since(closed);
    run.Release();
    const auto [bEndedAtAll, result] = EndOrKill(program);

    EXPECT_TRUE(newTitle.has_value()) << "title unchanged " << kPromptInterruptedRunEnd.count()
                                      << " ms after the close";
    if (newTitle && !newTitle->empty()) {
        EXPECT_EQ(*newTitle, std::string(kProgramTitle) + " - Ending the run...");
    }
    ::testing::Test::RecordProperty("ended_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(bEnded) << "the program had not ended " << took.count()
                        << " ms after the close, ZUCStartCapture held in the SDK";
    EXPECT_FALSE(ClHeldDeviceStep::HoldRanOut(result.strErr)) << "the run waited for the held call";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    ExpectAbortedRunFiles(vRuns.front());
    const std::string strStatus = ReadFileText(vRuns.front() / "Statuslog.txt");
    EXPECT_NE(strStatus.find(kHungCall), std::string::npos) << strStatus;
    EXPECT_NE(FirstScreen(ReadFileText(vRuns.front() / "ScannerDiagnose.htm")).find(kCutShort + kHungCall),
              std::string::npos)
        << "the call the close cut short is not named before the report's first section";
    run.ExpectNoSdkCallAfterTheHeldCall();
}

// A probed plug-in whose initialiser never returns, 2 s into its load with the bound at its full 90 s: a
// close or a signal is answered within a second, the title saying that the run ends, and the run ends
// "Aborted" with its report naming the library; the program ends.
TEST(ProgramTest, CloseOrSignalDuringAHungLoadIsAnsweredAtOnce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const std::string strNamed =
        "libzelmorixucwn10plugin.so: its test load in a process of its own had not finished loading after ";
    for (const STEnding& ending : {ByWindowClose(), BySignal(SIGTERM)}) {
        SCOPED_TRACE(ending.szName);
        const ClHeldDeviceStep run({ZX_DIAGNOSTIC_PROGRAM,
                                    {},
                                    ZX_UC_SCENARIO_LIBRARY,
                                    {ZX_STUCK_LIBRARY_DIR, FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}},
                                   1);
        const fs::path stuck = run.work.Path() / "stuck";
        std::ofstream(stuck).flush();
        const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
        ClStartedProgram program =
            StartWindow(run, outputFolder, {"ZX_STUCK_AT=load", "ZX_STUCK_WHILE=" + stuck.string()});
        const std::string strWindow = FindWindow(kProgramTitle);
        ASSERT_FALSE(strWindow.empty());
        ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
        ASSERT_TRUE(WaitForFile(fs::path(stuck.string() + ".entered"), std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ClTitleWatch title(strWindow);
        const auto ended = std::chrono::steady_clock::now();
        ending.end(program, strWindow);
        const std::optional<std::string> newTitle = title.WaitForChange(kPromptInterruptedRunEnd);
        const bool bEnded = program.WaitForEnd(kInterruptedRunEnd);
        const auto took = std::chrono::steady_clock::now() - ended;
        fs::remove(stuck);
        const auto [bEndedAtAll, result] = EndOrKill(program);

        EXPECT_TRUE(newTitle.has_value())
            << "title unchanged " << kPromptInterruptedRunEnd.count() << " ms after the close";
        EXPECT_TRUE(bEnded) << "the program had not ended " << kInterruptedRunEnd.count()
                            << " s after the close, the plug-in's load held";
        std::cout << "[ ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms after the close ]\n";
        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 0) << result.strErr;
        const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
        ASSERT_EQ(vRuns.size(), 1u);
        ExpectAbortedRunFiles(vRuns.front());
        EXPECT_TRUE(Contains(ReadFileText(vRuns.front() / "Statuslog.txt"), strNamed));
        EXPECT_TRUE(Contains(ReadFileText(vRuns.front() / "ScannerDiagnose.htm"), strNamed));
    }
}

// Every maker's library of the fakes installed, a PR10 and a KM2 listed, and the scan library passing its
// check but holding in the program's own load (its second), the load's bound short: the window over it,
// its run not started yet. The load holds until this goes.
class ClGivenUpLoadWindow
{
public:
    // vEnvironment: more "NAME=value" entries for the program.
    explicit ClGivenUpLoadWindow(std::vector<std::string> vEnvironment = {})
        : m_Run({ZX_DIAGNOSTIC_PROGRAM,
                 {},
                 ZX_UC_SCENARIO_LIBRARY,
                 {ScanFolder(m_Libraries), FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR,
                  FakeSdkFolder(EFakeSdk::ePRScan), FakeSdkFolder(EFakeSdk::ePrintCapture),
                  FakeSdkFolder(EFakeSdk::eCalibrate)}},
                1, ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::ePR10,
                {DeviceIds::kKM2.nProductId}),
          m_Stuck(m_Run.work.Path() / "stuck"), outputFolder(m_Run.work.Path() / "ZelmorixDiagnostic"),
          program(Start(std::move(vEnvironment)))
    {}
    ~ClGivenUpLoadWindow() { fs::remove(m_Stuck); }
    ClGivenUpLoadWindow(const ClGivenUpLoadWindow&) = delete;
    ClGivenUpLoadWindow& operator=(const ClGivenUpLoadWindow&) = delete;

    // Clicks Start in the shown window (its id into strWindow): the run's status log once the run finished,
    // empty when it did not within a minute.
    std::string RunUntilFinished()
    {
        strWindow = FindWindow(kProgramTitle);
        if (strWindow.empty() || !Click(strWindow, kStart[0], kStart[1]))
            return {};
        return WaitForStatus(outputFolder, ") Finished \n", std::chrono::seconds(60));
    }

    // The only run folder's report, which names the load given up and ends whole.
    void ExpectOneWholeReport() const
    {
        const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
        ASSERT_EQ(vRuns.size(), 1u);
        const std::string strReport = ReadFileText(vRuns.front() / "ScannerDiagnose.htm");
        EXPECT_TRUE(strReport.ends_with("</body></html>")) << "the report is not whole";
        EXPECT_NE(strReport.find(kNamed), std::string::npos);
    }

    static constexpr std::string_view kNamed = "libkmScanAPI.so had not finished loading after ";

private:
    static fs::path ScanFolder(const TempDir& libraries)
    {
        const fs::path scanFolder = libraries.Path() / "scan";
        fs::create_directory(scanFolder);
        fs::create_symlink(fs::path(ZX_STUCK_LIBRARY_DIR) / "libkmScanAPI.so", scanFolder / "libkmScanAPI.so");
        return scanFolder;
    }

    ClStartedProgram Start(std::vector<std::string> vEnvironment)
    {
        // No capture held: only the scan library's load holds.
        m_Run.Release();
        std::ofstream(m_Stuck).flush();
        vEnvironment.insert(vEnvironment.end(), {"ZX_STUCK_AT=load", "ZX_STUCK_FROM=2",
                                                 "ZX_STUCK_WHILE=" + m_Stuck.string(), kShortLoadBound.Setting()});
        return StartWindow(m_Run, outputFolder, std::move(vEnvironment));
    }

    const TempDir m_Libraries;
    const ClHeldDeviceStep m_Run;
    const fs::path m_Stuck;

public:
    const fs::path outputFolder;
    ClStartedProgram program;
    std::string strWindow;
};

// The run gives the load up, leaving the system loader held for good, names it, still finishes with its
// report, and a close then ends the program.
TEST(ProgramTest, CloseAfterALoadWasGivenUpEndsTheProgram)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    ClGivenUpLoadWindow window;
    const std::string strStatus = window.RunUntilFinished();
    const auto closed = std::chrono::steady_clock::now();
    if (!strStatus.empty()) {
        EXPECT_TRUE(SendCloseRequestToWindow(window.strWindow));
    }
    const bool bEnded = window.program.WaitForEnd(kInterruptedRunEnd);
    const auto took = std::chrono::steady_clock::now() - closed;
    const auto [bEndedAtAll, result] = EndOrKill(window.program);

    ASSERT_FALSE(strStatus.empty()) << "no run \"Finished\" 60 s after the start, the scan library's load held\n"
                                    << result.strErr;
    EXPECT_NE(strStatus.find("] (Failed) Finished \n"), std::string::npos) << strStatus;
    EXPECT_NE(strStatus.find(ClGivenUpLoadWindow::kNamed), std::string::npos) << strStatus;
    EXPECT_NE(strStatus.find("] (Passed) Testing scanner: PR10"), std::string::npos) << strStatus;
    EXPECT_TRUE(bEnded) << "the program had not ended " << kInterruptedRunEnd.count() << " s after the close";
    std::cout << "[ ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after the close ]\n";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    window.ExpectOneWholeReport();
}

// A PR10 and a KM2 listed, with every maker's library of the fakes installed; the PR10's capture holds
// until Release.
ClHeldDeviceStep PR10AndKM2WithEveryLibrary()
{
    return ClHeldDeviceStep({ZX_DIAGNOSTIC_PROGRAM,
                             {},
                             ZX_UC_SCENARIO_LIBRARY,
                             {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR, FakeSdkFolder(EFakeSdk::ePRScan),
                              FakeSdkFolder(EFakeSdk::ePrintCapture), FakeSdkFolder(EFakeSdk::eCalibrate)}},
                            1, ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::ePR10,
                            {DeviceIds::kKM2.nProductId});
}

// The window over that run, shown, the PR10's capture released, and the unified-capture SDK misbehaving as
// vEnvironment asks (ZX_UC_CRASH_IN_CALL).
class ClEveryLibraryWindow
{
public:
    explicit ClEveryLibraryWindow(const std::vector<std::string>& vEnvironment)
        : run(PR10AndKM2WithEveryLibrary()), outputFolder(run.work.Path() / "ZelmorixDiagnostic"),
          program(Start(vEnvironment))
    {}

    // Clicks Start in the shown window (its id into strWindow); false when there was none or the click failed.
    bool ClickStart()
    {
        strWindow = FindWindow(kProgramTitle);
        return !strWindow.empty() && Click(strWindow, kStart[0], kStart[1]);
    }

    const ClHeldDeviceStep run;
    const fs::path outputFolder;
    ClStartedProgram program;
    std::string strWindow;

private:
    ClStartedProgram Start(const std::vector<std::string>& vEnvironment)
    {
        run.Release();
        return StartWindow(run, outputFolder, vEnvironment);
    }
};

// Every maker's library of the fakes installed, a PR10 and a KM2 listed, and the unified-capture SDK
// faulting in ZUCStartCapture: the call ends at once as one given up on, named with its signal, the run
// finishes with its report, and a close then ends the program.
TEST(ProgramTest, ACallThatFaultsEndsWithTheRunsReportAndACloseEndsTheProgram)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    ClEveryLibraryWindow window({"ZX_UC_CRASH_IN_CALL=ZUCStartCapture:segv"});
    ASSERT_TRUE(window.ClickStart());
    const std::string strStatus = WaitForStatus(window.outputFolder, ") Finished \n", std::chrono::seconds(60));
    if (!strStatus.empty()) {
        EXPECT_TRUE(SendCloseRequestToWindow(window.strWindow));
    }
    const bool bEnded = window.program.WaitForEnd(kInterruptedRunEnd);
    const auto [bEndedAtAll, result] = EndOrKill(window.program);

    const std::string strNamed =
        "ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended by SIGSEGV (Segmentation fault), in ";
    ASSERT_FALSE(strStatus.empty()) << "no run \"Finished\" 60 s after the start\n" << result.strErr;
    EXPECT_NE(strStatus.find("] (Failed) Finished \n"), std::string::npos) << strStatus;
    EXPECT_NE(strStatus.find(strNamed), std::string::npos) << strStatus;
    EXPECT_NE(strStatus.find("] (Passed) Testing scanner: PR10"), std::string::npos) << strStatus;
    EXPECT_TRUE(bEnded) << "the program had not ended " << kInterruptedRunEnd.count() << " s after the close";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    const std::vector<fs::path> vRuns{fs::directory_iterator(window.outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    const std::string strReport = ReadFileText(vRuns.front() / "ScannerDiagnose.htm");
    EXPECT_TRUE(strReport.ends_with("</body></html>")) << "the report is not whole";
    EXPECT_NE(strReport.find(strNamed), std::string::npos);
}

// Whether a program the window starts (an opener) needs the sanitizers' runtime for its preload.
#if defined(__clang__)
constexpr bool kPreloadNeedsTheSanitizersRuntime = RunsUnderSanitizer();
#else
// gcc's sanitizer runtime is a library of its own, which the preload loads itself.
constexpr bool kPreloadNeedsTheSanitizersRuntime = false;
#endif

// The windows a process shows now, by their ids.
std::vector<std::string> WindowsOf(pid_t nPid)
{
    const STProcessResult found =
        RunProcess({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(nPid)});
    return ConsoleLines(found.strOut);
}

// The window's run over a PR10 and a KM2 with every maker's library installed, the unified-capture SDK
// ending the whole process inside ZUCStartCapture: by a thread of the library's own dying, or by exit(0).
// The run's report is completed from outside that process (whole, failed, the Failed line naming how the
// process ended) and opened as Result opens it, and the program ends with status 1: by itself, or at a
// close of what it still shows.
TEST(ProgramTest, KeptRunTheLibraryEndsTheWindowsProcessAndTheReportIsCompleted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const std::string strSdk = "libzelmorixunifiedcapturesdk.so";
    struct STCase
    {
        const char* szHow;
        std::vector<std::string> vFailedLine;
        // How the process ended, on the same line.
        const char* szEnded;
    };
    const STCase cases[] = {
        // A sanitizer's runtime reports the fault itself and ends the process its own way.
        {"thread-segv",
         {"A thread of " + strSdk, "ZUCStartCapture", "PR10"},
         RunsUnderSanitizer() ? nullptr : "SIGSEGV"},
        {"exit0", {"ZUCStartCapture", strSdk, "PR10"}, "exit status 0"},
    };
    for (const STCase& c : cases) {
        SCOPED_TRACE(c.szHow);
        std::vector<std::string> vFailedLine = c.vFailedLine;
        if (c.szEnded != nullptr)
            vFailedLine.push_back(c.szEnded);
        // The opener notes what it was given and ends: the desktop's own may take its time, holding the
        // program's output, or open a browser.
        const TempDir notes;
        const fs::path ended = notes.Path() / "ended";
        const fs::path opened = notes.Path() / "opened";
        fs::permissions(
            notes.WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened.string() + "'\n"),
            fs::perms::owner_all);
        const char* szPath = std::getenv("PATH");
        ClEveryLibraryWindow window(
            {std::string("ZX_UC_CRASH_IN_CALL=ZUCStartCapture:") + c.szHow, "ZX_UC_CRASH_NOTE=" + ended.string(),
             kEndedRunBound.Setting(),
             "PATH=" + (notes.Path() / "bin").string() + ":" + (szPath != nullptr ? szPath : "")});
        ASSERT_TRUE(window.ClickStart());
        const bool bCame = WaitForFile(ended, std::chrono::seconds(60));
        fs::path runFolder;
        const bool bWhole =
            bCame && zx_test::Eventually(
                         [&] {
                             runFolder = OnlyRunFolder(window.outputFolder);
                             return !runFolder.empty() && fs::exists(runFolder / "ScannerDiagnose.htm") &&
                                    ReadFileText(runFolder / "ScannerDiagnose.htm").ends_with("</body></html>");
                         },
                         kSanitizerSlowdown * std::chrono::seconds(10));
        bool bEnded = window.program.WaitForEnd(std::chrono::seconds(5));
        const bool bEndedByItself = bEnded;
        for (const std::string& strShown : bEnded ? std::vector<std::string>() : WindowsOf(window.program.Pid()))
            EXPECT_TRUE(SendCloseRequestToWindow(strShown));
        bEnded = bEnded || window.program.WaitForEnd(kInterruptedRunEnd);
        if (!bEnded)
            KillProcessTree(window.program.Pid());
        const STProcessResult result = window.program.Finish(std::chrono::seconds(30));

        ASSERT_TRUE(bCame) << "ZUCStartCapture never ended the process\n" << result.strErr;
        std::cout << "[ " << c.szHow << ": the program ended " << (bEndedByItself ? "by itself" : "at a close")
                  << ", by signal " << result.nSignal << ", status " << result.nExitCode << " ]\n";
        EXPECT_TRUE(bWhole) << "no whole report in the run folder after the process ended";
        EXPECT_TRUE(bEnded) << "the program did not end, not even at a close";
        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1) << result.strErr;
        ASSERT_FALSE(runFolder.empty()) << "not one run folder";
        ExpectRunFolderCompleted(runFolder, vFailedLine);
        // Under clang's sanitizers the opener cannot start (its preload needs their runtime).
        if (!kPreloadNeedsTheSanitizersRuntime) {
            EXPECT_TRUE(zx_test::Eventually([&] { return fs::exists(opened); }, std::chrono::seconds(30)))
                << "the completed report was not opened";
            EXPECT_EQ(fs::exists(opened) ? ReadFileText(opened) : "",
                      (runFolder / "ScannerDiagnose.htm").string() + "\n");
        }
    }
}

// The run folders below outputFolder in the order they were made (by their names, the runs' times).
std::vector<fs::path> RunFolders(const fs::path& outputFolder)
{
    std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    std::sort(vRuns.begin(), vRuns.end());
    return vRuns;
}

// Start again in the same window after a call that faulted was given up: the library stays set aside, so
// the second run calls nothing of it and passes none of its tests, names it on a failed line with the
// first run's cause, tests the other libraries' devices, and writes its report; so did the first run.
TEST(ProgramTest, StartAgainAfterACallThatFaultedTestsNothingOfItsLibrary)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    ClEveryLibraryWindow window({"ZX_UC_CRASH_IN_CALL=ZUCStartCapture:segv"});
    ASSERT_TRUE(window.ClickStart());
    const bool bFirstFinished = !WaitForStatus(window.outputFolder, ") Finished \n", std::chrono::seconds(60)).empty();
    // A click while the first run's end still drops input is not seen: clicked again until a run begins.
    bool bSecondStarted = false;
    const auto clicking = std::chrono::steady_clock::now();
    while (bFirstFinished && !bSecondStarted && Since(clicking) < std::chrono::seconds(20)) {
        EXPECT_TRUE(Click(window.strWindow, kStart[0], kStart[1])) << "xdotool failed";
        bSecondStarted =
            zx_test::Eventually([&] { return RunFolders(window.outputFolder).size() == 2; }, std::chrono::seconds(2));
    }
    std::string strSecond;
    const bool bSecondFinished = bSecondStarted && zx_test::Eventually(
                                                       [&] {
                                                           const fs::path status =
                                                               RunFolders(window.outputFolder).back() / "Statuslog.txt";
                                                           strSecond = fs::exists(status) ? ReadFileText(status) : "";
                                                           return Contains(strSecond, ") Finished \n");
                                                       },
                                                       std::chrono::seconds(60));
    if (bFirstFinished) {
        EXPECT_TRUE(SendCloseRequestToWindow(window.strWindow));
    }
    const bool bEnded = window.program.WaitForEnd(kInterruptedRunEnd);
    const auto [bEndedAtAll, result] = EndOrKill(window.program);

    ASSERT_TRUE(bFirstFinished) << "no run \"Finished\" 60 s after the start\n" << result.strErr;
    ASSERT_TRUE(bSecondStarted) << "Start made no second run within 20 s of clicking";
    ASSERT_TRUE(bSecondFinished) << "the second run had not finished after 60 s\n" << strSecond;
    const std::string strFirstCause =
        "ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended by SIGSEGV (Segmentation fault), in ";
    EXPECT_NE(strSecond.find("] (Failed) Finished \n"), std::string::npos) << strSecond;
    EXPECT_TRUE(LineWithAll(strSecond, {"(Failed) ", "libzelmorixunifiedcapturesdk.so was set aside after " +
                                                         strFirstCause + "UnifiedCaptureSDK Test PR10"}))
        << strSecond;
    for (const char* szSdkTest : {"Testing OmniDevice Plugin PR10", "Testing OmniDevice Plugin KM2"})
        EXPECT_FALSE(Contains(strSecond, std::string("(Passed) ") + szSdkTest)) << strSecond;
    // Called not again: no second give-up of its own.
    EXPECT_FALSE(Contains(strSecond, "] (Failed) " + strFirstCause)) << strSecond;
    EXPECT_NE(strSecond.find("] (Passed) Testing scanner: PR10"), std::string::npos) << strSecond;
    EXPECT_TRUE(bEnded) << "the program had not ended " << kInterruptedRunEnd.count() << " s after the close";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    const std::vector<fs::path> vRuns = RunFolders(window.outputFolder);
    ASSERT_EQ(vRuns.size(), 2u);
    for (const fs::path& runFolder : vRuns) {
        const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
        EXPECT_TRUE(strReport.ends_with("</body></html>")) << runFolder << ": the report is not whole";
        EXPECT_NE(strReport.find(HtmlEscape(strFirstCause)), std::string::npos) << runFolder;
    }
}

// Clicks the point of the window until its title changes, within 20 s: the new title, or nothing. A click
// while the run's end still drops input is not seen. before, run ahead of each click, says whether it
// did its part.
std::optional<std::string> ClickUntilTitleChanges(const std::string& strWindow, const char* const* point,
                                                  const std::function<bool()>& before)
{
    ClTitleWatch title(strWindow);
    const auto clicking = std::chrono::steady_clock::now();
    while (Since(clicking) < std::chrono::seconds(20)) {
        const bool bClicked = before() && Click(strWindow, point[0], point[1]);
        EXPECT_TRUE(bClicked) << "xdotool failed";
        if (!bClicked)
            return std::nullopt;
        if (std::optional<std::string> newTitle = title.WaitForChange(std::chrono::seconds(2)))
            return newTitle;
    }
    return std::nullopt;
}

// The second of the day, in local time.
int LocalSecondOfDay(std::chrono::system_clock::time_point when)
{
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&time, &local);
    return (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
}

// Whether "HH:MM:SS" is a local time from a second before first to a second after last.
bool LocalTimeBetween(const std::string& strTime, std::chrono::system_clock::time_point first,
                      std::chrono::system_clock::time_point last)
{
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    if (strTime.size() != 8 || std::sscanf(strTime.c_str(), "%2d:%2d:%2d", &nHour, &nMinute, &nSecond) != 3)
        return false;
    constexpr int kDay = 24 * 60 * 60;
    const int nFirst = LocalSecondOfDay(first) - 1;
    const auto since = [&](int nSecondOfDay) { return ((nSecondOfDay - nFirst) % kDay + kDay) % kDay; };
    return since((nHour * 60 + nMinute) * 60 + nSecond) <= since(LocalSecondOfDay(last) + 1);
}

// After the give-up, Start again or "..." (the toolkit's folder chooser) would need the system loader and
// freeze the window for good: the window refuses it instead, its title saying since when a maker's
// library holds the loader, which load, and that only a new start of the program serves. Keys typed in the
// output path first (GTK hides the pointer meanwhile, with a cursor Xlib makes through libXcursor) leave
// it answering. No run folder is made, and a close still ends the program.
TEST(ProgramTest, AfterALoadWasGivenUpWhatNeedsTheSystemLoaderIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    struct STCase
    {
        const char* szControl;
        // Typed in the output path before the click, if any.
        std::vector<std::string> vKeys;
        const char* const* point;
        const char* szRefused;
    };
    for (const STCase& control :
         {STCase{"Start again", {}, kStart, "No run"}, STCase{"...", {}, kBrowse, "No folder chooser"},
          STCase{"keys in the output path, then ...", {"End", "BackSpace", "x"}, kBrowse, "No folder chooser"}}) {
        SCOPED_TRACE(control.szControl);
        ClGivenUpLoadWindow window;
        const auto started = std::chrono::system_clock::now();
        const std::string strStatus = window.RunUntilFinished();
        ASSERT_FALSE(strStatus.empty()) << "no run \"Finished\" 60 s after the start, the scan library's load held";
        const std::string strRefusal = std::string(kProgramTitle) + " - " + control.szRefused +
                                       ": a maker's library holds the system loader since ";
        std::vector<std::string> vType{
            "/usr/bin/xdotool", "mousemove", "--window", window.strWindow, kPath[0], kPath[1], "click", "1", "key",
            "--delay",          "100"};
        vType.insert(vType.end(), control.vKeys.begin(), control.vKeys.end());
        const std::optional<std::string> newTitle = ClickUntilTitleChanges(
            window.strWindow, control.point, [&] { return control.vKeys.empty() || RunProcess(vType).nExitCode == 0; });
        const auto refused = std::chrono::system_clock::now();
        EXPECT_TRUE(SendCloseRequestToWindow(window.strWindow));
        const bool bEnded = window.program.WaitForEnd(std::chrono::seconds(4));
        const auto [bEndedAtAll, result] = EndOrKill(window.program);

        const bool bRefused = newTitle && newTitle->starts_with(strRefusal);
        EXPECT_TRUE(bRefused) << newTitle.value_or("the title did not change within 20 s of clicking");
        if (bRefused) {
            EXPECT_TRUE(LocalTimeBetween(newTitle->substr(strRefusal.size(), 8), started, refused)) << *newTitle;
            EXPECT_TRUE(
                newTitle->substr(strRefusal.size() + 8).starts_with(" (" + std::string(ClGivenUpLoadWindow::kNamed)))
                << *newTitle;
            EXPECT_TRUE(newTitle->ends_with("); start the program again for another run")) << *newTitle;
        }
        EXPECT_TRUE(bEnded) << "the program had not ended 4 s after the close";
        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 0) << result.strErr;
        window.ExpectOneWholeReport();
    }
}

// After the give-up, the failure of Result's opener is told in the title: the toolkit would load a box's
// icon of an icon theme of SVG files through its image module, which would freeze the window. A close
// then still ends the program.
TEST(ProgramTest, AfterALoadWasGivenUpAnOpenersFailureIsToldInTheTitle)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const TempDir desktop;
    desktop.WriteFile("config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Drawn\n");
    desktop.WriteFile("data/icons/Drawn/index.theme",
                      "[Icon Theme]\nName=Drawn\nComment=Drawn\nInherits=hicolor\nDirectories=scalable\n\n"
                      "[scalable]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    for (const char* szIcon : {"dialog-information", "dialog-error", "dialog-warning", "dialog-question"})
        desktop.WriteFile(fs::path("data/icons/Drawn/scalable") / (std::string(szIcon) + ".svg"),
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" "
                          "height=\"16\"/></svg>\n");
    fs::permissions(desktop.WriteFile("bin/xdg-open", "#!/bin/sh\nexit 3\n"), fs::perms::owner_all);
    const char* szPath = std::getenv("PATH");
    ClGivenUpLoadWindow window({"XDG_CONFIG_HOME=" + (desktop.Path() / "config").string(),
                                "XDG_DATA_DIRS=" + (desktop.Path() / "data").string() + ":/usr/share",
                                "PATH=" + (desktop.Path() / "bin").string() + ":" + (szPath != nullptr ? szPath : "")});
    const std::string strStatus = window.RunUntilFinished();
    ASSERT_FALSE(strStatus.empty()) << "no run \"Finished\" 60 s after the start, the scan library's load held";
    const std::optional<std::string> newTitle = ClickUntilTitleChanges(window.strWindow, kResult, [] { return true; });
    EXPECT_TRUE(SendCloseRequestToWindow(window.strWindow));
    const bool bEnded = window.program.WaitForEnd(std::chrono::seconds(4));
    const auto [bEndedAtAll, result] = EndOrKill(window.program);

    const std::vector<fs::path> vRuns{fs::directory_iterator(window.outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    // Under clang's sanitizers the opener inherits the program's preload, built for a runtime that clang
    // links into its programs and /bin/sh lacks: the system loader ends it (127) before the script's status.
    const std::string strOpenerStatus = kPreloadNeedsTheSanitizersRuntime ? "127" : "3";
    EXPECT_EQ(newTitle.value_or("(unchanged 20 s after clicking Result)"),
              std::string(kProgramTitle) + " - Cannot open the report " +
                  (vRuns.front() / "ScannerDiagnose.htm").string() + ": xdg-open ended with exit status " +
                  strOpenerStatus + ".");
    EXPECT_TRUE(bEnded) << "the program had not ended 4 s after the close";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
}

const std::string kWaitTitle =
    std::string(kProgramTitle) + " - Waiting for a maker's call; the close box ends the run now";

// Nobody at the window and the bound shortened: past a third of it the title says that the run
// waits for a maker's call and that the close box ends it now, and the status log says which call; the
// run gives the held call up with an error line naming it and its library and finishes with its report,
// the title as before; a close then ends the program, with the thread still inside the library.
TEST(ProgramTest, UnattendedRunGivesAMakersCallUpAfterTheBoundAndFinishes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const ClHeldDeviceStep run = HungStartCapture();
    const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
    ClStartedProgram program = StartWindow(run, outputFolder, {kShortCallBound.Setting()});
    const std::string strWindow = FindWindow(kProgramTitle);
    ASSERT_FALSE(strWindow.empty());
    // Watched from before the run, so that no change of the title is missed however late the test looks.
    ClTitleWatch title(strWindow);
    ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
    ASSERT_TRUE(run.WaitUntilHeld());
    const std::optional<std::string> waitTitle = title.WaitForChange(std::chrono::seconds(30));
    const std::string strStatus = WaitForStatus(outputFolder, ") Finished \n", std::chrono::seconds(60));
    const bool bTitleAsBefore = FindWindow(kProgramTitle) == strWindow;
    if (!strStatus.empty()) {
        EXPECT_TRUE(SendCloseRequestToWindow(strWindow));
    }
    const auto [bEnded, result] = EndOrKill(program);
    run.Release();

    ASSERT_FALSE(strStatus.empty()) << "no run \"Finished\" 60 s after ZUCStartCapture was held, its bound "
                                    << kShortCallBound.szSeconds << " s";
    EXPECT_NE(strStatus.find("] (Failed) Finished \n"), std::string::npos) << strStatus;
    // The error's account of a time-out, then the call.
    EXPECT_NE(strStatus.find("ERROR: The operation timed out.\n" + kHungCall), std::string::npos) << strStatus;
    EXPECT_EQ(waitTitle.value_or("(unchanged)"), kWaitTitle);
    const std::size_t nNotice = strStatus.find("] Waiting for ZUCStartCapture of libzelmorixunifiedcapturesdk.so");
    EXPECT_NE(nNotice, std::string::npos) << strStatus;
    EXPECT_NE(strStatus.find(std::string("(after ") + kShortCallBound.szSeconds +
                                 " s); the close box ends the run now with its report\n",
                             nNotice),
              std::string::npos)
        << strStatus;
    EXPECT_LT(nNotice, strStatus.find(kHungCall)) << "told after the give-up:\n" << strStatus;
    EXPECT_TRUE(bTitleAsBefore) << "the window's title is not as before the wait";
    EXPECT_TRUE(bEnded) << "the window stayed open after its close";
    EXPECT_FALSE(ClHeldDeviceStep::HoldRanOut(result.strErr)) << "the run waited for the held call";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    const std::string strReport = ReadFileText(vRuns.front() / "ScannerDiagnose.htm");
    EXPECT_NE(strReport.find("ERROR: The operation timed out.\n" + kHungCall), std::string::npos);
    EXPECT_TRUE(strReport.ends_with("</body></html>"));
    run.ExpectNoSdkCallAfterTheHeldCall();
}

// A close 2 s into the smart-card section's wait for a service that never answers (a hung or stopped
// pcscd): the window answers within a second, the run gives the call up, names it and ends "Aborted"
// with its report within a second, and the program ends with the thread still inside the service's
// library.
TEST(ProgramTest, CloseWhileTheSmartCardServiceNeverAnswersEndsTheRunWithinASecond)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const ClSilentSmartCardService service;
    const ClHeldDeviceStep run(
        {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 1);
    const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
    ClStartedProgram program = StartWindow(run, outputFolder, {service.Environment()});
    const std::string strWindow = FindWindow(kProgramTitle);
    ASSERT_FALSE(strWindow.empty());
    ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
    ASSERT_TRUE(service.WaitForConnection(std::chrono::seconds(60))) << "the run never asked the smart-card service";
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    ClTitleWatch title(strWindow);
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendCloseRequestToWindow(strWindow));
    const std::optional<std::string> newTitle = title.WaitForChange(kPromptInterruptedRunEnd);
    const std::string strStatus = WaitForStatus(outputFolder, "] (Failed) Aborted \n", std::chrono::seconds(30));
    const std::chrono::milliseconds aborted = Since(closed);
    const auto [bEnded, result] = EndOrKill(program);
    run.Release();

    EXPECT_TRUE(newTitle.has_value()) << "title unchanged " << kPromptInterruptedRunEnd.count()
                                      << " ms after the close";
    if (newTitle && !newTitle->empty()) {
        EXPECT_EQ(*newTitle, std::string(kProgramTitle) + " - Ending the run...");
    }
    ::testing::Test::RecordProperty("aborted_ms", static_cast<int>(aborted.count()));
    ASSERT_FALSE(strStatus.empty()) << "no run \"Aborted\" 30 s after the close";
    EXPECT_LT(aborted, kPromptInterruptedRunEnd) << "the run ended " << aborted.count() << " ms after the close";
    EXPECT_NE(strStatus.find("ERROR: SCardEstablishContext of libpcsclite.so.1 had not returned after "),
              std::string::npos)
        << strStatus;
    EXPECT_TRUE(bEnded) << "the window stayed open";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    ExpectAbortedRunFiles(vRuns.front());
}

// A close or a signal once the run's device steps are over finds the tests done: the run writes its
// report with its true verdict, passed and "Finished", as the console says of such an interrupt, then the
// window closes.
TEST(ProgramTest, CloseAfterTheLastDeviceStepKeepsTheTrueVerdict)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    for (const STEnding& ending : Endings()) {
        SCOPED_TRACE(ending.szName);
        const ClHeldDeviceStep run(
            {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 1,
            ClHeldDeviceStep::EHold::eAfterTheSteps);
        const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
        ClStartedProgram program = StartWindow(run, outputFolder);
        ASSERT_NO_FATAL_FAILURE(EndWindow(program, run, ending));
        const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
        ASSERT_EQ(vRuns.size(), 1u);
        const std::string strStatus = ReadFileText(vRuns.front() / "Statuslog.txt");
        EXPECT_NE(strStatus.find("] (Passed) Finished \n"), std::string::npos) << strStatus;
        const std::string strReport = ReadFileText(vRuns.front() / "ScannerDiagnose.htm");
        EXPECT_NE(strReport.find("color=green>passed</font>"), std::string::npos);
        EXPECT_EQ(strReport.find("Aborted"), std::string::npos);
        EXPECT_TRUE(strReport.ends_with("</body></html>"));
    }
}

// The window proposes its own output folder: a --path given without --cli is not read, and the program
// says so in one line before the window appears, instead of passing over it without a word. Exit then
// ends the program with status 0.
TEST(ProgramTest, WithoutCliAGivenPathIsNotReadAndTheProgramSaysSo)
{
    const std::string strNotRead =
        "The window proposes its own output folder and does not read --path; --path is for --cli.\n";
    struct STCase
    {
        std::vector<std::string> vOptions;
        std::string strErr;
    };
    const STCase cases[] = {
        {{"-p", "given"}, strNotRead},
        {{"--path=given/deeper"}, strNotRead},
        {{"--path", "./diagnostic"}, strNotRead}, // the default, given all the same
        {{}, ""},
    };
    for (const STCase& c : cases) {
        SCOPED_TRACE(c.vOptions.empty() ? std::string("no option") : c.vOptions.front());
        const TempDir work;
        std::vector<std::string> vArgs{"/usr/bin/env", "HOME=" + work.Path().string(), ZX_DIAGNOSTIC_PROGRAM};
        vArgs.insert(vArgs.end(), c.vOptions.begin(), c.vOptions.end());
        ClStartedProgram::STOptions options;
        options.workingFolder = work.Path();
        ClStartedProgram program(vArgs, options);
        const std::string strWindow = FindWindow(kProgramTitle);
        ASSERT_FALSE(strWindow.empty());
        EXPECT_TRUE(Click(strWindow, kExit[0], kExit[1]));
        const auto [bEnded, result] = EndOrKill(program);

        EXPECT_TRUE(bEnded) << "Exit left the program running";
        EXPECT_EQ(result.nExitCode, 0);
        EXPECT_EQ(result.strErr, c.strErr);
        EXPECT_FALSE(fs::exists(work.Path() / "given"));
        EXPECT_FALSE(fs::exists(work.Path() / "diagnostic"));
    }
}

// A folder whose xdg-open fails, first on the path: Result's opener tells of its failure in a box. A held
// opener fails once released (or after 30 s), as a slow one does: its box comes while the window is busy
// with something else.
class ClFailingOpener
{
public:
    enum class EWhen
    {
        eAtOnce,
        eOnRelease,
    };

    explicit ClFailingOpener(EWhen eWhen = EWhen::eAtOnce)
    {
        const fs::path script = m_Folder.Path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nn=0\nwhile [ ! -e '" << Gate().string()
                              << "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\nexit 4\n";
        fs::permissions(script, fs::perms::owner_all);
        if (eWhen == EWhen::eAtOnce)
            Release();
    }
    std::string PathVariable() const
    {
        const char* szPath = std::getenv("PATH");
        return "PATH=" + m_Folder.Path().string() + ":" + (szPath != nullptr ? szPath : "/usr/bin:/bin");
    }
    void Release() const { std::ofstream{Gate()}; }

private:
    fs::path Gate() const { return m_Folder.Path() / "fail-now"; }

    TempDir m_Folder;
};

// A folder below parent whose path is nLength characters long, in names of at most 200.
fs::path DeepFolder(const fs::path& parent, std::size_t nLength)
{
    fs::path deep = parent;
    while (deep.string().size() + 1 < nLength) {
        const std::size_t nLeft = nLength - deep.string().size() - 1;
        // A last name of one character would leave the one before it at 200 and the sum one short.
        deep /= std::string(std::min<std::size_t>(200, nLeft == 201 ? 199 : nLeft), 'd');
    }
    return deep;
}

// Lets the held run go and waits until the window has shown its last row and turned Result on.
void RunToItsEnd(ClHeldRun& run, const fs::path& outputFolder)
{
    ASSERT_TRUE(run.WaitUntilHeld());
    run.Release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto runEnded = [&] {
        for (const fs::path& folder : fs::directory_iterator(outputFolder))
            if (ReadFileText(folder / "Statuslog.txt").find("Log: ") != std::string::npos)
                return true;
        return false;
    };
    while (!runEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The buttons come on once the last status is shown.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

// A signal or a click on the window's close box while a box or dialog of the window is open answers it
// as cancelled; the window then closes and the program ends by itself, nothing destroyed under the box.
// The toolkit drops the window manager's close of a window under a modal box: the close must be taken
// all the same.
TEST(ProgramTest, SignalOrWindowCloseWithABoxOpenCancelsItThenClosesTheWindow)
{
    struct STCase
    {
        const char* szBox;
        STEnding ending;
        // The window's output folder exists; otherwise Start asks whether to create it.
        bool bFolderExists;
        // Opens the box in the shown window.
        std::function<void(const std::string& strWindow, ClHeldRun& run, const fs::path& outputFolder)> open;
        // The output folder's path leaves no room for the run's status log: Start's run fails at once and
        // its box comes while the run's handler is still under way.
        bool bNoRoomForTheRun = false;
    };
    const auto start = [](const std::string& strWindow, ClHeldRun&, const fs::path&) {
        ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
    };
    const auto browse = [](const std::string& strWindow, ClHeldRun&, const fs::path&) {
        ASSERT_TRUE(Click(strWindow, kBrowse[0], kBrowse[1]));
    };
    // A whole run, then Result, whose opener fails.
    const auto result = [](const std::string& strWindow, ClHeldRun& run, const fs::path& outputFolder) {
        ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
        RunToItsEnd(run, outputFolder);
        ASSERT_TRUE(Click(strWindow, kResult[0], kResult[1]));
    };
    const std::vector<STCase> vCases{
        {"Create output directory", BySignal(SIGTERM), false, start},
        {"Create output directory", BySignal(SIGHUP), false, start},
        {"Create output directory", BySignal(SIGINT), false, start},
        {"Create output directory", ByWindowClose(), false, start},
        {"Choose a directory", BySignal(SIGTERM), true, browse},
        {"Choose a directory", ByWindowClose(), true, browse},
        {"Message", BySignal(SIGTERM), true, result},
        {"Message", ByWindowClose(), true, result},
        {"Output folder", BySignal(SIGTERM), true, start, true},
        {"Output folder", ByWindowClose(), true, start, true},
    };
    for (const STCase& test : vCases) {
        SCOPED_TRACE(std::string(test.szBox) + ", " + test.ending.szName);
        ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
        const ClFailingOpener opener;
        // The output folder's path fits in PATH_MAX (4096), its run folder's status log does not.
        const fs::path home = test.bNoRoomForTheRun
                                  ? DeepFolder(run.work.Path(), 4090 - sizeof("/ZelmorixDiagnostic") + 1)
                                  : run.work.Path();
        const fs::path outputFolder = home / "ZelmorixDiagnostic";
        if (test.bFolderExists)
            fs::create_directories(outputFolder);
        ClStartedProgram program =
            run.Start({"/usr/bin/env", "HOME=" + home.string(), opener.PathVariable(), ZX_DIAGNOSTIC_PROGRAM});
        const std::string strWindow = FindWindow(kProgramTitle);
        ASSERT_FALSE(strWindow.empty());
        test.open(strWindow, run, outputFolder);
        const bool bBoxShown = !FindWindow(test.szBox).empty();
        test.ending.end(program, strWindow);
        const auto [bEnded, result] = EndOrKill(program);

        EXPECT_TRUE(bBoxShown);
        EXPECT_TRUE(bEnded) << "the program went on";
        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 0) << result.strErr;
        EXPECT_EQ(fs::exists(outputFolder), test.bFolderExists) << "the question was answered yes";
    }
}

// The question whether to create the missing output folder has Yes and No and no Cancel button: Escape
// and the box's own close answer No, as a signal does, and neither a folder nor a run is made; Enter
// answers with the button that has the focus, Yes at first and No after Tab.
TEST(ProgramTest, EscapeOrTheCloseOfTheFolderQuestionAnswersNo)
{
    struct STCase
    {
        const char* szAnswer;
        std::function<void(const std::string& strBox)> answer;
        bool bCreated;
    };
    const auto keys = [](std::vector<std::string> vKeys) {
        return [vKeys](const std::string& strBox) { EXPECT_TRUE(PressKeys(strBox, vKeys)); };
    };
    const std::vector<STCase> vCases{
        {"Escape", keys({"Escape"}), false},
        {"close", [](const std::string& strBox) { EXPECT_TRUE(SendCloseRequestToWindow(strBox)); }, false},
        {"Enter", keys({"Return"}), true},
        {"Tab, Enter", keys({"Tab", "Return"}), false},
    };
    for (const STCase& test : vCases) {
        SCOPED_TRACE(test.szAnswer);
        ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
        const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
        ClStartedProgram program =
            run.Start({"/usr/bin/env", "HOME=" + run.work.Path().string(), ZX_DIAGNOSTIC_PROGRAM});
        const std::string strWindow = FindWindow(kProgramTitle);
        ASSERT_FALSE(strWindow.empty());
        ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
        const std::string strBox = FindWindow("Create output directory");
        ASSERT_FALSE(strBox.empty());
        test.answer(strBox);
        EXPECT_TRUE(WaitUntilGone("Create output directory"));
        // After a Yes the run starts at once and stops at its held step; without the folder there is no run.
        if (test.bCreated) {
            EXPECT_TRUE(run.WaitUntilHeld()) << "no run after Yes";
        }
        const bool bCreated = fs::exists(outputFolder);
        const bool bWindowShown = !FindWindow(kProgramTitle).empty();
        program.Signal(SIGTERM);
        run.Release();
        const auto [bEnded, result] = EndOrKill(program);

        EXPECT_EQ(bCreated, test.bCreated);
        EXPECT_TRUE(bWindowShown);
        EXPECT_TRUE(bEnded);
        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    }
}

// The opener's failure box comes over the open folder browser (xdg-open fails late). A signal or a click
// on the window's close box then cancels the box and the browser, and the window closes once the browser
// has returned; after the box was answered, it cancels the browser. The program ends by itself; were the
// browser left open, its cancel by hand ends it as well, never by a crash.
TEST(ProgramTest, SignalOrWindowCloseWithABoxOverTheFolderBrowserCancelsBothThenClosesTheWindow)
{
    for (const auto& [ending, bBoxAnswered] : {std::pair{BySignal(SIGTERM), false}, std::pair{BySignal(SIGTERM), true},
                                               std::pair{ByWindowClose(), false}, std::pair{ByWindowClose(), true}}) {
        SCOPED_TRACE(std::string(ending.szName) + (bBoxAnswered ? ", box answered before" : ", box open"));
        ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
        const ClFailingOpener opener(ClFailingOpener::EWhen::eOnRelease);
        const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
        fs::create_directory(outputFolder);
        ClStartedProgram program = run.Start(
            {"/usr/bin/env", "HOME=" + run.work.Path().string(), opener.PathVariable(), ZX_DIAGNOSTIC_PROGRAM});
        const std::string strWindow = FindWindow(kProgramTitle);
        ASSERT_FALSE(strWindow.empty());
        ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1]));
        RunToItsEnd(run, outputFolder);
        ASSERT_TRUE(Click(strWindow, kResult[0], kResult[1]));
        ASSERT_TRUE(Click(strWindow, kBrowse[0], kBrowse[1]));
        const std::string strBrowser = FindWindow("Choose a directory");
        ASSERT_FALSE(strBrowser.empty());
        opener.Release();
        const std::string strBox = FindWindow("Message");
        ASSERT_FALSE(strBox.empty()) << "no failure box over the browser";
        if (bBoxAnswered) {
            EXPECT_TRUE(PressKeys(strBox, {"Return"}));
            EXPECT_TRUE(WaitUntilGone("Message"));
        }
        ending.end(program, strWindow);
        const bool bEndedByIt = program.WaitForEnd(std::chrono::seconds(5));
        if (!bEndedByIt)
            PressKeys(strBrowser, {"Escape"});
        const auto [bEnded, result] = EndOrKill(program);

        EXPECT_TRUE(bEndedByIt) << "the browser stayed open";
        EXPECT_TRUE(bEnded);
        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 0) << result.strErr;
    }
}

// The X server ends (a remote display drops, a session's server goes) at any moment: idle, in the first
// instants after Start (while the controls fade to their disabled look, before the run folder is made),
// inside a step of a run, with a box open. The program ends by itself with status 1 and one line on
// standard error, neither crashing nor waiting for ever; it makes no run folder once the display is gone,
// and a run that had begun ends as "Aborted" with its report. Each moment is met several times, as when
// the loss is noticed depends on the toolkit's own timing.
TEST(ProgramTest, DisplayLostAtAnyMomentEndsTheProgramWithOneLine)
{
    constexpr int kRepetitions = 3;
    const std::string strLost = "The connection to the graphical display was lost; the program ends.\n";
    struct STMoment
    {
        const char* szName;
        // The window's output folder exists; otherwise Start asks whether to create it.
        bool bFolderExists;
        // Brings the shown window to the moment the server ends.
        std::function<void(const std::string& strWindow, const std::string& strDisplay, ClHeldRun& run)> reach;
        // What the output folder holds after the program ended.
        std::function<void(const fs::path& outputFolder, const ClHeldRun& run)> expect;
    };
    const auto afterStart = [](std::chrono::milliseconds delay) {
        return [delay](const std::string& strWindow, const std::string& strDisplay, ClHeldRun&) {
            ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1], strDisplay));
            std::this_thread::sleep_for(delay);
        };
    };
    const auto boxOpen = [](const char* szBox, const char* const* button) {
        return [szBox, button](const std::string& strWindow, const std::string& strDisplay, ClHeldRun&) {
            ASSERT_TRUE(Click(strWindow, button[0], button[1], strDisplay));
            ASSERT_FALSE(FindWindow(szBox, strDisplay).empty()) << szBox;
        };
    };
    const auto nothing = [](const fs::path& outputFolder, const ClHeldRun&) {
        EXPECT_TRUE(fs::is_empty(outputFolder));
    };
    // The loss came before the run folder was made, or the run had begun and ended with its report.
    const auto noRunOrAnAbortedOne = [](const fs::path& outputFolder, const ClHeldRun&) {
        const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
        ASSERT_LE(vRuns.size(), 1u);
        if (!vRuns.empty())
            ExpectAbortedRunFiles(vRuns.front());
    };
    const std::vector<STMoment> vMoments{
        {"idle", true, [](const std::string&, const std::string&, ClHeldRun&) {}, nothing},
        {"0 s after Start", true, afterStart(std::chrono::milliseconds(0)), noRunOrAnAbortedOne},
        {"0.05 s after Start", true, afterStart(std::chrono::milliseconds(50)), noRunOrAnAbortedOne},
        {"inside a step of a run", true,
         [](const std::string& strWindow, const std::string& strDisplay, ClHeldRun& run) {
             ASSERT_TRUE(Click(strWindow, kStart[0], kStart[1], strDisplay));
             ASSERT_TRUE(run.WaitUntilHeld());
         },
         [](const fs::path& outputFolder, const ClHeldRun& run) { run.ExpectAbortedWithItsFiles(outputFolder); }},
        {"Create output directory", false, boxOpen("Create output directory", kStart),
         [](const fs::path& outputFolder, const ClHeldRun&) {
             EXPECT_FALSE(fs::exists(outputFolder)) << "the question was answered yes";
         }},
        {"Choose a directory", true, boxOpen("Choose a directory", kBrowse), nothing},
    };
    for (const STMoment& moment : vMoments) {
        for (int nRepetition = 1; nRepetition <= kRepetitions; ++nRepetition) {
            SCOPED_TRACE(std::string(moment.szName) + ", time " + std::to_string(nRepetition));
            ClVirtualDisplay display;
            ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
            ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
            const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
            if (moment.bFolderExists)
                fs::create_directory(outputFolder);
            // The folder browser keeps its settings through a session bus, which the tests have not: in
            // memory, its complaints on standard error stay away.
            ClStartedProgram program =
                run.Start({"/usr/bin/env", "HOME=" + run.work.Path().string(), "DISPLAY=" + display.Name(),
                           "GSETTINGS_BACKEND=memory", ZX_DIAGNOSTIC_PROGRAM});
            const std::string strWindow = FindWindow(kProgramTitle, display.Name());
            ASSERT_FALSE(strWindow.empty());
            moment.reach(strWindow, display.Name(), run);
            display.End();
            run.Release();
            const auto [bEnded, result] = EndOrKill(program);

            EXPECT_TRUE(bEnded) << "the program went on without its display";
            EXPECT_EQ(result.nSignal, 0) << result.strErr;
            EXPECT_EQ(result.nExitCode, 1);
            EXPECT_EQ(result.strErr, strLost);
            moment.expect(outputFolder, run);
        }
    }
}

TEST(ProgramTest, WithoutADisplayItSaysSoAndCreatesNothing)
{
    const std::vector<std::vector<std::string>> vEnvironments{
        {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"},
        {"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "DISPLAY=:4711"}, // a display nobody serves
    };
    for (std::vector<std::string> vArgs : vEnvironments) {
        SCOPED_TRACE(vArgs.back());
        const TempDir folder;
        vArgs.push_back(ZX_DIAGNOSTIC_PROGRAM);
        const STProcessResult result = RunProcess(vArgs, "", folder.Path());
        EXPECT_EQ(result.nExitCode, 1);
        EXPECT_EQ(result.strErr, "Cannot open the window: no graphical display. Start the tool with --cli.\n");
        EXPECT_TRUE(fs::is_empty(folder.Path()));
    }
}

} // namespace
