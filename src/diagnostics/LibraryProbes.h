#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceFamilies.h"
#include "platform/DynamicLibrary.h"

// Which of the maker's model libraries and plug-ins can be loaded, indexed by ELibraryProbe; each answer opens
// a device-test gate.
using LibraryProbeResults = std::array<bool, kLibraryProbeCount>;

// The answer of one probe.
inline bool ProbePassed(const LibraryProbeResults& results, ELibraryProbe eProbe)
{
    return results[static_cast<std::size_t>(eProbe)];
}

// The libraries of each probe as the family descriptions give them (Windows names, mapped to shared-object
// names by the loader), in probe order.
const std::array<std::vector<std::string>, kLibraryProbeCount>& GetProbeLibraries();

// True when every named library loads by bare name; each is released again at once. The first failure
// ends the probe, and the names after it are not tried. A library file the loader refuses as damaged
// (cut short: the one named or one it needs), or one the loader passed over because the process may not
// open it, adds the loader's account, naming the file and what is wrong with it, to pDamaged, once.
bool IsLibraryAvailable(const std::vector<std::string>& vNames, const std::shared_ptr<IDynamicLibrary>& pApi,
                        bool bLogFailure = false, std::vector<std::string>* pDamaged = nullptr);

// Runs the probes in their order.
LibraryProbeResults RunLibraryProbes(const std::shared_ptr<IDynamicLibrary>& pApi,
                                     std::vector<std::string>* pDamaged = nullptr);
