// Whole runs with a simulated KM1 attached: the run lists it, opens its gate and tests it over bulk
// USB; faults of the scanner are error lines of a complete report.

#include "PluginRunFixture.h"
#include "diagnostics/Diagnostics.h"
#include "platform/SystemError.h"
#include "support/CalibrationRecordWriter.h"
#include "support/RunFixture.h"
#include "support/SimKM1Device.h"
#include "support/SimWN1Device.h"
#include "support/TempDir.h"
#include "usb/KM1Scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kStep = "Testing scanner: KM1 / GX1";

// The failed step of a run whose KM1 test did not open the scanner; no library of the maker lies on the
// loader's path, so the family's other tests stayed shut.
std::string UntestedLine()
{
    char szId[16];
    std::snprintf(szId, sizeof szId, "%04x:0027", ZELMORIX_VID);
    return "KM1 " + std::string(szId) + " (SN KM12345678) was not tested: it is listed on the bus, but \"" + kStep +
           "\" found no device node of it or could not open it; \"Testing KMScanAPI KM1 / GX1\", \"Testing "
           "PrintCaptureAPI KM1 / GX1\", \"Testing OmniDevice Plugin KM1 / GX1\" did not run, as they need "
           "libzelmorixprintcapturekm1.so, libzelmorixuckm1plugin.so, not found on the loader's path";
}

class KM1RunTest : public ::testing::Test
{
public:
    KM1RunTest()
    {
        SimKM1EepromLayout layout;
        layout.record = LayOutGeometricRecord(Km1RecordContent());
        km1.model->eeprom = BuildKm1Eeprom(layout);
    }

    void RunWhole()
    {
        ClDiagnostics diagnostics(runner, output.Path(), test.platform);
        diagnostics.Run();
        runFolder = diagnostics.GetRunFolder();
        report = ReadFileText(runFolder / "ScannerDiagnose.htm");
    }

    // The raw size of the KM1 record fixture.
    static SimKM1 AddScanner(STTestPlatform& platform)
    {
        SimKM1Options options;
        options.identity.firstSide = 320;
        options.identity.secondSide = 960;
        return AddSimulatedKM1(platform, options);
    }

    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    SimKM1 km1 = AddScanner(test);
    RecordingRunner runner;
    std::filesystem::path runFolder;
    std::string report;
};

TEST_F(KM1RunTest, TheScannerIsInTheTreeAndTheDeviceTableAndIsTestedOverUsb)
{
    const std::size_t nThreads = ThreadCount();
    RunWhole();
    EXPECT_EQ(ThreadCount(), nThreads);

    EXPECT_EQ(eDiagPassed, runner.ResultOf("Get USB device tree"));
    EXPECT_EQ(eDiagPassed, runner.ResultOf("Connected ZELMORIX devices: 1"));
    EXPECT_EQ(std::nullopt,
              runner.ResultOf(std::string(kStep) + ": the KM1 device test is not available in this build"));
    // The serial 12345678 names no known revision: the step warns.
    EXPECT_EQ(eDiagWarning, runner.ResultOf(kStep));

    char id[16];
    std::snprintf(id, sizeof id, "%04x:0027", ZELMORIX_VID);
    EXPECT_NE(std::string::npos,
              report.find("<td>ZELMORIX</td><td>ZELMORIX KM1</td><td>" + std::string(id) + "</td><td>KM12345678</td>"))
        << report;
    for (const char* szLine :
         {"Raw Test GX1/KM1", "Successful opened KM Scanner [0] SN: 12345678", "Calibration data found.",
          "RAW_KM1_12345678_RawVarDose.bmp", "Successful closed KM Scanner."})
        EXPECT_NE(std::string::npos, report.find(szLine)) << szLine;
    EXPECT_TRUE(std::filesystem::exists(runFolder / "RAW_KM1_12345678_RawVarDose.bmp"));
    EXPECT_EQ(0, km1.bulk->OpenSessions());
    EXPECT_EQ(std::nullopt, runner.ResultOf(UntestedLine()));
}

TEST_F(KM1RunTest, FaultsOfTheScannerAreErrorLinesOfACompleteReport)
{
    struct Case
    {
        const char* szName;
        std::function<void(SimKM1&)> fault;
        std::string strError; // the end of the error line
        // The test opened the scanner: it was reached, however it failed after.
        bool bOpened;
    };
    const Case kCases[] = {
        {"open refused", [](SimKM1& k) { k.bulk->refuseOpen = WinError::kAccessDenied; },
         "Failed to open Zelmorix KM Scanner [0]", false},
        {"every capture fails", [](SimKM1& k) { k.model->failCaptures = 100; }, "WinUsb_ReadPipe (31)", true},
        {"frames arrive short", [](SimKM1& k) { k.model->shortFrameBy = 7; }, "WinUsb_ReadPipe (121)", true},
        {"disconnected during the probe", [](SimKM1& k) { k.bulk->DisconnectAfter(60); },
         "Failed to open Zelmorix KM Scanner [0]", false},
        {"EEPROM too small", [](SimKM1& k) { k.model->identity.eepromKiB = 1; }, "EEPROM too small", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        test = MakeTestPlatform();
        km1 = AddScanner(test);
        SimKM1EepromLayout layout;
        layout.record = LayOutGeometricRecord(Km1RecordContent());
        km1.model->eeprom = BuildKm1Eeprom(layout);
        c.fault(km1);
        const std::size_t nThreads = ThreadCount();
        runner.vReports.clear();
        RunWhole();
        EXPECT_EQ(ThreadCount(), nThreads);

        EXPECT_EQ(eDiagFailed, runner.ResultOf(kStep));
        EXPECT_EQ(c.bOpened ? std::nullopt : std::optional<EDiagResult>(eDiagFailed),
                  runner.ResultOf(UntestedLine()));
        // The scanner's last error line, then its close.
        const std::size_t nClosed = report.find("Successful closed KM Scanner.", report.find("Raw Test GX1/KM1"));
        ASSERT_NE(nClosed, std::string::npos) << report;
        const std::size_t nError = report.rfind("<b><font color=red>ERROR: ", nClosed);
        ASSERT_NE(nError, std::string::npos) << report;
        const std::string strError = report.substr(nError, report.find("</font></b><br>", nError) - nError);
        EXPECT_TRUE(strError.ends_with(c.strError)) << strError;
        EXPECT_TRUE(report.ends_with("</body></html>"));
        EXPECT_EQ(0, km1.bulk->OpenSessions());
    }
}

} // namespace
