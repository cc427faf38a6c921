#include "diagnostics/TestSequence.h"

#include <cstdlib>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemDiagnostic.h"

namespace {

constexpr const char* kSdkLogVariable = "ZELMORIX_SDK_LOG";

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

struct STTypeFamily
{
    EDeviceType eType;
    EDeviceFamily eFamily;
};

// The device types of each family; a QNS1 Light camera counts for both camera families.
constexpr STTypeFamily kTypeFamilies[] = {
    {eDevicePR10, EDeviceFamily::ePR10},       {eDeviceKM2, EDeviceFamily::eKM2},
    {eDeviceKM1, EDeviceFamily::eKM1},         {eDeviceKM1Gen2, EDeviceFamily::eKM1},
    {eDeviceKM10, EDeviceFamily::eKM10},       {eDeviceYU1, EDeviceFamily::eYU1},
    {eDeviceTarn3, EDeviceFamily::eTarn3},     {eDeviceWN1, EDeviceFamily::eWN1},
    {eDeviceWN10, EDeviceFamily::eWN10},       {eDeviceWN10Variant, EDeviceFamily::eWN10},
    {eDeviceWN1Plus, EDeviceFamily::eWN1Plus}, {eDeviceQNS1, EDeviceFamily::eQNS1},
    {eDeviceQNS1Light, EDeviceFamily::eQNS1},  {eDeviceQNS1Light, EDeviceFamily::eHB1},
    {eDeviceHB1, EDeviceFamily::eHB1},         {eDeviceFernwick, EDeviceFamily::eFernwick},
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

} // namespace

STFamilyFlags GetFamilyFlags(const ConnectedDeviceList& vDevices)
{
    STFamilyFlags flags;
    for (const STConnectedDevice& device : vDevices) {
        for (const STTypeFamily& entry : kTypeFamilies) {
            if (entry.eType == device.m_eType)
                flags.families.set(static_cast<std::size_t>(entry.eFamily));
        }
        flags.bLight = flags.bLight || device.m_eType == eDeviceQNS1Light;
    }
    return flags;
}

const char* GetFamilyName(EDeviceFamily eFamily)
{
    switch (eFamily) {
        case EDeviceFamily::ePR10:
            return "PR10";
        case EDeviceFamily::eKM2:
            return "KM2";
        case EDeviceFamily::eKM1:
            return "KM1";
        case EDeviceFamily::eKM10:
            return "KM10";
        case EDeviceFamily::eYU1:
            return "YU1";
        case EDeviceFamily::eTarn3:
            return "Tarn3";
        case EDeviceFamily::eWN1:
            return "WN1";
        case EDeviceFamily::eWN10:
            return "WN10";
        case EDeviceFamily::eWN1Plus:
            return "WN1+";
        case EDeviceFamily::eQNS1:
            return "QNS1";
        case EDeviceFamily::eHB1:
            return "HB1";
        case EDeviceFamily::eFernwick:
            return "Fernwick";
    }
    return "unknown";
}

const std::vector<STDeviceTestStep>& GetDeviceTestSteps()
{
    using F = EDeviceFamily;
    // Adding a driver replaces its row's nullptr (Driver<&ClSystemDiagnostic::TestX>, or a lambda for a driver
    // that takes the family or the Light flag); until then an open gate warns.
    static const std::vector<STDeviceTestStep> kSteps = {
        {F::ePR10, {9}, "Testing scanner: PR10", Driver<&ClSystemDiagnostic::TestPR10ScanAPI>},
        {F::ePR10, {9}, "Testing PrintCaptureAPI PR10", PrintCaptureDriver<kPR10>},
        {F::ePR10, {10}, "Testing OmniDevice Plugin PR10", Driver<&ClSystemDiagnostic::TestPR10Plugin>},
        {F::eKM2, {}, "Testing scanner: KM2", Driver<&ClSystemDiagnostic::TestKM2ScanAPI>},
        {F::eKM2, {3}, "Testing PrintCaptureAPI KM2", PrintCaptureDriver<kKM2>},
        {F::eKM2, {4}, "Testing OmniDevice Plugin KM2", Driver<&ClSystemDiagnostic::TestKM2Plugin>},
        {F::eKM1, {}, "Testing scanner: KM1 / GX1", Driver<&ClSystemDiagnostic::TestKM1Raw>},
        {F::eKM1, {1}, "Testing KMScanAPI KM1 / GX1", Driver<&ClSystemDiagnostic::TestKM1ScanAPI>},
        {F::eKM1, {1}, "Testing PrintCaptureAPI KM1 / GX1", PrintCaptureDriver<kKM1>},
        {F::eKM1, {2}, "Testing OmniDevice Plugin KM1 / GX1", Driver<&ClSystemDiagnostic::TestKM1Plugin>},
        {F::eKM10, {}, "Testing scanner: KM10", Driver<&ClSystemDiagnostic::TestKM10ScanAPI>},
        {F::eKM10, {5, 15}, "Testing PrintCaptureAPI KM10 FakeFingerDetection", KM10FakeDetectionDriver},
        {F::eYU1, {}, "Testing scanner: YU1", Driver<&ClSystemDiagnostic::TestYU1>},
        {F::eWN1, {}, "Testing scanner: WN1", Driver<&ClSystemDiagnostic::TestWN1Raw>},
        {F::eWN1, {6}, "Testing PrintCaptureAPI WN1", PrintCaptureDriver<kWN1>},
        {F::eWN1, {7}, "Testing OmniDevice Plugin WN1", Driver<&ClSystemDiagnostic::TestWN1Plugin>},
        {F::eWN1Plus, {8}, "Testing OmniDevice Plugin WN1+", Driver<&ClSystemDiagnostic::TestWN1PlusPlugin>},
        {F::eWN10, {11}, "Testing OmniDevice Plugin WN10", Driver<&ClSystemDiagnostic::TestWN10Plugin>},
        {F::eHB1, {12}, "Testing OmniDevice Plugin HB1", Driver<&ClSystemDiagnostic::TestHB1Plugin>},
        {F::eTarn3, {}, "Testing scanner: Tarn3", Driver<&ClSystemDiagnostic::TestTarn3>},
        {F::eQNS1, {13}, "Testing QNS1", QNS1Driver},
        {F::eFernwick, {14}, "Testing Fernwick", Driver<&ClSystemDiagnostic::TestFernwick>},
    };
    return kSteps;
}

std::vector<const STDeviceTestStep*> SelectDeviceTests(const STFamilyFlags& flags, const LibraryProbeResults& probes)
{
    std::vector<const STDeviceTestStep*> vSelected;
    for (const STDeviceTestStep& step : GetDeviceTestSteps()) {
        bool bOpen = flags.Has(step.eFamily);
        for (const std::size_t nProbe : step.vProbes)
            bOpen = bOpen && nProbe >= 1 && nProbe <= probes.size() && probes[nProbe - 1];
        if (bOpen)
            vSelected.push_back(&step);
    }
    return vSelected;
}

STDeviceTestOutcome RunDeviceTestStep(const STDeviceTestStep& step, ClSystemDiagnostic& report,
                                      const STFamilyFlags& flags)
{
    if (step.pDriver == nullptr) {
        const std::string strWarning = std::string(step.szMessage) + ": the " + GetFamilyName(step.eFamily) +
                                       " device test is not available in this build";
        report.LogWarning(strWarning);
        return {strWarning, eDiagWarning, true};
    }
    return {step.szMessage, RunGuardedStep(report, [&] { return step.pDriver(report, flags); }), false};
}

bool SetEnvironment(const std::string& strName, const std::string& strValue)
{
    return ::setenv(strName.c_str(), strValue.c_str(), 1) == 0;
}

void ClDiagnostics::RunTests()
{
    ClSystemDiagnostic report(m_StatusLog, m_RunFolder, m_Platform);
    const auto sectionStep = [&](const std::string& strMessage, auto section) {
        SetStatus(strMessage, RunGuardedStep(report, section));
    };
    const auto flagStep = [&](const std::string& strMessage, auto section) {
        SetStatusOk(strMessage, RunGuardedStep(report, [&] { return section() ? eDiagPassed : eDiagFailed; }) == 0);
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
    const ConnectedDeviceList vDevices = report.GetConnectedDevices();
    SetStatusOk("Connected ZELMORIX devices: " + std::to_string(vDevices.size()), !vDevices.empty());

    // A probe that fails only closes its gate, but a damaged library file is what the run is there to find.
    std::vector<std::string> vDamaged;
    const LibraryProbeResults probes = RunLibraryProbes(m_Platform.m_pDynamicLibrary, &vDamaged);
    for (const std::string& strDamaged : vDamaged)
        SetStatus(strDamaged, eDiagFailed);
    const STFamilyFlags flags = GetFamilyFlags(vDevices);

    ClSdkLogReset sdkLogReset;
    SetStatusOk("Enable Debug logging", SetEnvironment(kSdkLogVariable, "1"));
    for (const STDeviceTestStep* pStep : SelectDeviceTests(flags, probes)) {
        const STDeviceTestOutcome outcome = RunDeviceTestStep(*pStep, report, flags);
        m_bUntestedDevice = m_bUntestedDevice || outcome.bUntested;
        SetStatus(outcome.strMessage, outcome.nResult);
    }
    sdkLogReset.Disarm();
    SetStatusOk("Disable Debug logging", SetEnvironment(kSdkLogVariable, "0"));

    m_Report << report.GetHtml();
}
