#pragma once

#include <mutex>

#include "platform/ProcessSignals.h"

// The process's interrupts (SIGINT, SIGTERM, SIGHUP: a logout, a closed terminal, Ctrl-C at the one that
// started the window) as a close of the window: a run going on ends at its next step and writes its
// report before the window closes. Made before the toolkit starts its threads (see ClInterruptionWatch).
class ClWindowInterruption
{
public:
    ClWindowInterruption();

    ClWindowInterruption(const ClWindowInterruption&) = delete;
    ClWindowInterruption& operator=(const ClWindowInterruption&) = delete;

    // From Attach (at once when an interrupt came before) to Detach, an interrupt is posted to the
    // application as a close of its top window; outside, the toolkit is not there to take it.
    void Attach();
    void Detach();
    // Asked by the run before each step.
    bool Requested() const { return m_Watch.Requested(); }

private:
    // Posts the close once; called with m_Lock held.
    void PostClose();

    std::mutex m_Lock;
    bool m_bAttached = false;
    bool m_bPosted = false;
    // Last: its thread calls back into the members above, so it goes first.
    ClInterruptionWatch m_Watch;
};
