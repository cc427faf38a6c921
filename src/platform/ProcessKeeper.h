#pragma once

// The program as the keeper of its run's process. A maker's library can end or stop the process that
// loaded it in ways nothing inside that process contains soundly, so the run goes on in a child process
// while the program's first process only watches it: it takes what the run tells it over a socket, passes
// on the interrupts other processes send it, and when the run's process ends or stops before its report is
// written, has the report completed from outside and ends with a failure.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

// How the run's process ended, or why the keeper ended it.
struct STKeptProcessEnd
{
    enum class EHow
    {
        // It exited by itself with nCode as its status.
        eExited,
        // Signal nCode ended it.
        eSignal,
        // The keeper ended it: it told nothing for its bound after a give-up.
        eStalled,
    };
    EHow how = EHow::eExited;
    int nCode = 0;
};

// The run as the keeper sees it: what the run's process told, and the completion of its report.
class IKeptRun
{
public:
    virtual ~IKeptRun() = default;

    // One record as the socket gave it; nPassedFd (or -1) is owned by the kept run from then on.
    virtual void Take(const void* pData, std::size_t nSize, bool bCutShort, int nPassedFd) = 0;
    // A run has begun and its report is not written yet.
    virtual bool RunUnderWay() const = 0;
    // The status the run's process ends with, as it said once its report was written.
    virtual std::optional<int> AnnouncedExit() const = 0;
    // Since when the run told nothing after a give-up.
    virtual std::optional<std::chrono::steady_clock::time_point> StalledSince() const = 0;
    // How long the run may tell nothing after a give-up.
    virtual std::chrono::milliseconds Bound() const = 0;
    // Completes the run under way for how its process ended; returns the line that says so.
    virtual std::string Complete(const STKeptProcessEnd& end) = 0;
};

struct STKeeperTimes
{
    // Added to the run's bound before a silent process is ended: the run's own give-up comes first.
    std::chrono::milliseconds stallMargin{5000};
    // How long a process that announced its status may take to end once its report is written.
    std::chrono::milliseconds linger{5000};
};

// Makes the run's process. Returns in that child process with its end of the socket to the keeper
// (close-on-exec; for the run to tell the keeper on), or -1 in this process when no child could be made:
// the program then runs unkept. The calling process becomes the keeper and never returns: makeKeptRun is
// called there, after the fork, and the keeper ends as the run's process did (its exit status, or the
// interrupt that ended it), or with status 1 once it had a run's report completed. Call it before any
// thread exists.
int StartKeptProcess(const std::function<std::unique_ptr<IKeptRun>()>& makeKeptRun, const STKeeperTimes& times = {});

// In a kept run's process: its keeper, and the process that started the keeper.
struct STKeptBy
{
    pid_t keeper = 0;
    pid_t starter = 0;
};
std::optional<STKeptBy> KeptBy();
