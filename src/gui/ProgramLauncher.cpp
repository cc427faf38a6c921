#include "gui/ProgramLauncher.h"

#include <cerrno>
#include <csignal>
#include <thread>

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

bool HasEnded(pid_t nPid)
{
    int nStatus = 0;
    const pid_t nResult = waitpid(nPid, &nStatus, WNOHANG);
    return nResult == nPid || (nResult < 0 && errno != EINTR);
}

// Waits only for this child (other children belong to whoever started them) and ends it at the limit.
void ReapWithin(pid_t nPid, std::chrono::milliseconds limit)
{
    constexpr std::chrono::milliseconds kStep{20};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!HasEnded(nPid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(nPid, SIGKILL);
            int nStatus = 0;
            while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(kStep);
    }
}

} // namespace

pid_t StartWithTimeLimit(const std::vector<std::string>& vArgs, std::chrono::milliseconds limit)
{
    if (vArgs.empty())
        return -1;
    std::vector<char*> argv;
    argv.reserve(vArgs.size() + 1);
    for (const std::string& strArg : vArgs)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    const ClSpawnAttributes attributes;
    pid_t nPid = -1;
    if (posix_spawnp(&nPid, argv[0], nullptr, attributes.Get(), argv.data(), environ) != 0)
        return -1;
    // Detached: the window may close while a viewer it started still runs.
    std::thread(ReapWithin, nPid, limit).detach();
    return nPid;
}

void LaunchDetached(const std::vector<std::string>& vArgs)
{
    StartWithTimeLimit(vArgs, kProgramTimeLimit);
}
