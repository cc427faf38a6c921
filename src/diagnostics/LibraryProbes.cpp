/*
 * Finds out which groups of libraries can be loaded, by trying to load them. The groups come from
 * the device family table, gathered once and indexed by probe. A run over all probes gives one
 * result per probe and, where the caller asks for it, collects damaged files in one shared list
 * and the cause of each failed probe in its own slot.
 */
#include "diagnostics/LibraryProbes.h"

#include <algorithm>
#include <string_view>

#include "devicetest/BoundedDynamicLibrary.h"
#include "foundation/DynamicLibraryLoader.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"
#include "platform/SystemError.h"

namespace {

// Only the KM1 plug-in probe reports why it failed.
constexpr ELibraryProbe kLoggedProbe = ELibraryProbe::eKM1Plugin;

std::array<std::vector<std::string>, kLibraryProbeCount> CollectProbeLibraries()
{
    std::array<std::vector<std::string>, kLibraryProbeCount> libraries;
    for (const STDeviceFamily& family : kDeviceFamilies) {
        // Assigning replaces the list, so a probe listed by several families keeps the libraries
        // of the last one.
        for (const STLibraryProbe& probe : family.probes)
            libraries[static_cast<std::size_t>(probe.eProbe)].assign(probe.libraries.begin(), probe.libraries.end());
    }
    return libraries;
}

} // namespace

const std::array<std::vector<std::string>, kLibraryProbeCount>& GetProbeLibraries()
{
    static const std::array<std::vector<std::string>, kLibraryProbeCount> kLibraries = CollectProbeLibraries();
    return kLibraries;
}

// True when every name can be loaded; an empty list counts as available. The first failure ends
// the probe, so later names are not tried. The failure slot is written only on failure and keeps
// its old content otherwise.
bool IsLibraryAvailable(const std::vector<std::string>& vNames, const std::shared_ptr<IDynamicLibrary>& pApi,
                        bool bLogFailure, std::vector<std::string>* pDamaged, std::optional<STProbeFailure>* pFailure)
{
    std::string strTried;
    try {
        for (const std::string& strName : vNames) {
            // Kept outside the loop so that the handler can name the library that failed.
            strTried = strName;
            if (CheckedLoadable(*pApi, LocateLibrary(strName)))
                continue;
            ClDynamicLibraryLoader loader(pApi);
            loader.Open(strName.c_str());
            loader.Close();
        }
        return true;
    } catch (const ClException& e) {
        // Taken before anything else in the handler, as later calls could replace the last error.
        const STSystemError error = GetLastSystemError();
        if (pFailure != nullptr) {
            // The loader's account stands on the message's first line; the name asked for follows.
            const std::string_view strMessage = e.what();
            // "cause\nname" gives "cause"; a message without a line break is kept whole.
            STLibraryNotLoaded library{MapLibraryName(strTried),
                                       std::string(strMessage.substr(0, strMessage.find('\n')))};
            library.bWithheld = LoadWasWithheld(error.nCode);
            *pFailure = STProbeFailure{std::move(library), error.nCode == WinError::kModNotFound};
        }
        const std::string strDamaged = "Unable to load " + error.strDetail;
        // Libraries of several probes may need the same damaged file: it is named once.
        const bool bFinding = error.nCode == WinError::kBadExeFormat || error.nCode == WinError::kAccessDenied;
        // A library that is simply not found is no damage and stays out of this list.
        if (pDamaged != nullptr && bFinding &&
            std::find(pDamaged->begin(), pDamaged->end(), strDamaged) == pDamaged->end())
            pDamaged->push_back(strDamaged);
        if (bLogFailure)
            SDKLogDebug("%s", e.what());
        return false;
    }
}

LibraryProbeResults RunLibraryProbes(const std::shared_ptr<IDynamicLibrary>& pApi, std::vector<std::string>* pDamaged,
                                     LibraryProbeFailures* pFailures)
{
    LibraryProbeResults results{};
    const auto& libraries = GetProbeLibraries();
    for (std::size_t nProbe = 0; nProbe < kLibraryProbeCount; ++nProbe)
        results[nProbe] = IsLibraryAvailable(libraries[nProbe], pApi, nProbe == static_cast<std::size_t>(kLoggedProbe),
                                             pDamaged, pFailures != nullptr ? &(*pFailures)[nProbe] : nullptr);
    return results;
}
