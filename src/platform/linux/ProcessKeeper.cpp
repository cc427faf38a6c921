#include "platform/ProcessKeeper.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/DirectWrite.h"
#include "platform/ProcessSignals.h"
#include "platform/linux/FileDescriptor.h"
#include "platform/linux/SignalHandlers.h"

namespace {

using KeeperClock = std::chrono::steady_clock;

std::optional<STKeptBy> g_KeptBy;

// The interrupts the keeper passes on; SIGQUIT keeps its default action in both processes.
constexpr std::array<int, 3> kRelayedSignals{SIGINT, SIGTERM, SIGHUP};
// Far above any record the run tells.
constexpr std::size_t kRecordBytes = 64 * 1024;
// Descriptors one record may carry.
constexpr std::size_t kPassedFds = 4;
// How long the keeper waits for a process it killed to go (one in an uninterruptible wait on a device
// goes only when that wait ends), before it completes the report all the same.
constexpr std::chrono::seconds kKilledEndWait{2};

bool IsInterrupt(int nSignal)
{
    return std::find(kRelayedSignals.begin(), kRelayedSignals.end(), nSignal) != kRelayedSignals.end();
}

// From before the fork until the keeper watches them, the signals it takes are held back, so that none
// sent meanwhile is lost or acts on the keeper; the child gets the mask and SIGCHLD's action it had.
class ClKeeperSignals
{
public:
    ClKeeperSignals()
    {
        sigemptyset(&m_Taken);
        for (const int nSignal : kRelayedSignals) {
            struct sigaction current
            {};
            // A signal the program was started ignoring (nohup) stays ignored, in the keeper too.
            if (sigaction(nSignal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaddset(&m_Taken, nSignal);
        }
        sigaddset(&m_Taken, SIGCHLD);
        // An ignored SIGCHLD would have the system reap the child before the keeper learns how it ended.
        struct sigaction byDefault
        {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(SIGCHLD, &byDefault, &m_ChildAction);
        sigprocmask(SIG_BLOCK, &m_Taken, &m_Found);
    }
    ~ClKeeperSignals()
    {
        sigaction(SIGCHLD, &m_ChildAction, nullptr);
        sigprocmask(SIG_SETMASK, &m_Found, nullptr);
    }
    ClKeeperSignals(const ClKeeperSignals&) = delete;
    ClKeeperSignals& operator=(const ClKeeperSignals&) = delete;

    ClFd Watch() const { return ClFd(signalfd(-1, &m_Taken, SFD_CLOEXEC | SFD_NONBLOCK)); }

private:
    sigset_t m_Taken{};
    sigset_t m_Found{};
    struct sigaction m_ChildAction
    {};
};

void WriteError(const std::string& strLine)
{
    WriteWhole(STDERR_FILENO, strLine + "\n");
}

// How the keeper ends: a status, or the signal that ended the run's process at the operator's request.
struct STKeeperEnd
{
    int nExitCode = 1;
    int nSignal = 0;
};

[[noreturn]] void EndKeeper(const STKeeperEnd& end)
{
    if (end.nSignal != 0) {
        EndBySignal(end.nSignal);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, end.nSignal);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
    }
    std::_Exit(end.nExitCode);
}

// Stands in for a run the keeper could not take records for: it still passes interrupts on and ends as
// the run's process did.
class ClUntoldRun final : public IKeptRun
{
public:
    void Take(const void*, std::size_t, bool, int nPassedFd) override { ClFd dropped(nPassedFd); }
    bool RunUnderWay() const override { return false; }
    std::optional<int> AnnouncedExit() const override { return std::nullopt; }
    std::optional<KeeperClock::time_point> StalledSince() const override { return std::nullopt; }
    std::chrono::milliseconds Bound() const override { return {}; }
    std::string Complete(const STKeptProcessEnd&) override { return {}; }
};

class ClProcessKeeper
{
public:
    ClProcessKeeper(pid_t child, ClFd& socket, ClFd& signals, IKeptRun& run, const STKeeperTimes& times)
        : m_Child(child), m_Socket(socket), m_Signals(signals), m_Run(run), m_Times(times), m_vBuffer(kRecordBytes)
    {}

    STKeeperEnd Keep()
    {
        for (;;) {
            Wait(Deadline());
            if (const std::optional<siginfo_t> ended = TakeSignals()) {
                TakeRecords();
                return Ended(*ended);
            }
            TakeRecords();
            if (!m_AnnouncedAt && m_Run.AnnouncedExit())
                m_AnnouncedAt = KeeperClock::now();
            const KeeperClock::time_point now = KeeperClock::now();
            if (const std::optional<KeeperClock::time_point> stall = StallEnd(); stall && *stall <= now)
                return EndStalled();
            if (m_AnnouncedAt && *m_AnnouncedAt + m_Times.linger <= now) {
                // Its report is written: whatever keeps the process from ending changes nothing of it.
                kill(m_Child, SIGKILL);
                return {*m_Run.AnnouncedExit(), 0};
            }
        }
    }

private:
    std::optional<KeeperClock::time_point> StallEnd() const
    {
        const std::optional<KeeperClock::time_point> since = m_Run.StalledSince();
        if (!since)
            return std::nullopt;
        return *since + m_Run.Bound() + m_Times.stallMargin;
    }

    std::optional<KeeperClock::time_point> Deadline() const
    {
        std::optional<KeeperClock::time_point> deadline = StallEnd();
        if (m_AnnouncedAt) {
            const KeeperClock::time_point lingerEnd = *m_AnnouncedAt + m_Times.linger;
            deadline = deadline ? std::min(*deadline, lingerEnd) : lingerEnd;
        }
        return deadline;
    }

    // Until a signal or a record comes, or the deadline.
    void Wait(std::optional<KeeperClock::time_point> deadline) const
    {
        std::array<pollfd, 2> watched{{{m_Signals.Get(), POLLIN, 0}, {m_Socket.Get(), POLLIN, 0}}};
        int nTimeoutMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - KeeperClock::now());
            nTimeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        poll(watched.data(), m_Socket.IsValid() ? 2 : 1, nTimeoutMs);
    }

    // Passes on the interrupts that processes sent; the run's process's end, once it ended.
    std::optional<siginfo_t> TakeSignals()
    {
        signalfd_siginfo taken{};
        while (read(m_Signals.Get(), &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
            const int nSignal = static_cast<int>(taken.ssi_signo);
            if (!IsInterrupt(nSignal))
                continue;
            m_bInterrupted = true;
            if (PassedOn(nSignal, taken) && static_cast<pid_t>(taken.ssi_pid) != m_Child)
                kill(m_Child, nSignal);
        }
        return ChildEnd();
    }

    // What a process sent, and every hangup. A terminal's Ctrl-C reaches the run's process as well, in
    // the same process group; a terminal's hangup reaches only the session's leader, which the keeper may
    // be, and the run's process never takes a hangup for a second interrupt.
    static bool PassedOn(int nSignal, const signalfd_siginfo& taken)
    {
        return nSignal == SIGHUP || SentByProcess(taken.ssi_code);
    }

    std::optional<siginfo_t> ChildEnd() const
    {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(m_Child), &info, WEXITED | WNOHANG) != 0 || info.si_pid != m_Child)
            return std::nullopt;
        return info;
    }

    // Every record the socket holds now.
    void TakeRecords()
    {
        while (m_Socket.IsValid()) {
            iovec data{m_vBuffer.data(), m_vBuffer.size()};
            alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kPassedFds)> control{};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            const ssize_t nSize = recvmsg(m_Socket.Get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (nSize < 0 && errno == EINTR)
                continue;
            if (nSize < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // The run's end of the socket is closed: nothing more will come.
            if (nSize <= 0) {
                ClFd closed(m_Socket.Release());
                return;
            }
            const int nPassedFd = PassedDescriptor(message);
            try {
                m_Run.Take(m_vBuffer.data(), std::min(static_cast<std::size_t>(nSize), m_vBuffer.size()),
                           (message.msg_flags & MSG_TRUNC) != 0, nPassedFd);
            } catch (const std::exception&) {
                // A record the run cannot take is dropped; the others still count.
            }
        }
    }

    // The first descriptor that came with a record, or -1; any more are closed (the run passes one).
    static int PassedDescriptor(msghdr& message)
    {
        int nFirst = -1;
        for (cmsghdr* pHeader = CMSG_FIRSTHDR(&message); pHeader != nullptr; pHeader = CMSG_NXTHDR(&message, pHeader)) {
            if (pHeader->cmsg_level != SOL_SOCKET || pHeader->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t nCount = (pHeader->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t n = 0; n < nCount; ++n) {
                int nFd = -1;
                std::copy_n(CMSG_DATA(pHeader) + n * sizeof(int), sizeof(int), reinterpret_cast<unsigned char*>(&nFd));
                if (nFirst < 0)
                    nFirst = nFd;
                else
                    close(nFd);
            }
        }
        return nFirst;
    }

    STKeeperEnd Ended(const siginfo_t& info)
    {
        if (info.si_code == CLD_EXITED) {
            if (!m_Run.RunUnderWay())
                return {info.si_status, 0};
            return Completed({STKeptProcessEnd::EHow::eExited, info.si_status});
        }
        const int nSignal = info.si_status;
        // The operator's second interrupt, or Ctrl-\, ends the program at once: nothing is completed.
        if (nSignal == SIGQUIT || (IsInterrupt(nSignal) && m_bInterrupted))
            return {1, nSignal};
        if (!m_Run.RunUnderWay())
            return {1, 0};
        return Completed({STKeptProcessEnd::EHow::eSignal, nSignal});
    }

    STKeeperEnd EndStalled()
    {
        kill(m_Child, SIGKILL);
        const KeeperClock::time_point giveUp = KeeperClock::now() + kKilledEndWait;
        while (!TakeSignals() && KeeperClock::now() < giveUp)
            Wait(giveUp);
        TakeRecords();
        if (!m_Run.RunUnderWay())
            return {1, 0};
        return Completed({STKeptProcessEnd::EHow::eStalled, 0});
    }

    STKeeperEnd Completed(const STKeptProcessEnd& end)
    {
        try {
            WriteError(m_Run.Complete(end));
        } catch (const std::exception& e) {
            WriteError(std::string("ERROR: The report of the run could not be completed: ") + e.what());
        }
        return {1, 0};
    }

    const pid_t m_Child;
    ClFd& m_Socket;
    ClFd& m_Signals;
    IKeptRun& m_Run;
    const STKeeperTimes m_Times;
    std::vector<char> m_vBuffer;
    bool m_bInterrupted = false;
    std::optional<KeeperClock::time_point> m_AnnouncedAt;
};

} // namespace

int StartKeptProcess(const std::function<std::unique_ptr<IKeptRun>()>& makeKeptRun, const STKeeperTimes& times)
{
    std::array<int, 2> aEnds{-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, aEnds.data()) != 0)
        return -1;
    ClFd keeperEnd(aEnds[0]);
    ClFd runEnd(aEnds[1]);
    const pid_t keeper = getpid();
    const pid_t starter = getppid();
    // What the streams hold would otherwise be written by both processes.
    std::fflush(nullptr);
    std::optional<ClKeeperSignals> signals(std::in_place);
    ClFd signalWatch = signals->Watch();
    if (!signalWatch.IsValid())
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        signals.reset();
        // A keeper killed outright ends the run as an interrupt would.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != keeper)
            kill(getpid(), SIGTERM);
        g_KeptBy = STKeptBy{keeper, starter};
        return runEnd.Release();
    }
    close(runEnd.Release());
    IgnoreBrokenPipes();
    STKeeperEnd end{1, 0};
    {
        std::unique_ptr<IKeptRun> pRun;
        try {
            pRun = makeKeptRun();
        } catch (const std::exception& e) {
            WriteError(std::string("ERROR: The run goes on unwatched: ") + e.what());
        }
        ClUntoldRun untold;
        end = ClProcessKeeper(child, keeperEnd, signalWatch, pRun ? *pRun : untold, times).Keep();
    }
    EndKeeper(end);
}

std::optional<STKeptBy> KeptBy()
{
    return g_KeptBy;
}
