#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicetest/LibraryNotLoaded.h"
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

// Why a probe failed: the first of its libraries that did not load (those after it are not tried), with
// the loader's account.
struct STProbeFailure
{
    STLibraryNotLoaded library;
    // The loader found no file of the name; otherwise it found one and could not load it.
    bool bNotFound = false;
};
using LibraryProbeFailures = std::array<std::optional<STProbeFailure>, kLibraryProbeCount>;

// The libraries of each probe as the family descriptions give them (Windows names, mapped to shared-object
// names by the loader), in probe order.
const std::array<std::vector<std::string>, kLibraryProbeCount>& GetProbeLibraries();

// True when every named library loads by bare name; each is released again at once. The first failure
// ends the probe, and the names after it are not tried. A library file the loader refuses as damaged
// (cut short: the one named or one it needs), or one the loader passed over because the process may not
// open it, adds the loader's account, naming the file and what is wrong with it, to pDamaged, once. A
// failure is kept in pFailure.
bool IsLibraryAvailable(const std::vector<std::string>& vNames, const std::shared_ptr<IDynamicLibrary>& pApi,
                        bool bLogFailure = false, std::vector<std::string>* pDamaged = nullptr,
                        std::optional<STProbeFailure>* pFailure = nullptr);

// Runs the probes in their order; the failures by probe go to pFailures.
LibraryProbeResults RunLibraryProbes(const std::shared_ptr<IDynamicLibrary>& pApi,
                                     std::vector<std::string>* pDamaged = nullptr,
                                     LibraryProbeFailures* pFailures = nullptr);
