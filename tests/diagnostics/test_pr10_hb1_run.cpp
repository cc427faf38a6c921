// The PR10 plug-in test and the HB1 face-camera test inside a run: both steps over simulated devices
// and the fake SDK, the development-mode code kept out of every file, the HB1 log document, and the
// HB1 driver when its log file cannot be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PluginRunFixture.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemDiagnostic.h"
#include "platform/ZelmorixIds.h"
#include "support/ScaledClock.h"
#include "support/SmallTmpfs.h"

namespace {

const char* const kAccessCode = "QWERTY_ASDFG_ZXCV";

std::vector<std::uint8_t> Bytes(const std::string& strText)
{
    return {strText.begin(), strText.end()};
}

class PR10HB1RunThreads : public PluginRunFixture
{
protected:
    // No test here waits for a result that never comes, so the bound of a capture may last 300 ms for
    // real: a loaded machine still delivers every result within it.
    PR10HB1RunThreads() { test.platform.m_pClock = std::make_shared<ScaledClock>(100); }

    // A PR10 scanner with every feature, a captured and a raw image, and two HB1 cameras.
    void AddDevices()
    {
        fake.AddPlugin("Plug A", {1, 2, 3, 40}, "First plug-in");
        SimUsbHub& root = test.pUsb->AddController(0, 2);
        root.Attach(1, SimUsbDevice::Make(ZELMORIX_VID, 0x0011, "", "Scanner", "S1"));
        root.Attach(2, SimUsbDevice::Make(ZELMORIX_VID, 0x0072, "", "Camera", "S2"));

        nPR10 = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0011), "PR10 A");
        fake.SetFeatureText(nPR10, ZUC_FEAT_ID_INFO, "info PR10");
        for (const std::int32_t nFeature :
             {ZUC_FEAT_ID_FINGER_LIVENESS, ZUC_FEAT_ID_INTERNAL_DATA, ZUC_FEAT_ID_INTERNAL_CONFIGURATION})
            fake.AddSupportedFeature(nPR10, nFeature);
        fake.AddEvent(nPR10, ZUC_EVENT_FINGER_RESULT);
        fake.AddImageItem(nPR10, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
        fake.AddImageItem(nPR10, ZUC_IMAGE_FINGER_RAW, MakeBmpFile(8, 2));

        for (const char* szName : {"Face 1", "Face 2"}) {
            const unsigned nCamera = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x1001), szName);
            vCameras.push_back(nCamera);
            fake.SetFeatureText(nCamera, ZUC_FEAT_ID_INFO,
                                std::string("\xEF\xBB\xBF{\"name\":\"") + szName + "\",\"fw\":[2,1]}");
            // The camera sends its configuration without a final zero.
            fake.SetFeature(nCamera, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, Bytes("{\"exposure\":0.5,\"hdr\":true}"));
            fake.AddEvent(nCamera, ZUC_EVENT_FACE_RESULT);
            fake.AddImageItem(nCamera, ZUC_IMAGE_FACE, MakeBmpFile(4, 3));
        }
    }

    unsigned nPR10 = 0;
    std::vector<unsigned> vCameras;
};

TEST_F(PR10HB1RunThreads, BothStepsPassAndWriteTheirFiles)
{
    AddDevices();
    test.pSystemFacts->environment["ZELMORIX_DEV_ACCESS_CODE"] = kAccessCode;
    const std::size_t nThreads = ThreadCount();
    std::filesystem::path runFolder;
    {
        ClDiagnostics diagnostics(runner, output.Path(), test.platform);
        diagnostics.Run();
        runFolder = diagnostics.GetRunFolder();
    }

    EXPECT_EQ(StepResult("Testing OmniDevice Plugin PR10"), eDiagPassed);
    EXPECT_EQ(StepResult("Testing OmniDevice Plugin HB1"), eDiagPassed);

    const std::string strLog = ReadFileText(runFolder / "Statuslog.txt");
    EXPECT_TRUE(Contains(strLog, "=== UnifiedCaptureSDK Test PR10 ===\n"));
    EXPECT_TRUE(Contains(strLog, "Found 1 supported ZELMORIX PR10 scanner.\n - PR10 A\ninfo PR10\n"
                                 "SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT\n"
                                 "SetFeatureInteger: ZUC_FEAT_ID_INTERNAL_DATA to 1\n"
                                 "SetFeatureInteger: ZUC_FEAT_ID_FINGER_LIVENESS to 1\n"
                                 "StartCapture\nTriggerCapture\nStopCapture\nRaw image dimension 8x2\n"
                                 "Image 'Raw PR10 A' saved: ZUC_PR10_A_Raw.bmp\n"
                                 "Image 'Captured PR10 A' saved: ZUC_PR10_A_Captured.bmp\n"))
        << strLog;
    EXPECT_TRUE(Contains(strLog, "=== UnifiedCaptureSDK Test HB1 ===\n"));
    EXPECT_TRUE(Contains(strLog, "Found 2 supported ZELMORIX HB1.\n - Face 1\n - Face 2\n"));

    // The scanner got the command with the configured code, which stands in no file of the run.
    const std::vector<std::uint8_t> vCommand = fake.Feature(nPR10, ZUC_FEAT_ID_INTERNAL_CONFIGURATION);
    EXPECT_EQ(std::string(vCommand.begin(), vCommand.end()), "{\"auth_key\":\"QWERTY_ASDFG_ZXCV\"}");
    std::vector<std::string> vFiles;
    for (const auto& entry : std::filesystem::directory_iterator(runFolder)) {
        vFiles.push_back(entry.path().filename().string());
        EXPECT_FALSE(Contains(ReadFileText(entry.path()), kAccessCode)) << entry.path();
    }
    std::sort(vFiles.begin(), vFiles.end());
    EXPECT_EQ(vFiles, (std::vector<std::string>{"Debuglog.txt", "ScannerDiagnose.htm", "Statuslog.txt",
                                                "ZUC_PR10_A_Captured.bmp", "ZUC_PR10_A_Raw.bmp", "hb1_log.json"}));

    const std::string strJson = ReadFileText(runFolder / "hb1_log.json");
    EXPECT_EQ(strJson, ReadFileText(std::filesystem::path(ZX_DIAGNOSTICS_GOLDEN_DIR) / "hb1_log.json"));
    EXPECT_EQ(ThreadCount(), nThreads);
}

TEST_F(PR10HB1RunThreads, UnwritableLogIsAnErrorLineAndTheReportIsComplete)
{
    AddDevices();
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    // The log's name is taken by a folder before the HB1 step runs.
    runner.onReport = [&](const std::string& strMessage) {
        if (strMessage == "Testing OmniDevice Plugin PR10")
            std::filesystem::create_directory(diagnostics.GetRunFolder() / "hb1_log.json");
    };
    diagnostics.Run();

    EXPECT_EQ(StepResult("Testing OmniDevice Plugin PR10"), eDiagPassed);
    EXPECT_EQ(StepResult("Testing OmniDevice Plugin HB1"), eDiagFailed);
    const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    const std::string strError =
        "ERROR: Unable to write " + (diagnostics.GetRunFolder() / "hb1_log.json").string() + ": Is a directory\n";
    EXPECT_TRUE(Contains(strLog, "Successful closed scanner.\n" + strError)) << strLog;
    EXPECT_TRUE(ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm").ends_with("</body></html>"));
}

// A link standing at the log document's name is replaced by the document; the file it points at is
// not written.
TEST_F(PR10HB1RunThreads, LinkAtTheLogsNameIsReplacedNotWrittenThrough)
{
    AddDevices();
    const TempDir elsewhere;
    const std::filesystem::path victim = elsewhere.WriteFile("victim.json", "victim");
    std::filesystem::create_symlink(victim, output.Path() / "hb1_log.json");
    std::ostringstream statusLog;
    ClSystemDiagnostic report(statusLog, output.Folder(), test.platform);

    EXPECT_EQ(report.TestHB1Plugin(), eDiagPassed) << statusLog.str();
    EXPECT_EQ(ReadFileText(victim), "victim");
    EXPECT_FALSE(std::filesystem::is_symlink(output.Path() / "hb1_log.json"));
    EXPECT_TRUE(ReadFileText(output.Path() / "hb1_log.json").starts_with("{")) << "the document in its place";
}

// A log document that does not fit on the disk is an error line and leaves no file: neither the empty
// file of a disk without room nor the cut one of a disk with less room than the document needs.
TEST_F(PR10HB1RunThreads, LogThatDoesNotFitOnTheDiskLeavesNoFile)
{
    struct STCase
    {
        const char* szName;
        std::size_t nFreePages;
        // Extra bytes in the first camera's information, so that the document outgrows the room.
        std::size_t nPadding;
    };
    AddDevices();
    for (const STCase& c : {STCase{"no room", 0, 0}, STCase{"one page", 1, 6000}}) {
        SCOPED_TRACE(c.szName);
        ClSmallTmpfs disk;
        if (!disk.IsMounted())
            GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
        fake.SetFeatureText(vCameras.front(), ZUC_FEAT_ID_INFO,
                            "{\"name\":\"Face 1\",\"padding\":\"" + std::string(c.nPadding, 'x') + "\"}");
        disk.Fill(c.nFreePages);
        std::ostringstream statusLog;
        ClSystemDiagnostic report(statusLog, disk.Folder(), test.platform);

        EXPECT_EQ(report.TestHB1Plugin(), eDiagFailed);
        const std::filesystem::path path = disk.Path() / "hb1_log.json";
        EXPECT_TRUE(Contains(statusLog.str(), "Successful closed scanner.\nERROR: Unable to write " + path.string() +
                                                  ": No space left on device\n"))
            << statusLog.str();
        std::error_code error;
        EXPECT_FALSE(std::filesystem::exists(path)) << "of " << std::filesystem::file_size(path, error) << " bytes";
    }
}

// A test that ends early writes no log document.
TEST_F(PR10HB1RunThreads, HB1DriverWithoutCameraReportsTheTestsError)
{
    std::ostringstream statusLog;
    ClSystemDiagnostic report(statusLog, output.Folder(), test.platform);

    EXPECT_EQ(report.TestHB1Plugin(), eDiagFailed);
    EXPECT_TRUE(Contains(statusLog.str(), "=== UnifiedCaptureSDK Test HB1 ===\n"));
    EXPECT_TRUE(Contains(statusLog.str(), "ERROR: Internal error.\nInstalled ZELMORIX Scanner not found.\n"));
    EXPECT_FALSE(std::filesystem::exists(output.Path() / "hb1_log.json"));
}

} // namespace
