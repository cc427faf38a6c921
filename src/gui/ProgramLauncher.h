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
// with the first program) reaps them and ends each that runs past its limit, never waiting for a process
// to go; going away, the reaper joins that thread and leaves a program still running to end by itself
// (once this process ends, init reaps it), so its owner never waits and Result followed by Exit still
// opens the report. Only the started process is ended at its limit: a program it hands off to (a viewer
// opened by xdg-open) lives on.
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
        bool bKilled = false;
    };

    void Watch();

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::vector<STChild> m_vChildren;
    bool m_bStopping = false;
    std::thread m_Watcher;
};
