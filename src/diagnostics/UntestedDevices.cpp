#include "diagnostics/UntestedDevices.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "foundation/DynamicLibraryLoader.h"

namespace fs = std::filesystem;

namespace {

struct STFamilyReach
{
    bool bLibraryTestRan = false;
    const STDeviceTestStep* pDirectUsbStep = nullptr;
};

std::vector<const STDeviceFamily*> FamiliesOf(EDeviceType eType)
{
    std::vector<const STDeviceFamily*> vFamilies;
    for (const STDeviceFamily& family : kDeviceFamilies) {
        if (HasType(family.types, eType))
            vFamilies.push_back(&family);
    }
    return vFamilies;
}

std::string Join(const std::vector<std::string>& vParts, const char* szSeparator)
{
    std::string strJoined;
    for (const std::string& strPart : vParts)
        strJoined += (strJoined.empty() ? "" : szSeparator) + strPart;
    return strJoined;
}

void AddOnce(std::vector<std::string>& vList, std::string strItem)
{
    if (std::find(vList.begin(), vList.end(), strItem) == vList.end())
        vList.push_back(std::move(strItem));
}

// "PR10 1a2b:0011 (SN P-1)"
std::string DeviceName(const STConnectedDevice& device, const std::vector<const STDeviceFamily*>& vFamilies)
{
    std::vector<std::string> vNames;
    for (const STDeviceFamily* pFamily : vFamilies)
        vNames.emplace_back(pFamily->szName);
    char szIds[16];
    std::snprintf(szIds, sizeof szIds, "%04x:%04x", device.m_nVendorId & 0xFFFFu, device.m_nProductId & 0xFFFFu);
    std::string strName = Join(vNames, "/") + " " + szIds;
    if (!device.m_strSerial.empty())
        strName += " (SN " + device.m_strSerial + ")";
    return strName;
}

// The shared-object names of the libraries the families' steps need and did not load.
std::vector<std::string> MissingLibraries(const std::vector<const STDeviceFamily*>& vFamilies,
                                          const LibraryProbeResults& probes)
{
    std::vector<std::string> vLibraries;
    for (const STDeviceFamily* pFamily : vFamilies) {
        for (const STFamilyStep& step : pFamily->steps) {
            for (const ELibraryProbe eProbe : step.probes) {
                if (ProbePassed(probes, eProbe))
                    continue;
                for (const std::string& strLibrary : GetProbeLibraries()[static_cast<std::size_t>(eProbe)])
                    AddOnce(vLibraries, MapLibraryName(strLibrary));
            }
        }
    }
    return vLibraries;
}

// The folders holding a copy of one of the libraries, also under a versioned name ("libx.so.1").
std::vector<std::string> FoldersWithCopies(const std::vector<std::string>& vLibraries,
                                           const std::vector<fs::path>& vFiles)
{
    std::vector<std::string> vFolders;
    for (const fs::path& file : vFiles) {
        const std::string strName = file.filename().string();
        const bool bCopy = std::any_of(vLibraries.begin(), vLibraries.end(), [&](const std::string& strLibrary) {
            return strName == strLibrary || strName.starts_with(strLibrary + ".");
        });
        if (bCopy)
            AddOnce(vFolders, file.parent_path().string());
    }
    return vFolders;
}

std::string NoTestRanText(const std::vector<const STDeviceFamily*>& vFamilies, const STDeviceTestReach& reach)
{
    const std::vector<std::string> vLibraries = MissingLibraries(vFamilies, reach.probes);
    std::string strText =
        "none of its tests ran, as they need " + Join(vLibraries, ", ") + ", not found on the loader's path";
    const std::vector<std::string> vFolders = FoldersWithCopies(vLibraries, reach.vComponentFiles);
    if (!vFolders.empty())
        strText += "; a copy is in " + Join(vFolders, ", ") + ": add " +
                   (vFolders.size() == 1 ? "that folder" : "those folders") +
                   " to LD_LIBRARY_PATH or to a file in /etc/ld.so.conf.d";
    return strText;
}

} // namespace

std::vector<std::string> FindUntestedDevices(const ConnectedDeviceList& vDevices, const STDeviceTestReach& reach)
{
    std::array<STFamilyReach, kDeviceFamilyCount> families{};
    for (const STDeviceTestStep* pStep : reach.vRan) {
        STFamilyReach& family = families[static_cast<std::size_t>(pStep->eFamily)];
        if (pStep->bDirectUsb)
            family.pDirectUsbStep = pStep;
        else
            family.bLibraryTestRan = true;
    }
    // Which of several devices of one type a test opened is not known: the first listed count as opened.
    std::map<EDeviceType, std::size_t> openedLeft;
    for (const STUsbId& id : reach.vOpened)
        ++openedLeft[GetDeviceType(id.nVendorId, id.nProductId)];

    std::vector<std::string> vUntested;
    for (const STConnectedDevice& device : vDevices) {
        const std::vector<const STDeviceFamily*> vFamilies = FamiliesOf(device.m_eType);
        const STDeviceTestStep* pDirectUsbStep = nullptr;
        bool bReached = false;
        for (const STDeviceFamily* pFamily : vFamilies) {
            const STFamilyReach& family = families[static_cast<std::size_t>(pFamily->eFamily)];
            bReached = bReached || family.bLibraryTestRan;
            pDirectUsbStep = family.pDirectUsbStep ? family.pDirectUsbStep : pDirectUsbStep;
        }
        if (vFamilies.empty() || bReached)
            continue;
        const std::string strName = DeviceName(device, vFamilies) + " was not tested: ";
        if (pDirectUsbStep == nullptr) {
            vUntested.push_back(strName + NoTestRanText(vFamilies, reach));
        } else if (openedLeft[device.m_eType] > 0) {
            --openedLeft[device.m_eType];
        } else {
            vUntested.push_back(strName + "it is listed on the bus, but \"" + pDirectUsbStep->szMessage +
                                "\" found no device node of it or could not open it");
        }
    }
    return vUntested;
}
