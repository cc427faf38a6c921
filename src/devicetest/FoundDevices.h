#pragma once

#include <string>
#include <vector>

#include "platform/DeviceFamilies.h"

// How a maker's library itself knows a device it listed: by the serial it tells (once the test has read
// it), else by the name it lists the device under; either may be empty.
struct STLibraryDeviceId
{
    std::string strSerial;
    std::string strName;

    friend bool operator==(const STLibraryDeviceId&, const STLibraryDeviceId&) = default;
};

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
