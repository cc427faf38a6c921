#pragma once

#include <string>

// A library a device test needs that did not load (missing, cut short, refused), with the loader's
// account: the test's devices went untested for that cause, not because the library did not list them.
// Also a library that loaded but that a call was left inside: the run made no further call into it.
struct STLibraryNotLoaded
{
    // The file name the loader looked for ("libx.so").
    std::string strLibrary;
    // One line.
    std::string strCause;
    // The library loaded; strCause names the call that never returned.
    bool bCallHung = false;

    // "libx.so did not load: <cause>", or the hung call's own account.
    std::string Text() const { return bCallHung ? strCause : strLibrary + " did not load: " + strCause; }
};
