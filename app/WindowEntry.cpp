#include "WindowEntry.h"

#include <iostream>

// The window is not part of this build yet; the console run is.
int RunWindow(int /*argc*/, char* /*argv*/[])
{
    std::cerr << "The window is not available in this build; start the tool with --cli." << std::endl;
    return 1;
}
