#pragma once

// The listed devices of the maker that no device test of a run reached, each named with the reason, so
// that a run never passes over a device nothing tested.

#include <array>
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
    // By family, the most devices any of its tests through the maker's libraries found.
    std::array<unsigned, kDeviceFamilyCount> found{};
    // The devices the direct-USB tests opened.
    std::vector<STUsbId> vOpened;
    LibraryProbeResults probes{};
    // The files the components section listed.
    std::vector<std::filesystem::path> vComponentFiles;
    // By family, the libraries its tests could not load, one for each such test.
    std::array<std::vector<STLibraryNotLoaded>, kDeviceFamilyCount> notLoaded{};
};

// One text for each listed device no test reached, in listing order. A test through the maker's libraries
// reaches as many listed devices of its family as it found: the SDKs do not say which, so those beyond
// are named as a count of the family, with the serials of all it lists. A family whose library tests all
// failed to load their libraries listed nothing: its devices are named each with those libraries and
// why they did not load. A direct-USB test reaches the devices it opened, matched to the
// listed ones by device type. A device whose families' tests all stayed shut is named with the libraries
// they need and the folder the components section saw each copy in. A device of no family, or of an
// unknown product id, is named as one no test knows. A family whose step has no driver in this build is
// already named by that step.
std::vector<std::string> FindUntestedDevices(const ConnectedDeviceList& vDevices, const STDeviceTestReach& reach);
