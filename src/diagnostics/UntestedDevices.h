#pragma once

// The listed devices of the maker that no device test of a run reached, each named with the reason, so
// that a run never passes over a device nothing tested.

#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/ConnectedDevices.h"
#include "diagnostics/LibraryProbes.h"
#include "diagnostics/TestSequence.h"

// What the device tests of a run did, and where the maker's files lie.
struct STDeviceTestReach
{
    // The steps whose gates opened.
    std::vector<const STDeviceTestStep*> vRan;
    // The devices the direct-USB tests opened.
    std::vector<STUsbId> vOpened;
    LibraryProbeResults probes{};
    // The files the components section listed.
    std::vector<std::filesystem::path> vComponentFiles;
};

// One text for each listed device no test reached, in listing order. A test through the maker's libraries
// reaches every device of its family (it fails when it finds none); a direct-USB test reaches the devices
// it opened, matched to the listed ones by device type. A device whose families' tests all stayed shut is
// named with the libraries they need, and a folder the components section saw a copy in. A device of no
// family has no test to reach it and is not named.
std::vector<std::string> FindUntestedDevices(const ConnectedDeviceList& vDevices, const STDeviceTestReach& reach);
