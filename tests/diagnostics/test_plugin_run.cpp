// The capture-SDK plug-in tests inside a run: whole runs over a simulated USB topology with the fake
// SDK found on the SDK's search list, and their drivers one by one.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PluginRunFixture.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemDiagnostic.h"
#include "platform/ZelmorixIds.h"

namespace {

// One row drives both sides of a simulated scanner: the same vendor and product pair goes to the
// USB bus and to the fake SDK, so a row cannot describe a device that one side knows and the other
// does not.
struct STDeviceOfFamily
{
    std::uint16_t nVendorId;
    std::uint16_t nProductId;
    // Also ends up in the name of the saved image, where the blank, "+" and "/" each turn into
    // "_".
    const char* szSdkName;
    // Has to go with nImageType: a finger result with a finger image, a half palm result with a
    // half palm image, a document result with a document image.
    std::int32_t nEvent;
    std::int32_t nImageType;
};

// One device of each family; the SDK names carry blanks and a character a file name must not hold.
const STDeviceOfFamily kFamilies[] = {
    {ZELMORIX_VID, 0x0032, "WN1 A", ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER},
    {ZELMORIX_VID, 0x0035, "WN1+ B", ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER},
    {ZELMORIX_VID, 0x0034, "WN10 C", ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER},
    {ZELMORIX_VID, 0x0027, "KM1 D", ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER},
    {ZELMORIX_VID, 0x0012, "KM2/E", ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER},
    {0x17B9, 0x0501, "Tarn F", ZUC_EVENT_HALF_PALM_RESULT, ZUC_IMAGE_HALF_PALM},
    {ZELMORIX_VID, 0x0031, "YU1 G", ZUC_EVENT_DOCUMENT_RESULT, ZUC_IMAGE_DOCUMENT},
    {0x152A, 0x85C0, "Fern H", ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER},
};

// The texts must equal the messages the runner receives, since StepResult looks a step up by its
// text. The number of entries is also the number of plug-in warnings expected in the status log
// when no plug-in is installed.
const char* const kPluginSteps[] = {
    "Testing OmniDevice Plugin KM2",  "Testing OmniDevice Plugin KM1 / GX1",
    "Testing scanner: YU1",           "Testing OmniDevice Plugin WN1",
    "Testing OmniDevice Plugin WN1+", "Testing OmniDevice Plugin WN10",
    "Testing scanner: Tarn3",         "Testing Fernwick",
};

class PluginRunThreads : public PluginRunFixture
{
protected:
    // Each family's device on the USB bus and in the SDK, with information, image and reader names.
    void AddEveryFamily(bool bPlugins = true)
    {
        // With false the devices are still added, so the missing plug-in is the one thing that
        // differs from a good run.
        if (bPlugins)
            fake.AddPlugin("Plug A", {1, 2, 3, 40}, "First plug-in");
        // Ports are handed out from 1, one for each row of kFamilies; the eight rows match the 8
        // given here, so a further row needs a larger number.
        SimUsbHub& root = test.pUsb->AddController(0, 8);
        std::uint32_t nPort = 1;
        for (const STDeviceOfFamily& family : kFamilies) {
            root.Attach(nPort++, SimUsbDevice::Make(family.nVendorId, family.nProductId, "", "Scanner", "S1"));
            const unsigned nDevice =
                fake.AddDevice(ZUCDeviceFilter(family.nVendorId, family.nProductId), family.szSdkName);
            // The angle brackets test escaping: "info <WN1 A>" must reach the HTML report as "info
            // &lt;WN1 A&gt;" and the plain status log unchanged.
            fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, std::string("info <") + family.szSdkName + ">");
            // Set on every device for simplicity of the loop; the expected report text shows a
            // reader for the YU1.
            fake.SetFeatureText(nDevice, ZUC_FEAT_ID_RFID_READER_NAMES, "Reader 1");
            fake.AddEvent(nDevice, family.nEvent);
            fake.AddImageItem(nDevice, family.nImageType, MakeBmpFile(4, 3));
        }
    }
};

TEST_F(PluginRunThreads, EveryFamilyIsTestedAndItsImageSaved)
{
    AddEveryFamily();
    // Taken before the run starts any thread, to be compared once the run is over.
    const std::size_t nThreads = ThreadCount();
    std::filesystem::path runFolder;
    {
        // The inner block destroys the diagnostics object before the files are read and the
        // threads counted. The run folder's path is copied out first because it is needed after
        // that.
        ClDiagnostics diagnostics(runner, output.Path(), test.platform);
        diagnostics.Run();
        runFolder = diagnostics.GetRunFolder();
    }

    for (const char* szStep : kPluginSteps)
        EXPECT_EQ(StepResult(szStep), eDiagPassed) << szStep;
    // One more report follows "Finished", so it is the last but one.
    EXPECT_EQ(runner.vReports[runner.vReports.size() - 2].first, "Finished");

    std::vector<std::string> vImages;
    for (const auto& entry : std::filesystem::directory_iterator(runFolder)) {
        if (entry.path().extension() == ".bmp")
            vImages.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order, so the names are sorted before
    // they are compared.
    std::sort(vImages.begin(), vImages.end());
    // Seven images for eight families: "Fern H" leaves none, and its report goes from StartCapture
    // to StopCapture without a trigger. "WN1+ B" becomes "WN1__B", as "+" and the blank are each
    // replaced. In byte order "0" and "A" come before "_", which puts WN10_C first, then WN1_A,
    // then WN1__B.
    EXPECT_EQ(vImages,
              (std::vector<std::string>{"ZUC_KM1_D_Captured.bmp", "ZUC_KM2_E_Captured.bmp", "ZUC_Tarn_F_Captured.bmp",
                                        "ZUC_WN10_C_Captured.bmp", "ZUC_WN1_A_Captured.bmp", "ZUC_WN1__B_Captured.bmp",
                                        "ZUC_YU1_G_Captured.bmp"}));

    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    const std::string strLog = ReadFileText(runFolder / "Statuslog.txt");
    // Each part is a run of consecutive report lines, so the order of the SDK steps is checked as
    // well as their text. The capture mode follows the family: finger detection for WN1, document
    // for YU1, half palm for Tarn. The plug-in version {1, 2, 3, 40} shows as 1.2.3.40.
    for (const char* szPart :
         {"<br><font size=3 color=blue>UnifiedCaptureSDK Test WN1</font><br>\n"
          "ZelmorixUnifiedCaptureSDK loaded<br>\nZelmorixUnifiedCaptureSDK initialized<br>\nFound 1 plugins.<br>\n"
          " - Plug A  Version: 1.2.3.40  Description: First plug-in<br>\nFound 1 ZELMORIX WN1 scanner.<br>\n"
          " - WN1 A<br>\ninfo &lt;WN1 A&gt;<br>\nSetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT<br>\n"
          "StartCapture<br>\nTriggerCapture<br>\nStopCapture<br>\n<br><font color=green>Captured WN1 A</font><br>"
          "<br>\n<img style=\"border:1px solid black;\" width=400px src=\"ZUC_WN1_A_Captured.bmp\" ><br>\n"
          "Successful closed scanner.<br>\n",
          "Found 1 ZELMORIX YU1 scanner.<br>\n - ZELMORIX YU1 YU1 G<br>\nRFID Reader: <br>\n - Reader 1<br>\n"
          "SetCaptureMode: ZUC_CAPMODE_DOCUMENT<br>\n",
          "Found 1 ZELMORIX TArn 3 scanner.<br>\n - ZELMORIX Tarn 3 Tarn F<br>\nSetCaptureMode: ZUC_CAPMODE_HALF_PALM",
          "Found 1 supported ZELMORIX Corvane scanner.<br>\n - Fern H<br>\ninfo &lt;Fern H&gt;<br>\n"
          "SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT<br>\n"
          "SetCaptureMode: ZUC_FEAT_ID_GUIDANCE_HAND = ZUC_GUIDANCE_SLAP_4_RIGHT<br>\nStartCapture<br>\n"
          "StopCapture<br>\nSuccessful closed scanner.<br>\n",
          "Found 1 supported ZELMORIX GD10 / WN10 scanner.", "Found 1 supported ZELMORIX GX1/KM1 scanner.",
          "Found 1 supported ZELMORIX KM2 scanner.", "Found 1 ZELMORIX WN1+ scanner."}) {
        EXPECT_TRUE(Contains(strReport, szPart)) << szPart;
    }
    // The status log carries the same findings as plain text: headings between "===", brackets not
    // escaped, and an image given by its file name in place of an img tag.
    for (const char* szPart : {"\n\n=== UnifiedCaptureSDK Test KM2 ===\n\nZelmorixUnifiedCaptureSDK loaded\n",
                               "Found 1 supported ZELMORIX KM2 scanner.\n - KM2/E\ninfo <KM2/E>\n",
                               "Image 'Captured KM2/E' saved: ZUC_KM2_E_Captured.bmp\nSuccessful closed scanner.\n",
                               "\n\n=== UnifiedCaptureSDK Test Fernwick ===\n"}) {
        EXPECT_TRUE(Contains(strLog, szPart)) << szPart;
    }

    // The callback ran on the fake SDK's own thread, which is gone like every thread of the run.
    const std::uint64_t nCallbackThread = fake.CallbackThread();
    // Zero would mean that no callback came, and the checks below would then pass without proving
    // anything.
    EXPECT_NE(nCallbackThread, 0u);
    EXPECT_NE(nCallbackThread, static_cast<std::uint64_t>(::gettid()));
    // Linux keeps one entry under /proc/self/task for each live thread of the process, so a
    // missing entry means that the thread has ended.
    EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(nCallbackThread)));
    EXPECT_EQ(ThreadCount(), nThreads);
}

// Without a plug-in every family's step is a warning, whether the member keeps the finding aside or
// in its status.
TEST_F(PluginRunThreads, NoPluginMakesEveryStepAWarning)
{
    // Every device is present, so a result other than passed can come from the missing plug-in
    // alone.
    AddEveryFamily(false);
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    for (const char* szStep : kPluginSteps)
        EXPECT_EQ(StepResult(szStep), eDiagWarning) << szStep;
    const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    std::size_t nWarnings = 0;
    // Each search starts one character after the last match, so every occurrence is counted. One
    // per step is expected, eight in all; a step that did not look for plug-ins would lower the
    // count.
    for (std::size_t nPos = strLog.find("Found 0 plugins.\nWARNING: No plugins found\n"); nPos != std::string::npos;
         nPos = strLog.find("Found 0 plugins.\nWARNING: No plugins found\n", nPos + 1))
        ++nWarnings;
    EXPECT_EQ(nWarnings, std::size(kPluginSteps));
    // A warning does not cut a step short: the capture still runs and its image is saved.
    EXPECT_TRUE(std::filesystem::exists(diagnostics.GetRunFolder() / "ZUC_WN10_C_Captured.bmp"));
}

// Four steps each meet a different fault in one run, which also shows that a failed step does not
// keep the later ones from running. The faults are laid out before the run, except the one for
// KM1, which has to wait for the KM2 step.
TEST_F(PluginRunThreads, FaultsFromTheSdkGiveErrorLinesAndTheReportIsWritten)
{
    fake.AddPlugin("Plug A", {1, 0, 0, 0}, "");
    SimUsbHub& root = test.pUsb->AddController(0, 4);
    std::uint32_t nPort = 1;
    // The last id, 0x0013, is not the 0x0027 given to the SDK's KM1 below; both belong to the "KM1
    // / GX1" step.
    for (const std::uint16_t nProductId : {0x0032, 0x0035, 0x0012, 0x0013})
        root.Attach(nPort++, SimUsbDevice::Make(ZELMORIX_VID, nProductId, "", "Scanner", "S1"));

    // WN1: an error event.
    const unsigned nWN1 = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0032), "WN1");
    // The devices that get as far as a capture have information, because its absence is a failure
    // of its own and would hide the fault meant here.
    fake.SetFeatureText(nWN1, ZUC_FEAT_ID_INFO, "i");
    fake.AddEvent(nWN1, ZUC_EVENT_ERROR);
    fake.AddErrorItem(nWN1, -5, "x");
    // WN1+: the image never arrives.
    const unsigned nWN1Plus = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0035), "WN1+");
    // No event is queued for this device, so the capture waits until its time is up.
    fake.SetFeatureText(nWN1Plus, ZUC_FEAT_ID_INFO, "i");
    // KM2: a corrupt bitmap.
    const unsigned nKM2 = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0012), "KM2");
    fake.SetFeatureText(nKM2, ZUC_FEAT_ID_INFO, "i");
    fake.AddEvent(nKM2, ZUC_EVENT_FINGER_RESULT);
    std::vector<std::uint8_t> vCorrupt = MakeBmpFile(4, 3);
    // Byte 14 is the first one after the 14-byte BMP file header and the low byte of the info
    // header's size. A size of 7 fits no known header, so the image is refused when it is read.
    vCorrupt[14] = 7;
    fake.AddImageItem(nKM2, ZUC_IMAGE_FINGER, vCorrupt);
    // KM1 runs after KM2: its only device is gone between the size query and the fetch.
    fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0027), "KM1");

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    // The scripted answers must be set after KM2 has listed its own devices, or KM2 would use them
    // up. The report for the KM2 step is the moment between the two steps.
    runner.onReport = [&](const std::string& strMessage) {
        if (strMessage == "Testing OmniDevice Plugin KM2") {
            // Answers the size query: the buffer is too small and one device is there.
            fake.ScriptAnswer("ZUCEnumerateDevices", QRK_ERROR_SIZE_TOO_SMALL, 1);
            // Answers the fetch that follows: success, but with no device left, which leads to
            // "Installed ZELMORIX Scanner not found."
            fake.ScriptAnswer("ZUCEnumerateDevices", 0, 0);
        }
    };
    // Measured on the real clock, unlike pClock, to show that the wait was simulated.
    const auto realStart = std::chrono::steady_clock::now();
    diagnostics.Run();
    // The 30 s bound of the capture whose image never came passed on the test's clock, not for real
    // (however late the fake's threads started).
    EXPECT_GE(pClock->Slept(), std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));

    for (const char* szStep : {"Testing OmniDevice Plugin WN1", "Testing OmniDevice Plugin WN1+",
                               "Testing OmniDevice Plugin KM2", "Testing OmniDevice Plugin KM1 / GX1"})
        EXPECT_EQ(StepResult(szStep), eDiagFailed) << szStep;
    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    for (const char* szError :
         {"No callback function for the error event was given.", "The operation timed out.",
          "The header size of the bitmap is unknown.", "Internal error.\nInstalled ZELMORIX Scanner not found."}) {
        // The same text is looked for in both files; the report wraps it in bold red, the log has
        // the bare "ERROR: " before it.
        EXPECT_TRUE(Contains(strReport, std::string("<b><font color=red>ERROR: ") + szError)) << szError;
        EXPECT_TRUE(Contains(strLog, std::string("ERROR: ") + szError)) << szError;
    }
    // The capture whose image never came was still stopped.
    EXPECT_TRUE(Contains(strLog, "TriggerCapture\nStopCapture\nERROR: The operation timed out.\n"
                                 "Successful closed scanner.\n"));
    // The closing tags show that the report was finished in spite of the four failures.
    EXPECT_TRUE(strReport.ends_with("</body></html>"));
    // The corrupt bitmap must not leave a file behind under the name a good one would get.
    EXPECT_FALSE(std::filesystem::exists(diagnostics.GetRunFolder() / "ZUC_KM2_Captured.bmp"));
}

// ---- Drivers -----------------------------------------------------------------------------------

struct STDriverCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of characters
    // GoogleTest accepts there.
    const char* szName;
    // A member pointer lets one test body call any of the drivers.
    EDiagResult (ClSystemDiagnostic::*pDriver)();
    // Not used when bDevice is false, as no device is added then.
    std::uint32_t nFilter;
    bool bPlugins;
    // Has an effect only together with bDevice, since the information belongs to the device.
    bool bInformation;
    bool bDevice;
    EDiagResult nResult;
    // Lines the status log must hold.
    std::vector<std::string> vLines;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case's name
// rather than its raw bytes.
void PrintTo(const STDriverCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

// The fixture already derives from a test class, so the parameter comes in through
// WithParamInterface, not TestWithParam.
class PluginDriverThreads : public PluginRunThreads, public ::testing::WithParamInterface<STDriverCase>
{};

TEST_P(PluginDriverThreads, ReportsTheRunOrItsExtraStatus)
{
    const STDriverCase& testCase = GetParam();
    if (testCase.bPlugins)
        fake.AddPlugin("Plug A", {1, 0, 0, 0}, "");
    if (testCase.bDevice) {
        const unsigned nDevice = fake.AddDevice(testCase.nFilter, "Dev");
        if (testCase.bInformation)
            fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "abcd");
        // All three kinds of result are queued whatever the driver, so a row need not say which
        // one its family waits for. Reader names are never set here, which is what makes the YU1
        // row fail.
        for (const auto& [nEvent, nType] : {std::pair{ZUC_EVENT_FINGER_RESULT, ZUC_IMAGE_FINGER},
                                            std::pair{ZUC_EVENT_HALF_PALM_RESULT, ZUC_IMAGE_HALF_PALM},
                                            std::pair{ZUC_EVENT_DOCUMENT_RESULT, ZUC_IMAGE_DOCUMENT}}) {
            fake.AddEvent(nDevice, nEvent);
            fake.AddImageItem(nDevice, nType, MakeBmpFile(4, 3));
        }
    }
    // Declared before the report that writes to it, so that it is destroyed after it.
    std::ostringstream statusLog;
    ClSystemDiagnostic report(statusLog, output.Folder(), test.platform);

    // The parentheses around the member access are needed, because a call binds more tightly than
    // ".*".
    EXPECT_EQ((report.*testCase.pDriver)(), testCase.nResult);
    // The added line break ties the text to the end of a line; its start is left open.
    for (const std::string& strLine : testCase.vLines)
        EXPECT_TRUE(Contains(statusLog.str(), strLine + "\n")) << strLine << "\n--- in ---\n" << statusLog.str();
}

std::uint32_t Maker(std::uint16_t nProductId)
{
    return ZUCDeviceFilter(ZELMORIX_VID, nProductId);
}

// The rows cover how findings combine. A missing plug-in alone gives a warning, missing
// information gives a failure, and with both missing the failure wins, as in
// WN10WithoutInformation. Tarn3WithoutPlugin has no information either, yet stays a warning.
// Without a device the result is a failure even where plug-ins are present.
const STDriverCase kDriverCases[] = {
    {"AllFoundPasses",
     &ClSystemDiagnostic::TestWN1Plugin,
     Maker(0x0032),
     true,
     true,
     true,
     eDiagPassed,
     {"=== UnifiedCaptureSDK Test WN1 ===", "abcd"}},
    {"NoPluginIsWarning",
     &ClSystemDiagnostic::TestWN1PlusPlugin,
     Maker(0x0035),
     false,
     true,
     true,
     eDiagWarning,
     {"WARNING: No plugins found", "Image 'Captured Dev' saved: ZUC_Dev_Captured.bmp"}},
    {"NoInformationFails",
     &ClSystemDiagnostic::TestKM2Plugin,
     Maker(0x0012),
     true,
     false,
     true,
     eDiagFailed,
     {"ERROR: Error getting Scanner Info", "Image 'Captured Dev' saved: ZUC_Dev_Captured.bmp"}},
    {"WN10WithoutPlugin",
     &ClSystemDiagnostic::TestWN10Plugin,
     Maker(0x0036),
     false,
     true,
     true,
     eDiagWarning,
     {"=== UnifiedCaptureSDK Test WN10 ===", "WARNING: No plugins found"}},
    {"WN10WithoutInformation",
     &ClSystemDiagnostic::TestWN10Plugin,
     Maker(0x0034),
     false,
     false,
     true,
     eDiagFailed,
     {"ERROR: Error getting Scanner Info"}},
    {"FernwickWithoutPlugin",
     &ClSystemDiagnostic::TestFernwick,
     ZUCDeviceFilter(0x152A, 0x8880),
     false,
     true,
     true,
     eDiagWarning,
     {"=== UnifiedCaptureSDK Test Fernwick ===", "WARNING: No plugins found"}},
    {"YU1WithoutReaders",
     &ClSystemDiagnostic::TestYU1,
     Maker(0x0031),
     true,
     true,
     true,
     eDiagFailed,
     {"=== UnifiedCaptureSDK Test YU1 ===", "ERROR: Error getting RFID reader names"}},
    {"Tarn3WithoutPlugin",
     &ClSystemDiagnostic::TestTarn3,
     ZUCDeviceFilter(0x17B9, 0x0501),
     false,
     false,
     true,
     eDiagWarning,
     {"=== UnifiedCaptureSDK Test Tarn3 ==="}},
    {"KM1WithoutDevice",
     &ClSystemDiagnostic::TestKM1Plugin,
     Maker(0x0013),
     false,
     true,
     false,
     eDiagFailed,
     {"=== UnifiedCaptureSDK Test KM1 ===", "ERROR: Internal error.\nInstalled ZELMORIX Scanner not found."}},
    {"FernwickWithoutDevice",
     &ClSystemDiagnostic::TestFernwick,
     0,
     true,
     true,
     false,
     eDiagFailed,
     {"ERROR: Internal error.\nInstalled ZELMORIX Corvane Scanner not found."}},
};

// Names each test after its row instead of its index, so that adding a row in the middle does not
// rename the others.
INSTANTIATE_TEST_SUITE_P(Drivers, PluginDriverThreads, ::testing::ValuesIn(kDriverCases),
                         [](const auto& info) { return std::string(info.param.szName); });

// A failed run keeps its result; the extra status is read only for a passed one.
TEST_F(PluginRunThreads, FailedDeviceOutranksTheMissingPlugin)
{
    // No plug-in is added, so this run would end as a warning if the device gave no trouble.
    const unsigned nDevice = fake.AddDevice(ZUCDeviceFilter(ZELMORIX_VID, 0x0032), "Dev");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "abcd");
    // Makes the device fail after the plug-in check has already written its warning, so both
    // findings exist when the result is chosen.
    fake.ScriptAnswer("ZUCSetCaptureMode", -61);
    std::ostringstream statusLog;
    ClSystemDiagnostic report(statusLog, output.Folder(), test.platform);

    EXPECT_EQ(report.TestWN1Plugin(), eDiagFailed);
    EXPECT_TRUE(Contains(statusLog.str(), "WARNING: No plugins found\n"));
    // The scanner is closed after the failed call too, and the error line comes before the closing
    // line.
    EXPECT_TRUE(Contains(statusLog.str(), "ERROR: Failed to open device.\nSuccessful closed scanner.\n"));
}

} // namespace
