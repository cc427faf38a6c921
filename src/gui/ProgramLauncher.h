#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

// Told why a started program failed: "could not be started (...)", "ended with exit status N" or "ended by
// signal N". It may be told on another thread than the one that started the program.
using ProgramFailure = std::function<void(const std::string& strWhy)>;

// Starts a program from an argument vector (no shell); the first element is the program. A failure of the
// program is told to the handler.
using ProgramLauncher = std::function<void(const std::vector<std::string>& vArgs, ProgramFailure onFailure)>;

// The time an external program may run before it is ended.
inline constexpr std::chrono::seconds kProgramTimeLimit{60};

// Starts programs without waiting for them and reaps every one it started. One thread of its own (started
// with the first program) reaps them and ends each that runs past its limit, never waiting for a process
// to go; going away, the reaper joins that thread and leaves a program still running to end by itself
// (once this process ends, init reaps it), so its owner never waits and Result followed by Exit still
// opens the report. Only the started process is ended at its limit: a program it hands off to (a viewer
// opened by xdg-open) lives on, and that end is no failure: the program may well have handed its file on.
class ClProgramReaper
{
public:
    ClProgramReaper() = default;
    ~ClProgramReaper();
    ClProgramReaper(const ClProgramReaper&) = delete;
    ClProgramReaper& operator=(const ClProgramReaper&) = delete;

    // Starts the program (searched on PATH) and returns at once with its process id, or -1 when it could
    // not be started. The handler, if any, is told a failed start at once and an end with a failure by the
    // reaper's thread; a program still running when the reaper goes tells nobody.
    pid_t Start(const std::vector<std::string>& vArgs, std::chrono::milliseconds limit, ProgramFailure onFailure = {});

    // Start with the limit of every external program.
    void Launch(const std::vector<std::string>& vArgs, ProgramFailure onFailure)
    {
        Start(vArgs, kProgramTimeLimit, std::move(onFailure));
    }

private:
    struct STChild
    {
        pid_t nPid;
        std::chrono::steady_clock::time_point deadline;
        bool bKilled = false;
        ProgramFailure onFailure;
    };

    void Watch();

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::vector<STChild> m_vChildren;
    bool m_bStopping = false;
    std::thread m_Watcher;
};
