// A run names every listed device of the maker that no device test reached, and then cannot pass: whole
// runs over a sysfs tree of the maker's devices, and the rule itself for the cases a tree cannot make.

#include "ListedDevice.h"
#include "PluginRunFixture.h"
#include "devicetest/DiagLogger.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/UntestedDevices.h"
#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "platform/UsbHostAccess.h"
#include "platform/ZelmorixIds.h"
#include "support/RunFixture.h"
#include "support/SimWN1Device.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kUntested = " was not tested: ";

struct STListedDevice
{
    std::uint16_t nProductId;
    const char* szSerial;
};

const std::string kPR10Libraries =
    "none of its tests ran, as they need libzelmorixprintcapturepr10.so, libzelmorixucpr10plugin.so, not found on "
    "the loader's path";
const std::string kWN10Libraries =
    "none of its tests ran, as they need libzelmorixucwn10plugin.so, not found on the loader's path";
const std::string kAddLib = ": add that folder to LD_LIBRARY_PATH or to a file in /etc/ld.so.conf.d";
const std::string kPR10CopiesInLib = "; a copy of libzelmorixprintcapturepr10.so is in {maker}/lib; a copy of "
                                     "libzelmorixucpr10plugin.so is in {maker}/lib" +
                                     kAddLib;
const std::string kWN10CopyInLib = "; a copy of libzelmorixucwn10plugin.so is in {maker}/lib" + kAddLib;
// Without any library of the maker, the WN1's library tests stayed shut too.
const std::string kWN1NotOpened =
    "it is listed on the bus, but \"Testing scanner: WN1\" found no device node of it or could not open it; "
    "\"Testing PrintCaptureAPI WN1\", \"Testing OmniDevice Plugin WN1\" did not run, as they need "
    "libzelmorixprintcapturewn1.so, libzelmorixucwn1plugin.so, not found on the loader's path";
const std::string kWN1NotOpenedByCount = "\"Testing scanner: WN1\" found no device node of them or could not open them";
// The steps of a family whose probe failed did not run, beside those that did.
const std::string kKM2PrintCaptureShut = "\"Testing PrintCaptureAPI KM2\" did not run, as it needs "
                                         "libzelmorixprintcapturekm2.so, not found on the loader's path";
const std::string kKM1LibraryTestsShut =
    "\"Testing KMScanAPI KM1 / GX1\", \"Testing PrintCaptureAPI KM1 / GX1\", \"Testing OmniDevice Plugin KM1 / GX1\" "
    "did not run, as they need libzelmorixprintcapturekm1.so, libzelmorixuckm1plugin.so, not found on the loader's path";

std::string Named(const std::string& strFamily, std::uint16_t nProductId, const std::string& strSerial)
{
    return strFamily + " " + LowerHex4(ZELMORIX_VID) + ":" + LowerHex4(nProductId) + " (SN " + strSerial + ")" +
           kUntested;
}

std::string Replaced(std::string strText, const std::string& strMaker, const std::string& strLibraries)
{
    for (std::size_t nAt = strText.find("{maker}"); nAt != std::string::npos; nAt = strText.find("{maker}", nAt))
        strText.replace(nAt, 7, strMaker);
    for (std::size_t nAt = strText.find("{libs}"); nAt != std::string::npos; nAt = strText.find("{libs}", nAt))
        strText.replace(nAt, 6, strLibraries);
    return strText;
}

struct STRunCase
{
    const char* szName;
    std::vector<STListedDevice> vDevices;
    // Copies of these libraries lie in "lib" below the maker's folder, where the loader does not look.
    std::vector<std::string> vCopies;
    // A WN1 the direct-USB test finds and opens.
    bool bWN1Node;
    std::vector<std::string> vNamed;
    // The maker's folder is absent, and the copies lie in the maker's library folder instead.
    bool bOnlyLibraryFolder = false;
};

const std::vector<STRunCase> kRunCases = {
    {"FamiliesWithoutTheirLibraries",
     {{0x0011, "P-1"}, {0x0034, "W-1"}},
     {},
     false,
     {Named("PR10", 0x0011, "P-1") + kPR10Libraries, Named("WN10", 0x0034, "W-1") + kWN10Libraries}},
    {"LibrariesOffTheLoadersPathAndAWN1WithoutNode",
     {{0x0011, "P-1"},
      {0x0011, "P-2"},
      {0x0011, "P-3"},
      {0x0011, "P-4"},
      {0x0011, "P-5"},
      {0x0034, "W-1"},
      {0x0032, "N-1"}},
     {"libzelmorixprintcapturepr10.so", "libzelmorixucpr10plugin.so.2", "libzelmorixucwn10plugin.so"},
     false,
     {Named("PR10", 0x0011, "P-1") + kPR10Libraries + kPR10CopiesInLib,
      Named("PR10", 0x0011, "P-2") + kPR10Libraries + kPR10CopiesInLib,
      Named("PR10", 0x0011, "P-3") + kPR10Libraries + kPR10CopiesInLib,
      Named("PR10", 0x0011, "P-4") + kPR10Libraries + kPR10CopiesInLib,
      Named("PR10", 0x0011, "P-5") + kPR10Libraries + kPR10CopiesInLib,
      Named("WN10", 0x0034, "W-1") + kWN10Libraries + kWN10CopyInLib, Named("WN1", 0x0032, "N-1") + kWN1NotOpened}},
    {"KM1WithoutNode",
     {{0x0013, "K-1"}},
     {},
     false,
     {Named("KM1", 0x0013, "K-1") +
      "it is listed on the bus, but \"Testing scanner: KM1 / GX1\" found no device node of it or could not open it; " +
      kKM1LibraryTestsShut}},
    // Only one of the two libraries has a copy: the hint names which, and says the other was not seen.
    {"OneOfTwoLibrariesOffTheLoadersPath",
     {{0x0011, "P-1"}},
     {"libzelmorixucpr10plugin.so"},
     false,
     {Named("PR10", 0x0011, "P-1") + kPR10Libraries + "; a copy of libzelmorixucpr10plugin.so is in {maker}/lib" +
      kAddLib + "; no copy of libzelmorixprintcapturepr10.so was seen"}},
    {"SecondWN1WithoutNode",
     {{0x0032, "N-1"}, {0x0032, "N-2"}},
     {},
     true,
     {Named("WN1", 0x0032, "N-2") + kWN1NotOpened}},
    {"EveryDeviceReached", {{0x0032, "N-1"}}, {}, true, {}},
    // The components section fails without the maker's folder, but the other folder it looks in still
    // holds a copy.
    {"CopyInTheLibraryFolderWithoutTheMakersFolder",
     {{0x0034, "W-1"}},
     {"libzelmorixucwn10plugin.so"},
     false,
     {Named("WN10", 0x0034, "W-1") + kWN10Libraries + "; a copy of libzelmorixucwn10plugin.so is in {libs}" + kAddLib},
     true},
};

void PrintTo(const STRunCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class UntestedDevicesRunThreads : public testing::TestWithParam<STRunCase>
{};

// The devices lie on the ports of bus 1 of the tree the kernel shows; the direct-USB tests reach only
// the nodes the simulated transport offers.
TEST_P(UntestedDevicesRunThreads, EachUntestedDeviceIsAFailedStepAndTheRunFails)
{
    const STRunCase& c = GetParam();
    TempDir sys;
    AddSysfsUsbDevice(sys, {"usb1", 0x1d6b, 0x0002, static_cast<int>(c.vDevices.size()), "480", 1});
    for (std::size_t n = 0; n < c.vDevices.size(); ++n)
        AddSysfsUsbDevice(sys, {"1-" + std::to_string(n + 1), ZELMORIX_VID, c.vDevices[n].nProductId, 0, "480",
                                static_cast<int>(n + 2), "ZELMORIX", "Scanner", c.vDevices[n].szSerial});
    TempDir maker;
    TempDir libraries;
    if (!c.bOnlyLibraryFolder)
        maker.WriteFile("readme.txt", "");
    for (const std::string& strCopy : c.vCopies) {
        if (c.bOnlyLibraryFolder)
            libraries.WriteFile(strCopy, "");
        else
            maker.WriteFile("lib/" + strCopy, "");
    }

    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    if (c.bWN1Node)
        AddSimulatedWN1(test);
    test.platform.m_pUsbHostAccess = CreateLinuxUsbHostAccess(sys.Path());
    test.pSoftwareFacts->makerFolder = c.bOnlyLibraryFolder ? maker.Path() / "absent" : maker.Path();
    test.pSoftwareFacts->makerLibraryFolder = libraries.Path();
    test.pSoftwareFacts->executable = maker.Path() / "zelmorix-scanner-diagnostic";
    RecordingRunner runner;
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(runner.ResultOf("Connected ZELMORIX devices: " + std::to_string(c.vDevices.size())), eDiagPassed);
    std::vector<std::string> vNamed;
    for (const auto& [strMessage, nResult] : runner.vReports) {
        if (strMessage.find(kUntested) != std::string::npos) {
            EXPECT_EQ(nResult, eDiagFailed) << strMessage;
            vNamed.push_back(strMessage);
        }
    }
    std::vector<std::string> vExpected;
    for (const std::string& strNamed : c.vNamed)
        vExpected.push_back(Replaced(strNamed, maker.Path().string(), libraries.Path().string()));
    EXPECT_EQ(vNamed, vExpected);

    // The failed steps stand after every device test, in the status log as in the report.
    const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    const std::string strHtml = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    const std::size_t nTestsEnd = strLog.rfind(") Testing scanner: ");
    for (const std::string& strNamed : vExpected) {
        const std::size_t nAt = strLog.find("(Failed) " + strNamed);
        EXPECT_NE(nAt, std::string::npos) << strNamed << "\n" << strLog;
        EXPECT_TRUE(nTestsEnd == std::string::npos || nTestsEnd < nAt) << strNamed;
        EXPECT_LT(nAt, strLog.find("Disable Debug logging")) << strNamed;
    }
    EXPECT_EQ(strHtml.find("Untested ZELMORIX Devices") != std::string::npos, !vExpected.empty());
    EXPECT_EQ(strHtml.find("color=red>failed") != std::string::npos, !vExpected.empty()) << strHtml;
    EXPECT_EQ(diagnostics.GetResult(), vExpected.empty() ? eDiagPassed : eDiagFailed);
}

INSTANTIATE_TEST_SUITE_P(Trees, UntestedDevicesRunThreads, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<STRunCase>& info) { return info.param.szName; });

// ---- tests of one family reaching the same scanner ----------------------------------------------

class UntestedDevicesOfOneFamilyThreads : public PluginRunFixture
{};

// Two WN1 listed: the direct-USB test opens the simulated one, the print-capture API and the WN1 plug-in
// each find one. Each may have reached that same scanner, so the other is named and the run fails.
TEST_F(UntestedDevicesOfOneFamilyThreads, ThreeTestsEachReachingOneOfTwoWN1LeaveTheOtherUntested)
{
    AddSimulatedWN1(test);
    test.pUsb->AttachToFreePort(SimUsbDevice::Make(ZELMORIX_VID, 0x0032, "ZELMORIX", "", "N-2"), 1);
    ClFakePrintCapture printCapture;
    printCapture.AddScanner("WN1", "WN1 A");
    fake.AddPlugin("Plug A", {1, 0, 0, 0}, "");
    const unsigned nDevice = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0032), "WN1 A");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "info");
    fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
    fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(StepResult("Connected ZELMORIX devices: 2"), eDiagPassed);
    for (const char* szStep :
         {"Testing scanner: WN1", "Testing PrintCaptureAPI WN1", "Testing OmniDevice Plugin WN1"})
        EXPECT_EQ(StepResult(szStep), eDiagPassed) << szStep;
    const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    // Each test reached one scanner.
    for (const char* szLine : {"Successful opened WN Scanner [0] SN: WN1 12345678", "ZELMORIX WN1 scanner [0] WN1 A\n",
                               "Found 1 ZELMORIX WN1 scanner.\n - WN1 A\n"})
        EXPECT_TRUE(Contains(strLog, szLine)) << szLine << "\n" << strLog;

    std::vector<std::pair<std::string, EDiagResult>> vUntested;
    for (const auto& report : runner.vReports) {
        if (report.first.starts_with("1 of 2 WN1 listed"))
            vUntested.push_back(report);
    }
    ASSERT_EQ(vUntested.size(), 1u) << strLog;
    EXPECT_EQ(vUntested.front().second, eDiagFailed);
    EXPECT_EQ(StepResult("Finished"), eDiagFailed);
    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    const std::string strHtml = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_TRUE(Contains(strHtml, HtmlEscape(vUntested.front().first))) << vUntested.front().first;
    EXPECT_TRUE(Contains(strHtml, "color=red>failed</font>"));
    EXPECT_FALSE(Contains(strHtml, "color=green>passed</font>"));
}

// ---- the rule alone ----------------------------------------------------------------------------

const STDeviceTestStep& StepOf(const char* szMessage)
{
    const auto& vSteps = GetDeviceTestSteps();
    const auto it = std::find_if(vSteps.begin(), vSteps.end(), [&](const STDeviceTestStep& step) {
        return std::string(step.szMessage) == szMessage;
    });
    EXPECT_NE(it, vSteps.end()) << szMessage;
    return *it;
}

struct STRuleCase
{
    const char* szName;
    std::vector<STConnectedDevice> vDevices;
    std::vector<STDeviceTestStep> vRan;
    // What each test through the maker's libraries found: the ids a plug-in listed its devices under,
    // and a count of those found without an id.
    std::vector<STFoundByTest> vFound;
    std::vector<STUsbId> vOpened;
    std::vector<std::string> vComponentFiles;
    std::vector<std::string> vExpected;
};

std::string Ids(STUsbId id)
{
    return LowerHex4(id.nVendorId) + ":" + LowerHex4(id.nProductId);
}

std::vector<STConnectedDevice> Devices(STUsbId id, std::initializer_list<const char*> serials)
{
    std::vector<STConnectedDevice> vDevices;
    for (const char* szSerial : serials)
        vDevices.push_back(ListedDevice(id, szSerial));
    return vDevices;
}

TEST(UntestedDevices, ReachedFamiliesOpenedDevicesAndCopies)
{
    const STDeviceTestStep driverless{
        EDeviceFamily::eHB1, {ELibraryProbe::eHB1Plugin}, "Testing OmniDevice Plugin HB1", nullptr};
    const STUsbId kUnknownProduct{ZELMORIX_VID, 0x0099};
    std::vector<STConnectedDevice> vWN1AndLight = Devices(DeviceIds::kWN1, {"N-1", "N-2"});
    vWN1AndLight.push_back(ListedDevice(DeviceIds::kQNS1Light, "L-1"));
    // The Light camera listed first: the HB1 count still goes to the camera only HB1 can reach.
    std::vector<STConnectedDevice> vLightAndHB1 = {ListedDevice(DeviceIds::kQNS1Light, "L-1"),
                                                   ListedDevice(DeviceIds::kHB1, "H-1")};
    const std::vector<STRuleCase> kCases = {
        // A test through the maker's libraries reaches as many devices of its family as it found; a QNS1
        // Light camera belongs to two families, either of which may reach it.
        {"LibraryTestsFoundEveryDevice",
         vWN1AndLight,
         {StepOf("Testing scanner: WN1"), StepOf("Testing PrintCaptureAPI WN1"), StepOf("Testing QNS1")},
         {{EDeviceFamily::eWN1, {{}, 2}}, {EDeviceFamily::eQNS1, {{}, 1}}},
         {},
         {},
         {}},
        {"OneOfFourWN10Found",
         Devices(DeviceIds::kWN10, {"W-1", "W-2", "W-3", "W-4"}),
         {StepOf("Testing OmniDevice Plugin WN10")},
         {{EDeviceFamily::eWN10, {{DeviceIds::kWN10}, 0}}},
         {},
         {},
         {"3 of 4 WN10 listed were not found by the SDK (listed: SN W-1, SN W-2, SN W-3, SN W-4)"}},
        {"ThreeOfFourWN10Found",
         Devices(DeviceIds::kWN10, {"W-1", "W-2", "W-3", "W-4"}),
         {StepOf("Testing OmniDevice Plugin WN10")},
         {{EDeviceFamily::eWN10, {{DeviceIds::kWN10, DeviceIds::kWN10, DeviceIds::kWN10}, 0}}},
         {},
         {},
         {"1 of 4 WN10 listed was not found by the SDK (listed: SN W-1, SN W-2, SN W-3, SN W-4)"}},
        // The id the HB1 plug-in is asked for is of no model: what it lists counts under its family.
        {"TwoOfThreeHB1Found",
         Devices(DeviceIds::kHB1, {"H-1", "H-2", "H-3"}),
         {StepOf("Testing OmniDevice Plugin HB1")},
         {{EDeviceFamily::eHB1, {{DeviceIds::kHB1Plugin, DeviceIds::kHB1Plugin}, 0}}},
         {},
         {},
         {"1 of 3 HB1 listed was not found by the SDK (listed: SN H-1, SN H-2, SN H-3)"}},
        // A test whose library failed before it listed anything found none.
        {"LibraryTestFoundNone",
         Devices(DeviceIds::kPR10, {"P-1"}),
         {StepOf("Testing scanner: PR10"), StepOf("Testing PrintCaptureAPI PR10")},
         {},
         {},
         {},
         {"1 of 1 PR10 listed was not found by the SDK (listed: SN P-1); \"Testing OmniDevice Plugin PR10\" did not "
          "run, as it needs libzelmorixucpr10plugin.so, not found on the loader's path"}},
        {"EveryPR10Found",
         Devices(DeviceIds::kPR10, {"P-1", "P-2"}),
         {StepOf("Testing scanner: PR10"), StepOf("Testing PrintCaptureAPI PR10")},
         {{EDeviceFamily::ePR10, {{}, 2}}},
         {},
         {},
         {}},
        {"LightCameraListedFirst",
         vLightAndHB1,
         {StepOf("Testing OmniDevice Plugin HB1"), StepOf("Testing QNS1")},
         {{EDeviceFamily::eHB1, {{DeviceIds::kHB1Plugin}, 0}}, {EDeviceFamily::eQNS1, {{}, 1}}},
         {},
         {},
         {}},
        {"LightCameraReachedOnlyByQNS1",
         vLightAndHB1,
         {StepOf("Testing OmniDevice Plugin HB1"), StepOf("Testing QNS1")},
         {{EDeviceFamily::eQNS1, {{}, 1}}},
         {},
         {},
         {"1 of 2 HB1 listed was not found by the SDK (listed: SN L-1, SN H-1)"}},
        // Tests of one family may all reach the same scanner: the most any one test reached count, never
        // their sum, whether the test opened its devices, counted them or listed them by id.
        {"DirectAndLibraryTestsOfOneFamily",
         Devices(DeviceIds::kWN1, {"N-1", "N-2", "N-3"}),
         {StepOf("Testing scanner: WN1"), StepOf("Testing PrintCaptureAPI WN1"),
          StepOf("Testing OmniDevice Plugin WN1")},
         {{EDeviceFamily::eWN1, {{}, 1}}, {EDeviceFamily::eWN1, {{DeviceIds::kWN1}, 0}}},
         {DeviceIds::kWN1},
         {},
         {"2 of 3 WN1 listed were not found by the SDK (listed: SN N-1, SN N-2, SN N-3); " + kWN1NotOpenedByCount}},
        {"DirectAndThreeLibraryTestsOfKM1",
         Devices(DeviceIds::kKM1, {"K-1", "K-2", "K-3"}),
         {StepOf("Testing scanner: KM1 / GX1"), StepOf("Testing KMScanAPI KM1 / GX1"),
          StepOf("Testing PrintCaptureAPI KM1 / GX1"), StepOf("Testing OmniDevice Plugin KM1 / GX1")},
         {{EDeviceFamily::eKM1, {{}, 1}}, {EDeviceFamily::eKM1, {{}, 1}}, {EDeviceFamily::eKM1, {{DeviceIds::kKM1}, 0}}},
         {DeviceIds::kKM1},
         {},
         {"2 of 3 KM1 listed were not found by the SDK (listed: SN K-1, SN K-2, SN K-3); \"Testing scanner: KM1 / "
          "GX1\" found no device node of them or could not open them"}},
        {"OneLibraryTestReachedMoreThanTheDirectTest",
         Devices(DeviceIds::kWN1, {"N-1", "N-2", "N-3"}),
         {StepOf("Testing scanner: WN1"), StepOf("Testing PrintCaptureAPI WN1"),
          StepOf("Testing OmniDevice Plugin WN1")},
         {{EDeviceFamily::eWN1, {{}, 2}}, {EDeviceFamily::eWN1, {{DeviceIds::kWN1}, 0}}},
         {DeviceIds::kWN1},
         {},
         {"1 of 3 WN1 listed was not found by the SDK (listed: SN N-1, SN N-2, SN N-3); \"Testing scanner: WN1\" "
          "found no device node of it or could not open it"}},
        // Devices of two types are two scanners: a test that opened one type and one that listed the other
        // reached both.
        {"TestsReachedDevicesOfTwoTypes",
         {ListedDevice(DeviceIds::kKM1Gen2, "G-1"), ListedDevice(DeviceIds::kKM1, "K-1")},
         {StepOf("Testing scanner: KM1 / GX1"), StepOf("Testing OmniDevice Plugin KM1 / GX1")},
         {{EDeviceFamily::eKM1, {{DeviceIds::kKM1Gen2}, 0}}},
         {DeviceIds::kKM1},
         {},
         {}},
        // The KM2 plug-in is asked for KM2 and KM1 ids: each device it found counts under its own type.
        {"KM2PluginFoundAKM2AndTheKM1",
         {ListedDevice(DeviceIds::kKM2, "M-1"), ListedDevice(DeviceIds::kKM2, "M-2"),
          ListedDevice(DeviceIds::kKM1, "K-1")},
         {StepOf("Testing scanner: KM2"), StepOf("Testing OmniDevice Plugin KM2"), StepOf("Testing scanner: KM1 / GX1"),
          StepOf("Testing OmniDevice Plugin KM1 / GX1")},
         {{EDeviceFamily::eKM2, {{}, 1}},
          {EDeviceFamily::eKM2, {{DeviceIds::kKM2, DeviceIds::kKM1}, 0}},
          {EDeviceFamily::eKM1, {{DeviceIds::kKM1}, 0}}},
         {},
         {},
         {"1 of 2 KM2 listed was not found by the SDK (listed: SN M-1, SN M-2); " + kKM2PrintCaptureShut}},
        {"KM2PluginFoundOnlyKM1",
         {ListedDevice(DeviceIds::kKM2, "M-1"), ListedDevice(DeviceIds::kKM1, "K-1")},
         {StepOf("Testing OmniDevice Plugin KM2"), StepOf("Testing scanner: KM1 / GX1")},
         {{EDeviceFamily::eKM2, {{DeviceIds::kKM1, DeviceIds::kKM1}, 0}}},
         {},
         {},
         {"1 of 1 KM2 listed was not found by the SDK (listed: SN M-1); " + kKM2PrintCaptureShut}},
        // The KM1 plug-in found nothing, but the KM2 plug-in found the KM1.
        {"KM1ReachedOnlyByTheKM2Plugin",
         {ListedDevice(DeviceIds::kKM2, "M-1"), ListedDevice(DeviceIds::kKM1, "K-1")},
         {StepOf("Testing OmniDevice Plugin KM2"), StepOf("Testing scanner: KM1 / GX1"),
          StepOf("Testing OmniDevice Plugin KM1 / GX1")},
         {{EDeviceFamily::eKM2, {{DeviceIds::kKM1, DeviceIds::kKM2}, 0}}, {EDeviceFamily::eKM1, {}}},
         {},
         {},
         {}},
        // A step whose driver is not in the build already fails for its family.
        {"DriverlessStepIsNotNamedTwice", Devices(DeviceIds::kHB1, {"H-1"}), {driverless}, {}, {}, {}, {}},
        {"BothFamiliesShutNameAllTheirLibraries",
         Devices(DeviceIds::kQNS1Light, {"L-1"}),
         {},
         {},
         {},
         {"/opt/z/libzelmorixcamerasdk.so.4.1", "/opt/z/plugins/libzelmorixucspirelineplugin.so",
          "/opt/z/libzelmorixcamerasdk.sox", "/opt/z/libother.so", "/opt/y/libzelmorixcamerasdk.so"},
         {"HB1/QNS1 " + Ids(DeviceIds::kQNS1Light) +
          " (SN L-1) was not tested: none of its tests ran, as they need libzelmorixucspirelineplugin.so, "
          "libzelmorixcamerasdk.so, libzelmorixcamerathermalplugin.so, libzelmorixcamerarsd400plugin.so, not found "
          "on the loader's path; a copy of libzelmorixucspirelineplugin.so is in /opt/z/plugins; a copy of "
          "libzelmorixcamerasdk.so is in /opt/z, /opt/y: add those folders to LD_LIBRARY_PATH or to a file in "
          "/etc/ld.so.conf.d; no copy of libzelmorixcamerathermalplugin.so, libzelmorixcamerarsd400plugin.so was "
          "seen"}},
        // The second generation's sensor id is opened under the maker's id: the type matches them.
        {"OpenedDeviceMatchedByType",
         {ListedDevice(DeviceIds::kKM1Gen2Sensor, ""), ListedDevice(DeviceIds::kKM1, "K-1")},
         {StepOf("Testing scanner: KM1 / GX1")},
         {},
         {DeviceIds::kKM1Gen2},
         {},
         {"KM1 " + Ids(DeviceIds::kKM1) +
          " (SN K-1) was not tested: it is listed on the bus, but \"Testing "
          "scanner: KM1 / GX1\" found no device node of it or could not open it; " + kKM1LibraryTestsShut}},
        // A model of the maker that no family describes, and a product id no model has: no test knows them.
        {"DeviceOfNoFamily",
         {ListedDevice(DeviceIds::kPID25, "X-1"), ListedDevice(kUnknownProduct, "")},
         {},
         {},
         {},
         {},
         {"ZELMORIX " + Ids(DeviceIds::kPID25) + " (SN X-1) was not tested: no test of this program knows it",
          "ZELMORIX " + Ids(kUnknownProduct) + " was not tested: no test of this program knows it"}},
    };
    for (const STRuleCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        STDeviceTestReach reach;
        for (const STDeviceTestStep& step : c.vRan)
            reach.vRan.push_back(&step);
        reach.vFound = c.vFound;
        reach.vOpened = c.vOpened;
        reach.vComponentFiles.assign(c.vComponentFiles.begin(), c.vComponentFiles.end());
        EXPECT_EQ(FindUntestedDevices(c.vDevices, reach), c.vExpected);
    }
}

struct STProbeCase
{
    const char* szName;
    std::vector<STConnectedDevice> vDevices;
    std::vector<std::pair<ELibraryProbe, STProbeFailure>> vFailedProbes;
    // A test that ran and could not load its library.
    const char* szRan;
    std::vector<std::pair<EDeviceFamily, STLibraryNotLoaded>> vNotLoaded;
    std::vector<std::string> vComponentFiles;
    std::vector<std::string> vExpected;
};

// A probe the loader failed names the library with its cause, and "not found on the loader's path" is
// said only of one the loader found no file of. Every library named as not loaded is named with the
// copies the components section saw, but the copy the cause names: that is the one that failed.
TEST(UntestedDevices, FailedProbesAndCopiesOfLibrariesNotLoaded)
{
    const std::string kNoFile = ": cannot open shared object file: No such file or directory";
    const std::string kAddFolder = ": add that folder to LD_LIBRARY_PATH or to a file in /etc/ld.so.conf.d";
    const std::vector<STProbeCase> kCases = {
        {"PlugInNeedingAnAbsentLibrary",
         Devices(DeviceIds::kWN10, {"W-1"}),
         {{ELibraryProbe::eWN10Plugin, {{"libzelmorixucwn10plugin.so", "libzxneeded.so" + kNoFile}, false}}},
         nullptr,
         {},
         {},
         {"WN10 " + Ids(DeviceIds::kWN10) + " (SN W-1)" + kUntested +
          "none of its tests ran, as libzelmorixucwn10plugin.so did not load: libzxneeded.so" + kNoFile}},
        // The plug-in was found: only a copy of what it needs helps, and the hint names that.
        {"PlugInNeedingALibraryWithACopyInTheMakersFolder",
         Devices(DeviceIds::kWN10, {"W-1"}),
         {{ELibraryProbe::eWN10Plugin, {{"libzelmorixucwn10plugin.so", "libzxneeded.so" + kNoFile}, false}}},
         nullptr,
         {},
         {"/opt/zelmorix/lib/libzxneeded.so", "/opt/zelmorix/plugins/libzelmorixucwn10plugin.so"},
         {"WN10 " + Ids(DeviceIds::kWN10) + " (SN W-1)" + kUntested +
          "none of its tests ran, as libzelmorixucwn10plugin.so did not load: libzxneeded.so" + kNoFile +
          "; a copy of libzxneeded.so is in /opt/zelmorix/lib" + kAddFolder}},
        // The plug-in's call hung before it listed anything: the call is named, and the steps the failed
        // probe kept shut, never "not found by the SDK".
        {"PlugInHungBeforeItListedBesideAFailedProbe",
         Devices(DeviceIds::kPR10, {"P-1"}),
         {{ELibraryProbe::ePR10PrintCapture,
           {{"libzelmorixprintcapturepr10.so", "libzelmorixprintcapturepr10.so" + kNoFile}, true}}},
         "Testing OmniDevice Plugin PR10",
         {{EDeviceFamily::ePR10,
           {"libzelmorixunifiedcapturesdk.so", "ZUCInitialize of libzelmorixunifiedcapturesdk.so had not returned "
                                               "after 90.0 s",
            true}}},
         {"/opt/zelmorix/lib/libzelmorixunifiedcapturesdk.so"},
         {"PR10 " + Ids(DeviceIds::kPR10) + " (SN P-1)" + kUntested +
          "ZUCInitialize of libzelmorixunifiedcapturesdk.so had not returned after 90.0 s; \"Testing scanner: "
          "PR10\", \"Testing PrintCaptureAPI PR10\" did not run, as they need libzelmorixprintcapturepr10.so, not "
          "found on the loader's path"}},
        {"OneLibraryNotFoundAndOneOfAnotherKind",
         Devices(DeviceIds::kPR10, {"P-1"}),
         {{ELibraryProbe::ePR10PrintCapture,
           {{"libzelmorixprintcapturepr10.so", "libzelmorixprintcapturepr10.so" + kNoFile}, true}},
          {ELibraryProbe::ePR10Plugin,
           {{"libzelmorixucpr10plugin.so", "/opt/a/libzelmorixucpr10plugin.so: invalid ELF header"}, false}}},
         nullptr,
         {},
         {"/opt/a/libzelmorixucpr10plugin.so", "/opt/z/lib/libzelmorixucpr10plugin.so",
          "/opt/z/lib/libzelmorixprintcapturepr10.so"},
         {"PR10 " + Ids(DeviceIds::kPR10) + " (SN P-1)" + kUntested +
          "none of its tests ran, as they need libzelmorixprintcapturepr10.so, not found on the loader's path; "
          "libzelmorixucpr10plugin.so did not load: /opt/a/libzelmorixucpr10plugin.so: invalid ELF header; a copy of "
          "libzelmorixprintcapturepr10.so is in /opt/z/lib; a copy of libzelmorixucpr10plugin.so is in /opt/z/lib" +
          kAddFolder}},
        // The camera SDK itself loaded: only the plug-in the probe stopped at is named.
        {"CameraProbeStoppedAtItsSecondLibrary",
         Devices(DeviceIds::kQNS1, {"Q-1"}),
         {{ELibraryProbe::eQNS1Camera,
           {{"libzelmorixcamerathermalplugin.so", "libzelmorixcamerathermalplugin.so" + kNoFile}, true}}},
         nullptr,
         {},
         {},
         {"QNS1 " + Ids(DeviceIds::kQNS1) + " (SN Q-1)" + kUntested +
          "none of its tests ran, as they need libzelmorixcamerathermalplugin.so, not found on the loader's path"}},
        {"ScanLibraryWithACopyInTheMakersFolder",
         Devices(DeviceIds::kKM2, {"K-1"}),
         {},
         "Testing scanner: KM2",
         {{EDeviceFamily::eKM2, {"libkmScanAPI.so", "libkmScanAPI.so" + kNoFile}}},
         {"/opt/zelmorix/lib/libkmScanAPI.so"},
         {"KM2 " + Ids(DeviceIds::kKM2) + " (SN K-1)" + kUntested + "libkmScanAPI.so did not load: libkmScanAPI.so" +
          kNoFile + "; a copy of libkmScanAPI.so is in /opt/zelmorix/lib" + kAddFolder}},
        // It loaded: a call into it never returned, so the run made no further one; another copy would not help.
        {"ScanLibraryACallHungIn",
         Devices(DeviceIds::kKM2, {"K-1"}),
         {},
         "Testing scanner: KM2",
         {{EDeviceFamily::eKM2,
           {"libkmScanAPI.so", "CaptureImage of libkmScanAPI.so had not returned after 90.0 s", true}}},
         {"/opt/zelmorix/lib/libkmScanAPI.so"},
         {"KM2 " + Ids(DeviceIds::kKM2) + " (SN K-1)" + kUntested +
          "CaptureImage of libkmScanAPI.so had not returned after 90.0 s"}},
        {"ScanLibraryWhoseOnlyCopyFailed",
         Devices(DeviceIds::kKM2, {"K-1"}),
         {},
         "Testing scanner: KM2",
         {{EDeviceFamily::eKM2, {"libkmScanAPI.so", "/opt/zelmorix/lib/libkmScanAPI.so: file too short"}}},
         {"/opt/zelmorix/lib/libkmScanAPI.so"},
         {"KM2 " + Ids(DeviceIds::kKM2) + " (SN K-1)" + kUntested +
          "libkmScanAPI.so did not load: /opt/zelmorix/lib/libkmScanAPI.so: file too short"}},
    };
    for (const STProbeCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        STDeviceTestReach reach;
        reach.probes.fill(true);
        for (const auto& [eProbe, failure] : c.vFailedProbes) {
            reach.probes[static_cast<std::size_t>(eProbe)] = false;
            reach.probeFailures[static_cast<std::size_t>(eProbe)] = failure;
        }
        if (c.szRan != nullptr) {
            reach.vRan.push_back(&StepOf(c.szRan));
            reach.vFound.push_back({StepOf(c.szRan).eFamily, {}});
        }
        for (const auto& [eFamily, library] : c.vNotLoaded)
            reach.notLoaded[static_cast<std::size_t>(eFamily)].push_back(library);
        reach.vComponentFiles.assign(c.vComponentFiles.begin(), c.vComponentFiles.end());
        EXPECT_EQ(FindUntestedDevices(c.vDevices, reach), c.vExpected);
    }
}

const STLibraryNotLoaded kCoreMissing{
    "libzelmorixunifiedcapturesdk.so",
    "libzelmorixunifiedcapturesdk.so: cannot open shared object file: No such file or directory"};
const STLibraryNotLoaded kPrintCaptureCut{"libzelmorixprintcaptureapi.so", "/opt/z/libzelmorixprintcaptureapi.so: "
                                                                           "cut short"};
const STLibraryNotLoaded kScanApiMissing{"libzelmorixprscanapi.so", "not found"};
const STLibraryNotLoaded kCoreSetAside{
    "libzelmorixunifiedcapturesdk.so",
    "libzelmorixunifiedcapturesdk.so was set aside after ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended "
    "by SIGSEGV (Segmentation fault), in UnifiedCaptureSDK Test PR10; no further call went into it",
    true};
const std::string kCoreMissingText =
    "libzelmorixunifiedcapturesdk.so did not load: libzelmorixunifiedcapturesdk.so: cannot open shared object file: "
    "No such file or directory";
const STLibraryNotLoaded kScanLibraryMissing{"libkmScanAPI.so",
                                              "libkmScanAPI.so: cannot open shared object file: No such file or directory"};
const std::string kScanLibraryMissingText =
    "libkmScanAPI.so did not load: libkmScanAPI.so: cannot open shared object file: No such file or directory";

struct STNotLoadedCase
{
    const char* szName;
    std::vector<STConnectedDevice> vDevices;
    std::vector<const char*> vRan;
    std::vector<std::pair<EDeviceFamily, STLibraryNotLoaded>> vNotLoaded;
    std::vector<std::pair<EDeviceFamily, unsigned>> vFound;
    std::vector<STUsbId> vOpened;
    std::vector<std::string> vExpected;
    // The families of the found entries whose library was set aside before it listed, in place of theirs.
    std::vector<EDeviceFamily> vGivenUpBeforeListing = {};
};

// A library that did not load listed nothing: its family's devices are named with it and the loader's
// cause, and "not found by the SDK" is said only where a library of the family loaded and listed.
TEST(UntestedDevices, FamilyWhoseLibraryDidNotLoad)
{
    const std::vector<STConnectedDevice> vWN10 = Devices(DeviceIds::kWN10, {"W-1", ""});
    const std::vector<STNotLoadedCase> kCases = {
        {"CoreLibraryOfThePlugInMissing",
         vWN10,
         {"Testing OmniDevice Plugin WN10"},
         {{EDeviceFamily::eWN10, kCoreMissing}},
         {},
         {},
         {"WN10 " + Ids(DeviceIds::kWN10) + " (SN W-1)" + kUntested + kCoreMissingText,
          "WN10 " + Ids(DeviceIds::kWN10) + kUntested + kCoreMissingText}},
        {"EveryLibraryOfTheFamilyDidNotLoad",
         Devices(DeviceIds::kPR10, {"P-1"}),
         {"Testing scanner: PR10", "Testing PrintCaptureAPI PR10", "Testing OmniDevice Plugin PR10"},
         {{EDeviceFamily::ePR10, kScanApiMissing},
          {EDeviceFamily::ePR10, kPrintCaptureCut},
          {EDeviceFamily::ePR10, kCoreMissing}},
         {},
         {},
         {"PR10 " + Ids(DeviceIds::kPR10) + " (SN P-1)" + kUntested +
          "libzelmorixprscanapi.so did not load: not found; libzelmorixprintcaptureapi.so did not load: "
          "/opt/z/libzelmorixprintcaptureapi.so: cut short; " +
          kCoreMissingText}},
        // The print-capture library loaded and listed one: the count stands, the core that did not load beside it.
        {"AnotherLibraryOfTheFamilyListed",
         Devices(DeviceIds::kPR10, {"P-1", "P-2"}),
         {"Testing PrintCaptureAPI PR10", "Testing OmniDevice Plugin PR10"},
         {{EDeviceFamily::ePR10, kCoreMissing}},
         {{EDeviceFamily::ePR10, 1}},
         {},
         {"1 of 2 PR10 listed was not found by the SDK (listed: SN P-1, SN P-2); " + kCoreMissingText +
          "; \"Testing scanner: PR10\" did not run, as it needs libzelmorixprintcapturepr10.so, not found on the "
          "loader's path"}},
        // A listed device without serial is named by its ids.
        {"LibraryLoadedAndListedOne",
         vWN10,
         {"Testing OmniDevice Plugin WN10"},
         {},
         {{EDeviceFamily::eWN10, 1}},
         {},
         {"1 of 2 WN10 listed was not found by the SDK (listed: SN W-1, " + Ids(DeviceIds::kWN10) + ")"}},
        {"DirectUsbTestDidNotOpenItAndTheLibraryDidNotLoad",
         Devices(DeviceIds::kWN1, {"N-1", "N-2"}),
         {"Testing scanner: WN1", "Testing PrintCaptureAPI WN1"},
         {{EDeviceFamily::eWN1, kPrintCaptureCut}},
         {},
         {DeviceIds::kWN1},
         {"WN1 " + Ids(DeviceIds::kWN1) + " (SN N-2)" + kUntested +
          "it is listed on the bus, but \"Testing scanner: WN1\" found no device node of it or could not open it; "
          "libzelmorixprintcaptureapi.so did not load: /opt/z/libzelmorixprintcaptureapi.so: cut short; \"Testing "
          "OmniDevice Plugin WN1\" did not run, as it needs libzelmorixucwn1plugin.so, not found on the loader's "
          "path"}},
        // The KM tests share one scan library: each test that could not load it notes it for its own family.
        {"ScanLibraryOfTheKMFamiliesDidNotLoad",
         {Devices(DeviceIds::kKM2, {"K-1"}).front(), Devices(DeviceIds::kKM10, {"K-2"}).front()},
         {"Testing scanner: KM2", "Testing scanner: KM10"},
         {{EDeviceFamily::eKM2, kScanLibraryMissing}, {EDeviceFamily::eKM10, kScanLibraryMissing}},
         {{EDeviceFamily::eKM2, 0}, {EDeviceFamily::eKM10, 0}},
         {},
         {"KM2 " + Ids(DeviceIds::kKM2) + " (SN K-1)" + kUntested + kScanLibraryMissingText +
              "; \"Testing PrintCaptureAPI KM2\", \"Testing OmniDevice Plugin KM2\" did not run, as they need "
              "libzelmorixprintcapturekm2.so, libzelmorixuckm2plugin.so, not found on the loader's path",
          "KM10 " + Ids(DeviceIds::kKM10) + " (SN K-2)" + kUntested + kScanLibraryMissingText +
              "; \"Testing PrintCaptureAPI KM10 FakeFingerDetection\" did not run, as it needs "
              "libzelmorixprintcapturekm10.so, libzelmorixfakefingerdetectionkm10.so, not found on the loader's "
              "path"}},
        {"KM2PlugInListedNoneAndTheScanLibraryDidNotLoad",
         Devices(DeviceIds::kKM2, {"K-1"}),
         {"Testing scanner: KM2", "Testing OmniDevice Plugin KM2"},
         {{EDeviceFamily::eKM2, kScanLibraryMissing}},
         {{EDeviceFamily::eKM2, 0}, {EDeviceFamily::eKM2, 0}},
         {},
         {"1 of 1 KM2 listed was not found by the SDK (listed: SN K-1); " + kScanLibraryMissingText + "; " +
          kKM2PrintCaptureShut}},
        {"KM1WhoseCalibrationSdkDidNotLoad",
         Devices(DeviceIds::kKM1, {"K-1"}),
         {"Testing scanner: KM1 / GX1", "Testing KMScanAPI KM1 / GX1"},
         {{EDeviceFamily::eKM1, {"libzelmorixcalibratesdk.so", "not found"}}},
         {{EDeviceFamily::eKM1, 0}},
         {},
         {"KM1 " + Ids(DeviceIds::kKM1) + " (SN K-1)" + kUntested +
          "it is listed on the bus, but \"Testing scanner: KM1 / GX1\" found no device node of it or could not open "
          "it; libzelmorixcalibratesdk.so did not load: not found; \"Testing PrintCaptureAPI KM1 / GX1\", "
          "\"Testing OmniDevice Plugin KM1 / GX1\" did not run, as they need libzelmorixprintcapturekm1.so, "
          "libzelmorixuckm1plugin.so, not found on the loader's path"}},
        // The SDK was set aside before its KM2 test listed: the scan library and the print-capture API listed
        // none, but the SDK was never asked, so the KM2 is named with that, not as not found by the SDK.
        {"KM2WhoseSdkWasSetAsideBeforeItListed",
         Devices(DeviceIds::kKM2, {"K-1"}),
         {"Testing scanner: KM2", "Testing PrintCaptureAPI KM2", "Testing OmniDevice Plugin KM2"},
         {{EDeviceFamily::eKM2, kCoreSetAside}},
         {{EDeviceFamily::eKM2, 0}, {EDeviceFamily::eKM2, 0}},
         {},
         {"KM2 " + Ids(DeviceIds::kKM2) + " (SN K-1)" + kUntested + kCoreSetAside.strCause +
          "; \"Testing scanner: KM2\", \"Testing PrintCaptureAPI KM2\" listed none"},
         {EDeviceFamily::eKM2}},
        // Set aside as well, but another library of the family found one of two: which is not known, so the
        // count stands, the SDK's cause beside it.
        {"KM2WhoseSdkWasSetAsideAndAnotherLibraryFoundOne",
         Devices(DeviceIds::kKM2, {"K-1", "K-2"}),
         {"Testing scanner: KM2", "Testing PrintCaptureAPI KM2", "Testing OmniDevice Plugin KM2"},
         {{EDeviceFamily::eKM2, kCoreSetAside}},
         {{EDeviceFamily::eKM2, 1}, {EDeviceFamily::eKM2, 0}},
         {},
         {"1 of 2 KM2 listed was not found by the SDK (listed: SN K-1, SN K-2); " + kCoreSetAside.strCause},
         {EDeviceFamily::eKM2}},
    };
    for (const STNotLoadedCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        STDeviceTestReach reach;
        for (const char* szStep : c.vRan)
            reach.vRan.push_back(&StepOf(szStep));
        for (const auto& [eFamily, library] : c.vNotLoaded)
            reach.notLoaded[static_cast<std::size_t>(eFamily)].push_back(library);
        for (const auto& [eFamily, nFound] : c.vFound)
            reach.vFound.push_back({eFamily, {{}, nFound}});
        for (const EDeviceFamily eFamily : c.vGivenUpBeforeListing)
            reach.vFound.push_back({eFamily, {}, STFoundByTest::EListing::eGivenUpBeforeListing});
        reach.vOpened = c.vOpened;
        EXPECT_EQ(FindUntestedDevices(c.vDevices, reach), c.vExpected);
    }
}

// A call given up in a device of the WN10 plug-in test's list: the test reached the devices listed before
// it, and the one it hung in was not tested. The library's serials tell which listed scanners those are;
// where it tells none, or one the bus does not list, no serial of the bus is put on a scanner, and every
// listed one is named with the count of those not tested, the held one among them.
TEST(UntestedDevices, ACallGivenUpInADevice)
{
    const std::string kCall = "ZUCStartCapture of libzelmorixunifiedcapturesdk.so had not returned after 90.0 s";
    struct STHungCase
    {
        const char* szName;
        std::vector<STConnectedDevice> vDevices;
        // The serials the SDK tells, in its order ("" where it tells none), and the device it hung in (from 1).
        std::vector<std::string> vSdkSerials;
        unsigned nHeld;
        std::vector<std::string> vExpected;
    };
    // As the SDK knows its nth device (from 1).
    const auto sdkId = [](const std::vector<std::string>& vSerials, unsigned nDevice) {
        return STLibraryDeviceId{vSerials[nDevice - 1], "Device 0" + std::to_string(nDevice)};
    };
    const auto where = [&](const std::vector<std::string>& vSerials, unsigned nHeld) {
        const STLibraryDeviceId id = sdkId(vSerials, nHeld);
        return "UnifiedCaptureSDK Test WN10, device " + std::to_string(nHeld) + " of the " +
               std::to_string(vSerials.size()) + " its library listed (" +
               (id.strSerial.empty() ? id.strName : "SN " + id.strSerial) + ")";
    };
    const auto hungIn = [&](const std::string& strSerial, const std::vector<std::string>& vSerials, unsigned nHeld) {
        return "WN10 " + Ids(DeviceIds::kWN10) + " (SN " + strSerial + ")" + kUntested + "its test did not end, as " +
               kCall + ", in " + where(vSerials, nHeld);
    };
    const auto notReached = [&](const std::string& strSerial, const std::vector<std::string>& vSerials,
                                unsigned nHeld) {
        return "WN10 " + Ids(DeviceIds::kWN10) + " (SN " + strSerial + ")" + kUntested + kCall + ", in " +
               where(vSerials, nHeld) + ", and the test reached no device after it";
    };
    // "2 of 3 WN10 listed were", and the listed ones.
    const auto counted = [&](const std::string& strCount, const std::string& strListed,
                             const std::vector<std::string>& vSerials, unsigned nHeld) {
        return strCount +
               " not tested, and the library did not tell which listed device is which (listed: " + strListed + "); " +
               kCall + ", in " + where(vSerials, nHeld) + ", and the test reached no device after it";
    };
    const std::vector<STConnectedDevice> vTwo = Devices(DeviceIds::kWN10, {"WA", "WB"});
    const std::vector<STConnectedDevice> vThree = Devices(DeviceIds::kWN10, {"WA", "WB", "WC"});
    const std::vector<std::string> vToldTwo = {"WA", "WB"};
    const std::vector<std::string> vToldThree = {"WA", "WB", "WC"};
    const std::vector<std::string> vNoneOfTwo(2);
    const std::vector<std::string> vNoneOfThree(3);
    const std::string kListedTwo = "SN WA, SN WB";
    const std::string kListedThree = "SN WA, SN WB, SN WC";
    const std::vector<STHungCase> kCases = {
        // The held place in the list, the serials told or not.
        {"FirstOfTwo", vTwo, vToldTwo, 1, {hungIn("WA", vToldTwo, 1), notReached("WB", vToldTwo, 1)}},
        {"SecondOfTwo", vTwo, vToldTwo, 2, {hungIn("WB", vToldTwo, 2)}},
        {"FirstOfThree",
         vThree,
         vToldThree,
         1,
         {hungIn("WA", vToldThree, 1), notReached("WB", vToldThree, 1), notReached("WC", vToldThree, 1)}},
        {"SecondOfThree", vThree, vToldThree, 2, {hungIn("WB", vToldThree, 2), notReached("WC", vToldThree, 2)}},
        {"ThirdOfThree", vThree, vToldThree, 3, {hungIn("WC", vToldThree, 3)}},
        {"FirstOfTwoNoSerialTold",
         vTwo,
         vNoneOfTwo,
         1,
         {counted("2 of 2 WN10 listed were", kListedTwo, vNoneOfTwo, 1)}},
        {"SecondOfTwoNoSerialTold",
         vTwo,
         vNoneOfTwo,
         2,
         {counted("1 of 2 WN10 listed was", kListedTwo, vNoneOfTwo, 2)}},
        {"FirstOfThreeNoSerialTold",
         vThree,
         vNoneOfThree,
         1,
         {counted("3 of 3 WN10 listed were", kListedThree, vNoneOfThree, 1)}},
        {"SecondOfThreeNoSerialTold",
         vThree,
         vNoneOfThree,
         2,
         {counted("2 of 3 WN10 listed were", kListedThree, vNoneOfThree, 2)}},
        {"ThirdOfThreeNoSerialTold",
         vThree,
         vNoneOfThree,
         3,
         {counted("1 of 3 WN10 listed was", kListedThree, vNoneOfThree, 3)}},
        // The SDK lists them in another order than the bus.
        {"FirstOfTwoInTheSdksOrder",
         vTwo,
         {"WB", "WA"},
         1,
         {notReached("WA", {"WB", "WA"}, 1), hungIn("WB", {"WB", "WA"}, 1)}},
        {"SecondOfThreeInTheSdksOrder",
         vThree,
         {"WC", "WA", "WB"},
         2,
         {hungIn("WA", {"WC", "WA", "WB"}, 2), notReached("WB", {"WC", "WA", "WB"}, 2)}},
        {"ASerialTheBusDoesNotList",
         vTwo,
         {"WX", "WB"},
         1,
         {counted("2 of 2 WN10 listed were", kListedTwo, {"WX", "WB"}, 1)}},
    };
    for (const STHungCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        STHungInDevice hungInDevice{kCall, where(c.vSdkSerials, c.nHeld), sdkId(c.vSdkSerials, c.nHeld), {}};
        for (unsigned nBefore = 1; nBefore < c.nHeld; ++nBefore)
            hungInDevice.vTestedBefore.push_back(sdkId(c.vSdkSerials, nBefore));
        STDeviceTestReach reach;
        reach.vRan.push_back(&StepOf("Testing OmniDevice Plugin WN10"));
        // As the test noted them: those tested before and the one the call hung in.
        reach.vFound.push_back({EDeviceFamily::eWN10, {std::vector<STUsbId>(c.nHeld, DeviceIds::kWN10), 0}});
        const STLibraryNotLoaded note{
            "libzelmorixunifiedcapturesdk.so",
            kCall + ", in " + hungInDevice.strWhere + ", and the test reached no device after it", true, hungInDevice};
        reach.notLoaded[static_cast<std::size_t>(EDeviceFamily::eWN10)].push_back(note);
        EXPECT_EQ(FindUntestedDevices(c.vDevices, reach), c.vExpected);
    }
}

} // namespace
