#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devicetest/FoundDevices.h"

// The device of a test's list that a call was given up in: the test reached the devices listed before
// it and none after it.
struct STHungInDevice
{
    // "ZUCStartCapture of libx.so had not returned after 90.0 s".
    std::string strCall;
    // "UnifiedCaptureSDK Test WN10, device 2 of the 3 its library listed (SN WB)".
    std::string strWhere;
    STLibraryDeviceId device;
    std::vector<STLibraryDeviceId> vTestedBefore;

    friend bool operator==(const STHungInDevice&, const STHungInDevice&) = default;
};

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
    // The call was given up in a device of the test's list.
    std::optional<STHungInDevice> hungIn{};
    // The run gave its load up, or withheld it after its check held or crashed: strCause names the library.
    bool bWithheld = false;

    // "libx.so did not load: <cause>", or the hung call's or the withheld load's own account.
    std::string Text() const { return bCallHung || bWithheld ? strCause : strLibrary + " did not load: " + strCause; }
};
