#include "diagnostics/UntestedDevices.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "diagnostics/LibraryCopies.h"
#include "foundation/DynamicLibraryLoader.h"
#include "platform/ZelmorixIds.h"

namespace fs = std::filesystem;

namespace {

struct STFamilyReach
{
    bool bLibraryTestRan = false;
    // Its step without a driver has named the family already.
    bool bNamedByItsStep = false;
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

template <class TItem>
void AddOnce(std::vector<TItem>& vList, TItem item)
{
    if (std::find(vList.begin(), vList.end(), item) == vList.end())
        vList.push_back(std::move(item));
}

bool StepRan(const STDeviceTestReach& reach, const STDeviceFamily& family, const STFamilyStep& step)
{
    return std::any_of(reach.vRan.begin(), reach.vRan.end(), [&](const STDeviceTestStep* pRan) {
        return pRan->eFamily == family.eFamily && std::string_view(pRan->szMessage) == step.szMessage;
    });
}

bool ProbesFailed(const STDeviceTestReach& reach, const STFamilyStep& step)
{
    return std::any_of(step.probes.begin(), step.probes.end(),
                       [&](ELibraryProbe eProbe) { return !ProbePassed(reach.probes, eProbe); });
}

// The shared-object names of the libraries that kept the families' steps that did not run shut: the
// library a probe failed on, or, where the run did not say why, every library of the probe as not found.
std::vector<STUnloaded> ProbesNotLoaded(const std::vector<const STDeviceFamily*>& vFamilies,
                                        const STDeviceTestReach& reach)
{
    std::vector<STUnloaded> vLibraries;
    for (const STDeviceFamily* pFamily : vFamilies) {
        for (const STFamilyStep& step : pFamily->steps) {
            if (StepRan(reach, *pFamily, step))
                continue;
            for (const ELibraryProbe eProbe : step.probes) {
                if (ProbePassed(reach.probes, eProbe))
                    continue;
                const std::size_t nProbe = static_cast<std::size_t>(eProbe);
                if (const std::optional<STProbeFailure>& failure = reach.probeFailures[nProbe]) {
                    AddOnce(vLibraries, failure->bNotFound ? STUnloaded{failure->library.strLibrary, std::nullopt}
                                                           : Unloaded(failure->library));
                    continue;
                }
                for (const std::string& strLibrary : GetProbeLibraries()[nProbe])
                    AddOnce(vLibraries, STUnloaded{MapLibraryName(strLibrary), std::nullopt});
            }
        }
    }
    return vLibraries;
}

// "libx.so did not load: <the loader's account>", for each library with a cause.
std::vector<std::string> DidNotLoadTexts(const std::vector<STUnloaded>& vLibraries)
{
    std::vector<std::string> vTexts;
    for (const STUnloaded& library : vLibraries) {
        if (library.cause)
            vTexts.push_back(STLibraryNotLoaded{library.strLibrary, *library.cause, library.bCallHung}.Text());
    }
    return vTexts;
}

// Why the families' steps a failed probe kept shut did not run: "none of its tests ran, as they need ..."
// where no test of the families ran, else "\"Testing ...\" did not run, as it needs ...", as another
// test of the family running does not make up for them. Empty when no probe kept a step shut.
std::string NotRunText(const std::vector<const STDeviceFamily*>& vFamilies, const std::vector<STUnloaded>& vLibraries,
                       const STDeviceTestReach& reach)
{
    if (vLibraries.empty())
        return {};
    std::vector<std::string> vSteps;
    bool bNoneRan = true;
    for (const STDeviceFamily* pFamily : vFamilies) {
        for (const STFamilyStep& step : pFamily->steps) {
            const bool bRan = StepRan(reach, *pFamily, step);
            bNoneRan = bNoneRan && !bRan;
            if (!bRan && ProbesFailed(reach, step))
                vSteps.push_back(std::string("\"") + step.szMessage + "\"");
        }
    }
    std::vector<std::string> vNotFound;
    for (const STUnloaded& library : vLibraries) {
        if (!library.cause)
            vNotFound.push_back(library.strLibrary);
    }
    std::vector<std::string> vReasons = DidNotLoadTexts(vLibraries);
    if (!vNotFound.empty())
        vReasons.insert(vReasons.begin(), (bNoneRan || vSteps.size() != 1 ? "they need " : "it needs ") +
                                              Join(vNotFound, ", ") + ", not found on the loader's path");
    return (bNoneRan ? std::string("none of its tests ran") : Join(vSteps, ", ") + " did not run") + ", as " +
           Join(vReasons, "; ");
}

std::string IdsText(const STConnectedDevice& device)
{
    char szIds[16];
    std::snprintf(szIds, sizeof szIds, "%04x:%04x", device.m_nVendorId & 0xFFFFu, device.m_nProductId & 0xFFFFu);
    return szIds;
}

// A listed device as a list of them names it: "SN P-1", or its ids without a serial.
std::string ListedAs(const STConnectedDevice& device)
{
    return device.m_strSerial.empty() ? IdsText(device) : "SN " + device.m_strSerial;
}

// "PR10 1a2b:0011 (SN P-1)"; a device of no family goes by the maker's name.
std::string DeviceName(const STConnectedDevice& device, const std::vector<const STDeviceFamily*>& vFamilies)
{
    std::vector<std::string> vNames;
    for (const STDeviceFamily* pFamily : vFamilies)
        vNames.emplace_back(pFamily->szName);
    std::string strName =
        (vNames.empty() ? std::string(kZelmorixCompanyName) : Join(vNames, "/")) + " " + IdsText(device);
    if (!device.m_strSerial.empty())
        strName += " (SN " + device.m_strSerial + ")";
    return strName;
}

using FamilyReaches = std::array<STFamilyReach, kDeviceFamilyCount>;

FamilyReaches ReachOfFamilies(const std::vector<const STDeviceTestStep*>& vRan)
{
    FamilyReaches families{};
    for (const STDeviceTestStep* pStep : vRan) {
        STFamilyReach& family = families[static_cast<std::size_t>(pStep->eFamily)];
        if (pStep->pDriver == nullptr)
            family.bNamedByItsStep = true;
        else if (pStep->bDirectUsb)
            family.pDirectUsbStep = pStep;
        else
            family.bLibraryTestRan = true;
    }
    return families;
}

// What one test reached: the devices whose type it knows, by type, and those of its family it only
// counted.
struct STTestReach
{
    std::map<EDeviceType, unsigned> byType;
    EDeviceFamily eFamily{};
    unsigned nCounted = 0;
};

// The direct-USB tests open devices of their own families only, so together they count as one test.
std::vector<STTestReach> ReachOfTests(const STDeviceTestReach& reach)
{
    std::vector<STTestReach> vTests(1);
    for (const STUsbId& id : reach.vOpened)
        ++vTests.front().byType[GetDeviceType(id.nVendorId, id.nProductId)];
    for (const STFoundByTest& found : reach.vFound) {
        STTestReach test{{}, found.eFamily, found.devices.nWithoutId};
        for (const STUsbId& id : found.devices.vIds) {
            const EDeviceType eType = GetDeviceType(id.nVendorId, id.nProductId);
            // An id of no described model (the HB1 plug-in's own) does not tell the type.
            if (FamiliesOf(eType).empty())
                ++test.nCounted;
            else
                ++test.byType[eType];
        }
        vTests.push_back(std::move(test));
    }
    return vTests;
}

// The listed devices with their families, and which of them a test reached.
class ClDeviceReach
{
public:
    ClDeviceReach(const ConnectedDeviceList& vDevices, const STDeviceTestReach& reach)
        : m_vDevices(vDevices), m_Reach(reach), m_Families(ReachOfFamilies(reach.vRan)), m_vTests(ReachOfTests(reach)),
          m_vReached(vDevices.size(), false), m_vHungIn(vDevices.size(), nullptr)
    {
        for (const STConnectedDevice& device : vDevices)
            m_vFamiliesOf.push_back(FamiliesOf(device.m_eType));
        MarkNamed();
        MarkHungIn();
        MarkKnownTypes();
        MarkCounted();
    }

    std::vector<std::string> UntestedTexts() const
    {
        std::vector<std::string> vUntested;
        std::vector<const STDeviceFamily*> vCounted;
        std::vector<const STLibraryNotLoaded*> vHangsNamed;
        for (std::size_t n = 0; n < m_vDevices.size(); ++n) {
            if (const STLibraryNotLoaded* pHung = m_vHungIn[n]) {
                vUntested.push_back(DeviceName(m_vDevices[n], m_vFamiliesOf[n]) +
                                    " was not tested: its test did not end, as " + pHung->hungIn->strCall + ", in " +
                                    pHung->hungIn->strWhere);
                continue;
            }
            if (Tested(n)) {
                AddKeptSteps(n, vUntested);
                continue;
            }
            if (const auto [pFamily, pHung] = UnidentifiedHang(n); pHung != nullptr) {
                if (std::find(vHangsNamed.begin(), vHangsNamed.end(), pHung) == vHangsNamed.end()) {
                    vHangsNamed.push_back(pHung);
                    vUntested.push_back(NotReachedText(*pFamily, *pHung));
                }
                continue;
            }
            if (const STDeviceFamily* pFamily = CountedUnder(n)) {
                if (std::find(vCounted.begin(), vCounted.end(), pFamily) == vCounted.end()) {
                    vCounted.push_back(pFamily);
                    vUntested.push_back(NotFoundText(*pFamily));
                }
                continue;
            }
            vUntested.push_back(DeviceName(m_vDevices[n], m_vFamiliesOf[n]) + " was not tested: " + Reason(n));
        }
        return vUntested;
    }

private:
    // "\"Testing OmniDevice Plugin PR10\" did not run for PR10 5a4d:0011 (SN P1): <cause>", for each step of
    // a tested device's families that a library the run gave up on or withheld (held or crashed as it
    // loaded) kept shut: another test reaching the device does not make up for what that one would have
    // found. A device no test reached names the same cause in its own line.
    void AddKeptSteps(std::size_t nDevice, std::vector<std::string>& vLines) const
    {
        for (const STDeviceFamily* pFamily : m_vFamiliesOf[nDevice]) {
            for (const STFamilyStep& step : pFamily->steps) {
                if (StepRan(m_Reach, *pFamily, step))
                    continue;
                for (const ELibraryProbe eProbe : step.probes) {
                    const std::optional<STProbeFailure>& failure = m_Reach.probeFailures[static_cast<std::size_t>(eProbe)];
                    if (ProbePassed(m_Reach.probes, eProbe) || !failure || !failure->library.bWithheld)
                        continue;
                    vLines.push_back(std::string("\"") + step.szMessage + "\" did not run for " +
                                     DeviceName(m_vDevices[nDevice], m_vFamiliesOf[nDevice]) + ": " +
                                     failure->library.Text());
                    break;
                }
            }
        }
    }

    const STFamilyReach& Of(const STDeviceFamily* pFamily) const
    {
        return m_Families[static_cast<std::size_t>(pFamily->eFamily)];
    }

    template <class TPredicate>
    const STDeviceFamily* FirstFamily(std::size_t nDevice, TPredicate predicate) const
    {
        const auto& vFamilies = m_vFamiliesOf[nDevice];
        const auto it = std::find_if(vFamilies.begin(), vFamilies.end(),
                                     [&](const STDeviceFamily* pFamily) { return predicate(Of(pFamily)); });
        return it == vFamilies.end() ? nullptr : *it;
    }

    // A family whose step has no driver is named by that step.
    void MarkNamed()
    {
        for (std::size_t n = 0; n < m_vDevices.size(); ++n) {
            if (FirstFamily(n, [](const STFamilyReach& f) { return f.bNamedByItsStep; }))
                m_vReached[n] = true;
        }
    }

    // A test that gave a call up in a device reached that one and those its library listed before it.
    // Where the library's serials find each of them among the listed devices, those are the ones;
    // otherwise which listed devices they are is not known, and no serial of the bus is put on them.
    void MarkHungIn()
    {
        for (const STDeviceFamily& family : kDeviceFamilies) {
            for (const STLibraryNotLoaded& note : NotLoaded(family)) {
                if (!note.hungIn)
                    continue;
                std::vector<STLibraryDeviceId> vReached = note.hungIn->vTestedBefore;
                vReached.push_back(note.hungIn->device);
                const std::vector<std::size_t> vListed = ListedBySerial(family, vReached);
                if (vListed.size() < vReached.size()) {
                    m_Unidentified[static_cast<std::size_t>(family.eFamily)] = &note;
                    continue;
                }
                for (const std::size_t n : vListed) {
                    m_vReached[n] = true;
                    ++m_Identified[m_vDevices[n].m_eType];
                }
                m_vHungIn[vListed.back()] = &note;
            }
        }
    }

    // The listed devices of the family that bear the serials of vIds, in that order, up to the first
    // serial not told or not listed.
    std::vector<std::size_t> ListedBySerial(const STDeviceFamily& family,
                                            const std::vector<STLibraryDeviceId>& vIds) const
    {
        std::vector<std::size_t> vListed;
        for (const STLibraryDeviceId& id : vIds) {
            std::size_t n = 0;
            while (n < m_vDevices.size() &&
                   (id.strSerial.empty() || m_vReached[n] || m_vDevices[n].m_strSerial != id.strSerial ||
                    !HasType(family.types, m_vDevices[n].m_eType) ||
                    std::find(vListed.begin(), vListed.end(), n) != vListed.end()))
                ++n;
            if (n == m_vDevices.size())
                break;
            vListed.push_back(n);
        }
        return vListed;
    }

    // The family and the call given up in it that leave the device unreached, where the library did not
    // tell which listed devices its test reached.
    std::pair<const STDeviceFamily*, const STLibraryNotLoaded*> UnidentifiedHang(std::size_t nDevice) const
    {
        for (const STDeviceFamily* pFamily : m_vFamiliesOf[nDevice]) {
            if (const STLibraryNotLoaded* pHung = m_Unidentified[static_cast<std::size_t>(pFamily->eFamily)])
                return {pFamily, pHung};
        }
        return {nullptr, nullptr};
    }

    // "1 of 3 WN10 listed was not tested, and the library did not tell which listed device is which (listed:
    // SN W-1, ...); X of libx.so had not returned after 5.0 s, in <where>, and the test reached no device
    // after it", with every other cause that kept the family's tests from them.
    std::string NotReachedText(const STDeviceFamily& family, const STLibraryNotLoaded& hung) const
    {
        std::vector<std::string> vListed;
        std::size_t nMissing = 0;
        for (std::size_t n = 0; n < m_vDevices.size(); ++n) {
            if (HasType(family.types, m_vDevices[n].m_eType))
                vListed.push_back(ListedAs(m_vDevices[n]));
            nMissing += !Tested(n) && UnidentifiedHang(n).second == &hung ? 1 : 0;
        }
        return std::to_string(nMissing) + " of " + std::to_string(vListed.size()) + " " + family.szName + " listed " +
               (nMissing == 1 ? "was" : "were") +
               " not tested, and the library did not tell which listed device is which (listed: " +
               Join(vListed, ", ") + "); " + CausesText({&family}, false, nMissing);
    }

    // Per type, as many devices as the one test that knew it reached most of them, less those already
    // known by their serials.
    void MarkKnownTypes()
    {
        std::map<EDeviceType, unsigned> most;
        for (const STTestReach& test : m_vTests) {
            for (const auto& [eType, nCount] : test.byType)
                most[eType] = std::max(most[eType], nCount);
        }
        for (const auto& [eType, nIdentified] : m_Identified) {
            unsigned& nMost = most[eType];
            nMost -= std::min(nMost, nIdentified);
        }
        for (std::size_t n = 0; n < m_vDevices.size(); ++n) {
            unsigned& nLeft = most[m_vDevices[n].m_eType];
            if (!m_vReached[n] && nLeft > 0) {
                --nLeft;
                MarkReachedByCount(n);
            }
        }
    }

    // A test that counted devices of its family reached that many of them beside those it knew the type
    // of, so the family's devices reached are at least the most any one such test reached. A device of
    // this family alone is taken first: one of several families may still be reached through another.
    void MarkCounted()
    {
        for (const STDeviceFamily& family : kDeviceFamilies) {
            unsigned nMost = 0;
            for (const STTestReach& test : m_vTests) {
                if (test.nCounted > 0 && test.eFamily == family.eFamily)
                    nMost = std::max(nMost, test.nCounted + KnownOfFamily(test, family));
            }
            unsigned nReached = 0;
            for (std::size_t n = 0; n < m_vDevices.size(); ++n)
                nReached += m_vReached[n] && HasType(family.types, m_vDevices[n].m_eType) ? 1 : 0;
            for (const bool bAlone : {true, false}) {
                for (std::size_t n = 0; n < m_vDevices.size() && nReached < nMost; ++n) {
                    if (m_vReached[n] || !HasType(family.types, m_vDevices[n].m_eType) ||
                        (m_vFamiliesOf[n].size() == 1) != bAlone)
                        continue;
                    MarkReachedByCount(n);
                    ++nReached;
                }
            }
        }
    }

    // The found devices hold the one a call hung in; where its library did not tell which listed device
    // that is, the last of its family the counts reach stands for it, untested.
    void MarkReachedByCount(std::size_t nDevice)
    {
        m_vReached[nDevice] = true;
        if (const STDeviceFamily* pFamily = UnidentifiedHang(nDevice).first)
            m_HungStandIns[static_cast<std::size_t>(pFamily->eFamily)] = nDevice;
    }

    bool Tested(std::size_t nDevice) const
    {
        return m_vReached[nDevice] && std::find(m_HungStandIns.begin(), m_HungStandIns.end(),
                                                std::optional<std::size_t>(nDevice)) == m_HungStandIns.end();
    }

    static unsigned KnownOfFamily(const STTestReach& test, const STDeviceFamily& family)
    {
        unsigned nKnown = 0;
        for (const auto& [eType, nCount] : test.byType)
            nKnown += HasType(family.types, eType) ? nCount : 0;
        return nKnown;
    }

    const std::vector<STLibraryNotLoaded>& NotLoaded(const STDeviceFamily& family) const
    {
        return m_Reach.notLoaded[static_cast<std::size_t>(family.eFamily)];
    }

    // Some library test of the family loaded its library, so that it could list the devices. Not where
    // one was set aside before it listed and none found any device of the family: its devices are then
    // named with that cause, never as not found by an SDK that was not asked.
    bool LibraryListed(const STDeviceFamily& family) const
    {
        const auto nLibraryTests = std::count_if(m_Reach.vRan.begin(), m_Reach.vRan.end(), [&](const auto* pStep) {
            return pStep->eFamily == family.eFamily && pStep->pDriver != nullptr && !pStep->bDirectUsb;
        });
        if (NotLoaded(family).size() >= static_cast<std::size_t>(nLibraryTests))
            return false;
        return !GivenUpBeforeListing(family) || FoundAny(family);
    }

    bool GivenUpBeforeListing(const STDeviceFamily& family) const
    {
        return std::any_of(m_Reach.vFound.begin(), m_Reach.vFound.end(), [&](const STFoundByTest& test) {
            return test.eFamily == family.eFamily && test.eListing == STFoundByTest::EListing::eGivenUpBeforeListing;
        });
    }

    bool FoundAny(const STDeviceFamily& family) const
    {
        // The first test stands for the direct-USB tests, which list nothing.
        return std::any_of(m_vTests.begin() + 1, m_vTests.end(), [&](const STTestReach& test) {
            return test.eFamily == family.eFamily && test.nCounted + KnownOfFamily(test, family) > 0;
        });
    }

    // The family an unreached device is counted under when a library test of it ran and its library
    // loaded: the first such. Only a library that listed can have missed a device.
    const STDeviceFamily* CountedUnder(std::size_t nDevice) const
    {
        const auto& vFamilies = m_vFamiliesOf[nDevice];
        const auto it = std::find_if(vFamilies.begin(), vFamilies.end(), [&](const STDeviceFamily* pFamily) {
            return Of(pFamily).bLibraryTestRan && LibraryListed(*pFamily);
        });
        return it == vFamilies.end() ? nullptr : *it;
    }

    // "3 of 4 WN10 listed were not found by the SDK (listed: SN W-1, SN W-2, 5a4d:0034, SN W-4)": the
    // SDKs do not say which they found, so support is told which to look for.
    std::string NotFoundText(const STDeviceFamily& family) const
    {
        std::vector<std::string> vListed;
        std::size_t nMissing = 0;
        for (std::size_t n = 0; n < m_vDevices.size(); ++n) {
            const STConnectedDevice& device = m_vDevices[n];
            if (HasType(family.types, device.m_eType))
                vListed.push_back(ListedAs(device));
            nMissing += !m_vReached[n] && CountedUnder(n) == &family ? 1 : 0;
        }
        std::string strText = std::to_string(nMissing) + " of " + std::to_string(vListed.size()) + " " +
                              family.szName + " listed " + (nMissing == 1 ? "was" : "were") +
                              " not found by the SDK (listed: " + Join(vListed, ", ") + ")";
        if (const std::string strCauses = CausesText({&family}, false, nMissing); !strCauses.empty())
            strText += "; " + strCauses;
        return strText;
    }

    // Every cause that kept the families' tests from nDevices devices (one named device, or a count), and
    // where copies of the files named lie: the direct-USB test that did not open them, the libraries the
    // tests that ran did not load (or a call hung in), and the failed probes that kept the others shut.
    std::string CausesText(const std::vector<const STDeviceFamily*>& vFamilies, bool bNamed, std::size_t nDevices) const
    {
        std::vector<std::string> vCauses;
        const auto itDirect = std::find_if(vFamilies.begin(), vFamilies.end(), [&](const STDeviceFamily* pFamily) {
            return Of(pFamily).pDirectUsbStep != nullptr;
        });
        if (itDirect != vFamilies.end()) {
            const std::string strStep = std::string("\"") + Of(*itDirect).pDirectUsbStep->szMessage + "\"";
            const char* szWhich = nDevices == 1 ? "it" : "them";
            vCauses.push_back((bNamed ? "it is listed on the bus, but " + strStep : strStep) +
                              " found no device node of " + szWhich + " or could not open " + szWhich);
        }
        std::vector<STUnloaded> vLibraries;
        for (const STDeviceFamily* pFamily : vFamilies) {
            for (const STLibraryNotLoaded& library : NotLoaded(*pFamily))
                AddOnce(vLibraries, Unloaded(library));
        }
        for (std::string& strText : DidNotLoadTexts(vLibraries))
            vCauses.push_back(std::move(strText));
        if (std::string strListedNone = ListedNoneText(vFamilies); !strListedNone.empty())
            vCauses.push_back(std::move(strListedNone));
        const std::vector<STUnloaded> vProbes = ProbesNotLoaded(vFamilies, m_Reach);
        if (std::string strNotRun = NotRunText(vFamilies, vProbes, m_Reach); !strNotRun.empty())
            vCauses.push_back(std::move(strNotRun));
        for (const STUnloaded& library : vProbes)
            AddOnce(vLibraries, library);
        return Join(vCauses, "; ") + CopiesText(vLibraries, m_Reach.vComponentFiles);
    }

    // "\"Testing scanner: KM2\", \"Testing PrintCaptureAPI KM2\" listed none": the library tests whose
    // libraries listed, of a family not counted because another of its libraries was set aside before it
    // listed (a family counted says it in its count). Empty when there are none.
    std::string ListedNoneText(const std::vector<const STDeviceFamily*>& vFamilies) const
    {
        std::vector<std::string> vSteps;
        for (std::size_t n = 0; n < m_Reach.vRan.size() && n < m_Reach.vFound.size(); ++n) {
            const STDeviceTestStep& step = *m_Reach.vRan[n];
            const bool bOfThem = std::any_of(vFamilies.begin(), vFamilies.end(), [&](const STDeviceFamily* pFamily) {
                return pFamily->eFamily == step.eFamily && GivenUpBeforeListing(*pFamily) && !LibraryListed(*pFamily);
            });
            if (bOfThem && step.pDriver != nullptr && !step.bDirectUsb &&
                m_Reach.vFound[n].eListing == STFoundByTest::EListing::eListed)
                vSteps.push_back(std::string("\"") + step.szMessage + "\"");
        }
        return vSteps.empty() ? std::string() : Join(vSteps, ", ") + " listed none";
    }

    std::string Reason(std::size_t nDevice) const
    {
        if (m_vFamiliesOf[nDevice].empty())
            return "no test of this program knows it";
        // Not counted under a family: no library test of its families listed.
        return CausesText(m_vFamiliesOf[nDevice], true, 1);
    }

    const ConnectedDeviceList& m_vDevices;
    const STDeviceTestReach& m_Reach;
    const FamilyReaches m_Families;
    const std::vector<STTestReach> m_vTests;
    std::vector<std::vector<const STDeviceFamily*>> m_vFamiliesOf;
    std::vector<bool> m_vReached;
    // By device, the call given up in it; by family, one given up where the library did not tell which
    // listed devices its test reached.
    std::vector<const STLibraryNotLoaded*> m_vHungIn;
    std::array<const STLibraryNotLoaded*, kDeviceFamilyCount> m_Unidentified{};
    // By family, the device that stands for the one a call was given up in where the library did not tell it.
    std::array<std::optional<std::size_t>, kDeviceFamilyCount> m_HungStandIns{};
    // By type, the devices found by the serials a library told.
    std::map<EDeviceType, unsigned> m_Identified;
};

} // namespace

std::vector<std::string> FindUntestedDevices(const ConnectedDeviceList& vDevices, const STDeviceTestReach& reach)
{
    return ClDeviceReach(vDevices, reach).UntestedTexts();
}

std::string UntestedDeviceName(const STConnectedDevice& device)
{
    return DeviceName(device, FamiliesOf(device.m_eType));
}
