#pragma once

#include <memory>

// Writes to a standard output whose reader went away (a pipe closed early) fail instead of ending
// the process, so a console run goes on without its console.
void IgnoreBrokenPipes();

// While it lives, the first SIGINT or SIGTERM is only noted, so that a run can end at its next step
// and still leave its files; a second one ends the process at once, unless it is the same signal from
// the same sender less than half a second later (the same request sent twice). The signals are taken by a thread of the watch, so it must
// be made before the threads of the run: they are kept from the signals. A signal the process was
// started ignoring stays ignored. One watch at a time per process.
class ClInterruptionWatch
{
public:
    ClInterruptionWatch();
    ~ClInterruptionWatch();

    ClInterruptionWatch(const ClInterruptionWatch&) = delete;
    ClInterruptionWatch& operator=(const ClInterruptionWatch&) = delete;

    bool Requested() const;

private:
    struct STState;
    std::unique_ptr<STState> m_pState;
};
