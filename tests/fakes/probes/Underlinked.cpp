// A plug-in that leans on a symbol its program has and it does not need itself: a function of the C
// library of the toolkit (GLib), which the diagnostic program loads and the load check's program does
// not, as a maker's plug-in leans on its SDK without naming it. It loads only where that symbol is
// already global. With ZX_UNDERLINKED_HOW=fault its initialiser raises SIGSEGV on the loading thread, to
// whatever handler the process has, as a real fault.

#include <csignal>
#include <cstdlib>
#include <cstring>

extern "C" long g_get_monotonic_time();

namespace {

[[gnu::constructor]] void FaultIfAsked()
{
    const char* szHow = std::getenv("ZX_UNDERLINKED_HOW");
    if (g_get_monotonic_time() > 0 && szHow != nullptr && std::strcmp(szHow, "fault") == 0)
        raise(SIGSEGV);
}

} // namespace
