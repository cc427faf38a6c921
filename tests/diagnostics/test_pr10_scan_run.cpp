// Whole runs with a PR10 tested through the PR scan API: the simulated USB tree opens the gate, the
// fake scan API on its search list holds the scanner and its calibration files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../scanapi/PR10ScanFixture.h"
#include "PluginRunFixture.h"
#include "diagnostics/Diagnostics.h"
#include "platform/ZelmorixIds.h"

namespace {

constexpr const char* kPR10Step = "Testing scanner: PR10";

class PR10ScanRunThreads : public PluginRunFixture
{
protected:
    PR10ScanRunThreads()
    {
        SimUsbHub& root = test.pUsb->AddController(0, 2);
        root.Attach(1, SimUsbDevice::Make(ZELMORIX_VID, 0x0011, "", "Scanner", "S1"));
        AddPr10CalibrationFiles(scan);
        scan.SetResolution(40, 30);
    }

    void RunWhole()
    {
        ClDiagnostics diagnostics(runner, output.Path(), test.platform);
        diagnostics.Run();
        runFolder = diagnostics.GetRunFolder();
        statusLog = ReadFileText(runFolder / "Statuslog.txt");
        report = ReadFileText(runFolder / "ScannerDiagnose.htm");
    }

    ClPRScanFake scan;
    std::filesystem::path runFolder;
    std::string statusLog;
    std::string report;
};

TEST_F(PR10ScanRunThreads, RevisionZeroIsTestedDownToItsImage)
{
    const std::size_t nThreads = ThreadCount();
    RunWhole();
    EXPECT_EQ(ThreadCount(), nThreads);
    EXPECT_EQ(StepResult(kPR10Step), eDiagPassed);
    for (const char* szLine :
         {"PRScanAPI Test PR10", "ZelmorixPRScanAPI loaded", "ZelmorixPRScanAPI initialized",
          "Found 1 Zelmorix PRx Scanner.", "Successful opened PRx Scanner [0] 12345678 AA",
          "Scanner versions: Firmware:1.0 FPGA:2.06", "Brightness Calibration found.", "Geometric Calibration found.",
          "Gain Calibration found.", "Successful captured the image of Scanner.", "Successful closed PRx Scanner.",
          "PRAPI_12345678_AA_Captured.bmp"})
        EXPECT_TRUE(Contains(report, szLine)) << szLine;

    // A bottom-up 8-bit BMP of the fake's resolution.
    const std::string bmp = ReadFileText(runFolder / "PRAPI_12345678_AA_Captured.bmp");
    ASSERT_GE(bmp.size(), 54u);
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    std::memcpy(&nWidth, bmp.data() + 18, 4);
    std::memcpy(&nHeight, bmp.data() + 22, 4);
    EXPECT_EQ(nWidth, 40);
    EXPECT_EQ(nHeight, 30);

    // The gain file's mode-1 gain 0x302418 halved byte by byte off USB power, sent as bits 0-7, 8-15
    // and 16-23; revision 0's shutter width 150.
    EXPECT_EQ(scan.Calls("PRScanAPISetGain"), std::vector<std::string>{"PRScanAPISetGain 12 18 24"});
    EXPECT_EQ(scan.Calls("PRScanAPISetVSYNC"), std::vector<std::string>{"PRScanAPISetVSYNC 150"});
    EXPECT_EQ(scan.Calls("PRScanAPISetCaptureSequence"),
              (std::vector<std::string>{"PRScanAPISetCaptureSequence 1 1", "PRScanAPISetCaptureSequence 1 0"}));
    EXPECT_EQ(scan.Calls("PRScanAPIInitialize").size(), 1u);
    EXPECT_EQ(scan.Calls("PRScanAPIUninitialize").size(), 1u);
    EXPECT_EQ(scan.Calls("PRScanAPIDestroyHandle").size(), 1u);
}

TEST_F(PR10ScanRunThreads, RevisionOneTakesTheGainFile)
{
    scan.SetSerial("12345678 AB");
    scan.SetVersion("Firmware:1.0 FPGA:2.07");
    scan.SetUsbPowered(1);
    const std::size_t nThreads = ThreadCount();
    RunWhole();
    EXPECT_EQ(ThreadCount(), nThreads);
    EXPECT_EQ(StepResult(kPR10Step), eDiagPassed);
    EXPECT_TRUE(Contains(report, "Successful opened PRx Scanner [0] 12345678 AB"));
    EXPECT_EQ(scan.Calls("PRScanAPISetGain"), std::vector<std::string>{"PRScanAPISetGain 24 36 48"});
    EXPECT_EQ(scan.Calls("PRScanAPISetVSYNC"), std::vector<std::string>{"PRScanAPISetVSYNC 400"});
    EXPECT_TRUE(std::filesystem::exists(runFolder / "PRAPI_12345678_AB_Captured.bmp"));
}

// A fault inside the run: an error line in the report, the step failed, the report complete and the
// library released.
TEST_F(PR10ScanRunThreads, AFailedCaptureFailsTheStepAndKeepsTheReport)
{
    scan.ScriptAnswer("PRScanAPIGetImage", -5);
    RunWhole();
    EXPECT_EQ(StepResult(kPR10Step), eDiagFailed);
    EXPECT_TRUE(Contains(report, "Failed to get image of Scanner!"));
    EXPECT_TRUE(report.ends_with("</body></html>"));
    EXPECT_EQ(scan.Calls("PRScanAPIUninitialize").size(), 1u);
}

} // namespace
