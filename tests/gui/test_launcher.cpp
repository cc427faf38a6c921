#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <wx/frame.h>

#include "GuiTestSupport.h"
#include "gui/ProgramLauncher.h"
#include "gui/ScannerDiagnosticPanel.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// A child that has ended and was not waited for (a zombie); it stays waitable.
bool HasUnreapedChild()
{
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// True once the process is gone and reaped (a zombie still answers signal 0).
bool WaitUntilGone(pid_t nPid, milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (kill(nPid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

bool IsGoneNow(pid_t nPid)
{
    return kill(nPid, 0) < 0 && errno == ESRCH;
}

// The process id a started script wrote to the file, once it is there.
std::optional<pid_t> WaitForPidFile(const fs::path& file)
{
    for (int nTry = 0; nTry < 150; ++nTry) {
        if (fs::exists(file)) {
            const std::string strText = ReadFileText(file);
            if (!strText.empty() && strText.back() == '\n')
                return static_cast<pid_t>(std::stol(strText));
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
}

TEST(LauncherTest, PassesEachArgumentWholeWithoutAShellAndReapsTheChild)
{
    const TempDir folder;
    const fs::path file = folder.Path() / "name with blanks; $(no shell)";
    ClProgramReaper reaper;
    reaper.Launch({"/usr/bin/touch", file.string()});
    for (int nTry = 0; nTry < 100 && !fs::exists(file); ++nTry)
        PumpEvents(20);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);

    for (int nTry = 0; nTry < 100 && HasUnreapedChild(); ++nTry)
        PumpEvents(20);
    EXPECT_FALSE(HasUnreapedChild());

    // A program that does not exist is no failure the caller sees.
    reaper.Launch({"/nonexistent/program", "x"});
    reaper.Launch({});
    for (int nTry = 0; nTry < 100 && HasUnreapedChild(); ++nTry)
        PumpEvents(20);
    EXPECT_FALSE(HasUnreapedChild());
}

TEST(LauncherTest, NeverWaitsForTheProgramAndEndsItAtTheTimeLimit)
{
    ClProgramReaper reaper;
    const auto before = std::chrono::steady_clock::now();
    const pid_t nLong = reaper.Start({"sleep", "30"}, kProgramTimeLimit);
    const pid_t nHung = reaper.Start({"sleep", "30"}, milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
    ASSERT_GT(nLong, 0);
    ASSERT_GT(nHung, 0);
    EXPECT_EQ(kill(nHung, 0), 0) << "ended before its limit";

    EXPECT_TRUE(WaitUntilGone(nHung, milliseconds(3000))) << "still there after its limit";
    EXPECT_EQ(kill(nLong, 0), 0) << "ended long before its limit";
    // Ended from outside, it is reaped all the same.
    kill(nLong, SIGTERM);
    EXPECT_TRUE(WaitUntilGone(nLong, milliseconds(3000)));

    EXPECT_EQ(reaper.Start({"/nonexistent/program"}, milliseconds(300)), -1);
    EXPECT_EQ(reaper.Start({}, milliseconds(300)), -1);
}

TEST(LauncherTest, GoingAwayEndsAndReapsTheStartedChildAtOnceButNotWhatItHandedOffTo)
{
    const TempDir folder;
    const fs::path viewerPid = folder.Path() / "viewer";
    const std::size_t nThreadsBefore = ThreadCount();
    pid_t nChild = -1;
    std::chrono::steady_clock::time_point startedAt;
    {
        ClProgramReaper reaper;
        // Like xdg-open: hands the file to a viewer of its own and then waits itself.
        nChild = reaper.Start({"/bin/sh", "-c", "/usr/bin/sleep 30 & echo $! > \"$0\"; exec /usr/bin/sleep 30",
                               viewerPid.string()},
                              kProgramTimeLimit);
        ASSERT_GT(nChild, 0);
        ASSERT_TRUE(WaitForPidFile(viewerPid).has_value());
        EXPECT_EQ(kill(nChild, 0), 0);
        startedAt = std::chrono::steady_clock::now();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, milliseconds(1000)) << "waited for the program";
    EXPECT_TRUE(IsGoneNow(nChild)) << "still running or left a zombie";
    EXPECT_FALSE(HasUnreapedChild());
    EXPECT_EQ(ThreadCount(), nThreadsBefore) << "a thread outlived the reaper";

    const pid_t nViewer = *WaitForPidFile(viewerPid);
    EXPECT_EQ(kill(nViewer, 0), 0) << "the viewer was ended with its starter";
    kill(nViewer, SIGKILL);
}

// PATH set for the life of the object.
class ClSearchPath
{
public:
    explicit ClSearchPath(const fs::path& folder)
    {
        if (const char* szOld = std::getenv("PATH"))
            m_strOld = szOld;
        setenv("PATH", folder.c_str(), 1);
    }
    ~ClSearchPath()
    {
        if (m_strOld)
            setenv("PATH", m_strOld->c_str(), 1);
        else
            unsetenv("PATH");
    }
    ClSearchPath(const ClSearchPath&) = delete;
    ClSearchPath& operator=(const ClSearchPath&) = delete;

private:
    std::optional<std::string> m_strOld;
};

TEST(LauncherTest, ClosingTheWindowEndsTheOpenerStillRunning)
{
    const TempDir folder;
    const fs::path pidFile = folder.Path() / "pid";
    const fs::path opener =
        folder.WriteFile("xdg-open", "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec /usr/bin/sleep 30\n");
    fs::permissions(opener, fs::perms::owner_all);
    std::optional<pid_t> nOpener;
    {
        const ClSearchPath path(folder.Path());
        auto* pFrame = new wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), wxSize(440, 490));
        auto* pPanel = new ClScannerDiagnosticPanel(pFrame);
        Press(*FindChild<wxButton>(*pPanel, "Directory"));
        nOpener = WaitForPidFile(pidFile);
        pFrame->Destroy();
        PumpEvents(50);
    }
    ASSERT_TRUE(nOpener.has_value()) << "the opener did not start";
    EXPECT_TRUE(WaitUntilGone(*nOpener, milliseconds(1000))) << "the opener outlived the window";
    EXPECT_FALSE(HasUnreapedChild());
}

} // namespace
