// The keeper of a run's process, against a run of the test's own in the forked child: how the keeper
// ends for each way the run's process ends, when it completes the report, and which interrupts it
// passes on.

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ProcessKeeper.h"
#include "support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond what any case takes, so that a keeper that hangs fails the case instead of the run.
constexpr auto kCaseLimit = 30s;

// The run's side of a case: it tells the keeper text records.
void Tell(int nFd, const std::string& strRecord)
{
    // The keeper sees a run that stops telling: its end is the test's failure.
    if (send(nFd, strRecord.data(), strRecord.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strRecord.size()))
        _exit(98);
}

void WriteAll(int nFd, const std::string& strText)
{
    std::size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t nWritten = write(nFd, strText.data() + nDone, strText.size() - nDone);
        if (nWritten <= 0 && errno != EINTR)
            return;
        nDone += nWritten > 0 ? static_cast<std::size_t>(nWritten) : 0;
    }
}

// A kept run that understands "begin", "written", "announce N" and "give-up MS" (the bound), and writes
// each record it takes and each completion as a line to the test.
class ClTextKeptRun final : public IKeptRun
{
public:
    explicit ClTextKeptRun(int nToTest) : m_nToTest(nToTest) {}

    void Take(const void* pData, std::size_t nSize, bool bCutShort, int nPassedFd) override
    {
        const std::string strRecord(static_cast<const char*>(pData), std::min<std::size_t>(nSize, 40));
        std::string strLine = "take " + (bCutShort ? std::string("(cut short)") : strRecord);
        if (nPassedFd >= 0) {
            std::array<char, 64> aPassed{};
            const ssize_t nRead = pread(nPassedFd, aPassed.data(), aPassed.size(), 0);
            strLine += " with " + std::string(aPassed.data(), nRead > 0 ? static_cast<std::size_t>(nRead) : 0);
            close(nPassedFd);
        }
        WriteAll(m_nToTest, strLine + "\n");
        m_StalledSince.reset();
        if (strRecord == "begin")
            m_bUnderWay = true;
        else if (strRecord == "written")
            m_bUnderWay = false;
        else if (strRecord.starts_with("announce "))
            m_Announced = std::stoi(strRecord.substr(9));
        else if (strRecord.starts_with("give-up ")) {
            m_Bound = std::chrono::milliseconds(std::stoi(strRecord.substr(8)));
            m_StalledSince = Clock::now();
        }
    }
    bool RunUnderWay() const override { return m_bUnderWay; }
    std::optional<int> AnnouncedExit() const override { return m_Announced; }
    std::optional<Clock::time_point> StalledSince() const override { return m_StalledSince; }
    std::chrono::milliseconds Bound() const override { return m_Bound; }
    std::string Complete(const STKeptProcessEnd& end) override
    {
        static constexpr std::array<const char*, 3> kHow{"exited", "signal", "stalled"};
        const std::string strEnd =
            std::string(kHow[static_cast<std::size_t>(end.how)]) + " " + std::to_string(end.nCode);
        WriteAll(m_nToTest, "complete " + strEnd + "\n");
        m_bUnderWay = false;
        return "The run's process ended: " + strEnd;
    }

private:
    int m_nToTest;
    bool m_bUnderWay = false;
    std::optional<int> m_Announced;
    std::optional<Clock::time_point> m_StalledSince;
    std::chrono::milliseconds m_Bound{0};
};

struct STPipe
{
    int nRead = -1;
    int nWrite = -1;
    STPipe()
    {
        std::array<int, 2> aEnds{};
        if (pipe2(aEnds.data(), O_CLOEXEC) == 0) {
            nRead = aEnds[0];
            nWrite = aEnds[1];
        }
    }
    ~STPipe()
    {
        for (const int nFd : {nRead, nWrite})
            if (nFd >= 0)
                close(nFd);
    }
    STPipe(const STPipe&) = delete;
    STPipe& operator=(const STPipe&) = delete;
    void CloseWrite()
    {
        close(nWrite);
        nWrite = -1;
    }
};

// The run's side of a case: its end of the socket, and a pipe straight to the test for what it saw
// that the keeper is not to carry.
struct STRunSide
{
    int nKeeper;
    int nNotes;
};
using RunScenario = std::function<void(const STRunSide&)>;

struct STKeeperEnd
{
    int nExitCode = -1;
    int nSignal = 0;
    // The kept run's lines (records taken, completions), the keeper's standard error, the run's notes.
    std::string strTaken;
    std::string strError;
    std::string strNotes;
};

// A keeper process of its own, started by the test, keeping a run that plays the scenario; optionally
// with a pseudo-terminal as its controlling terminal.
class ClKeeperUnderTest
{
public:
    ClKeeperUnderTest(const RunScenario& scenario, bool bTerminal = false)
    {
        if (bTerminal) {
            std::array<char, 128> aName{};
            int nSlave = -1;
            EXPECT_EQ(openpty(&m_nTerminal, &nSlave, aName.data(), nullptr, nullptr), 0);
            close(nSlave);
            m_strTerminal = aName.data();
        }
        m_Keeper = fork();
        if (m_Keeper == 0)
            BeKeeper(scenario);
        m_Taken.CloseWrite();
        m_Error.CloseWrite();
        m_Notes.CloseWrite();
        m_nKeeperFd = static_cast<int>(syscall(SYS_pidfd_open, m_Keeper, 0));
    }
    ~ClKeeperUnderTest()
    {
        if (m_Keeper > 0) {
            kill(m_Keeper, SIGKILL);
            waitpid(m_Keeper, nullptr, 0);
        }
        for (const int nFd : {m_nTerminal, m_nKeeperFd})
            if (nFd >= 0)
                close(nFd);
    }
    ClKeeperUnderTest(const ClKeeperUnderTest&) = delete;
    ClKeeperUnderTest& operator=(const ClKeeperUnderTest&) = delete;

    pid_t Pid() const { return m_Keeper; }
    void Signal(int nSignal) const { kill(m_Keeper, nSignal); }
    void Type(const std::string& strKeys) const { WriteAll(m_nTerminal, strKeys); }
    // The terminal goes away: the kernel hangs it up.
    void HangUp()
    {
        close(m_nTerminal);
        m_nTerminal = -1;
    }

    // Reads what the kept run took, or what the run's process noted, until it holds strText.
    bool WaitForTaken(const std::string& strText) { return WaitFor(m_End.strTaken, strText); }
    bool WaitForNotes(const std::string& strText) { return WaitFor(m_End.strNotes, strText); }
    const std::string& Notes() const { return m_End.strNotes; }

    // Reads everything to its end and waits for the keeper's end.
    STKeeperEnd Finish()
    {
        const Clock::time_point deadline = Clock::now() + kCaseLimit;
        while (ReadSome(deadline)) {
        }
        pollfd ended{m_nKeeperFd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0))) != 1) {
            ADD_FAILURE() << "the keeper did not end";
            return m_End;
        }
        int nStatus = 0;
        if (waitpid(m_Keeper, &nStatus, 0) == m_Keeper) {
            m_Keeper = 0;
            m_End.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            m_End.nSignal = WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0;
        }
        return m_End;
    }

private:
    bool WaitFor(const std::string& strRead, const std::string& strText)
    {
        const Clock::time_point deadline = Clock::now() + kCaseLimit;
        while (strRead.find(strText) == std::string::npos)
            if (!ReadSome(deadline))
                return false;
        return true;
    }

    // One piece of any of the pipes; false once all of them ended or the deadline passed.
    bool ReadSome(Clock::time_point deadline)
    {
        std::array<std::pair<STPipe*, std::string*>, 3> aSources{
            {{&m_Taken, &m_End.strTaken}, {&m_Error, &m_End.strError}, {&m_Notes, &m_End.strNotes}}};
        std::array<pollfd, 3> aWatched{};
        for (std::size_t n = 0; n < aSources.size(); ++n)
            aWatched[n] = {aSources[n].first->nRead, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || std::all_of(aWatched.begin(), aWatched.end(), [](const pollfd& p) { return p.fd < 0; }))
            return false;
        if (poll(aWatched.data(), aWatched.size(), static_cast<int>(left.count())) <= 0)
            return false;
        for (std::size_t n = 0; n < aSources.size(); ++n) {
            if (aWatched[n].revents == 0)
                continue;
            std::array<char, 4096> aBuffer{};
            const ssize_t nRead = read(aWatched[n].fd, aBuffer.data(), aBuffer.size());
            if (nRead > 0) {
                aSources[n].second->append(aBuffer.data(), static_cast<std::size_t>(nRead));
            } else {
                close(aSources[n].first->nRead);
                aSources[n].first->nRead = -1;
            }
        }
        return true;
    }

    [[noreturn]] void BeKeeper(const RunScenario& scenario)
    {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (!m_strTerminal.empty()) {
            setsid();
            const int nTerminal = open(m_strTerminal.c_str(), O_RDWR);
            ioctl(nTerminal, TIOCSCTTY, 0);
            // The test's side alone holds the terminal's other end.
            close(m_nTerminal);
        }
        dup2(m_Error.nWrite, STDERR_FILENO);
        const int nToTest = m_Taken.nWrite;
        const int nFd = StartKeptProcess([nToTest] { return std::make_unique<ClTextKeptRun>(nToTest); },
                                         {.stallMargin = 100ms, .linger = 300ms});
        if (nFd < 0)
            _exit(99);
        // The run's process: only its notes go to the test.
        close(nToTest);
        close(STDERR_FILENO);
        scenario({nFd, m_Notes.nWrite});
        _exit(0);
    }

    STPipe m_Taken;
    STPipe m_Error;
    STPipe m_Notes;
    int m_nTerminal = -1;
    std::string m_strTerminal;
    pid_t m_Keeper = -1;
    int m_nKeeperFd = -1;
    STKeeperEnd m_End;
};

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// The run's process ends by the signal as with no handler at all (a sanitizer's runtime has its own).
[[noreturn]] void Die(int nSignal)
{
    signal(nSignal, SIG_DFL);
    raise(nSignal);
    _exit(97);
}

// The run's process waits for good, as one left hanging.
[[noreturn]] void Hang()
{
    for (;;)
        pause();
}

TEST(ProcessKeeperThreads, EndsAsTheRunsProcessEndedAndCompletesARunUnderWay)
{
    struct STCase
    {
        const char* szName;
        RunScenario scenario;
        int nExitCode;
        // The completion the kept run was asked for; empty when none.
        const char* szCompleted;
    };
    const STCase kCases[] = {
        {"a run that wrote its report, status 2",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             Tell(side.nKeeper, "written");
             _exit(2);
         },
         2, ""},
        {"a window without a run, status 0", [](const STRunSide&) { _exit(0); }, 0, ""},
        {"exit(0) inside a maker's call",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             std::exit(0);
         },
         1, "complete exited 0"},
        {"_exit(3) inside a maker's call",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             _exit(3);
         },
         1, "complete exited 3"},
        {"a fault on a thread of the library's own",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             Die(SIGSEGV);
         },
         1, "complete signal 11"},
        {"abort() of a corrupted heap",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             std::abort();
         },
         1, "complete signal 6"},
        {"killed from outside (the OOM killer)",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             Die(SIGKILL);
         },
         1, "complete signal 9"},
        {"a SIGTERM the run's process got alone",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             Die(SIGTERM);
         },
         1, "complete signal 15"},
        {"a fault with no run under way", [](const STRunSide&) { Die(SIGSEGV); }, 1, ""},
        {"silent after a give-up for its bound",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             Tell(side.nKeeper, "give-up 200");
             Hang();
         },
         1, "complete stalled 0"},
        {"lingers after its report, announcing 2",
         [](const STRunSide& side) {
             Tell(side.nKeeper, "begin");
             Tell(side.nKeeper, "written");
             Tell(side.nKeeper, "announce 2");
             Hang();
         },
         2, ""},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        ClKeeperUnderTest keeper(c.scenario);
        const STKeeperEnd end = keeper.Finish();

        EXPECT_EQ(end.nSignal, 0);
        EXPECT_EQ(end.nExitCode, c.nExitCode) << end.strTaken << end.strError;
        if (*c.szCompleted != '\0') {
            EXPECT_TRUE(Contains(end.strTaken, std::string(c.szCompleted) + "\n")) << end.strTaken;
            // Once, and the line on standard error.
            EXPECT_EQ(end.strTaken.find("complete"), end.strTaken.rfind("complete")) << end.strTaken;
            EXPECT_EQ(end.strError, "The run's process ended: " + std::string(c.szCompleted).substr(9) + "\n");
        } else {
            EXPECT_FALSE(Contains(end.strTaken, "complete")) << end.strTaken;
            EXPECT_EQ(end.strError, "");
        }
    }
}

// The state letter of a process (R, S, T, Z, ...) from /proc; '?' when it is gone.
char ProcessState(pid_t pid)
{
    std::array<char, 512> aStat{};
    const int nFd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t nRead = nFd >= 0 ? read(nFd, aStat.data(), aStat.size() - 1) : -1;
    if (nFd >= 0)
        close(nFd);
    const char* pEnd = nRead > 0 ? std::strrchr(aStat.data(), ')') : nullptr;
    return pEnd != nullptr && pEnd[1] == ' ' ? pEnd[2] : '?';
}

// Every record sent before the process ended is taken before the keeper decides, also when the end and
// the records wait for the keeper together; a descriptor passed with one reaches the kept run, and a
// record too long for the keeper is taken as cut short.
TEST(ProcessKeeperThreads, TakesEveryRecordSentBeforeTheEnd)
{
    ClKeeperUnderTest keeper([](const STRunSide& side) {
        sigset_t go;
        sigemptyset(&go);
        sigaddset(&go, SIGUSR1);
        sigprocmask(SIG_BLOCK, &go, nullptr);
        WriteAll(side.nNotes, std::to_string(getpid()) + "\n");
        int nSignal = 0;
        sigwait(&go, &nSignal);
        Tell(side.nKeeper, "begin");
        const int nFile = memfd_create("passed", MFD_CLOEXEC);
        WriteAll(nFile, "the passed file");
        char cRecord = 'p';
        iovec data{&cRecord, 1};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> aControl{};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = aControl.data();
        message.msg_controllen = aControl.size();
        cmsghdr* pHeader = CMSG_FIRSTHDR(&message);
        pHeader->cmsg_level = SOL_SOCKET;
        pHeader->cmsg_type = SCM_RIGHTS;
        pHeader->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(pHeader), &nFile, sizeof nFile);
        if (sendmsg(side.nKeeper, &message, 0) != 1)
            _exit(98);
        Tell(side.nKeeper, std::string(70'000, 'x'));
        for (int n = 0; n < 20; ++n)
            Tell(side.nKeeper, "step " + std::to_string(n));
        Die(SIGSEGV);
    });
    // The keeper is held while the run's process tells everything and crashes.
    ASSERT_TRUE(keeper.WaitForNotes("\n"));
    const pid_t run = std::stoi(keeper.Notes());
    keeper.Signal(SIGSTOP);
    siginfo_t stopped{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(keeper.Pid()), &stopped, WSTOPPED | WNOWAIT), 0);
    kill(run, SIGUSR1);
    ASSERT_TRUE(zx_test::Eventually([run] { return ProcessState(run) == 'Z'; }, kCaseLimit));
    keeper.Signal(SIGCONT);
    const STKeeperEnd end = keeper.Finish();

    EXPECT_EQ(end.nExitCode, 1);
    EXPECT_TRUE(Contains(end.strTaken, "take begin\ntake p with the passed file\ntake (cut short)\ntake step 0\n"))
        << end.strTaken;
    EXPECT_TRUE(Contains(end.strTaken, "take step 19\ncomplete signal 11\n")) << end.strTaken;
}

// What the run's process saw of the signals of one kind within a short while after the first: each
// as "<signal> from <sender>" (the kernel's as "from the kernel"), and whether it was told "ready".
void NoteSignals(const STRunSide& side, int nSignal, const std::string& strReady,
                 std::chrono::seconds firstWait = kCaseLimit)
{
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, nSignal);
    sigprocmask(SIG_BLOCK, &taken, nullptr);
    Tell(side.nKeeper, strReady);
    siginfo_t info{};
    // A second one would come right behind the first: the keeper passes one on at once.
    for (timespec wait{firstWait.count(), 0}; sigtimedwait(&taken, &info, &wait) == nSignal; wait = {0, 300'000'000}) {
        const bool bKernel = info.si_code > 0;
        const pid_t keeper = getppid();
        WriteAll(side.nNotes, std::string(strsignal(nSignal)) + " from " +
                                  (bKernel                 ? "the kernel"
                                   : info.si_pid == keeper ? "the keeper"
                                                           : "another") +
                                  "\n");
    }
}

TEST(ProcessKeeperThreads, PassesOnOnceWhatAProcessSentButNotWhatTheKernelSent)
{
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(nSignal));
        ClKeeperUnderTest keeper([nSignal](const STRunSide& side) { NoteSignals(side, nSignal, "ready"); });
        ASSERT_TRUE(keeper.WaitForTaken("take ready\n"));
        keeper.Signal(nSignal);
        const STKeeperEnd end = keeper.Finish();

        EXPECT_EQ(end.strNotes, std::string(strsignal(nSignal)) + " from the keeper\n");
        // The run's process ended by itself after the interrupt.
        EXPECT_EQ(end.nExitCode, 0);
    }
    // A terminal's Ctrl-C reaches every process of its foreground group: the keeper takes it as an
    // interrupt (it ends by the one that then ends the run's process) and passes it on not. The run's
    // process is out of that group here, so that nothing but a relay could reach it.
    ClKeeperUnderTest keeper(
        [](const STRunSide& side) {
            setpgid(0, 0);
            NoteSignals(side, SIGINT, "ready", 2s);
            signal(SIGINT, SIG_DFL);
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, SIGINT);
            sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
            raise(SIGINT);
        },
        true);
    ASSERT_TRUE(keeper.WaitForTaken("take ready\n"));
    keeper.Type("\x03");
    const STKeeperEnd end = keeper.Finish();

    EXPECT_EQ(end.strNotes, "");
    EXPECT_EQ(end.nSignal, SIGINT);
}

// A terminal's hangup reaches only the session's leader, here the keeper: it passes that on.
TEST(ProcessKeeperThreads, PassesOnTheHangupOfItsTerminal)
{
    ClKeeperUnderTest keeper(
        [](const STRunSide& side) {
            setpgid(0, 0);
            NoteSignals(side, SIGHUP, "ready");
        },
        true);
    ASSERT_TRUE(keeper.WaitForTaken("take ready\n"));
    keeper.HangUp();
    const STKeeperEnd end = keeper.Finish();

    EXPECT_EQ(end.strNotes, "Hangup from the keeper\n");
    EXPECT_EQ(end.nExitCode, 0);
}

// An interrupt that ends the run's process by its signal (its second, or one it does not take) ends the
// keeper by it too, nothing completed; Ctrl-\ likewise.
TEST(ProcessKeeperThreads, EndsByTheInterruptThatEndedTheRunsProcess)
{
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(nSignal));
        ClKeeperUnderTest keeper([](const STRunSide& side) {
            Tell(side.nKeeper, "begin");
            Hang();
        });
        ASSERT_TRUE(keeper.WaitForTaken("take begin\n"));
        keeper.Signal(nSignal);
        const STKeeperEnd end = keeper.Finish();

        EXPECT_EQ(end.nSignal, nSignal);
        EXPECT_FALSE(Contains(end.strTaken, "complete")) << end.strTaken;
        EXPECT_EQ(end.strError, "");
    }
    ClKeeperUnderTest keeper([](const STRunSide& side) {
        Tell(side.nKeeper, "begin");
        Die(SIGQUIT);
    });
    const STKeeperEnd end = keeper.Finish();

    EXPECT_EQ(end.nSignal, SIGQUIT);
    EXPECT_FALSE(Contains(end.strTaken, "complete")) << end.strTaken;
}

// A keeper killed outright leaves no run going: its process takes that as an interrupt.
TEST(ProcessKeeperThreads, AKeeperKilledOutrightInterruptsTheRun)
{
    ClKeeperUnderTest keeper([](const STRunSide& side) { NoteSignals(side, SIGTERM, "ready"); });
    ASSERT_TRUE(keeper.WaitForTaken("take ready\n"));
    keeper.Signal(SIGKILL);
    const STKeeperEnd end = keeper.Finish();

    EXPECT_EQ(end.nSignal, SIGKILL);
    EXPECT_TRUE(Contains(end.strNotes, "Terminated from")) << end.strNotes;
}

} // namespace
