#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "GuiTestSupport.h"
#include "gui/ProgramLauncher.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A child that has ended and was not waited for (a zombie); it stays waitable.
bool HasUnreapedChild()
{
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(LauncherTest, PassesEachArgumentWholeWithoutAShellAndReapsTheChild)
{
    const TempDir folder;
    const fs::path file = folder.Path() / "name with blanks; $(no shell)";
    LaunchDetached({"/usr/bin/touch", file.string()});
    for (int nTry = 0; nTry < 100 && !fs::exists(file); ++nTry)
        PumpEvents(20);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);

    for (int nTry = 0; nTry < 100 && HasUnreapedChild(); ++nTry)
        PumpEvents(20);
    EXPECT_FALSE(HasUnreapedChild());

    // A program that does not exist is no failure the caller sees.
    LaunchDetached({"/nonexistent/program", "x"});
    LaunchDetached({});
    for (int nTry = 0; nTry < 100 && HasUnreapedChild(); ++nTry)
        PumpEvents(20);
    EXPECT_FALSE(HasUnreapedChild());
}

// True once the process is gone and reaped (a zombie still answers signal 0).
bool WaitUntilGone(pid_t nPid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (kill(nPid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(LauncherTest, NeverWaitsForTheProgramAndEndsItAtTheTimeLimit)
{
    using std::chrono::milliseconds;
    const auto before = std::chrono::steady_clock::now();
    const pid_t nLong = StartWithTimeLimit({"sleep", "30"}, kProgramTimeLimit);
    const pid_t nHung = StartWithTimeLimit({"sleep", "30"}, milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(500));
    ASSERT_GT(nLong, 0);
    ASSERT_GT(nHung, 0);
    EXPECT_EQ(kill(nHung, 0), 0) << "ended before its limit";

    EXPECT_TRUE(WaitUntilGone(nHung, milliseconds(3000))) << "still there after its limit";
    EXPECT_EQ(kill(nLong, 0), 0) << "ended long before its limit";
    // Ended from outside, it is reaped all the same.
    kill(nLong, SIGTERM);
    EXPECT_TRUE(WaitUntilGone(nLong, milliseconds(3000)));

    EXPECT_EQ(StartWithTimeLimit({"/nonexistent/program"}, milliseconds(300)), -1);
    EXPECT_EQ(StartWithTimeLimit({}, milliseconds(300)), -1);
}

} // namespace
