#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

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
        bFound =
            RunProcess({"/usr/bin/timeout", "5", "/usr/bin/import", "-window", kProgramTitle, capture.string()}).nExitCode ==
            0;
    }
    EXPECT_TRUE(bFound) << "no window titled " << kProgramTitle;
    EXPECT_TRUE(program.StillRunning());
}

// The id of the shown window with this title, empty when none comes in time.
std::string FindWindow(const std::string& strTitle)
{
    std::string strPattern = "^";
    for (const char c : strTitle) {
        if (std::string_view(".()[]{}^$*+?|\\").find(c) != std::string_view::npos)
            strPattern += '\\';
        strPattern += c;
    }
    strPattern += '$';
    const STProcessResult found = RunProcess(
        {"/usr/bin/timeout", "30", "/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", strPattern});
    return found.nExitCode == 0 ? found.strOut.substr(0, found.strOut.find('\n')) : std::string();
}

// Clicks at a point of the window, given in the window's coordinates; false when xdotool could not.
bool ClickAt(const std::string& strWindow, const std::vector<std::string>& vPoint)
{
    return RunProcess({"/usr/bin/xdotool", "mousemove", "--window", strWindow, vPoint[0], vPoint[1], "click", "1"})
               .nExitCode == 0;
}

// Waits for the program to end by itself, kills it when it does not in time, and collects its output.
STProcessResult FinishWhenEnded(ClStartedProgram& program, bool& bEnded)
{
    bEnded = program.WaitForEnd(std::chrono::seconds(30));
    if (!bEnded)
        program.Signal(SIGKILL);
    return program.Finish();
}

// A logout, a closed terminal or Ctrl-C at the terminal that started the window signal the window's
// process: a run going on ends at its next step as "Aborted" and writes its report, then the window
// closes; without a run the window closes. Either way the program ends by itself, not by the signal.
TEST(ProgramTest, SignalEndsARunWithItsReportThenClosesTheWindow)
{
    // The Start button's centre in the window (440 x 490): right in the bottom row, left of Exit.
    const std::vector<std::string> vStart{"285", "467"};
    for (const int nSignal : {SIGTERM, SIGHUP, SIGINT}) {
        for (const bool bDuringRun : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(nSignal)) + (bDuringRun ? " during a run" : " without a run"));
            ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
            // The window proposes this folder below the home folder; it exists, so Start runs at once.
            const fs::path outputFolder = run.work.Path() / "ZelmorixDiagnostic";
            fs::create_directory(outputFolder);
            ClStartedProgram program =
                run.Start({"/usr/bin/env", "HOME=" + run.work.Path().string(), ZX_DIAGNOSTIC_PROGRAM});
            const std::string strWindow = FindWindow(kProgramTitle);
            ASSERT_FALSE(strWindow.empty());
            if (bDuringRun) {
                ASSERT_TRUE(ClickAt(strWindow, vStart));
                ASSERT_TRUE(run.WaitUntilHeld());
            }
            program.Signal(nSignal);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            run.Release();
            bool bEnded = false;
            const STProcessResult result = FinishWhenEnded(program, bEnded);

            EXPECT_TRUE(bEnded) << "the window stayed open";
            EXPECT_EQ(result.nSignal, 0);
            EXPECT_EQ(result.nExitCode, 0) << result.strErr;
            if (bDuringRun)
                run.ExpectAbortedWithItsFiles(outputFolder);
            else
                EXPECT_TRUE(fs::is_empty(outputFolder));
        }
    }
}

// The window proposes its own output folder: a --path given without --cli is not read, and the program
// says so in one line before the window appears, instead of passing over it without a word. Exit then
// ends the program with status 0.
TEST(ProgramTest, WithoutCliAGivenPathIsNotReadAndTheProgramSaysSo)
{
    const std::string strNotRead =
        "The window proposes its own output folder and does not read --path; --path is for --cli.\n";
    // The Exit button's centre in the window (440 x 490): right in the bottom row.
    const std::vector<std::string> vExit{"385", "467"};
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
        EXPECT_TRUE(ClickAt(strWindow, vExit));
        bool bEnded = false;
        const STProcessResult result = FinishWhenEnded(program, bEnded);

        EXPECT_TRUE(bEnded) << "Exit left the program running";
        EXPECT_EQ(result.nExitCode, 0);
        EXPECT_EQ(result.strErr, c.strErr);
        EXPECT_FALSE(fs::exists(work.Path() / "given"));
        EXPECT_FALSE(fs::exists(work.Path() / "diagnostic"));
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
