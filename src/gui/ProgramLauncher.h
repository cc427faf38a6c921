#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// Starts a program from an argument vector (no shell); the first element is the program.
using ProgramLauncher = std::function<void(const std::vector<std::string>& vArgs)>;

// The time an external program may run before it is ended.
inline constexpr std::chrono::seconds kProgramTimeLimit{60};

// Starts programs without waiting for them and reaps every one it started. One thread of its own (started
// with the first program) waits for them and ends each that runs past its limit; going away, the reaper
// ends the children still running and joins that thread, so its owner never waits for a program to end.
// Only the started process is ended: a program it hands off to (a viewer opened by xdg-open) lives on.
class ClProgramReaper
{
public:
    ClProgramReaper() = default;
    ~ClProgramReaper();
    ClProgramReaper(const ClProgramReaper&) = delete;
    ClProgramReaper& operator=(const ClProgramReaper&) = delete;

    // Starts the program (searched on PATH) and returns at once with its process id, or -1 when it could
    // not be started.
    pid_t Start(const std::vector<std::string>& vArgs, std::chrono::milliseconds limit);

    // Start with the limit of every external program; a start that fails is not reported.
    void Launch(const std::vector<std::string>& vArgs) { Start(vArgs, kProgramTimeLimit); }

private:
    struct STChild
    {
        pid_t nPid;
        std::chrono::steady_clock::time_point deadline;
    };

    void Watch();
    void ReapEndedOrOverdue();

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::vector<STChild> m_vChildren;
    bool m_bStopping = false;
    std::thread m_Watcher;
};
