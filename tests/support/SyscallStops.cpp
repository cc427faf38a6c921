#include "support/SyscallStops.h"

#include <csignal>
#include <thread>

#include <sys/ptrace.h>
#include <sys/wait.h>

namespace {

constexpr int kSyscallStop = SIGTRAP | 0x80;
constexpr int kYieldingLooks = 100;

} // namespace

ClSyscallStops::ClSyscallStops(pid_t pid) : m_Pid(pid)
{
    if (ptrace(PTRACE_SEIZE, m_Pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK) != 0)
        return;
    m_bHeld = true;
    ptrace(PTRACE_INTERRUPT, m_Pid, nullptr, nullptr);
}

ClSyscallStops::~ClSyscallStops()
{
    Release();
}

std::optional<int> ClSyscallStops::WaitForStop(std::chrono::steady_clock::time_point deadline) const
{
    // A program let go to its next system call stops there within microseconds: the wait looks often.
    for (int nLook = 0; std::chrono::steady_clock::now() < deadline; ++nLook) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(m_Pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT | __WALL) != 0)
            return std::nullopt;
        if (info.si_pid == m_Pid) {
            // An ended program is left for its owner to reap.
            if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
                return std::nullopt;
            int nStatus = 0;
            if (waitpid(m_Pid, &nStatus, __WALL) != m_Pid)
                return std::nullopt;
            return nStatus;
        }
        if (nLook < kYieldingLooks)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return std::nullopt;
}

std::optional<ClSyscallStops::STStop> ClSyscallStops::Next(std::chrono::milliseconds limit)
{
    if (!m_bHeld)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (m_bAtStop && ptrace(PTRACE_SYSCALL, m_Pid, nullptr, m_nSignalToPass) != 0)
            return std::nullopt;
        m_bAtStop = false;
        m_nSignalToPass = 0;
        const std::optional<int> status = WaitForStop(deadline);
        if (!status)
            return std::nullopt;
        m_bAtStop = true;
        const int nStop = WSTOPSIG(*status);
        if (nStop == kSyscallStop) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, m_Pid, sizeof info, &info) <= 0)
                return std::nullopt;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                m_Entered.nNumber = static_cast<long>(info.entry.nr);
                m_Entered.bEntering = true;
                for (std::size_t n = 0; n < m_Entered.aArgs.size(); ++n)
                    m_Entered.aArgs[n] = info.entry.args[n];
                return m_Entered;
            }
            STStop returned = m_Entered;
            returned.bEntering = false;
            return returned;
        }
        if ((*status >> 16) == PTRACE_EVENT_FORK) {
            if (!FollowFork())
                return std::nullopt;
            continue;
        }
        // An event stop (the seizing's own, an exec) goes on as it is; a signal is passed on.
        if ((*status >> 16) == 0)
            m_nSignalToPass = nStop;
    }
}

bool ClSyscallStops::FollowFork()
{
    unsigned long nChild = 0;
    if (ptrace(PTRACE_GETEVENTMSG, m_Pid, nullptr, &nChild) != 0)
        return false;
    const pid_t child = static_cast<pid_t>(nChild);
    // The child starts traced, at a stop of its own; the processes it makes in turn are not followed.
    int nStatus = 0;
    if (waitpid(child, &nStatus, __WALL) != child ||
        ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD) != 0)
        return false;
    ptrace(PTRACE_DETACH, m_Pid, nullptr, 0);
    m_Pid = child;
    return true;
}

void ClSyscallStops::Release()
{
    if (!m_bHeld)
        return;
    m_bHeld = false;
    // Only a stopped program can be let go: one still running is stopped first.
    if (!m_bAtStop) {
        ptrace(PTRACE_INTERRUPT, m_Pid, nullptr, nullptr);
        const std::optional<int> status = WaitForStop(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        if (!status)
            return;
        if ((*status >> 16) == 0 && WSTOPSIG(*status) != kSyscallStop)
            m_nSignalToPass = WSTOPSIG(*status);
    }
    ptrace(PTRACE_DETACH, m_Pid, nullptr, m_nSignalToPass);
}
