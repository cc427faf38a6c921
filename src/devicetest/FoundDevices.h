#pragma once

#include <vector>

#include "platform/DeviceFamilies.h"

// The devices a test through the maker's libraries found. A library that lists devices by USB id (a
// plug-in asked for several ids) tells which models it found; the others say only how many.
struct STFoundDevices
{
    // The id each device was listed under, where the library tells one.
    std::vector<STUsbId> vIds;
    // The devices found without an id.
    unsigned nWithoutId = 0;

    friend bool operator==(const STFoundDevices&, const STFoundDevices&) = default;
};
