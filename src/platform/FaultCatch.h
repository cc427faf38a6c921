#pragma once

// A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, or SIGABRT from abort) on a thread that runs a maker's code
// is that library's, not the program's: it is kept for the thread's waiter, which gives the call up as
// if it had hung, and the faulting thread is parked for good inside the handler (its stack, and any lock
// it held, stay as they were). A fault anywhere else is the program's own: one line goes to the fault log
// (the run's status log) and the process ends by the signal as it would have without the handler, through
// whatever handler was there before (a sanitizer's report included).
//
// Only async-signal-safe work happens in the handler: an atomic store, write(2), sigaction, raise.

#include <atomic>
#include <string>

#include <csignal>

// Where a fault on a thread running a maker's code is kept: its signal, or 0.
struct STFaultSlot
{
    std::atomic<int> nSignal{0};
};

// Installs the handlers once for the process (later calls do nothing). The handlers run on an alternate
// stack where the thread has one (ClFaultStack), so that a stack overflow is caught too.
void InstallFaultHandlers();

// An alternate signal stack for the thread that makes it, for its life.
class ClFaultStack
{
public:
    ClFaultStack();
    ~ClFaultStack();

    ClFaultStack(const ClFaultStack&) = delete;
    ClFaultStack& operator=(const ClFaultStack&) = delete;

private:
    void* m_pStack = nullptr;
    stack_t m_Previous{};
    bool m_bSet = false;
};

// For its life, a fault on the thread that makes it is the maker's: kept in slot, the thread parked.
// The threads the maker's code starts meanwhile are marked as the maker's for their whole life (they
// inherit a signal mask with a signal the program never uses blocked): a fault on one of them ends the
// process as before, but is told to the run's keeper as a fault of a maker's library, and the status
// log gets no line blaming the program.
class ClMakerCodeScope
{
public:
    explicit ClMakerCodeScope(STFaultSlot& slot);
    ~ClMakerCodeScope();

    ClMakerCodeScope(const ClMakerCodeScope&) = delete;
    ClMakerCodeScope& operator=(const ClMakerCodeScope&) = delete;

private:
    STFaultSlot* m_pOuter;
    bool m_bMarked = false;
};

// The thread that calls it is the program's own again, though a maker's code started it (a library's
// callback that made a library thread of ours): for the threads the program starts to run its work.
void UnmarkMakersThread();

// Whether the calling thread runs a maker's code: inside a ClMakerCodeScope, or started by such code.
// Async-signal-safe.
bool OnMakersCode();

// The descriptor a fault of the program's own is told on (the run's status log), or -1: borrowed, the
// caller clears it before closing it.
void SetFaultLog(int nFd);
// What the program is doing, named in that line ("Get Driver Info") and told to the run's keeper; cut
// to a fixed length.
void SetFaultStep(const std::string& strStep);

// "SIGSEGV (Segmentation fault)".
std::string SignalText(int nSignal);
