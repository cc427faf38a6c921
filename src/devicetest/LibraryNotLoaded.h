#pragma once

#include <string>

// A library a device test needs that did not load (missing, cut short, refused), with the loader's
// account: the test's devices went untested for that cause, not because the library did not list them.
struct STLibraryNotLoaded
{
    // The file name the loader looked for ("libx.so").
    std::string strLibrary;
    // One line.
    std::string strCause;
};
