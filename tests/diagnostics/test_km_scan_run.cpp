// Whole runs with KM2, KM1 and KM10 scanners tested through the scan library: the fake scan library
// beside the test program holds the scanners, the fake calibration SDK lies on its search list and
// the simulated USB tree opens the three gates.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PluginRunFixture.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemDiagnostic.h"
#include "fakes/calibratesdk/FakeCalibrateSdk.h"
#include "fakes/control/FakeLibrary.h"
#include "fakes/kmscanapi/KMScanDevices.h"
#include "support/RecordingDynamicLibrary.h"
#include "platform/ZelmorixIds.h"

namespace {

constexpr const char* kKM2Step = "Testing scanner: KM2";
constexpr const char* kKM1Step = "Testing KMScanAPI KM1 / GX1";
constexpr const char* kKM10Step = "Testing scanner: KM10";

// Whether the lines appear in this order (each after the previous one).
bool InOrder(const std::string& strText, const std::vector<std::string>& vLines, std::string& strMissing)
{
    std::size_t nPos = 0;
    for (const std::string& strLine : vLines) {
        nPos = strText.find(strLine, nPos);
        if (nPos == std::string::npos) {
            strMissing = strLine;
            return false;
        }
        nPos += strLine.size();
    }
    return true;
}

// Public: the fault cases reach the fakes through the fixture.
class KMScanRunThreads : public ::testing::Test
{
public:
    KMScanRunThreads()
    {
        test.platform.m_pDynamicLibrary = CreateLinuxDynamicLibrary();
        SimUsbHub& root = test.pUsb->AddController(0, 4);
        std::uint32_t nPort = 1;
        for (const std::uint16_t nProductId : {0x0013, 0x0012, 0x0026})
            root.Attach(nPort++, SimUsbDevice::Make(ZELMORIX_VID, nProductId, "", "Scanner", "S1"));
        scan.SetLibraryVersion({10, 1, 2, 3});
        scan.SetDevice(0, KM1FakeDevice());
        scan.SetExtMemory(0, KM1CalibratedMemory());
        scan.SetDevice(1, KM2FakeDevice());
        scan.SetDevice(2, KM10FakeDevice());
    }

    // One whole run; prepare runs when the device tests are about to start, onStep after every step.
    void RunWhole(const std::function<void()>& prepare = {},
                  const std::function<void(const std::string&)>& onStep = {})
    {
        RecordingRunner runner;
        runner.onReport = [&](const std::string& strMessage) {
            if (strMessage == "Enable Debug logging" && prepare)
                prepare();
            if (onStep)
                onStep(strMessage);
            // The simulated channel queues what the tests send; the capture takes it before it stops.
            if (strMessage == kKM2Step || strMessage == kKM1Step || strMessage == kKM10Step)
                test.pDebugChannel->WaitUntilDrained();
        };
        ClDiagnostics diagnostics(runner, output.Path(), test.platform);
        diagnostics.Run();
        runFolder = diagnostics.GetRunFolder();
        for (const char* szStep : {kKM2Step, kKM1Step, kKM10Step})
            results[szStep] = runner.ResultOf(szStep).value_or(-9999);
        report = ReadFileText(runFolder / "ScannerDiagnose.htm");
        statusLog = ReadFileText(runFolder / "Statuslog.txt");
    }

    // The report from the title of the step's test up to the next test's title.
    std::string FamilyPart(const std::string& strStep) const
    {
        const std::string strTitle = strStep == kKM2Step   ? "KMScanAPI Test KM2"
                                     : strStep == kKM1Step ? "KMScanAPI Test KM1"
                                                           : "KMScanAPI Test KM10";
        const std::size_t nStart = report.find(strTitle);
        if (nStart == std::string::npos)
            return {};
        const std::size_t nEnd = report.find("Test", nStart + strTitle.size());
        return report.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
    }

    // The scan library's nth call of the entry point from now on fails with the last error.
    void FailFromNow(const char* szEntry, int nCall, std::int32_t nLastError)
    {
        const std::vector<std::string> vLog = scan.CallLog();
        const auto nBefore = std::count_if(vLog.begin(), vLog.end(), [&](const std::string& strLine) {
            return strLine == szEntry || strLine.starts_with(std::string(szEntry) + " ");
        });
        scan.FailCall(szEntry, static_cast<int>(nBefore) + nCall, nLastError);
    }

    std::vector<std::string> Calls(const std::string& strEntry) const
    {
        std::vector<std::string> vCalls = scan.CallLog();
        std::erase_if(vCalls, [&](const std::string& strLine) { return !strLine.starts_with(strEntry); });
        return vCalls;
    }

    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    ClKMScanFake scan;
    ClFakeLibrary calibrate{FakeSdkFile(EFakeSdk::eCalibrate)};
    std::filesystem::path runFolder;
    std::map<std::string, EDiagResult> results;
    std::string report;
    std::string statusLog;
};

TEST_F(KMScanRunThreads, EveryFamilyIsTestedDownToItsImages)
{
    const std::size_t nThreads = ThreadCount();
    RunWhole();
    EXPECT_EQ(ThreadCount(), nThreads);

    for (const char* szStep : {kKM2Step, kKM1Step, kKM10Step}) {
        EXPECT_EQ(results[szStep], eDiagPassed) << szStep;
        EXPECT_TRUE(Contains(statusLog, std::string("(Passed) ") + szStep)) << szStep;
    }
    const std::string strLibrary = "KMScanAPI path: " + KMScanFakeBesideExecutable().string() + "\n";
    std::string strMissing;
    EXPECT_TRUE(InOrder(statusLog,
                        {"=== KMScanAPI Test KM2 ===",
                         "KMScanAPI version: 10.1.2.3\n",
                         strLibrary,
                         "KMx Scanner [0] KM2 21234567\n",
                         "Serial number raw (hex): 32 31 32 33 34 35 36 37 \n",
                         "Successful captured the image of Scanner.\n",
                         "Successful closed KM Scanner.\n",
                         "=== KMScanAPI Test KM1 ===",
                         "KMScanAPI version: 10.1.2.3\n",
                         strLibrary,
                         "ZelmorixCalibrateSDK loaded.\n",
                         "KMx Scanner [0] KM1 12345678\n",
                         "Serial number raw (hex): 31 32 33 34 35 36 37 38 \n",
                         "Calibrated on 2024-Apr-05 13:45:10 UTC (" + kKM1CalibrationText + ")\n",
                         "Background intensity: OK\n",
                         "CalibrateSDK: Output image resolution 128x160\n",
                         "CalibrateSDK Image masking passed\n",
                         "=== KMScanAPI Test KM10 ===",
                         "KMScanAPI version: 10.1.2.3\n",
                         strLibrary,
                         "KMx Scanner [0] KM10 12345678\n",
                         "Raw resolution 40x60\n",
                         "Captured VarDose image\n",
                         "Successful closed KM Scanner.\n"},
                        strMissing))
        << strMissing << "\n"
        << statusLog;
    // The device's text is escaped in the report.
    EXPECT_TRUE(Contains(report, "(Station &lt;7&gt; &amp; Co)"));

    // KM2: modes 1 and 2 (the capture sends the state again) and 0; KM1: 1, 2, 0 around its three
    // captures (each sending the state again); KM10: the LED word 0xAAAAA and 0 on its pin word.
    EXPECT_EQ(Calls("kmScanSetDiodesStatus"),
              (std::vector<std::string>{"kmScanSetDiodesStatus 0 255", "kmScanSetDiodesStatus 255 0",
                                        "kmScanSetDiodesStatus 255 0", "kmScanSetDiodesStatus 0 0",
                                        "kmScanSetDiodesStatus 0 255", "kmScanSetDiodesStatus 0 255",
                                        "kmScanSetDiodesStatus 0 255", "kmScanSetDiodesStatus 0 255",
                                        "kmScanSetDiodesStatus 255 0", "kmScanSetDiodesStatus 0 0"}));
    const std::vector<std::string> vPins = Calls("kmScanControlPin3");
    ASSERT_GE(vPins.size(), 2u);
    EXPECT_TRUE(Contains(vPins.front(), std::to_string(0xAAAAA))) << vPins.front();

    std::set<std::string> images;
    for (const auto& entry : std::filesystem::directory_iterator(runFolder))
        if (entry.path().filename().string().starts_with("KMAPI_"))
            images.insert(entry.path().filename().string());
    EXPECT_EQ(images, (std::set<std::string>{"KMAPI_KM1_12345678_RawVarDose.bmp", "KMAPI_KM1_12345678_Calibrated.bmp",
                                             "KMAPI_KM1_12345678_Captured.bmp", "KMAPI_KM2_21234567_Captured.bmp",
                                             "KMAPI_KM10_12345678_Captured.bmp"}));

    // The function logs of KM2 and KM1 stand in the report, escaped; KM10 runs without one.
    EXPECT_FALSE(std::filesystem::exists(runFolder / "Functionlog.txt"));
    EXPECT_EQ(Occurrences(report, "Function Log Data"), 2u);
    const std::size_t nKM2Block = report.find("Function Log Data", report.find("KMScanAPI Test KM2"));
    EXPECT_LT(nKM2Block, report.find("KMScanAPI Test KM1"));
    EXPECT_TRUE(Contains(report.substr(nKM2Block), "kmScanGetImage 2\n"));
    EXPECT_TRUE(Contains(report, "kmSetLoggingFacilityLevel 5 1 &quot;&quot;"));
    EXPECT_EQ(report.find("Function Log Data", report.find("KMScanAPI Test KM10")), std::string::npos);

    EXPECT_EQ(scan.OpenHandleCount(), 0);
    const std::vector<std::string> vSdk = calibrate.CallLog();
    EXPECT_EQ(
        std::count_if(vSdk.begin(), vSdk.end(), [](const std::string& s) { return s.starts_with("CalibrateDelete"); }),
        1);
}

TEST_F(KMScanRunThreads, FaultsAreErrorLinesOfACompleteReport)
{
    const std::string strCorrupt = "ERROR: The input is corrupt, can be a memory block or a file.";
    struct Case
    {
        const char* szName;
        const char* szStep;
        std::function<void(KMScanRunThreads&)> prepare; // when the device tests start
        std::vector<std::string> vLines;             // in this order in the family's part of the report
        std::string strAbsent;                       // a line that part must not hold
    };
    const std::vector<Case> kCases = {
        {"no KM10 in the library",
         kKM10Step,
         [](KMScanRunThreads& t) { t.scan.SetInterfaceStatus(2, 1); },
         {"ERROR: Internal error.\nInstalled Zelmorix KM Scanner not found."},
         "KMx Scanner"},
        {"open refused",
         kKM2Step,
         [](KMScanRunThreads& t) { t.FailFromNow("kmScanOpenDeviceOnInterface", 4, 2); },
         {"KMx Scanner [0] KM2 21234567", "ERROR: Internal error.\nKMScanAPI - Unable to open device:2",
          "Successful closed KM Scanner."},
         "Successful opened"},
        {"versions refused",
         kKM2Step,
         [](KMScanRunThreads& t) { t.FailFromNow("kmScanGetVersion", 2, 31); },
         {"Successful opened KM Scanner [0] SN: KM2 21234567", "ERROR: Internal error.\nKMScanAPI - GetVersion:31",
          "Successful closed KM Scanner."},
         "Scanner versions:"},
        {"capture failed",
         kKM2Step,
         [](KMScanRunThreads& t) { t.FailFromNow("kmScanGetImage", 1, 31); },
         {"Scanner versions:", "ERROR: ", "KMScanAPI - GetImage:31", "Successful closed KM Scanner."},
         "Successful captured"},
        {"no resolution",
         kKM10Step,
         [](KMScanRunThreads& t) { t.scan.SetDevice(2, KMFakeDevice(KMSCAN_MODEL_KM10, "12345678", 0, 480)); },
         {"ERROR: Internal error.\nFailed to get current resolution of Scanner!", "Successful closed KM Scanner."},
         "Raw resolution"},
        {"calibration data refused",
         kKM1Step,
         [](KMScanRunThreads& t) { t.calibrate.ScriptAnswer("CalibrateSetData", -12); },
         {"Background intensity: OK", "ERROR: ", "Successful closed KM Scanner."},
         "Calibration data set."},
        {"calibration failed",
         kKM1Step,
         [](KMScanRunThreads& t) { t.calibrate.ScriptAnswer("Calibrate", -5); },
         {"KMAPI_KM1_12345678_RawVarDose.bmp", "ERROR: ", "Successful closed KM Scanner."},
         "CalibrateSDK: Output image size"},
        {"size query answers 0",
         kKM1Step,
         [](KMScanRunThreads& t) {
             t.calibrate.ScriptAnswer("Calibrate", -21);
             t.calibrate.ScriptAnswer("CalibrateNeededSize", 0);
         },
         {"KMAPI_KM1_12345678_RawVarDose.bmp", strCorrupt, "Successful closed KM Scanner."},
         "CalibrateSDK: Output image size"},
        {"masked call keeps asking for room",
         kKM1Step,
         [](KMScanRunThreads& t) {
             for (const std::int64_t nCode : {-21, 0, -21, -21})
                 t.calibrate.ScriptAnswer("Calibrate", nCode);
         },
         {"KMAPI_KM1_12345678_Calibrated.bmp", "ERROR: Given size is too small.", "Successful closed KM Scanner."},
         "CalibrateSDK Image masking passed"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        scan.Reset();
        scan.SetLibraryVersion({10, 1, 2, 3});
        scan.SetDevice(0, KM1FakeDevice());
        scan.SetExtMemory(0, KM1CalibratedMemory());
        scan.SetDevice(1, KM2FakeDevice());
        scan.SetDevice(2, KM10FakeDevice());
        calibrate.Reset();
        RunWhole([&] { c.prepare(*this); });

        EXPECT_EQ(results[c.szStep], eDiagFailed);
        const std::string strPart = FamilyPart(c.szStep);
        std::string strMissing;
        EXPECT_TRUE(InOrder(strPart, c.vLines, strMissing)) << strMissing << "\n" << strPart;
        EXPECT_FALSE(Contains(strPart, c.strAbsent)) << strPart;
        EXPECT_TRUE(report.ends_with("</body></html>"));
        EXPECT_EQ(scan.OpenHandleCount(), 0);
        for (const char* szOther : {kKM2Step, kKM1Step, kKM10Step}) {
            if (std::string(szOther) != c.szStep) {
                EXPECT_EQ(results[szOther], eDiagPassed) << szOther;
            }
        }
    }
}

TEST_F(KMScanRunThreads, TheLibrarysReportOfAFailedCaptureIsInTheDebugLog)
{
    RunWhole([&] { FailFromNow("kmScanGetImage", 1, 31); });
    EXPECT_EQ(results[kKM2Step], eDiagFailed);
    const std::string strDebugLog = ReadFileText(runFolder / "Debuglog.txt");
    EXPECT_TRUE(Contains(strDebugLog, "=> KMScanAPI - GetImage:31\n")) << strDebugLog;
}

TEST_F(KMScanRunThreads, WithoutTheCalibrationSdkTheKM1StepFailsAndKeepsItsFunctionLog)
{
    test.platform.m_pDynamicLibrary =
        std::make_shared<ClLoaderWithout>(std::vector<std::string>{"zelmorixcalibratesdk"});
    RunWhole();
    EXPECT_EQ(results[kKM1Step], eDiagFailed);
    EXPECT_EQ(results[kKM2Step], eDiagPassed);
    const std::string strPart = FamilyPart(kKM1Step);
    std::string strMissing;
    // The loader's error line, the log written until then, the step's own error line.
    EXPECT_TRUE(InOrder(strPart,
                        {"KMScanAPI path: ", "<b><font color=red>ERROR: no such library here\n",
                         "libzelmorixcalibratesdk.so</font></b><br>\n<br><font color=green>Function Log Data",
                         "kmSetLoggingFacilityLevel 5 1 &quot;&quot;\n</pre><br><br>\n"
                         "<b><font color=red>ERROR: Failed to open the specified file.\n"
                         "ZelmorixCalibrateSDK failed to load.</font></b><br>\n"},
                        strMissing))
        << strMissing << "\n"
        << strPart;
    EXPECT_FALSE(Contains(strPart, "Found 1 Zelmorix KM Scanner."));
    EXPECT_TRUE(std::filesystem::exists(runFolder / "Functionlog.txt"));
    EXPECT_TRUE(report.ends_with("</body></html>"));
    EXPECT_EQ(scan.OpenHandleCount(), 0);
}

// The calibration SDK is a library the KM1 test needs as well: when it does not load, the test notes it
// with the loader's cause, so that a KM1 no other test reached is named with it.
TEST_F(KMScanRunThreads, ACalibrationSdkThatDoesNotLoadIsNotedWithTheLoadersCause)
{
    test.platform.m_pDynamicLibrary =
        std::make_shared<ClLoaderWithout>(std::vector<std::string>{"zelmorixcalibratesdk"});
    std::ostringstream log;
    ClSystemDiagnostic run(log, output.Folder(), test.platform);
    EXPECT_EQ(run.TestKM1ScanAPI(), eDiagFailed);
    ASSERT_TRUE(run.LibraryNotLoaded().has_value()) << log.str();
    EXPECT_EQ(run.LibraryNotLoaded()->strLibrary, "libzelmorixcalibratesdk.so");
    EXPECT_EQ(run.LibraryNotLoaded()->strCause, "no such library here");
}

// The run folder swapped for a link to another folder while the scan library's function logs are
// written, and put back before the report: the logs reach the report through the held folder, and the
// other folder's file of that name is neither removed nor read.
TEST_F(KMScanRunThreads, AFolderSwappedMidRunKeepsTheFunctionLogsAndLeavesTheLinkedFolderAlone)
{
    namespace fs = std::filesystem;
    const TempDir elsewhere;
    const fs::path victim = elsewhere.WriteFile("Functionlog.txt", "victim\n");
    fs::path run;
    const fs::path moved = output.Path() / "moved";
    RunWhole(
        [&] {
            for (const auto& entry : fs::directory_iterator(output.Path()))
                run = entry.path();
            fs::rename(run, moved);
            fs::create_directory_symlink(elsewhere.Path(), run);
        },
        [&](const std::string& strStep) {
            if (strStep != kKM10Step)
                return;
            fs::remove(run);
            fs::rename(moved, run);
        });

    ASSERT_EQ(EntryNames(elsewhere.Path()), std::vector<std::string>{"Functionlog.txt"});
    EXPECT_EQ(ReadFileText(victim), "victim\n");
    EXPECT_FALSE(fs::exists(runFolder / "Functionlog.txt"));
    EXPECT_FALSE(Contains(report, "victim"));
    for (const char* szStep : {kKM2Step, kKM1Step}) {
        const std::string strPart = FamilyPart(szStep);
        std::string strMissing;
        EXPECT_TRUE(InOrder(strPart, {"Function Log Data", "kmScanOpenDevice", "kmScanCloseDevice", "</pre>"}, strMissing))
            << szStep << ": " << strMissing << "\n"
            << strPart;
    }
}

} // namespace

// An interrupt between two KM2 scanners ends the test there and keeps the scan library's function log
// of the first in the report, the log file removed as after a whole test.
TEST_F(KMScanRunThreads, InterruptBetweenScannersKeepsTheFunctionLogOfTheFirst)
{
    scan.SetDevice(3, KM2FakeDevice());
    std::ostringstream statusLog;
    ClSystemDiagnostic report(statusLog, output.Folder(), test.platform);
    // Asked before each scanner and on each poll of a call into the library: true once the first is closed.
    const ClRunInterruption afterTheFirst([&] { return Contains(report.GetHtml(), "Successful closed KM Scanner."); });
    report.SetInterruption(&afterTheFirst);

    EXPECT_THROW(report.TestKM2ScanAPI(), ClRunInterruption::STInterrupted);

    const std::string strReport = report.GetHtml();
    std::string strMissing;
    EXPECT_TRUE(InOrder(
        strReport, {"Successful opened KM Scanner [0]", "Function Log Data", "kmScanOpenDevice", "</pre>"}, strMissing))
        << strMissing << "\n"
        << strReport;
    EXPECT_FALSE(Contains(strReport, "Successful opened KM Scanner [1]")) << strReport;
    EXPECT_FALSE(std::filesystem::exists(output.Path() / "Functionlog.txt"));
}
