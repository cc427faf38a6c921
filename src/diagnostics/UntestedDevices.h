#pragma once

// The listed devices of the maker that no device test of a run reached, each named with the reason, so
// that a run never passes over a device nothing tested.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "devicetest/FoundDevices.h"
#include "diagnostics/ConnectedDevices.h"
#include "diagnostics/LibraryProbes.h"
#include "diagnostics/TestSequence.h"

// What one device test through the maker's libraries found, with the family of its step.
struct STFoundByTest
{
    EDeviceFamily eFamily;
    STFoundDevices devices;
    // How far its library came: it listed (perhaps none), it listed and a call into it was given up in
    // one of the devices, it did not load, or it was set aside (or a call into it given up) before it
    // listed, so that it found nothing for want of being asked.
    enum class EListing
    {
        eListed,
        eGivenUpInADevice,
        eNotLoaded,
        eGivenUpBeforeListing,
    };
    EListing eListing = EListing::eListed;
};

// What the device tests of a run did, and where the maker's files lie.
struct STDeviceTestReach
{
    // The steps whose gates opened.
    std::vector<const STDeviceTestStep*> vRan;
    // What each test through the maker's libraries found, one for each of vRan in its order.
    std::vector<STFoundByTest> vFound;
    // The devices the direct-USB tests opened.
    std::vector<STUsbId> vOpened;
    LibraryProbeResults probes{};
    // Why each failed probe failed; a failed probe without one counts as its libraries not found.
    LibraryProbeFailures probeFailures{};
    // The files the components section listed.
    std::vector<std::filesystem::path> vComponentFiles;
    // By family, the libraries its tests could not load, one for each such test.
    std::array<std::vector<STLibraryNotLoaded>, kDeviceFamilyCount> notLoaded{};
};

// One text for each listed device no test reached, in listing order. Two tests may reach the same
// scanner, so the devices reached are the most that any one test reached, never their sum: per device
// type for the devices whose ids a test knows (those a direct-USB test opened, those a plug-in listed
// under each id it asks for), per family for those a library test only counted. Which listed devices a
// test reached is not known: the first listed count as reached, and of a family some library test of
// which loaded its library and listed, those beyond are named as a count, with the serials of all the
// family lists. Every other device is named by itself. Either way the text goes on with every cause that
// kept each of the family's tests from the devices: the direct-USB test that did not open them, the
// libraries the tests that ran did not load (or the call that hung in one), and the steps a failed probe
// kept shut, with the library as not found on the loader's path, or with the loader's cause where it
// found the file. Each file named as not loaded, or as needed by one and missing, is named with the
// folders the components section saw a copy of it in, but the one whose copy failed. A test that gave a
// call up in a device reached that one and those its library listed before it: where the library's
// serials find them among the listed devices, the device the call hung in is named as such and the
// family's others not reached after it; otherwise those not reached, and the one it hung in, are named
// as a count with every listed one. A device of no family, or of an unknown product id, is named as one
// no test knows. A family whose step has no driver in this build is already named by that step.
std::vector<std::string> FindUntestedDevices(const ConnectedDeviceList& vDevices, const STDeviceTestReach& reach);

// A device as the untested lines name it: "PR10 5a4d:0011 (SN P-1)"; one of no family by the maker's name.
std::string UntestedDeviceName(const STConnectedDevice& device);
