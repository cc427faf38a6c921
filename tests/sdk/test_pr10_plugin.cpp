// The PR10 plug-in test over the fake SDK: the feature query and the settings it leads to, the
// development-mode command, and the raw image saved beside the captured one.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PluginTestFixture.h"
#include "foundation/Exception.h"
#include "sdk/ScannerDiagnosticPR10Plugin.h"
#include "support/FakeSystemFacts.h"
#include "platform/ZelmorixIds.h"

#include <unistd.h>

namespace {

// Scripts a fake scanner's features, answers and result images, runs the plug-in test once and
// checks the log, the calls and the saved files. Most tests go through a helper that builds and
// destroys the test object inside one call, so all its SDK calls are finished when the checks
// start. Another helper cuts one scanner's capture out of the log, leaving the common opening
// lines to other tests. Two tables vary the settings and the images of the result. The last test
// keeps the object in its own block instead, because it has to look at the fake both before and
// after the destructor.
const std::uint32_t kPR10Filter = ZUCDeviceFilter(ZELMORIX_VID, 0x0011);
// The command expected for the default code: 13 characters before the code, 17 for the code and 2
// after it make the 32 bytes seen as size=32 in the call log.
const std::string kDefaultCommand = "{\"auth_key\":\"XYLOPHON_SVC_GATE\"}";

// Takes the expected text from the exception class itself, so the tables name error codes and keep
// working when a message is reworded.
std::string PR10TextOf(std::int32_t nCode)
{
    return ClExZelmorix(nCode).what();
}

class PR10PluginThreads : public PluginTestFixture
{
protected:
    // For scanners that deliver a normal captured image. Tests that need full control over the
    // events add the device through the fake instead.
    unsigned AddScanner(const std::string& strName, std::vector<std::int32_t> vFeatures)
    {
        const unsigned nDevice = AddDevice(kPR10Filter, strName);
        for (const std::int32_t nFeature : vFeatures)
            fake.AddSupportedFeature(nDevice, nFeature);
        // The number is needed to script more for this device or to read back what the test wrote
        // to it.
        return nDevice;
    }

    EDiagResult Run(std::string strAccessCode = std::string(kDefaultDevAccessCode))
    {
        // Lives until the return, so the scanner is closed and the SDK released before the caller
        // checks anything.
        ClScannerDiagnosticPR10Plugin test(&log, output.Folder(), Context(), std::move(strAccessCode));
        return test.Run();
    }

    // The lines from the capture mode up to the close of the device (the first device by default).
    std::vector<std::string> CaptureLines(std::size_t nDevice = 0) const
    {
        // Each scanner logs the capture mode line once, so its occurrences count the scanners. The
        // first search starts at the beginning and later ones start one past the previous match,
        // or they would find the same line again. For nDevice 1 that is two searches, and the
        // first scanner's line must be in the log.
        auto itBegin = log.vLines.begin();
        for (std::size_t n = 0; n <= nDevice; ++n)
            itBegin = std::find(n == 0 ? itBegin : itBegin + 1, log.vLines.end(),
                                "Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT");
        // The close line itself is left out. If it never comes, the excerpt runs to the end of the
        // log.
        const auto itEnd = std::find(itBegin, log.vLines.end(), "Info: Successful closed scanner.");
        return {itBegin, itEnd};
    }
};

TEST_F(PR10PluginThreads, ScannerWithEveryFeatureSetsThemInOrderAndSavesBothImages)
{
    const unsigned nDevice = AddScanner(
        "PR10 A", {ZUC_FEAT_ID_INTERNAL_DATA, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, ZUC_FEAT_ID_FINGER_LIVENESS});
    // Joins the captured image in the same result. It is added second but logged first below, so
    // the order of the image lines does not follow the order of the items.
    fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER_RAW, MakeBmpFile(6, 5));

    EXPECT_EQ(Run(), eDiagPassed);

    // The command leaves no line of its own; only the call list below shows that it was sent.
    EXPECT_EQ(CaptureLines(), (std::vector<std::string>{
                                  "Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT",
                                  "Info: SetFeatureInteger: ZUC_FEAT_ID_INTERNAL_DATA to 1",
                                  "Info: SetFeatureInteger: ZUC_FEAT_ID_FINGER_LIVENESS to 1",
                                  "Info: StartCapture",
                                  "Info: TriggerCapture",
                                  "Info: StopCapture",
                                  "Info: Raw image dimension 6x5",
                                  "Image: Raw PR10 A | ZUC_PR10_A_Raw.bmp",
                                  "Image: Captured PR10 A | ZUC_PR10_A_Captured.bmp",
                              }));
    // The feature list is read in two steps like the information text: a call without room gives
    // the count, and the next one has room for the 3 features. The internal data switch comes
    // before the command, and liveness follows both. All settings are made before the callback is
    // registered and the capture starts.
    EXPECT_EQ(DeviceCalls("PR10 A"),
              (std::vector<std::string>{
                  "ZUCCreateDeviceHandle PR10 A", "ZUCGetFeatureByteArray PR10 A 15 room=null",
                  "ZUCGetFeatureByteArray PR10 A 15 room=12", "ZUCSetCaptureMode PR10 A 1",
                  "ZUCGetSupportedFeatures PR10 A room=null", "ZUCGetSupportedFeatures PR10 A room=3",
                  "ZUCSetFeatureInteger PR10 A 16 1", "ZUCSetFeatureByteArray PR10 A 18 size=32",
                  "ZUCSetFeatureInteger PR10 A 2000 1", "ZUCRegisterCallback PR10 A", "ZUCStartCapture PR10 A",
                  "ZUCTriggerCapture PR10 A", "ZUCStopCapture PR10 A", "ZUCDestroyHandle PR10 A"}));
    // Read back from the fake because the call log shows just the size. Equality also proves that
    // no terminating zero was sent.
    const std::vector<std::uint8_t> vCommand = fake.Feature(nDevice, ZUC_FEAT_ID_INTERNAL_CONFIGURATION);
    EXPECT_EQ(std::string(vCommand.begin(), vCommand.end()), kDefaultCommand);
    // The captured file is listed first although the raw one is logged first, so this list says
    // nothing about the order of saving.
    EXPECT_EQ(SavedFiles(), (std::vector<std::string>{"ZUC_PR10_A_Captured.bmp", "ZUC_PR10_A_Raw.bmp"}));
    // The access code must not reach the log in any line. Searching for its beginning also catches
    // a shortened copy.
    for (const std::string& strLine : log.vLines)
        EXPECT_EQ(strLine.find("XYLOPHON"), std::string::npos) << strLine;
}

// One scanner with the features it lists, the answers its calls get and the outcome. Settings are
// optional: a refused one becomes a warning and the capture goes on, whereas a failed feature
// query or capture mode fails the scanner before the capture starts.
struct STSettingCase
{
    const char* szName;
    // The order has no effect on the expected lines: internal data is set before liveness however
    // the features are listed.
    std::vector<std::int32_t> vFeatures;
    // Answers scripted for the entry points, in order.
    std::vector<std::pair<const char*, std::int32_t>> vScript;
    // The code that is refused in the table has exactly 17 characters, so it passes on length and
    // fails only for its characters. Its quotes would otherwise end the JSON string of the command
    // early.
    std::string strAccessCode;
    EDiagResult nResult;
    std::vector<std::string> vCaptureLines;
};

void PrintTo(const STSettingCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

class PR10SettingThreads : public PR10PluginThreads, public ::testing::WithParamInterface<STSettingCase>
{};

// The answers are queued before the run. A scripted answer serves one call of its entry point and
// later calls succeed again, which is why InternalDataRefused still sets liveness without a
// warning.
TEST_P(PR10SettingThreads, SettingsFollowTheListedFeatures)
{
    const STSettingCase& testCase = GetParam();
    AddScanner("PR10 A", testCase.vFeatures);
    for (const auto& [szEntry, nCode] : testCase.vScript)
        fake.ScriptAnswer(szEntry, nCode);

    EXPECT_EQ(Run(testCase.strAccessCode), testCase.nResult);
    EXPECT_EQ(CaptureLines(), testCase.vCaptureLines);
}

// Read by Lines while kSettingCases is initialised, so it must stay defined above that table.
const std::vector<std::string> kCaptureRest = {"Info: StartCapture", "Info: TriggerCapture", "Info: StopCapture",
                                               "Image: Captured PR10 A | ZUC_PR10_A_Captured.bmp"};

// Puts a case's setting lines between the capture mode line and the capture itself. An empty list
// gives the five lines of a capture without any setting.
std::vector<std::string> Lines(std::vector<std::string> vHead)
{
    vHead.insert(vHead.begin(), "Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT");
    vHead.insert(vHead.end(), kCaptureRest.begin(), kCaptureRest.end());
    return vHead;
}

// Both steps of the internal data setting share one warning text. When the command is refused, the
// log therefore names ZUC_FEAT_ID_INTERNAL_DATA even though the integer was accepted.
const STSettingCase kSettingCases[] = {
    {"NoFeatures", {}, {}, "XYLOPHON_SVC_GATE", eDiagPassed, Lines({})},
    // Internal data needs both features.
    {"OnlyInternalData", {ZUC_FEAT_ID_INTERNAL_DATA}, {}, "XYLOPHON_SVC_GATE", eDiagPassed, Lines({})},
    {"OnlyInternalConfiguration",
     {ZUC_FEAT_ID_INTERNAL_CONFIGURATION},
     {},
     "XYLOPHON_SVC_GATE",
     eDiagPassed,
     Lines({})},
    {"CommandRefused",
     {ZUC_FEAT_ID_INTERNAL_CONFIGURATION, ZUC_FEAT_ID_INTERNAL_DATA},
     {{"ZUCSetFeatureByteArray", -5}},
     "XYLOPHON_SVC_GATE",
     eDiagPassed,
     Lines({"Info: SetFeatureInteger: ZUC_FEAT_ID_INTERNAL_DATA to 1",
            "Info: (Warning) Failed to set ZUC_FEAT_ID_INTERNAL_DATA: " + PR10TextOf(-5)})},
    {"InternalDataRefused",
     {ZUC_FEAT_ID_INTERNAL_CONFIGURATION, ZUC_FEAT_ID_INTERNAL_DATA, ZUC_FEAT_ID_FINGER_LIVENESS},
     {{"ZUCSetFeatureInteger", -61}},
     "XYLOPHON_SVC_GATE",
     eDiagPassed,
     Lines({"Info: SetFeatureInteger: ZUC_FEAT_ID_INTERNAL_DATA to 1",
            "Info: (Warning) Failed to set ZUC_FEAT_ID_INTERNAL_DATA: " + PR10TextOf(-61),
            "Info: SetFeatureInteger: ZUC_FEAT_ID_FINGER_LIVENESS to 1"})},
    {"LivenessRefused",
     {ZUC_FEAT_ID_FINGER_LIVENESS},
     {{"ZUCSetFeatureInteger", -5}},
     "XYLOPHON_SVC_GATE",
     eDiagPassed,
     Lines({"Info: SetFeatureInteger: ZUC_FEAT_ID_FINGER_LIVENESS to 1",
            "Info: (Warning) Failed to set ZUC_FEAT_ID_FINGER_LIVENESS: " + PR10TextOf(-5)})},
    // A setting outside the code's alphabet is never sent, and the warning does not repeat it.
    {"AccessCodeNotACode",
     {ZUC_FEAT_ID_INTERNAL_CONFIGURATION, ZUC_FEAT_ID_INTERNAL_DATA},
     {},
     "ABC\",\"x\":\"DEFGHIJ",
     eDiagPassed,
     Lines({"Info: SetFeatureInteger: ZUC_FEAT_ID_INTERNAL_DATA to 1",
            "Info: (Warning) Failed to set ZUC_FEAT_ID_INTERNAL_DATA: " + PR10TextOf(-44) +
                "\nZELMORIX_DEV_ACCESS_CODE must hold 17 upper-case letters or underscores."})},
    {"FeatureQueryFails",
     {ZUC_FEAT_ID_FINGER_LIVENESS},
     {{"ZUCGetSupportedFeatures", -5}},
     "XYLOPHON_SVC_GATE",
     eDiagFailed,
     {"Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT", "Error: " + PR10TextOf(-5)}},
    {"CaptureModeFails",
     {ZUC_FEAT_ID_FINGER_LIVENESS},
     {{"ZUCSetCaptureMode", -61}},
     "XYLOPHON_SVC_GATE",
     eDiagFailed,
     {"Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT", "Error: " + PR10TextOf(-61)}},
};

INSTANTIATE_TEST_SUITE_P(Settings, PR10SettingThreads, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(PR10PluginThreads, CommandCarriesTheConfiguredAccessCode)
{
    const unsigned nDevice = AddScanner("PR10 A", {ZUC_FEAT_ID_INTERNAL_CONFIGURATION, ZUC_FEAT_ID_INTERNAL_DATA});
    // Sixteen letters and an underscore: the required length of 17, and a character that is
    // allowed without being a letter.
    EXPECT_EQ(Run("ABCDEFGHIJKLMNOP_"), eDiagPassed);
    const std::vector<std::uint8_t> vCommand = fake.Feature(nDevice, ZUC_FEAT_ID_INTERNAL_CONFIGURATION);
    EXPECT_EQ(std::string(vCommand.begin(), vCommand.end()), "{\"auth_key\":\"ABCDEFGHIJKLMNOP_\"}");

    FakeSystemFacts facts;
    // With no variable set in the fake environment, the default code is used.
    EXPECT_EQ(DevAccessCode(facts), "XYLOPHON_SVC_GATE");
    facts.environment["ZELMORIX_DEV_ACCESS_CODE"] = "ABCDEFGHIJKLMNOP_";
    EXPECT_EQ(DevAccessCode(facts), "ABCDEFGHIJKLMNOP_");
}

// A feature found on one scanner also counts for the later ones of the test.
TEST_F(PR10PluginThreads, SecondScannerInheritsLiveness)
{
    AddScanner("PR10 A", {ZUC_FEAT_ID_FINGER_LIVENESS});
    AddScanner("PR10 B", {});
    // Answers are taken in call order. The first scanner sets one integer, its liveness, and uses
    // up the 0; the -5 is left for the second scanner, whose warning then proves that the setting
    // was tried there too.
    fake.ScriptAnswer("ZUCSetFeatureInteger", 0);
    fake.ScriptAnswer("ZUCSetFeatureInteger", -5);

    EXPECT_EQ(Run(), eDiagPassed);
    // The refused setting does not stop the second scanner, which still captures and saves its
    // image.
    EXPECT_EQ(CaptureLines(1), (std::vector<std::string>{
                                   "Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT",
                                   "Info: SetFeatureInteger: ZUC_FEAT_ID_FINGER_LIVENESS to 1",
                                   "Info: (Warning) Failed to set ZUC_FEAT_ID_FINGER_LIVENESS: " + PR10TextOf(-5),
                                   "Info: StartCapture",
                                   "Info: TriggerCapture",
                                   "Info: StopCapture",
                                   "Image: Captured PR10 B | ZUC_PR10_B_Captured.bmp",
                               }));
    // The second scanner lists no features, so this call can only come from what the first one
    // reported.
    const std::vector<std::string> vCalls = DeviceCalls("PR10 B");
    EXPECT_NE(std::find(vCalls.begin(), vCalls.end(), "ZUCSetFeatureInteger PR10 B 2000 1"), vCalls.end());
}

// One result event made of the listed images, in that order, with the files and one telling log
// line it should lead to.
struct STResultCase
{
    const char* szName;
    // Image items of the result event: type and width (height 3); width 0: a corrupt bitmap.
    std::vector<std::pair<std::int32_t, std::int32_t>> vImages;
    EDiagResult nResult;
    // In name order, as the folder is listed; empty when nothing may be saved.
    std::vector<std::string> vFiles;
    // The raw line, or the error line of the device.
    std::string strLine;
};

void PrintTo(const STResultCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

class PR10ResultThreads : public PR10PluginThreads, public ::testing::WithParamInterface<STResultCase>
{};

TEST_P(PR10ResultThreads, EveryImageItemIsExamined)
{
    const STResultCase& testCase = GetParam();
    // The fixture's AddDevice would bring its own captured image, and RawOnly and CorruptRaw
    // depend on the exact items of the case.
    const unsigned nDevice = fake.AddDevice(kPR10Filter, "PR10 A");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "info");
    fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
    for (const auto& [nType, nWidth] : testCase.vImages) {
        // A width of 0 still needs a well-formed file to damage, so it is built one pixel wide.
        // Byte 14 follows the 14-byte file header of a BMP and starts the field with the size of
        // the next header.
        std::vector<std::uint8_t> vBmp = MakeBmpFile(std::max(nWidth, 1), 3);
        if (nWidth == 0)
            vBmp[14] = 7; // header size no bitmap has
        fake.AddImageItem(nDevice, nType, vBmp);
    }

    EXPECT_EQ(Run(), testCase.nResult);
    EXPECT_EQ(SavedFiles(), testCase.vFiles);
    // Searched for in the whole log, because its position differs between a raw line, an image
    // line and an error.
    EXPECT_NE(std::find(log.vLines.begin(), log.vLines.end(), testCase.strLine), log.vLines.end()) << testCase.strLine;
}

// Both raw images of LaterRawReplacesEarlier would use the same file name, so one file remains and
// the logged size is the later 9x3. In CorruptRaw the good captured image comes first and still
// leaves no file, so the items are examined before the first one is saved.
const STResultCase kResultCases[] = {
    {"RawOnly", {{ZUC_IMAGE_FINGER_RAW, 7}}, eDiagPassed, {"ZUC_PR10_A_Raw.bmp"}, "Info: Raw image dimension 7x3"},
    {"RawBeforeCaptured",
     {{ZUC_IMAGE_FINGER_RAW, 7}, {ZUC_IMAGE_FINGER, 4}},
     eDiagPassed,
     {"ZUC_PR10_A_Captured.bmp", "ZUC_PR10_A_Raw.bmp"},
     "Image: Raw PR10 A | ZUC_PR10_A_Raw.bmp"},
    {"LaterRawReplacesEarlier",
     {{ZUC_IMAGE_FINGER_RAW, 7}, {ZUC_IMAGE_FINGER_RAW, 9}},
     eDiagPassed,
     {"ZUC_PR10_A_Raw.bmp"},
     "Info: Raw image dimension 9x3"},
    {"OtherTypesIgnored",
     {{ZUC_IMAGE_FACE, 7}, {ZUC_IMAGE_FINGER, 4}},
     eDiagPassed,
     {"ZUC_PR10_A_Captured.bmp"},
     "Image: Captured PR10 A | ZUC_PR10_A_Captured.bmp"},
    // A raw bitmap that cannot be read fails the device; nothing is saved.
    {"CorruptRaw", {{ZUC_IMAGE_FINGER, 4}, {ZUC_IMAGE_FINGER_RAW, 0}}, eDiagFailed, {}, "Error: " + PR10TextOf(-32)},
};

INSTANTIATE_TEST_SUITE_P(Results, PR10ResultThreads, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(PR10PluginThreads, ErrorEventFailsTheScannerAndSavesNothing)
{
    const unsigned nDevice = fake.AddDevice(kPR10Filter, "PR10 A");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "info");
    fake.AddEvent(nDevice, ZUC_EVENT_ERROR);
    // The error line is built from the code alone; the item's own text "x" does not appear in it.
    fake.AddErrorItem(nDevice, -5, "x");

    EXPECT_EQ(Run(), eDiagFailed);
    // The error is logged after the stop: a failed capture is still stopped before the scanner is
    // given up.
    EXPECT_EQ(CaptureLines(),
              (std::vector<std::string>{"Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT", "Info: StartCapture",
                                        "Info: TriggerCapture", "Info: StopCapture", "Error: " + PR10TextOf(-5)}));
    EXPECT_TRUE(SavedFiles().empty());
}

// A capture whose stop was refused runs on after its handle is gone, and the SDK reports it abandoned
// when the destructor's second close destroys the handle: that event must find a live state.
TEST_F(PR10PluginThreads, AnEventOfTheDestructorsCloseReachesALiveState)
{
    const unsigned nDevice = fake.AddDevice(kPR10Filter, "PR10 A");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "info");
    // Each error item follows the event it belongs to, so these four lines have to keep their
    // order.
    fake.AddEvent(nDevice, ZUC_EVENT_ERROR);
    fake.AddErrorItem(nDevice, -5, "the sensor did not answer in time");
    fake.AddReleaseEvent(nDevice, ZUC_EVENT_ERROR);
    fake.AddErrorItem(nDevice, -5, "the capture was abandoned when its handle was destroyed without a stop");
    // Both refusals are needed. The refused stop leaves the capture running, and the refused
    // destroy keeps the handle, so the destructor has something left to close. Each is used up by
    // one call, and the second destroy succeeds.
    fake.ScriptAnswer("ZUCStopCapture", -61);
    fake.ScriptAnswer("ZUCDestroyHandle", -61);
    std::uint64_t nCaptureThread = 0;
    {
        ClScannerDiagnosticPR10Plugin test(&log, output.Folder(), Context());
        // The refused close leaves the run as an exception instead of a failed result, so the
        // helper that returns the result is not used here.
        EXPECT_THROW(test.Run(), ClException);
        // Must be read while the test object still lives, since the fake keeps the thread of the
        // latest callback and the destructor's close brings another one.
        nCaptureThread = fake.CallbackThread();
    }
    // The release event came from the destructor's close, on the thread that makes the library's calls,
    // not from the capture, before the uninitialise.
    ASSERT_NE(nCaptureThread, 0u) << "the capture's error event never came";
    // A different thread than before shows that a further event arrived after the capture's own.
    EXPECT_NE(fake.CallbackThread(), nCaptureThread) << "no release event, or it came from the capture";
    // The kernel's thread id, cast to the type in which the fake reports its callback thread.
    EXPECT_NE(fake.CallbackThread(), static_cast<std::uint64_t>(::gettid())) << "the close was made on the test's thread";
    const std::vector<std::string> vCalls = fake.CallLog();
    ASSERT_GE(vCalls.size(), 3u);
    // The first destroy is the refused one of the run and the second is the destructor's. The
    // uninitialise comes after both, so the release event still meets a loaded SDK.
    EXPECT_EQ(std::vector<std::string>(vCalls.end() - 3, vCalls.end()),
              (std::vector<std::string>{"ZUCDestroyHandle PR10 A", "ZUCDestroyHandle PR10 A", "ZUCUninitialize"}));
    EXPECT_EQ(log.vLines.back(), "Info: Successful closed scanner.");
}

} // namespace
