#pragma once

// A process a maker's library starts from its code in this process (a device SDK starting its service
// while it loads or in a call) gets the interrupts unblocked, as in the library's check, so that a
// SIGTERM ends it. This process's threads keep them blocked for the interrupt watch; only the new
// process, made by fork on a thread inside the scope, unblocks them (a signal pending for this process
// stays this process's). A process made by posix_spawn, which runs no fork handlers, is not reached.

#include <csignal>

// The interrupts a process of a maker's code gets unblocked (the load check's program too).
inline constexpr int kMakersInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// For its life, a fork on the thread that makes it unblocks them in the new process.
class ClMakersChildrenScope
{
public:
    ClMakersChildrenScope();
    ~ClMakersChildrenScope();

    ClMakersChildrenScope(const ClMakersChildrenScope&) = delete;
    ClMakersChildrenScope& operator=(const ClMakersChildrenScope&) = delete;

private:
    ClMakersChildrenScope* m_pOuter;
};
