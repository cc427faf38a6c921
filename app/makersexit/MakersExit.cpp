// The program's own definition of exit, which the maker's libraries' calls of exit reach (the program
// exports it, and the loader looks in the program first). A maker's library that calls exit, as an
// SDK's fatal-error path does, ends the process at once with its status: the exit handlers would run
// beside the program's threads still at work and destroy what they use (the window paints with the
// toolkit's stock fonts), so that the process would end by a fault of the program's own instead. The
// run's keeper completes the report from the status. The program's own exit is the system's.

#include <cstdlib>

#include <dlfcn.h>

#include "gui/ProcessEnd.h"
#include "platform/FaultCatch.h"

namespace {

using SystemExit = void (*)(int);

// Looked up before main: at an exit, a thread parked inside a load may hold the system loader's lock.
const SystemExit g_pSystemExit = reinterpret_cast<SystemExit>(dlsym(RTLD_NEXT, "exit"));

} // namespace

extern "C" void exit(int nStatus) noexcept
{
    if (!OnMakersCode() && g_pSystemExit != nullptr)
        g_pSystemExit(nStatus);
    EndProcessNow(nStatus);
}
