#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/ProgramLauncher.h"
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

// The state letter of a process ('Z' for a zombie), or none once it is gone and reaped.
std::optional<char> ProcessState(pid_t nPid)
{
    std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
    std::string strLine;
    if (!std::getline(stat, strLine))
        return std::nullopt;
    const std::size_t nAfterName = strLine.rfind(") ");
    if (nAfterName == std::string::npos || nAfterName + 2 >= strLine.size())
        return std::nullopt;
    return strLine[nAfterName + 2];
}

bool IsRunning(pid_t nPid)
{
    const std::optional<char> state = ProcessState(nPid);
    return state && *state != 'Z';
}

// True once the process is gone and reaped.
bool WaitUntilGone(pid_t nPid, milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ProcessState(nPid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// Ends a child the reaper left behind and reaps it here.
void EndAndReapHere(pid_t nPid)
{
    kill(nPid, SIGKILL);
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
}

// The process id a started script wrote to the file, once it is there.
std::optional<pid_t> WaitForPidFile(const fs::path& file)
{
    for (int nTry = 0; nTry < 150; ++nTry) {
        std::ifstream in(file);
        std::string strText;
        if (std::getline(in, strText) && !in.eof())
            return static_cast<pid_t>(std::stol(strText));
        std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
}

template <typename Function>
milliseconds TimeOf(const Function& function)
{
    const auto start = std::chrono::steady_clock::now();
    function();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// A process that follows the child as a debugger does and then waits for nothing. Ended, the child stays
// a zombie only its follower can collect, so that a wait of its parent returns only once the follower
// lets go: the way a child on a hung network share outlives its kill.
class ClStalledFollower
{
public:
    explicit ClStalledFollower(pid_t nChild)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return;
        m_nPid = fork();
        if (m_nPid == 0) {
            // Only system calls between fork and the end: the test process has other threads.
            const char cFollowing = ptrace(PTRACE_SEIZE, nChild, nullptr, nullptr) == 0 ? 1 : 0;
            (void)!write(pipeEnds[1], &cFollowing, 1);
            for (;;)
                pause();
        }
        close(pipeEnds[1]);
        char cFollowing = 0;
        m_bFollowing = m_nPid > 0 && read(pipeEnds[0], &cFollowing, 1) == 1 && cFollowing == 1;
        close(pipeEnds[0]);
    }
    ~ClStalledFollower()
    {
        LetGo();
        int nStatus = 0;
        if (m_nPid > 0)
            waitpid(m_nPid, &nStatus, 0);
    }
    ClStalledFollower(const ClStalledFollower&) = delete;
    ClStalledFollower& operator=(const ClStalledFollower&) = delete;

    bool Following() const { return m_bFollowing; }
    // Safe from any thread: the follower stays unreaped until the destructor.
    void LetGo() const
    {
        if (m_nPid > 0)
            kill(m_nPid, SIGKILL);
    }

private:
    pid_t m_nPid = -1;
    bool m_bFollowing = false;
};

TEST(ProgramReaperThreads, PassesEachArgumentWholeWithoutAShellAndReapsTheChild)
{
    const TempDir folder;
    const fs::path file = folder.Path() / "name with blanks; $(no shell)";
    ClProgramReaper reaper;
    reaper.Launch({"/usr/bin/touch", file.string()}, {});
    for (int nTry = 0; nTry < 100 && !fs::exists(file); ++nTry)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);

    for (int nTry = 0; nTry < 100 && HasUnreapedChild(); ++nTry)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(HasUnreapedChild());

    // Programs that could not be started leave nothing to reap either.
    EXPECT_EQ(reaper.Start({"/nonexistent/program"}, milliseconds(300)), -1);
    EXPECT_EQ(reaper.Start({}, milliseconds(300)), -1);
    for (int nTry = 0; nTry < 100 && HasUnreapedChild(); ++nTry)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(HasUnreapedChild());
}

// What a program's failure handler is told, from whichever thread tells it.
class ClToldFailures
{
public:
    ProgramFailure Handler()
    {
        return [this](const std::string& strWhy) {
            const std::lock_guard lock(m_Mutex);
            m_vTold.push_back(strWhy);
            m_Told.notify_all();
        };
    }

    // What was told, once something was or the time is up.
    std::vector<std::string> WaitForOne(milliseconds limit)
    {
        std::unique_lock lock(m_Mutex);
        m_Told.wait_for(lock, limit, [this] { return !m_vTold.empty(); });
        return m_vTold;
    }

    std::vector<std::string> Told()
    {
        const std::lock_guard lock(m_Mutex);
        return m_vTold;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Told;
    std::vector<std::string> m_vTold;
};

// The handler hears of a start that failed before Start returns, of an end with a failure from the
// reaper's thread, and of nothing else.
TEST(ProgramReaperThreads, TellsAFailedStartOrAFailedEndAndNothingElse)
{
    struct STCase
    {
        std::vector<std::string> vArgs;
        std::optional<std::string> told;
    };
    const STCase cases[] = {
        {{"/nonexistent/program", "x"}, "could not be started (No such file or directory)"},
        {{"zx-no-such-program-on-path"}, "could not be started (No such file or directory)"},
        {{"/"}, "could not be started (Permission denied)"}, // a folder
        {{}, "could not be started (no program named)"},
        {{"false"}, "ended with exit status 1"},
        {{"/bin/sh", "-c", "exit 4"}, "ended with exit status 4"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, "ended by signal 15"},
        {{"true"}, std::nullopt},
        {{"/bin/sh", "-c", "sleep 0.2; exit 0"}, std::nullopt},
    };
    ClProgramReaper reaper;
    for (const STCase& c : cases) {
        SCOPED_TRACE(c.vArgs.empty() ? "(none)" : c.vArgs.back());
        ClToldFailures told;
        const pid_t nPid = reaper.Start(c.vArgs, kProgramTimeLimit, told.Handler());
        if (nPid < 0) {
            EXPECT_EQ(told.Told(), std::vector<std::string>{c.told.value_or("(started)")});
            continue;
        }
        if (c.told) {
            EXPECT_EQ(told.WaitForOne(milliseconds(3000)), std::vector<std::string>{*c.told});
        } else {
            EXPECT_TRUE(WaitUntilGone(nPid, milliseconds(3000)));
            // The reaper tells right after it has reaped: a pass of its own later, nothing has come.
            std::this_thread::sleep_for(milliseconds(100));
            EXPECT_TRUE(told.Told().empty()) << told.Told().front();
        }
        EXPECT_TRUE(WaitUntilGone(nPid, milliseconds(3000)));
    }
}

TEST(ProgramReaperThreads, EndsAProgramAtItsTimeLimitButNotWhatItHandedOffTo)
{
    const TempDir folder;
    const fs::path viewerPid = folder.Path() / "viewer";
    ClToldFailures hungTold;
    ClProgramReaper reaper;
    pid_t nLong = -1;
    pid_t nHung = -1;
    const milliseconds started = TimeOf([&] {
        nLong = reaper.Start({"sleep", "30"}, kProgramTimeLimit);
        // Like xdg-open: hands the file to a viewer of its own and then waits itself.
        nHung = reaper.Start(
            {"/bin/sh", "-c", "/usr/bin/sleep 30 & echo $! > \"$0\"; exec /usr/bin/sleep 30", viewerPid.string()},
            milliseconds(300), hungTold.Handler());
    });
    EXPECT_LT(started, milliseconds(500));
    ASSERT_GT(nLong, 0);
    ASSERT_GT(nHung, 0);
    const std::optional<pid_t> nViewer = WaitForPidFile(viewerPid);
    ASSERT_TRUE(nViewer.has_value());
    EXPECT_TRUE(IsRunning(nHung)) << "ended before its limit";

    EXPECT_TRUE(WaitUntilGone(nHung, milliseconds(3000))) << "still there (or unreaped) after its limit";
    // Its own end at the limit is no failure: it may well have handed its file on.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(hungTold.Told().empty());
    EXPECT_TRUE(IsRunning(nLong)) << "ended long before its limit";
    EXPECT_TRUE(IsRunning(*nViewer)) << "the viewer was ended with its starter";
    // Ended from outside, it is reaped all the same.
    kill(nLong, SIGTERM);
    EXPECT_TRUE(WaitUntilGone(nLong, milliseconds(3000)));
    kill(*nViewer, SIGKILL);
}

// A child killed at its limit that does not go at once holds up neither a start nor the reaper's end, and
// is reaped once it has gone.
TEST(ProgramReaperThreads, AChildThatOutlivesItsKillHoldsUpNeitherStartNorTheEnd)
{
    std::optional<ClProgramReaper> reaper(std::in_place);
    const pid_t nChild = reaper->Start({"sleep", "30"}, milliseconds(200));
    ASSERT_GT(nChild, 0);
    const ClStalledFollower follower(nChild);
    if (!follower.Following())
        GTEST_SKIP() << "this system lets no process follow its sibling (ptrace; Yama's ptrace_scope above 0)";
    // A reaper that waits would wait until the follower lets go: it does so after a while, so that such a
    // reaper fails the test instead of hanging it.
    std::atomic<bool> bDone = false;
    std::thread guard([&] {
        for (int nTick = 0; nTick < 150 && !bDone; ++nTick)
            std::this_thread::sleep_for(milliseconds(20));
        follower.LetGo();
    });
    // Past its limit: killed, but its end waits for the follower.
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_EQ(ProcessState(nChild), 'Z');

    pid_t nNext = -1;
    EXPECT_LT(TimeOf([&] { nNext = reaper->Start({"true"}, kProgramTimeLimit); }), milliseconds(1000))
        << "a start waited for a child";
    EXPECT_LT(TimeOf([&] { reaper.reset(); }), milliseconds(1000)) << "the reaper's end waited for a child";
    bDone = true;
    guard.join();

    // Let go, the child's end reaches this process: the kill at its limit ended it.
    int nStatus = 0;
    ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL);
    if (nNext > 0)
        waitpid(nNext, &nStatus, 0);
}

// Going away, the reaper joins its thread at once, reaps what has ended and leaves a program still running
// to end by itself (an opener that has not yet handed its file on).
TEST(ProgramReaperThreads, GoingAwayLeavesARunningProgramAndJoinsItsThread)
{
    const std::size_t nThreadsBefore = ThreadCount();
    std::optional<ClProgramReaper> reaper(std::in_place);
    const pid_t nEnded = reaper->Start({"true"}, kProgramTimeLimit);
    const pid_t nRunning = reaper->Start({"sleep", "30"}, kProgramTimeLimit);
    ASSERT_GT(nEnded, 0);
    ASSERT_GT(nRunning, 0);
    for (int nTry = 0; nTry < 100 && IsRunning(nEnded); ++nTry)
        std::this_thread::sleep_for(milliseconds(20));
    const milliseconds ending = TimeOf([&] { reaper.reset(); });
    EXPECT_LT(ending, milliseconds(1000)) << "waited for the program";
    EXPECT_EQ(ThreadCount(), nThreadsBefore) << "a thread outlived the reaper";
    EXPECT_FALSE(ProcessState(nEnded).has_value()) << "left a zombie";
    EXPECT_TRUE(IsRunning(nRunning)) << "the program was ended with its reaper";
    EXPECT_FALSE(HasUnreapedChild());
    EndAndReapHere(nRunning);
}

} // namespace
