#pragma once

// A run watched from outside its process. A maker's library can end or stop the process in ways nothing
// inside it contains soundly (a fault on a thread of its own, exit or _exit, a lock of the C library left
// held by a parked thread, a corrupted heap). So the program starts as a keeper that runs the run in a
// child process: the run tells the keeper, one record at a time over a socket, what a report completed
// from outside needs, and the keeper completes the report when that process ends or stops before it
// wrote its report.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/ProcessKeeper.h"

// The run's side. From now on every run of this process tells the keeper on nFd, its end of a
// SOCK_SEQPACKET socket (close-on-exec), what it does; the fault handlers tell it too. -1: no keeper.
void TellKeeperOn(int nFd);
// A console run's last word, right before the process ends with nStatus: a process that lingers after
// it (a stream's lock held by a parked thread) is then ended by the keeper with that status.
void TellKeeperProcessEnds(int nStatus);

// How the run's process ended, or why the keeper ended it.
using STRunProcessEnd = STKeptProcessEnd;

// The keeper's side: what the run told, and the report completed from it.
class ClKeptRun
{
public:
    ClKeptRun();
    ~ClKeptRun();

    ClKeptRun(const ClKeptRun&) = delete;
    ClKeptRun& operator=(const ClKeptRun&) = delete;

    // The longest record a run sends: a receive buffer of this size never cuts one.
    static constexpr std::size_t kRecordMax = 16384;

    // The debug channel whose objects a completion removes (the user's own by default).
    void SetDebugChannelName(std::string strName);

    // One record as the socket gave it. bCutShort: the socket cut it (MSG_TRUNC); it is dropped.
    // nPassedFd: a descriptor that came with it (SCM_RIGHTS), or -1; the kept run owns it from then on.
    void Take(const void* pData, std::size_t nSize, bool bCutShort = false, int nPassedFd = -1);

    // A run has begun and not yet told that its report is written.
    bool RunUnderWay() const;
    // The exit status the run's process said it ends with once its report was written (a console run);
    // none before or for a window.
    std::optional<int> AnnouncedExit() const;
    // Since when a run that gave up a maker's call, load or unload has told nothing: the stall watch's
    // start. None while no give-up came, or when the run told something after it (it makes progress).
    std::optional<std::chrono::steady_clock::time_point> StalledSince() const;
    // The bound of a maker's call the run told (the stall watch ends a process silent for that long).
    std::chrono::milliseconds Bound() const;

    // Completes the report, the status log and the debug log of the run under way from what it told, for
    // how its process ended, and removes the debug channel's shared objects. Returns one line that says
    // what happened and where the report is, for standard error or the window's message.
    std::string Complete(const STRunProcessEnd& end);

    // The report of the run completed last (for the window: opened as Result opens it); empty when none.
    std::string CompletedReportPath() const;

private:
    struct STState;
    std::unique_ptr<STState> m_pState;
};
