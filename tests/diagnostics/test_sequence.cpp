/*
 * Follows the device tests of a run from the connected devices to the reported result. Device
 * types are folded into family flags, the library probes into an array of yes and no, and
 * SelectDeviceTests combines the two into the steps to run, which RunDeviceTestStep then carries
 * out one at a time. The tests take these stages separately, with fake loaders and a report of
 * their own, and one test near the end sends a simulated device and a damaged library through a
 * complete ClDiagnostics run.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/TestSequence.h"
#include "foundation/DynamicLibraryLoader.h"
#include "platform/SystemError.h"
#include "platform/ZelmorixIds.h"
#include "support/RunFixture.h"
#include "support/SimWN1Device.h"
#include "support/TempDir.h"

namespace {

// The type is the one field set here, since the family flags under test are derived from it.
STConnectedDevice Device(EDeviceType eType)
{
    STConnectedDevice device;
    device.m_eType = eType;
    return device;
}

LibraryProbeResults AllProbes(bool bValue)
{
    LibraryProbeResults probes;
    probes.fill(bValue);
    return probes;
}

// Takes probe numbers counted from 1, while the array counts from 0, so OnlyProbes({12}) sets
// element 11. A number must lie between 1 and the size of the array, as the access is not checked.
LibraryProbeResults OnlyProbes(std::initializer_list<std::size_t> probeNumbers)
{
    LibraryProbeResults probes = AllProbes(false);
    for (const std::size_t nProbe : probeNumbers)
        probes[nProbe - 1] = true;
    return probes;
}

// Goes the way a run does, from devices to flags to steps, and returns the message of each
// selected step. The order is kept, so a comparison also checks the order in which the tests run.
std::vector<std::string> SelectedMessages(const std::vector<EDeviceType>& vTypes, const LibraryProbeResults& probes)
{
    ConnectedDeviceList vDevices;
    for (const EDeviceType eType : vTypes)
        vDevices.push_back(Device(eType));
    std::vector<std::string> vMessages;
    for (const STDeviceTestStep* pStep : SelectDeviceTests(GetFamilyFlags(vDevices), probes))
        vMessages.emplace_back(pStep->szMessage);
    return vMessages;
}

// One row of the gate table: the connected types, the probes that succeeded and the messages of
// the steps expected, in run order.
struct STGateCase
{
    const char* szName;
    std::vector<EDeviceType> vTypes;
    LibraryProbeResults probes;
    std::vector<std::string> vExpected;
};

// The table is built at the first call and then shared. A new family or step needs a change in the
// last row, which lists the complete order.
const std::vector<STGateCase>& GateCases()
{
    // Raw tests such as those of KM1, KM2 and KM10 need just the device, while plugin and capture
    // tests also need their probes. One probe can open two steps, as probe 1 does for KM1, and one
    // step can need two probes, as 5 and 15 for the fake finger test. The last row connects twelve
    // types in mixed order and expects 22 steps in fixed order, with HB1 listed once although both
    // HB1 and the light camera ask for it.
    static const std::vector<STGateCase> kCases = {
        {"NoDevice", {}, AllProbes(true), {}},
        {"NotTheMakersFamilies", {eDeviceNone, eDeviceUnknown, eDevicePID25}, AllProbes(true), {}},
        {"QNS1LightRunsHB1AndCamera",
         {eDeviceQNS1Light},
         AllProbes(true),
         {"Testing OmniDevice Plugin HB1", "Testing QNS1"}},
        {"QNS1RunsOnlyTheCamera", {eDeviceQNS1}, AllProbes(true), {"Testing QNS1"}},
        {"CameraNeedsAllThreeLibraries", {eDeviceQNS1}, OnlyProbes({12, 14}), {}},
        {"KM1WithoutLibrariesRunsRawTest", {eDeviceKM1}, AllProbes(false), {"Testing scanner: KM1 / GX1"}},
        {"KM1Gen2WithPrintCaptureLibrary",
         {eDeviceKM1Gen2},
         OnlyProbes({1}),
         {"Testing scanner: KM1 / GX1", "Testing KMScanAPI KM1 / GX1", "Testing PrintCaptureAPI KM1 / GX1"}},
        {"KM1WithPluginOnly",
         {eDeviceKM1},
         OnlyProbes({2}),
         {"Testing scanner: KM1 / GX1", "Testing OmniDevice Plugin KM1 / GX1"}},
        {"KM2WithoutLibraries", {eDeviceKM2}, AllProbes(false), {"Testing scanner: KM2"}},
        {"KM10WithoutLibraries", {eDeviceKM10}, AllProbes(false), {"Testing scanner: KM10"}},
        {"FakeFingerNeedsBothLibraries", {eDeviceKM10}, OnlyProbes({5}), {"Testing scanner: KM10"}},
        {"FakeFingerWithBothLibraries",
         {eDeviceKM10},
         OnlyProbes({5, 15}),
         {"Testing scanner: KM10", "Testing PrintCaptureAPI KM10 FakeFingerDetection"}},
        {"YU1AndTarn3WithoutLibraries",
         {eDeviceTarn3, eDeviceYU1},
         AllProbes(false),
         {"Testing scanner: YU1", "Testing scanner: Tarn3"}},
        {"WN10VariantIsWN10", {eDeviceWN10Variant}, OnlyProbes({11}), {"Testing OmniDevice Plugin WN10"}},
        {"PR10WithPluginOnly", {eDevicePR10}, OnlyProbes({10}), {"Testing OmniDevice Plugin PR10"}},
        {"TwoDevicesOfAFamilyRunItOnce", {eDeviceWN1, eDeviceWN1}, AllProbes(false), {"Testing scanner: WN1"}},
        {"FernwickNeedsItsPlugin", {eDeviceFernwick}, OnlyProbes({12}), {}},
        {"EveryFamilyInRunOrder",
         {eDeviceFernwick, eDeviceQNS1Light, eDeviceTarn3, eDeviceHB1, eDeviceWN10, eDeviceWN1Plus, eDeviceWN1,
          eDeviceYU1, eDeviceKM10, eDeviceKM1, eDeviceKM2, eDevicePR10},
         AllProbes(true),
         {"Testing scanner: PR10",
          "Testing PrintCaptureAPI PR10",
          "Testing OmniDevice Plugin PR10",
          "Testing scanner: KM2",
          "Testing PrintCaptureAPI KM2",
          "Testing OmniDevice Plugin KM2",
          "Testing scanner: KM1 / GX1",
          "Testing KMScanAPI KM1 / GX1",
          "Testing PrintCaptureAPI KM1 / GX1",
          "Testing OmniDevice Plugin KM1 / GX1",
          "Testing scanner: KM10",
          "Testing PrintCaptureAPI KM10 FakeFingerDetection",
          "Testing scanner: YU1",
          "Testing scanner: WN1",
          "Testing PrintCaptureAPI WN1",
          "Testing OmniDevice Plugin WN1",
          "Testing OmniDevice Plugin WN1+",
          "Testing OmniDevice Plugin WN10",
          "Testing OmniDevice Plugin HB1",
          "Testing scanner: Tarn3",
          "Testing QNS1",
          "Testing Fernwick"}},
    };
    return kCases;
}

TEST(DeviceTestGateTest, RunsTheTestsThatDevicesAndProbesAllow)
{
    for (const STGateCase& c : GateCases())
        EXPECT_EQ(SelectedMessages(c.vTypes, c.probes), c.vExpected) << c.szName;
}

// The gates see a device as its ids classify it; another maker's id of a family's scanner opens that
// family's gate, that vendor's other ids open none.
TEST(DeviceTestGateTest, AnotherVendorsIdOfAFamilyOpensItsGate)
{
    const std::vector<std::string> kWN1Steps = {"Testing scanner: WN1", "Testing PrintCaptureAPI WN1",
                                                "Testing OmniDevice Plugin WN1"};
    // Vendor and product id count as a pair. 0x0032 is a WN1 under the maker's vendor id but
    // nothing under 0x2D38, where 0x07DA is the one that counts and its neighbour 0x07DB is not.
    // Two ids of one family still give its steps once.
    const struct
    {
        const char* szName;
        std::vector<STUsbId> vIds;
        std::vector<std::string> vExpected;
    } kCases[] = {
        {"WN1UnderItsSecondId", {{0x2D38, 0x07DA}}, kWN1Steps},
        {"WN1UnderBothIdsRunsItsStepsOnce", {{ZELMORIX_VID, 0x0032}, {0x2D38, 0x07DA}}, kWN1Steps},
        {"NotAWN1UnderTheSecondVendor", {{0x2D38, 0x0032}, {0x2D38, 0x07DB}}, {}},
        {"KM1Gen2UnderTheSensorVendor",
         {{0x1491, 0x9860}},
         {"Testing scanner: KM1 / GX1", "Testing KMScanAPI KM1 / GX1", "Testing PrintCaptureAPI KM1 / GX1",
          "Testing OmniDevice Plugin KM1 / GX1"}},
        {"Tarn3AndFernwick", {{0x17B9, 0x0501}, {0x152A, 0x8880}}, {"Testing scanner: Tarn3", "Testing Fernwick"}},
    };
    for (const auto& c : kCases) {
        std::vector<EDeviceType> vTypes;
        // The types come from the ids through GetDeviceType, so a wrong entry in the id
        // classification shows up here as a wrong list of steps.
        for (const STUsbId& id : c.vIds)
            vTypes.push_back(GetDeviceType(id.nVendorId, id.nProductId));
        EXPECT_EQ(SelectedMessages(vTypes, AllProbes(true)), c.vExpected) << c.szName;
    }
}

TEST(FamilyFlagTest, LightFlagOnlyForTheLightCamera)
{
    const std::pair<EDeviceType, bool> kCases[] = {
        {eDeviceQNS1Light, true}, {eDeviceQNS1, false}, {eDeviceHB1, false}, {eDeviceKM1, false}};
    for (const auto& [eType, bLight] : kCases)
        EXPECT_EQ(GetFamilyFlags({Device(eType)}).bLight, bLight) << eType;
    // One light camera among other devices is enough to set the flag.
    EXPECT_TRUE(GetFamilyFlags({Device(eDeviceKM1), Device(eDeviceQNS1Light)}).bLight);
}

TEST(LibraryProbeTest, EachProbeAsksForItsLibrariesAndReleasesThem)
{
    // Four libraries are present, but they complete only two probes, 2 and 15. The other two
    // belong to the camera, whose probe also needs the thermal plugin, and that is missing.
    const auto pApi = std::make_shared<FakeDynamicLibrary>(
        std::set<std::string>{"libzelmorixuckm1plugin.so", "libzelmorixcamerasdk.so",
                              "libzelmorixcamerarsd400plugin.so", "libzelmorixfakefingerdetectionkm10.so"});
    const LibraryProbeResults results = RunLibraryProbes(pApi);

    EXPECT_EQ(results, OnlyProbes({2, 15}));
    // The count must return to zero even for the probe that failed partway, after some of its
    // libraries had been loaded.
    EXPECT_EQ(pApi->nOpenModules, 0);
    // The camera probe ends at its first missing library.
    const auto& vAsked = pApi->vRequested;
    // The thermal plugin was asked for and not found, so the plugin after it is not asked for even
    // though it is available. A failed probe does not stop the ones that follow: the KM1 capture
    // library, also missing, was still requested.
    EXPECT_NE(std::find(vAsked.begin(), vAsked.end(), "libzelmorixcamerathermalplugin.so"), vAsked.end());
    EXPECT_EQ(std::find(vAsked.begin(), vAsked.end(), "libzelmorixcamerarsd400plugin.so"), vAsked.end());
    EXPECT_NE(std::find(vAsked.begin(), vAsked.end(), "libzelmorixprintcapturekm1.so"), vAsked.end());
}

TEST(LibraryProbeTest, EveryLibraryPresentOpensEveryProbe)
{
    // The names are mapped to their Linux form first, for instance "zelmorixuckm1plugin.dll" to
    // "libzelmorixuckm1plugin.so", because the fake loader knows them in that form. A name used by
    // several probes is held once, so 17 counts distinct libraries.
    std::set<std::string> available;
    for (const auto& vNames : GetProbeLibraries())
        for (const std::string& strName : vNames)
            available.insert(MapLibraryName(strName));
    EXPECT_EQ(available.size(), 17u);
    EXPECT_EQ(RunLibraryProbes(std::make_shared<FakeDynamicLibrary>(available)), AllProbes(true));
}

// The empty probe libraries of the build lie beside this test program, where a bare name is looked up.
TEST(LibraryProbeTest, RealLoaderFindsTheProbeLibrariesByBareName)
{
    EXPECT_EQ(RunLibraryProbes(DefaultDynamicLibraryApi()), AllProbes(true));
    // The first library can be loaded, as the line above has shown, so the false result comes from
    // the second: one missing name is enough.
    EXPECT_FALSE(IsLibraryAvailable({"zelmorixcamerasdk.dll", "zelmorixnosuchplugin.dll"}, DefaultDynamicLibraryApi()));
}

TEST(GuardedStepTest, LocalFailuresFailTheStepAndOthersLeave)
{
    // These four kinds of exception count as a failure of the step itself. They cannot be caught
    // through a common base without taking too much: range_error, filesystem_error and
    // ios_base::failure all descend from runtime_error, which must pass through when thrown as
    // such.
    const std::pair<std::function<int()>, const char*> kLocalFailures[] = {
        {[]() -> int {
             throw std::filesystem::filesystem_error("remove", "/run/Functionlog.txt",
                                                     std::make_error_code(std::errc::permission_denied));
         },
         "remove"},
        {[]() -> int { throw std::ios_base::failure("cannot open hb1_log.json"); }, "hb1_log.json"},
        {[]() -> int { throw std::out_of_range("basic_string::substr"); }, "substr"},
        {[]() -> int { throw std::range_error("range"); }, "range"},
    };
    for (const auto& [step, szText] : kLocalFailures) {
        // A new report for each case, so that the error line must stand at the very start of the
        // HTML.
        STTestPlatform test = MakeTestPlatform();
        std::ostringstream statusLog;
        const TempDir run;
        ClSystemDiagnostic report(statusLog, run.Folder(), test.platform);
        EXPECT_EQ(RunGuardedStep(report, step), eDiagFailed) << szText;
        EXPECT_TRUE(report.GetHtml().starts_with("<b><font color=red>ERROR: ")) << report.GetHtml();
        EXPECT_NE(statusLog.str().find(szText), std::string::npos) << statusLog.str();
    }

    STTestPlatform test = MakeTestPlatform();
    std::ostringstream statusLog;
    const TempDir run;
    ClSystemDiagnostic report(statusLog, run.Folder(), test.platform);
    // A result is handed on unchanged, including codes outside the usual results such as -101, and
    // a bool becomes 1 or 0.
    EXPECT_EQ(RunGuardedStep(report, [] { return -101; }), -101);
    EXPECT_EQ(RunGuardedStep(report, [] { return true; }), 1);
    // Other exceptions leave the guard for the caller to deal with. This report has been through
    // all four calls, so the empty HTML below shows that neither the results nor the passing
    // exceptions wrote anything.
    EXPECT_THROW(RunGuardedStep(report, []() -> int { throw std::runtime_error("other"); }), std::runtime_error);
    EXPECT_THROW(RunGuardedStep(report, []() -> int { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_EQ(report.GetHtml(), "");
}

// A row without a driver fails, names its family and leaves the report an error line; a row with one
// runs it and reports its result under the row's own message, with the devices its test noted as found
// (none when it noted nothing, whatever an earlier test noted).
TEST(DeviceTestStepTest, MissingDriverFailsAndAPresentDriverRuns)
{
    // One step together with everything expected of its outcome. bNamesTheFamily marks the rows
    // without a driver, for which the status log must hold the error line.
    struct STCase
    {
        STDeviceTestStep step;
        std::string strMessage;
        EDiagResult nResult;
        bool bNamesTheFamily;
        STFoundDevices found;
    };
    // The two rows with a null driver expect a failure whose message adds the family to the step's
    // own text. The two others have small drivers: one notes two devices as found and passes, the
    // other returns -101, which shows that the family flags reach the driver and that its code is
    // not altered.
    const std::vector<STCase> kCases = {
        {{EDeviceFamily::eWN1Plus, {ELibraryProbe::eWN1PlusPlugin}, "Testing OmniDevice Plugin WN1+", nullptr},
         "Testing OmniDevice Plugin WN1+: the WN1+ device test is not available in this build",
         eDiagFailed,
         true,
         {}},
        {{EDeviceFamily::eHB1, {ELibraryProbe::eHB1Plugin}, "Testing OmniDevice Plugin HB1", nullptr},
         "Testing OmniDevice Plugin HB1: the HB1 device test is not available in this build",
         eDiagFailed,
         true,
         {}},
        {{EDeviceFamily::eQNS1,
          {ELibraryProbe::eQNS1Camera},
          "Testing QNS1",
          [](ClSystemDiagnostic& report, const STFamilyFlags&) {
              report.FoundDevices() = {{DeviceIds::kQNS1}, 2};
              return eDiagPassed;
          }},
         "Testing QNS1",
         eDiagPassed,
         false,
         {{DeviceIds::kQNS1}, 2}},
        {{EDeviceFamily::eKM1,
          {},
          "Testing scanner: KM1 / GX1",
          [](ClSystemDiagnostic&, const STFamilyFlags& flags) { return flags.bLight ? eDiagFailed : -101; }},
         "Testing scanner: KM1 / GX1",
         -101,
         false,
         {}},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.step.szMessage);
        STTestPlatform test = MakeTestPlatform();
        std::ostringstream statusLog;
        const TempDir run;
        ClSystemDiagnostic report(statusLog, run.Folder(), test.platform);
        // Leftovers of an earlier test. They have to be cleared before the step runs, or the rows
        // that expect nothing found would report these five.
        report.FoundDevices() = {{DeviceIds::kWN1, DeviceIds::kWN1}, 5};
        const STDeviceTestOutcome outcome = RunDeviceTestStep(c.step, report, STFamilyFlags{});
        EXPECT_EQ(outcome.strMessage, c.strMessage);
        EXPECT_EQ(outcome.nResult, c.nResult);
        EXPECT_EQ(outcome.found, c.found);
        EXPECT_EQ(statusLog.str(), c.bNamesTheFamily ? "ERROR: " + c.strMessage + "\n" : "");
    }
}

// The real loader, asked for one library (by name, or beside the executable), finds only a copy of it
// cut short; every other library is missing.
class ClLoaderWithCutLibrary final : public IDynamicLibrary
{
public:
    // strName is the file name to react to, and cutCopy the path that is loaded in its place.
    ClLoaderWithCutLibrary(std::string strName, std::filesystem::path cutCopy)
        : m_strName(std::move(strName)), m_CutCopy(std::move(cutCopy))
    {
    }

    // Comparing the last path component alone makes a bare name and a full path beside the
    // executable lead to the same copy.
    ModuleHandle Load(const std::string& strNameOrPath) override
    {
        if (std::filesystem::path(strNameOrPath).filename() == m_strName)
            return m_pReal->Load(m_CutCopy.string());
        // The error is set as for a library that does not exist. The caller tells a missing
        // library from a damaged one by it, and the missing ones must not be counted as findings.
        SetLastSystemError(WinError::kModNotFound, strNameOrPath + ": cannot open shared object file");
        return nullptr;
    }
    // Handles given out by Load belong to the inner loader, so the remaining calls have to go to
    // that same object.
    bool Free(ModuleHandle hModule) override { return m_pReal->Free(hModule); }
    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override
    {
        return m_pReal->FindSymbol(hModule, strSymbol);
    }
    std::optional<std::string> ModulePath(ModuleHandle hModule) override { return m_pReal->ModulePath(hModule); }

private:
    std::string m_strName;
    std::filesystem::path m_CutCopy;
    std::shared_ptr<IDynamicLibrary> m_pReal = CreateLinuxDynamicLibrary();
};

// A damaged library of a family that is not connected is a finding: a warning step and a warning in the
// report naming the file and what is wrong with it; its probe's gate stays closed; the run, whose one
// device passed, still passes.
TEST(DamagedLibraryThreads, IsAWarningThatClosesItsGateAndLeavesTheRunPassed)
{
    const TempDir folder;
    const std::filesystem::path cut = folder.Path() / "libzelmorixuckm1plugin.so";
    std::filesystem::copy_file(std::filesystem::path(ZX_PROBE_LIBRARY_DIR) / cut.filename(), cut);
    // 700 bytes keep the 64-byte ELF header readable but cut off the contents it describes, so the
    // file is recognised as a library and found to be incomplete.
    std::filesystem::resize_file(cut, 700);
    const auto pLoader = std::make_shared<ClLoaderWithCutLibrary>(cut.filename().string(), cut);
    // Just the beginning of the message is fixed here. It ends in the middle of the sentence, and
    // the comparisons below use starts_with.
    const std::string strFinding =
        "Unable to load " + cut.string() + ": " + ErrnoText(ENOEXEC) + ", cut short at 700 bytes, its loadable";

    std::vector<std::string> vDamaged;
    // Asked directly first: the library counts as not available, which keeps the gate closed, and
    // the reason is added to the list passed in.
    EXPECT_FALSE(IsLibraryAvailable({"zelmorixuckm1plugin.dll"}, pLoader, false, &vDamaged));
    ASSERT_EQ(vDamaged.size(), 1u);
    EXPECT_TRUE(vDamaged.front().starts_with(strFinding)) << vDamaged.front();

    STTestPlatform test = MakeTestPlatform();
    TempDir makerFolder;
    // The maker's folder must exist, or the components section would fail and spoil the result.
    // Being empty, it adds nothing to the report.
    test.pSoftwareFacts->makerFolder = makerFolder.Path();
    test.pSoftwareFacts->executable = makerFolder.Path() / "zelmorix-scanner-diagnostic";
    // A WN1 its direct-USB test reaches: a device no test knows would fail the run.
    AddSimulatedWN1(test);
    test.platform.m_pDynamicLibrary = pLoader;
    RecordingRunner runner;
    ClDiagnostics diagnostics(runner, folder.Path(), test.platform);
    diagnostics.Run();

    // The overall result is a warning, while the report further down still has to say passed.
    EXPECT_EQ(diagnostics.GetResult(), eDiagWarning);
    const auto finding = std::find_if(runner.vReports.begin(), runner.vReports.end(), [&](const auto& report) {
        return report.first.starts_with(strFinding);
    });
    // The iterator is used below, so the test has to end here if there is no such entry.
    ASSERT_NE(finding, runner.vReports.end());
    EXPECT_EQ(finding->second, eDiagWarning);
    // The finding is told apart by its address and not by its text, so a second entry with the
    // same words would be noticed. "Finished" is exempt because it is no test step and need not be
    // a pass.
    for (const auto& [strMessage, nResult] : runner.vReports)
        EXPECT_TRUE(nResult == eDiagPassed || &strMessage == &finding->first || strMessage == "Finished")
            << strMessage << " " << nResult;
    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_NE(strReport.find("<font size=3 color=green>passed</font>"), std::string::npos);
    EXPECT_NE(strReport.find(finding->first), std::string::npos);
}

TEST(EnvironmentTest, SetsTheProcessEnvironment)
{
    // Setting the variable twice shows that an existing value is replaced. The change applies to
    // the whole process and is not undone, so the variable has a name that belongs to this test.
    ASSERT_TRUE(SetEnvironment("ZX_TEST_SEQUENCE_VARIABLE", "1"));
    EXPECT_STREQ(std::getenv("ZX_TEST_SEQUENCE_VARIABLE"), "1");
    ASSERT_TRUE(SetEnvironment("ZX_TEST_SEQUENCE_VARIABLE", "0"));
    EXPECT_STREQ(std::getenv("ZX_TEST_SEQUENCE_VARIABLE"), "0");
    // An empty name is not valid for an environment variable, and the call must report that as
    // false.
    EXPECT_FALSE(SetEnvironment("", "1"));
}

} // namespace
