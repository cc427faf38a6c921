#include "diagnostics/TestSequence.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "devicetest/BoundedDynamicLibrary.h"
#include "devicetest/LibraryThread.h"
#include "diagnostics/CallWaitTeller.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemDiagnostic.h"
#include "diagnostics/UntestedDevices.h"
#include "foundation/DynamicLibraryLoader.h"
#include "foundation/RDLogging.h"
#include "platform/FaultCatch.h"
#include "platform/KeeperLink.h"
#include "sdk/CalibrateSDKWrapper.h"
#include "sdk/CameraSDKWrapper.h"
#include "sdk/KM1Wrapper.h"
#include "sdk/PRScanAPIWrapper.h"
#include "sdk/PrintCaptureAPIWrapper.h"
#include "sdk/UnifiedCaptureSDKWrapper.h"

namespace {

// The SDK debug logging is switched off again however the device tests end.
class ClSdkLogReset
{
public:
    ClSdkLogReset() = default;
    ~ClSdkLogReset()
    {
        if (m_bArmed)
            SetEnvironment(kSdkLogVariable, "0");
    }
    ClSdkLogReset(const ClSdkLogReset&) = delete;
    ClSdkLogReset& operator=(const ClSdkLogReset&) = delete;

    void Disarm() { m_bArmed = false; }

private:
    bool m_bArmed = true;
};

// A driver that needs nothing of the flags.
template <EDiagResult (ClSystemDiagnostic::*pTest)()>
EDiagResult Driver(ClSystemDiagnostic& report, const STFamilyFlags&)
{
    return (report.*pTest)();
}

// The print-capture driver of one family.
template <const char* szFamily>
EDiagResult PrintCaptureDriver(ClSystemDiagnostic& report, const STFamilyFlags&)
{
    return report.TestPrintCaptureAPI(szFamily);
}

constexpr char kPR10[] = "PR10";
constexpr char kKM2[] = "KM2";
constexpr char kKM1[] = "KM1";
constexpr char kWN1[] = "WN1";

EDiagResult KM10FakeDetectionDriver(ClSystemDiagnostic& report, const STFamilyFlags&)
{
    return report.TestPrintCaptureFakeDetection("KM10");
}

// The QNS1 test knows the Light model from the flags.
EDiagResult QNS1Driver(ClSystemDiagnostic& report, const STFamilyFlags& flags)
{
    return report.TestQNS1(flags.bLight);
}

struct STStepDriver
{
    std::string_view strMessage;
    DeviceTestDriver pDriver;
    bool bDirectUsb = false;
};

// The drivers of this build, bound to the steps of the family descriptions by their message. A step without
// a driver here warns when its gate opens.
constexpr STStepDriver kStepDrivers[] = {
    {"Testing scanner: PR10", Driver<&ClSystemDiagnostic::TestPR10ScanAPI>},
    {"Testing PrintCaptureAPI PR10", PrintCaptureDriver<kPR10>},
    {"Testing OmniDevice Plugin PR10", Driver<&ClSystemDiagnostic::TestPR10Plugin>},
    {"Testing scanner: KM2", Driver<&ClSystemDiagnostic::TestKM2ScanAPI>},
    {"Testing PrintCaptureAPI KM2", PrintCaptureDriver<kKM2>},
    {"Testing OmniDevice Plugin KM2", Driver<&ClSystemDiagnostic::TestKM2Plugin>},
    {"Testing scanner: KM1 / GX1", Driver<&ClSystemDiagnostic::TestKM1Raw>, true},
    {"Testing KMScanAPI KM1 / GX1", Driver<&ClSystemDiagnostic::TestKM1ScanAPI>},
    {"Testing PrintCaptureAPI KM1 / GX1", PrintCaptureDriver<kKM1>},
    {"Testing OmniDevice Plugin KM1 / GX1", Driver<&ClSystemDiagnostic::TestKM1Plugin>},
    {"Testing scanner: KM10", Driver<&ClSystemDiagnostic::TestKM10ScanAPI>},
    {"Testing PrintCaptureAPI KM10 FakeFingerDetection", KM10FakeDetectionDriver},
    {"Testing scanner: YU1", Driver<&ClSystemDiagnostic::TestYU1>},
    {"Testing scanner: WN1", Driver<&ClSystemDiagnostic::TestWN1Raw>, true},
    {"Testing PrintCaptureAPI WN1", PrintCaptureDriver<kWN1>},
    {"Testing OmniDevice Plugin WN1", Driver<&ClSystemDiagnostic::TestWN1Plugin>},
    {"Testing OmniDevice Plugin WN1+", Driver<&ClSystemDiagnostic::TestWN1PlusPlugin>},
    {"Testing OmniDevice Plugin WN10", Driver<&ClSystemDiagnostic::TestWN10Plugin>},
    {"Testing OmniDevice Plugin HB1", Driver<&ClSystemDiagnostic::TestHB1Plugin>},
    {"Testing scanner: Tarn3", Driver<&ClSystemDiagnostic::TestTarn3>},
    {"Testing QNS1", QNS1Driver},
    {"Testing Fernwick", Driver<&ClSystemDiagnostic::TestFernwick>},
};

constexpr std::size_t CountStepsWithMessage(std::string_view strMessage)
{
    std::size_t nCount = 0;
    for (const STDeviceFamily& family : kDeviceFamilies) {
        for (const STFamilyStep& step : family.steps)
            nCount += strMessage == step.szMessage ? 1 : 0;
    }
    return nCount;
}

// A driver whose message no longer names exactly one step would silently leave its step without a driver.
constexpr bool EveryDriverBindsOneStep()
{
    for (const STStepDriver& driver : kStepDrivers) {
        if (CountStepsWithMessage(driver.strMessage) != 1)
            return false;
    }
    return true;
}
static_assert(EveryDriverBindsOneStep(), "a driver's message names no step, or more than one");

// Every library the run loads by name, as a load of it opens it: the probes' and the SDKs' that the device
// tests load.
std::vector<std::string> LibrariesOfTheRun()
{
    std::vector<std::string> vNames;
    const auto add = [&vNames](const std::string& strName) {
        std::string strLocated = LocateLibrary(strName);
        if (std::find(vNames.begin(), vNames.end(), strLocated) == vNames.end())
            vNames.push_back(std::move(strLocated));
    };
    for (const std::vector<std::string>& vProbe : GetProbeLibraries())
        std::for_each(vProbe.begin(), vProbe.end(), add);
    for (const char* szName :
         {ClZelmorixUnifiedCaptureSDKWrapper::kLibraryName, ClZelmorixPrintCaptureAPIWrapper::kLibraryName,
          ClZelmorixPRScanAPIWrapper::kLibraryName, ClZelmorixKM1Wrapper::kLibraryName,
          ClZelmorixCameraSDKWrapper::kLibraryName, ClZelmorixCalibrateSDKWrapper::kLibraryName})
        add(szName);
    return vNames;
}

STStepDriver FindDriver(std::string_view strMessage)
{
    for (const STStepDriver& driver : kStepDrivers) {
        if (driver.strMessage == strMessage)
            return driver;
    }
    return {strMessage, nullptr};
}

std::vector<STDeviceTestStep> BuildDeviceTestSteps()
{
    std::vector<STDeviceTestStep> vSteps;
    for (const STDeviceFamily& family : kDeviceFamilies) {
        for (const STFamilyStep& step : family.steps) {
            const STStepDriver driver = FindDriver(step.szMessage);
            vSteps.push_back({family.eFamily, {step.probes.begin(), step.probes.end()}, step.szMessage,
                              driver.pDriver, driver.bDirectUsb});
        }
    }
    return vSteps;
}

// How far a test's library came, from what the test noted of it.
STFoundByTest::EListing ListingOf(const std::optional<STLibraryNotLoaded>& libraryNotLoaded)
{
    if (!libraryNotLoaded)
        return STFoundByTest::EListing::eListed;
    if (libraryNotLoaded->hungIn)
        return STFoundByTest::EListing::eGivenUpInADevice;
    return libraryNotLoaded->bCallHung ? STFoundByTest::EListing::eGivenUpBeforeListing
                                       : STFoundByTest::EListing::eNotLoaded;
}

} // namespace

STFamilyFlags GetFamilyFlags(const ConnectedDeviceList& vDevices)
{
    STFamilyFlags flags;
    for (const STConnectedDevice& device : vDevices) {
        for (const STDeviceFamily& family : kDeviceFamilies) {
            if (std::find(family.types.begin(), family.types.end(), device.m_eType) != family.types.end())
                flags.families.set(static_cast<std::size_t>(family.eFamily));
        }
        flags.bLight = flags.bLight || device.m_eType == eDeviceQNS1Light;
    }
    return flags;
}

const char* GetFamilyName(EDeviceFamily eFamily)
{
    return GetDeviceFamily(eFamily).szName;
}

const std::vector<STDeviceTestStep>& GetDeviceTestSteps()
{
    static const std::vector<STDeviceTestStep> kSteps = BuildDeviceTestSteps();
    return kSteps;
}

std::vector<const STDeviceTestStep*> SelectDeviceTests(const STFamilyFlags& flags, const LibraryProbeResults& probes)
{
    std::vector<const STDeviceTestStep*> vSelected;
    for (const STDeviceTestStep& step : GetDeviceTestSteps()) {
        bool bOpen = flags.Has(step.eFamily);
        for (const ELibraryProbe eProbe : step.vProbes)
            bOpen = bOpen && ProbePassed(probes, eProbe);
        if (bOpen)
            vSelected.push_back(&step);
    }
    return vSelected;
}

STDeviceTestOutcome RunDeviceTestStep(const STDeviceTestStep& step, ClSystemDiagnostic& report,
                                      const STFamilyFlags& flags)
{
    if (step.pDriver == nullptr) {
        const std::string strError = std::string(step.szMessage) + ": the " + GetFamilyName(step.eFamily) +
                                     " device test is not available in this build";
        report.LogError(strError);
        return {strError, eDiagFailed, {}};
    }
    report.FoundDevices() = {};
    const EDiagResult nResult = RunGuardedStep(report, [&] { return step.pDriver(report, flags); });
    return {step.szMessage, nResult, report.FoundDevices(), std::exchange(report.LibraryNotLoaded(), std::nullopt)};
}

bool SetEnvironment(const std::string& strName, const std::string& strValue)
{
    return ::setenv(strName.c_str(), strValue.c_str(), 1) == 0;
}

void ClDiagnostics::RunTests()
{
    // Made before the report object, whose library threads tell it of a long wait.
    ClCallWaitTeller waitTeller(m_Runner, [this](const std::string& strLine) { WriteStatusLine(strLine); },
                                m_Platform.m_pClock);
    ClSystemDiagnostic report(m_StatusLog, m_RunFolder, m_Platform);
    report.SetInterruption(&m_Interruption);
    report.SetRunner(&m_Runner);
    report.SetCallWaitNotice(&waitTeller);
    report.MirrorToKeeper(m_Report.view().size());
    const ClLoadWaitScope loadWait({&m_Interruption, &report, &waitTeller});
    // A maker's call given up from here on is named by this run whatever caught it.
    m_nGivenUpBefore = GivenUpCalls().size();
    m_Progress = {};
    try {
        RunSteps(report);
    } catch (const ClRunInterruption::STInterrupted&) {
        // The steps end here; what they gathered still goes into the report, which cannot pass, and so
        // does every library given up on before.
        m_bInterrupted = true;
        m_nResult = eDiagFailed;
        NameWhatTheInterruptLeft(report);
    }
    m_Report << report.GetHtml();
}

void ClDiagnostics::NameGivenUpCalls(ClSystemDiagnostic& report)
{
    const std::vector<STGivenUpCall> vCalls = GivenUpCalls();
    // This run's calls by their place in the record; the ones an interrupt cut short last, and only in a
    // run that interrupt ended.
    std::vector<std::size_t> vNamed;
    for (const bool bCutShort : {false, true}) {
        for (std::size_t nCall = m_nGivenUpBefore; nCall < vCalls.size(); ++nCall) {
            if (vCalls[nCall].bByInterrupt == bCutShort && (!bCutShort || m_bInterrupted))
                vNamed.push_back(nCall);
        }
    }
    if (vNamed.empty())
        return;
    report.LogTitle(kGivenUpTitle);
    for (const std::size_t nCall : vNamed) {
        const STGivenUpCall& call = vCalls[nCall];
        const std::string strLine = GivenUpCallLine(call);
        if (!call.bByInterrupt) {
            report.LogError(strLine);
            // The checks' verdicts stand as steps already, right after the checks.
            if (nCall < m_nCheckVerdictsFrom || nCall >= m_nCheckVerdictsTo)
                SetStatus(strLine, eDiagFailed);
            continue;
        }
        // Its waiter's error line has put the call's text into the status log already.
        report.WriteHtmlError(strLine);
        SetStatus(strLine, eDiagFailed);
    }
}

void ClDiagnostics::NameUntestedDevices(ClSystemDiagnostic& report, const std::vector<std::string>& vUntested)
{
    if (!vUntested.empty())
        report.LogTitle(kUntestedTitle);
    for (const std::string& strUntested : vUntested) {
        report.LogError(strUntested);
        SetStatus(strUntested, eDiagFailed);
    }
}

void ClDiagnostics::NameWhatTheInterruptLeft(ClSystemDiagnostic& report)
{
    if (m_Progress.reach)
        m_Progress.reach->vOpened = report.OpenedDevices();
    const std::size_t nFront = report.HtmlMark();
    NameGivenUpCalls(report);
    NameUntestedDevices(report, FindDevicesUntestedAtInterrupt(m_Progress));
    report.MoveHtmlToFront(nFront);
    TellKeeperReportNamesLeft();
}

void ClDiagnostics::TellKeeperProgress(ClSystemDiagnostic& report) const
{
    report.TellKeeper();
    if (!KeeperLinked())
        return;
    STRunProgress progress = m_Progress;
    if (progress.reach)
        progress.reach->vOpened = report.OpenedDevices();
    TellKeeperUntested(FindDevicesUntestedAtInterrupt(progress, kProcessEndedTheRun));
}

void ClDiagnostics::RunSteps(ClSystemDiagnostic& report)
{
    const auto sectionStep = [&](const std::string& strMessage, auto section) {
        EndIfInterrupted();
        SetFaultStep(strMessage);
        SetStatus(strMessage, RunGuardedStep(report, section));
        report.TellKeeper();
    };
    const auto flagStep = [&](const std::string& strMessage, auto section) {
        EndIfInterrupted();
        SetFaultStep(strMessage);
        SetStatusOk(strMessage, RunGuardedStep(report, [&] { return section() ? eDiagPassed : eDiagFailed; }) == 0);
        report.TellKeeper();
    };

    // System sections in their fixed order.
    sectionStep("Operating System Info", [&] { return report.LogOperatingSystem(); });
    flagStep("Hardware Info", [&] { return report.LogHardwareInformation(); });
    sectionStep("Remote Desktop Services", [&] { return report.LogRemoteDesktop() ? eDiagPassed : eDiagWarning; });
    flagStep("Get installed ZELMORIX Products", [&] { return report.LogInstalledProducts(); });
    flagStep("Get Driver Info", [&] { return report.LogDriverInformation(); });
    flagStep("Get ZELMORIX Components", [&] { return report.LogComponents(); });
    sectionStep("Get USB device tree", [&] { return report.LogUSBDeviceTree(); });
    sectionStep("Connected SmartCards", [&] { return report.LogSmartCards(); });

    // The maker's devices: the gates of the device tests.
    EndIfInterrupted();
    const ConnectedDeviceList& vDevices = m_Progress.vDevices.emplace(report.GetConnectedDevices());
    SetStatusOk("Connected ZELMORIX devices: " + std::to_string(vDevices.size()), !vDevices.empty());
    TellKeeperProgress(report);

    // A probe that fails only closes its gate, but a damaged library file is what the run is there to
    // find: a finding of the report, not a failure of the run.
    EndIfInterrupted();
    // Every library the run may load is first loaded in a process of its own, all at once, so that
    // however many of them hold, the run waits one bound at most.
    ClLoadWaitScope::SetWhere("the checks of the maker's libraries, each loaded in a process of its own");
    SetFaultStep("the checks of the maker's libraries");
    m_nCheckVerdictsFrom = GivenUpCalls().size();
    const STLoadCheckFindings checks = CheckLoadsTogether(*m_Platform.m_pDynamicLibrary, LibrariesOfTheRun());
    m_nCheckVerdictsTo = GivenUpCalls().size();
    if (!checks.strUnmade.empty()) {
        report.LogWarning(checks.strUnmade);
        SetStatus(checks.strUnmade, eDiagWarning);
    }
    // A library refused is told before the device tests, whose steps it may keep from its devices; the
    // report names it with the calls given up on.
    for (const std::string& strRefused : checks.vRefused)
        SetStatus(strRefused, eDiagFailed);
    ClLoadWaitScope::SetWhere("the library probes");
    SetFaultStep("the library probes");
    std::vector<std::string> vDamaged;
    LibraryProbeFailures probeFailures;
    const LibraryProbeResults probes = RunLibraryProbes(m_Platform.m_pDynamicLibrary, &vDamaged, &probeFailures);
    for (const std::string& strDamaged : vDamaged) {
        report.LogWarning(strDamaged);
        SetStatus(strDamaged, eDiagWarning);
    }
    const STFamilyFlags flags = GetFamilyFlags(vDevices);

    EndIfInterrupted();
    ClSdkLogReset sdkLogReset;
    SetStatusOk("Enable Debug logging", SetEnvironment(kSdkLogVariable, "1"));
    STDeviceTestReach& reach = m_Progress.reach.emplace(STDeviceTestReach{
        SelectDeviceTests(flags, probes), {}, {}, probes, probeFailures, report.GetComponentFiles()});
    TellKeeperProgress(report);
    for (const STDeviceTestStep* pStep : reach.vRan) {
        EndIfInterrupted();
        ++m_Progress.nStepsBegun;
        ClLoadWaitScope::SetWhere(pStep->szMessage);
        SetFaultStep(pStep->szMessage);
        STDeviceTestOutcome outcome = RunDeviceTestStep(*pStep, report, flags);
        reach.vFound.push_back({pStep->eFamily, std::move(outcome.found), ListingOf(outcome.libraryNotLoaded)});
        SetStatus(outcome.strMessage, outcome.nResult);
        if (outcome.libraryNotLoaded)
            reach.notLoaded[static_cast<std::size_t>(pStep->eFamily)].push_back(*outcome.libraryNotLoaded);
        TellKeeperProgress(report);
    }
    // An interrupt during the last step still ends the run, before the untested devices are named; one
    // that comes later finds the tests done, and the run keeps its true verdict.
    m_Runner.EndTests([this] { EndIfInterrupted(); });
    reach.vOpened = report.OpenedDevices();
    const std::vector<std::string> vUntested = FindUntestedDevices(vDevices, reach);
    const std::size_t nUntestedSection = report.HtmlMark();
    NameGivenUpCalls(report);
    NameUntestedDevices(report, vUntested);
    // What a reader must see first stands right under the verdict, not below every image.
    report.MoveHtmlToFront(nUntestedSection);
    TellKeeperReportNamesLeft();
    sdkLogReset.Disarm();
    SetStatusOk("Disable Debug logging", SetEnvironment(kSdkLogVariable, "0"));
}
