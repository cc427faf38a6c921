// The print-capture tests inside a whole run: a scanner of every family they serve, the fake API on
// its search list, and the fake-finger step whose score leaves it without a verdict.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PluginRunFixture.h"
#include "diagnostics/Diagnostics.h"
#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "sdk/PrintCaptureAbi.h"
#include "platform/ZelmorixIds.h"

namespace {

// Binary mode keeps each byte as stored, so the result can be compared with an image in memory. A
// file that cannot be opened gives an empty vector, which fails such a comparison instead of
// throwing.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PrintCaptureRunThreads : public PluginRunFixture
{
protected:
    // Sets up both sides of a run, the simulated USB tree and the fake API's scanner list. It has
    // to be called before Run(), which works on what stands there at that moment.
    void AddDevices()
    {
        // The port count matches the five products below. nPort is raised before each use, so they
        // take ports 1 to 5 with serials S1 to S5.
        SimUsbHub& root = test.pUsb->AddController(0, 5);
        const std::uint16_t kProducts[] = {0x0011, 0x0012, 0x0013, 0x0032, 0x0026}; // PR10 KM2 KM1 WN1 KM10
        std::uint32_t nPort = 0;
        for (const std::uint16_t nProduct : kProducts) {
            ++nPort;
            root.Attach(nPort, SimUsbDevice::Make(ZELMORIX_VID, nProduct, "", "Scanner", "S" + std::to_string(nPort)));
        }

        for (const char* szFamily : {"PR10", "KM2", "WN1", "KM10"})
            printCapture.AddScanner(szFamily, std::string(szFamily) + " A");
        // Three scanners stand behind the single KM1 device on the hub, so the expected "Found 3"
        // can only come from the API's list, not from the USB tree.
        for (const char* szName : {"KM1 A", "KM1 B", "KM1 C"})
            printCapture.AddScanner("KM1", szName);
        // No FPGA version is set, which is why the expected version line ends in "FPGA: N/A".
        printCapture.SetVersion(ZQVPR_VERSION_API, "1.2");
        printCapture.SetVersion(ZQVPR_VERSION_LIBRARY, "3.4");
        printCapture.SetVersion(ZQVPR_VERSION_HARDWARE, "5");
        printCapture.SetVersion(ZQVPR_VERSION_FIRMWARE, "6");
        // The score of 0.5 is what leaves the fake-finger step without a verdict; the log repeats
        // the three values.
        printCapture.AddPollResult(0.5, 0, 0);
        printCapture.SetReadBack(RawImageJson("KM10", vRaw));
    }

    // The returned path outlives the local diagnostics object, so the tests read the run's files
    // after that object is destroyed.
    std::filesystem::path Run()
    {
        ClDiagnostics diagnostics(runner, output.Path(), test.platform);
        diagnostics.Run();
        return diagnostics.GetRunFolder();
    }

    ClFakePrintCapture printCapture;
    const std::vector<std::uint8_t> vRaw = MakeBmpFile(6, 2);
};

TEST_F(PrintCaptureRunThreads, EveryFamilyIsTestedAndTheFakeFingerStepHasNoVerdict)
{
    AddDevices();
    const std::filesystem::path runFolder = Run();

    for (const char* szStep : {"Testing PrintCaptureAPI PR10", "Testing PrintCaptureAPI KM2",
                               "Testing PrintCaptureAPI KM1 / GX1", "Testing PrintCaptureAPI WN1"}) {
        EXPECT_EQ(StepResult(szStep), eDiagPassed) << szStep;
    }
    // The step ran and wrote its images, yet counts neither as passed nor as failed.
    EXPECT_EQ(StepResult("Testing PrintCaptureAPI KM10 FakeFingerDetection"), eDiagNotApplicable);

    const std::string strLog = ReadFileText(runFolder / "Statuslog.txt");
    EXPECT_TRUE(Contains(strLog, "(Error: 3) Testing PrintCaptureAPI KM10 FakeFingerDetection")) << strLog;
    // One unbroken match also fixes the order: all three scanners are listed first, then KM1 A is
    // opened, captured, saved and closed with no line of KM1 B in between.
    EXPECT_TRUE(Contains(strLog, "=== PrintCaptureAPI Test: KM1 ===\n\n"
                                 "ZelmorixPrintCaptureAPI loaded\n"
                                 "Path: " +
                                     printCapture.File().string() +
                                     "\n"
                                     "ZelmorixPrintCaptureAPI initialized\n"
                                     "Found 3 ZELMORIX KM1 scanner.\n"
                                     "ZELMORIX KM1 scanner [0] KM1 A\n"
                                     "ZELMORIX KM1 scanner [1] KM1 B\n"
                                     "ZELMORIX KM1 scanner [2] KM1 C\n"
                                     "Successful opened PRx Scanner [0] KM1 A\n"
                                     "Scanner version numbers -  API: 1.2 LIB: 3.4 HW: 5 FW: 6 FPGA: N/A\n"
                                     "Successful captured the image of Scanner.\n"
                                     "Image 'Captured KM1 A' saved: PCAPI_KM1_A_Captured.bmp\n"
                                     "Successful closed PRx Scanner.\n"))
        << strLog;
    for (const char* szTitle :
         {"=== PrintCaptureAPI Test: PR10 ===\n", "=== PrintCaptureAPI Test: KM2 ===\n",
          "=== PrintCaptureAPI Test: WN1 ===\n", "=== PrintCaptureAPI FakeDetection Test: KM10 ===\n"}) {
        EXPECT_TRUE(Contains(strLog, szTitle)) << szTitle;
    }
    EXPECT_TRUE(Contains(strLog, "Liveness score: 0.5\nLiveness fingerdetect: 0\nLiveness lderror: 0\n")) << strLog;

    // Spaces in a scanner's name become underscores, so "KM1 B" gives PCAPI_KM1_B_Captured.bmp.
    // The three KM1 files show that the test goes on past the first scanner.
    for (const char* szFile : {"PCAPI_PR10_A_Captured.bmp", "PCAPI_KM2_A_Captured.bmp", "PCAPI_KM1_A_Captured.bmp",
                               "PCAPI_KM1_B_Captured.bmp", "PCAPI_KM1_C_Captured.bmp", "PCAPI_WN1_A_Captured.bmp",
                               "PCAPI_FakeDetection_KM10_A_Captured.bmp"}) {
        EXPECT_TRUE(std::filesystem::exists(runFolder / szFile)) << szFile;
    }
    // The image packed into the read-back JSON by AddDevices must come out of the run byte for
    // byte.
    EXPECT_EQ(ReadBytes(runFolder / "PCAPI_FakeDetection_Fake_Finger_Detection_Captured.bmp"), vRaw);
    // Every test released what it opened.
    EXPECT_EQ(printCapture.Calls("ZqvPRInitialize").size(), 5U);
    // Five is one for each test, four captures and one fake-finger detection, and not one for each
    // of the seven scanners.
    EXPECT_EQ(printCapture.Calls("ZqvPRUninitialize").size(), 5U);
    EXPECT_EQ(printCapture.Calls("ZqvPROpenScanner").size(), printCapture.Calls("ZqvPRCloseScanner").size());
}

// A scanner whose read-back is not JSON fails alone: the next scanner is tested and the report is written.
TEST_F(PrintCaptureRunThreads, BrokenReadBackFailsTheStepButNotTheRun)
{
    AddDevices();
    // Added after "KM10 A", so it is listed as scanner [1] and is the one that must still be
    // tested after the first fails.
    printCapture.AddScanner("KM10", "KM10 B");
    // Must follow AddDevices, which sets a valid read-back. The text stops after the key, so it
    // cannot be parsed.
    printCapture.SetReadBack("{\"KM10\":");
    const std::filesystem::path runFolder = Run();

    EXPECT_EQ(StepResult("Testing PrintCaptureAPI KM10 FakeFingerDetection"), eDiagFailed);
    // One failed step is enough to make the closing step of the run report failure.
    EXPECT_EQ(StepResult("Finished"), eDiagFailed);
    const std::string strLog = ReadFileText(runFolder / "Statuslog.txt");
    // The close line between the error and the next opening shows that the failed scanner is
    // released before scanner [1] is opened.
    EXPECT_TRUE(Contains(strLog, "Failed to read RAWIMAGE of Scanner!\nSuccessful closed PRx Scanner.\n"
                                 "Successful opened PRx Scanner [1] KM10 B\n"))
        << strLog;
    // The closing tags are the last text of the report, so one cut short would not match.
    EXPECT_TRUE(ReadFileText(runFolder / "ScannerDiagnose.htm").ends_with("</body></html>"));
}

} // namespace
