#include "gui/ProgramLauncher.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <system_error>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Spawn attributes that give the child an empty signal mask, whatever the starting thread blocks.
class ClSpawnAttributes
{
public:
    ClSpawnAttributes()
    {
        posix_spawnattr_init(&m_Attributes);
        sigset_t noSignals;
        sigemptyset(&noSignals);
        posix_spawnattr_setsigmask(&m_Attributes, &noSignals);
        posix_spawnattr_setflags(&m_Attributes, POSIX_SPAWN_SETSIGMASK);
    }
    ~ClSpawnAttributes() { posix_spawnattr_destroy(&m_Attributes); }
    ClSpawnAttributes(const ClSpawnAttributes&) = delete;
    ClSpawnAttributes& operator=(const ClSpawnAttributes&) = delete;

    const posix_spawnattr_t* Get() const { return &m_Attributes; }

private:
    posix_spawnattr_t m_Attributes;
};

// A child that has ended, with its wait status unless another waiter took it (ECHILD).
struct STEnd
{
    std::optional<int> status;
};

// The child's end, or nothing while it runs. Waits only for this child: other children belong to
// whoever started them.
std::optional<STEnd> EndOf(pid_t nPid)
{
    int nStatus = 0;
    const pid_t nResult = waitpid(nPid, &nStatus, WNOHANG);
    if (nResult == nPid)
        return STEnd{nStatus};
    if (nResult < 0 && errno != EINTR)
        return STEnd{};
    return std::nullopt;
}

// Why an ended child failed; nothing when it succeeded or was ended at its limit by the reaper.
std::optional<std::string> FailureOf(int nStatus, bool bKilledAtLimit)
{
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) != 0)
        return "ended with exit status " + std::to_string(WEXITSTATUS(nStatus));
    if (WIFSIGNALED(nStatus) && !bKilledAtLimit)
        return "ended by signal " + std::to_string(WTERMSIG(nStatus));
    return std::nullopt;
}

} // namespace

ClProgramReaper::~ClProgramReaper()
{
    {
        const std::lock_guard lock(m_Mutex);
        m_bStopping = true;
    }
    m_Wake.notify_one();
    if (m_Watcher.joinable())
        m_Watcher.join();
    // Those that have ended leave no zombie behind; the others are left running.
    for (const STChild& child : m_vChildren)
        EndOf(child.nPid);
}

pid_t ClProgramReaper::Start(const std::vector<std::string>& vArgs, std::chrono::milliseconds limit,
                             ProgramFailure onFailure)
{
    if (vArgs.empty()) {
        if (onFailure)
            onFailure("could not be started (no program named)");
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(vArgs.size() + 1);
    for (const std::string& strArg : vArgs)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);

    int nError = 0;
    pid_t nPid = -1;
    {
        const std::lock_guard lock(m_Mutex);
        // The watcher exists before any child does, so no child is ever left without one.
        if (!m_Watcher.joinable())
            m_Watcher = std::thread(&ClProgramReaper::Watch, this);
        const ClSpawnAttributes attributes;
        nError = posix_spawnp(&nPid, argv[0], nullptr, attributes.Get(), argv.data(), environ);
        if (nError == 0) {
            m_vChildren.push_back({nPid, std::chrono::steady_clock::now() + limit, false, std::move(onFailure)});
            m_Wake.notify_one();
            return nPid;
        }
    }
    // Told outside the lock: the handler may start another program.
    if (onFailure)
        onFailure("could not be started (" + std::error_code(nError, std::generic_category()).message() + ")");
    return -1;
}

void ClProgramReaper::Watch()
{
    constexpr std::chrono::milliseconds kStep{20};
    std::unique_lock lock(m_Mutex);
    while (!m_bStopping) {
        // The system calls run outside the lock, on children only this thread takes out of the list;
        // Start adds new ones meanwhile.
        std::vector<STChild> vChildren;
        vChildren.swap(m_vChildren);
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(vChildren, [now](STChild& child) {
            if (const std::optional<STEnd> end = EndOf(child.nPid)) {
                const std::optional<std::string> strFailure =
                    end->status ? FailureOf(*end->status, child.bKilled) : std::nullopt;
                if (strFailure && child.onFailure)
                    child.onFailure(*strFailure);
                return true;
            }
            // Never waited for: a killed child is reaped on a later pass. Unreaped, it keeps its process
            // id, so the kill cannot reach a stranger's process.
            if (!child.bKilled && now >= child.deadline) {
                kill(child.nPid, SIGKILL);
                child.bKilled = true;
            }
            return false;
        });
        lock.lock();
        m_vChildren.insert(m_vChildren.end(), vChildren.begin(), vChildren.end());
        if (m_vChildren.empty())
            m_Wake.wait(lock, [this] { return m_bStopping || !m_vChildren.empty(); });
        else
            m_Wake.wait_for(lock, kStep, [this] { return m_bStopping; });
    }
}
