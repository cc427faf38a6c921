#include "gui/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

void EndProcessNow(int nExitCode)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(nExitCode);
}
