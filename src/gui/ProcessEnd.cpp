#include "gui/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

// The sanitizers' leak check, which their exit handler would run; null in a build without them.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// Writes out what the stream holds unless another thread holds its lock: a thread of a maker's library
// that faulted inside a print is parked for good with it. The standard C++ streams keep nothing of their
// own (they write through these), and no other stream is open by now.
void FlushUnlessHeld(std::FILE* pStream)
{
    if (ftrylockfile(pStream) != 0)
        return;
    fflush_unlocked(pStream);
    funlockfile(pStream);
}

} // namespace

void EndProcessNow(int nExitCode)
{
    FlushUnlessHeld(stdout);
    FlushUnlessHeld(stderr);
    std::_Exit(nExitCode);
}

void EndProcessNowCheckingLeaks(int nExitCode)
{
    if (__lsan_do_leak_check != nullptr)
        __lsan_do_leak_check();
    EndProcessNow(nExitCode);
}
