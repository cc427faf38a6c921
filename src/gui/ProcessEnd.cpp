#include "gui/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

// The sanitizers' leak check, which their exit handler would run; null in a build without them.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

void EndProcessNow(int nExitCode)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(nExitCode);
}

void EndProcessNowCheckingLeaks(int nExitCode)
{
    if (__lsan_do_leak_check != nullptr)
        __lsan_do_leak_check();
    EndProcessNow(nExitCode);
}
