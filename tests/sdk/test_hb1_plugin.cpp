// The HB1 face-camera test over the fake SDK: the log document it fills, the error events kept for a
// failing mode call, the bounded wait and a fresh capture state for every camera.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PluginTestFixture.h"
#include "foundation/Exception.h"
#include "sdk/JSONLogger.h"
#include "sdk/ScannerDiagnosticHB1Plugin.h"
#include "platform/ZelmorixIds.h"

namespace {

const std::uint32_t kHB1Filter = ZUCDeviceFilter(ZELMORIX_VID, 0x1001);

std::string TextOf(std::int32_t nCode)
{
    return ClExZelmorix(nCode).what();
}

class HB1PluginThreads : public PluginTestFixture
{
protected:
    HB1PluginThreads() { fake.AddPlugin("HB1Plugin", {1, 0, 0, 0}, "Face"); }

    // A camera with its information and internal configuration (JSON texts) and one face image.
    unsigned AddCamera(const std::string& strName)
    {
        const unsigned nDevice = fake.AddDevice(kHB1Filter, strName);
        fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "{\"id\":\"" + strName + "\"}");
        fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, "{\"mode\":1}");
        fake.AddEvent(nDevice, ZUC_EVENT_FACE_RESULT);
        fake.AddImageItem(nDevice, ZUC_IMAGE_FACE, MakeBmpFile(4, 3));
        return nDevice;
    }

    // The driver's result: the run's, or the extra status of a passed run. The bound of the wait is
    // the default one, so that a result that comes is never missed on a loaded machine.
    EDiagResult Run()
    {
        ClScannerDiagnosticHB1Plugin test(&log, output.Folder(), Context());
        test.SetJsonLogger(&logger);
        const EDiagResult nResult = test.Run();
        return nResult != eDiagPassed ? nResult : test.GetExtraStatus();
    }

    // The lines of one camera, from its information up to its close.
    std::vector<std::string> CameraLines(std::size_t nCamera) const
    {
        auto itBegin = std::find(log.vLines.begin(), log.vLines.end(), "Info:  - B");
        if (itBegin == log.vLines.end())
            itBegin = std::find(log.vLines.begin(), log.vLines.end(), "Info:  - A");
        for (std::size_t n = 0; n < nCamera; ++n)
            itBegin = std::find(itBegin, log.vLines.end(), "Info: Successful closed scanner.");
        const auto itEnd = std::find(itBegin + 1, log.vLines.end(), "Info: Successful closed scanner.");
        return {itBegin + 1, itEnd};
    }

    ClJSONLogger logger;
};

std::vector<std::string> CapturedCamera(const std::string& strName)
{
    return {"Info: {\"id\":\"" + strName + "\"}",
            "Info: SetCaptureMode: ZUC_CAPMODE_FACE_AUTO_DETECT",
            "Info: HB1_INTERNAL_CONFIGURATION_HEADER",
            "Info: {\"mode\":1}",
            "Info: HB1_INTERNAL_CONFIGURATION_FOOTER",
            "Info: StartCapture",
            "Info: StopCapture"};
}

TEST_F(HB1PluginThreads, TwoCamerasAreListedCapturedAndLogged)
{
    AddCamera("A");
    AddCamera("B");

    EXPECT_EQ(Run(), eDiagPassed);
    EXPECT_EQ(Lines("Info: Found 2"), std::vector<std::string>{"Info: Found 2 supported ZELMORIX HB1."});
    EXPECT_EQ(CameraLines(0), CapturedCamera("A"));
    EXPECT_EQ(CameraLines(1), CapturedCamera("B"));
    EXPECT_EQ(logger.ToString(), "{\n"
                                 "    \"ZUC_CONNECTED_DEVICES\": [\n        \"A\",\n        \"B\"\n    ],\n"
                                 "    \"ZUC_FEAT_ID_INFO\": {\n        \"id\": \"A\"\n    },\n"
                                 "    \"ZUC_FEAT_ID_INTERNAL_CONFIGURATION\": {\n        \"mode\": 1\n    },\n"
                                 "    \"ZUC_FEAT_ID_INFO\": {\n        \"id\": \"B\"\n    },\n"
                                 "    \"ZUC_FEAT_ID_INTERNAL_CONFIGURATION\": {\n        \"mode\": 1\n    }\n"
                                 "}");
    // Registered on opening, captured without a trigger, and no image kept.
    EXPECT_EQ(DeviceCalls("B"),
              (std::vector<std::string>{"ZUCCreateDeviceHandle B", "ZUCRegisterCallback B",
                                        "ZUCGetFeatureByteArray B 15 room=null", "ZUCGetFeatureByteArray B 15 room=11",
                                        "ZUCSetCaptureMode B 9", "ZUCGetFeatureByteArray B 18 room=null",
                                        "ZUCGetFeatureByteArray B 18 room=11", "ZUCStartCapture B", "ZUCStopCapture B",
                                        "ZUCDestroyHandle B"}));
    EXPECT_TRUE(SavedFiles().empty());
}

// Without a fresh state the second camera would see the first one's result and pass uncaptured.
TEST_F(HB1PluginThreads, SecondCameraWaitsForItsOwnResult)
{
    AddCamera("A");
    const unsigned nB = fake.AddDevice(kHB1Filter, "B");
    fake.SetFeatureText(nB, ZUC_FEAT_ID_INFO, "{\"id\":\"B\"}");
    fake.SetFeatureText(nB, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, "{\"mode\":1}");

    EXPECT_EQ(Run(), eDiagFailed);
    EXPECT_EQ(CameraLines(0), CapturedCamera("A"));
    std::vector<std::string> vExpected = CapturedCamera("B");
    vExpected.push_back("Error: " + TextOf(-953));
    EXPECT_EQ(CameraLines(1), vExpected);
}

// D68: the names are written as JSON strings, so the array always parses.
TEST_F(HB1PluginThreads, NamesWithQuotesAndBackslashesAreEscaped)
{
    // Their information is valid JSON whatever the name.
    for (const char* szName : {"Cam \"1\"", "C:\\2"})
        fake.SetFeatureText(AddCamera(szName), ZUC_FEAT_ID_INFO, "{}");

    EXPECT_EQ(Run(), eDiagPassed);
    EXPECT_EQ(Lines("Info:  - "), (std::vector<std::string>{"Info:  - HB1Plugin  Version: 1.0.0.0  Description: Face",
                                                            "Info:  - Cam \"1\"", "Info:  - C:\\2"}));
    EXPECT_TRUE(logger.ToString().starts_with(
        "{\n    \"ZUC_CONNECTED_DEVICES\": [\n        \"Cam \\\"1\\\"\",\n        \"C:\\\\2\"\n    ],\n"));
}

struct STCameraCase
{
    const char* szName;
    // Completes camera A, which has its information and internal configuration but no event yet.
    std::function<void(ClFakeUnifiedCapture&, unsigned)> scenario;
    EDiagResult nResult;
    std::vector<std::string> vLines;
    // What the log document holds after the connected devices.
    std::string strDocumentTail;
};

void PrintTo(const STCameraCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

class HB1CameraThreads : public HB1PluginThreads, public ::testing::WithParamInterface<STCameraCase>
{};

TEST_P(HB1CameraThreads, OneCamera)
{
    const STCameraCase& testCase = GetParam();
    const unsigned nDevice = fake.AddDevice(kHB1Filter, "A");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "{\"id\":\"A\"}");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, "{\"mode\":1}");
    testCase.scenario(fake, nDevice);

    EXPECT_EQ(Run(), testCase.nResult);
    EXPECT_EQ(CameraLines(0), testCase.vLines);
    EXPECT_EQ(logger.ToString(),
              "{\n    \"ZUC_CONNECTED_DEVICES\": [\n        \"A\"\n    ]" + testCase.strDocumentTail + "\n}");
}

const std::string kInfoA = ",\n    \"ZUC_FEAT_ID_INFO\": {\n        \"id\": \"A\"\n    }";
const std::string kConfiguration = ",\n    \"ZUC_FEAT_ID_INTERNAL_CONFIGURATION\": {\n        \"mode\": 1\n    }";

void AddFaceResult(ClFakeUnifiedCapture& fake, unsigned nDevice)
{
    fake.AddEvent(nDevice, ZUC_EVENT_FACE_RESULT);
    fake.AddImageItem(nDevice, ZUC_IMAGE_FACE, MakeBmpFile(4, 3));
}

// The lines of a captured camera A with line nAt replaced.
std::vector<std::string> Replaced(std::size_t nAt, std::string strLine)
{
    std::vector<std::string> vLines = CapturedCamera("A");
    vLines[nAt] = std::move(strLine);
    return vLines;
}

// The first nCount lines of a captured camera A, then vTail.
std::vector<std::string> Upto(std::size_t nCount, std::vector<std::string> vTail)
{
    std::vector<std::string> vLines = CapturedCamera("A");
    vLines.resize(nCount);
    vLines.insert(vLines.end(), vTail.begin(), vTail.end());
    return vLines;
}

std::vector<std::string> Prepended(std::vector<std::string> vHead, std::size_t nFrom)
{
    const std::vector<std::string> vLines = CapturedCamera("A");
    vHead.insert(vHead.end(), vLines.begin() + static_cast<std::ptrdiff_t>(nFrom), vLines.end());
    return vHead;
}

const STCameraCase kCameraCases[] = {
    {"InformationWithByteOrderMark",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         fake.SetFeatureText(n, ZUC_FEAT_ID_INFO, "\xEF\xBB\xBF[7]");
         AddFaceResult(fake, n);
     },
     eDiagPassed, Replaced(0, "Info: \xEF\xBB\xBF[7]"),
     ",\n    \"ZUC_FEAT_ID_INFO\": [\n        7\n    ]" + kConfiguration},
    {"ConfigurationWithoutFinalZeroKeepsItsLastCharacter",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         const std::uint8_t kBytes[] = {'[', '1', '2', ']'};
         fake.SetFeature(n, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, kBytes);
         AddFaceResult(fake, n);
     },
     eDiagPassed, Replaced(3, "Info: [12]"),
     kInfoA + ",\n    \"ZUC_FEAT_ID_INTERNAL_CONFIGURATION\": [\n        12\n    ]"},
    {"InformationNotJson",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         fake.SetFeatureText(n, ZUC_FEAT_ID_INFO, "id A");
         AddFaceResult(fake, n);
     },
     eDiagFailed, Prepended({"Info: id A", "Error: Error getting Scanner Info"}, 1), kConfiguration},
    {"InformationUnreadable",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         fake.ScriptAnswer("ZUCGetFeatureByteArray", -5);
         AddFaceResult(fake, n);
     },
     eDiagFailed, Prepended({"Error: Error getting Scanner Info"}, 1), kConfiguration},
    {"ConfigurationNotJson",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         fake.SetFeatureText(n, ZUC_FEAT_ID_INTERNAL_CONFIGURATION, "mode 1");
         AddFaceResult(fake, n);
     },
     eDiagFailed, Upto(3, {"Info: mode 1", "Error: " + TextOf(-44) + "\nParsing of the string failed"}), kInfoA},
    {"ConfigurationUnreadable",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         fake.SetFeatureText(n, ZUC_FEAT_ID_INFO, "[1]");
         fake.ScriptAnswer("ZUCGetFeatureByteArray", -702);
         fake.ScriptAnswer("ZUCGetFeatureByteArray", 0);
         fake.ScriptAnswer("ZUCGetFeatureByteArray", -5);
         AddFaceResult(fake, n);
     },
     eDiagFailed,
     {"Info: [1]", "Info: SetCaptureMode: ZUC_CAPMODE_FACE_AUTO_DETECT", "Error: " + TextOf(-5)},
     ",\n    \"ZUC_FEAT_ID_INFO\": [\n        1\n    ]"},
    // The last error item of the event is reported, then the mode call's own error.
    {"ErrorEventBeforeAFailingModeCall",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         fake.AddRegistrationEvent(n, ZUC_EVENT_ERROR);
         fake.AddErrorItem(n, -5, "first");
         fake.AddErrorItem(n, -6, "lens covered");
         fake.ScriptAnswer("ZUCSetCaptureMode", -61);
     },
     eDiagFailed, Upto(2, {"Info: An error event occured", "Error: lens covered", "Error: " + TextOf(-61)}), kInfoA},
    {"ModeCallFailsWithoutErrorEvent",
     [](ClFakeUnifiedCapture& fake, unsigned) { fake.ScriptAnswer("ZUCSetCaptureMode", -61); }, eDiagFailed,
     Upto(2, {"Error: " + TextOf(-61)}), kInfoA},
    // An error event does not end the wait; the result does, and the error fails the camera.
    {"ErrorEventDuringTheCapture",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         fake.AddEvent(n, ZUC_EVENT_ERROR);
         fake.AddErrorItem(n, -5, "x");
         AddFaceResult(fake, n);
     },
     eDiagFailed, Upto(7, {"Error: " + TextOf(-5)}), kInfoA + kConfiguration},
    {"OnlyAnErrorEvent",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         fake.AddEvent(n, ZUC_EVENT_ERROR);
         fake.AddErrorItem(n, -5, "x");
     },
     eDiagFailed, Upto(7, {"Error: " + TextOf(-953)}), kInfoA + kConfiguration},
    {"ResultNeverArrives", [](ClFakeUnifiedCapture&, unsigned) {}, eDiagFailed, Upto(7, {"Error: " + TextOf(-953)}),
     kInfoA + kConfiguration},
    {"CorruptFaceImage",
     [](ClFakeUnifiedCapture& fake, unsigned n) {
         std::vector<std::uint8_t> vCorrupt = MakeBmpFile(4, 3);
         vCorrupt[14] = 7;
         fake.AddEvent(n, ZUC_EVENT_FACE_RESULT);
         fake.AddImageItem(n, ZUC_IMAGE_FACE, vCorrupt);
     },
     eDiagFailed, Upto(7, {"Error: " + TextOf(-32)}), kInfoA + kConfiguration},
};

INSTANTIATE_TEST_SUITE_P(Cameras, HB1CameraThreads, ::testing::ValuesIn(kCameraCases),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace

namespace {

struct STEventCase
{
    const char* szName;
    std::int32_t nEventId;
    // Error items: code and text; a null text stands for a null payload.
    std::vector<std::pair<std::int32_t, const char*>> vErrors;
    std::int32_t nError;
    std::string strText;
    bool bDone;
};

// Printed by name: the default dump of the record holds addresses that change from run to run.
void PrintTo(const STEventCase& c, std::ostream* os)
{
    *os << c.szName;
}

class HB1EventThreads : public ::testing::TestWithParam<STEventCase>
{};

TEST_P(HB1EventThreads, ErrorItemsAreKeptAndOnlyTheResultEndsTheWait)
{
    const STEventCase& testCase = GetParam();
    std::vector<STEventError> vPayloads;
    vPayloads.reserve(testCase.vErrors.size());
    std::vector<STEventItem> vItems;
    const STEventImage image{ZUC_IMAGE_FINGER, nullptr};
    vItems.push_back(STEventItem{ZUC_ITEM_IMAGE, &image});
    for (const auto& [nCode, szText] : testCase.vErrors) {
        vPayloads.push_back(STEventError{nCode, szText});
        vItems.push_back(STEventItem{ZUC_ITEM_ERROR, szText != nullptr ? &vPayloads.back() : nullptr});
    }
    STCaptureState state;
    state.m_sErrorText = "before"; // a text left by nothing that counts as an error

    OnHB1CaptureEvent(nullptr, testCase.nEventId, vItems.data(), vItems.size(), &state);
    EXPECT_EQ(state.GetError(), testCase.nError);
    EXPECT_EQ(state.GetErrorText(), testCase.strText);
    EXPECT_EQ(state.m_bDone.load(), testCase.bDone);
    EXPECT_TRUE(state.m_oBitmap.IsEmpty());
}

const STEventCase kEventCases[] = {
    {"LastErrorWins", ZUC_EVENT_ERROR, {{-5, "a"}, {-6, "b"}}, -6, "b", false},
    {"NullPayloadKeepsText", ZUC_EVENT_ERROR, {{-5, "a"}, {0, nullptr}}, -100, "a", false},
    {"ErrorWithoutItems", ZUC_EVENT_ERROR, {}, 0, "before", false},
    {"FaceResultWithoutFaceImage", ZUC_EVENT_FACE_RESULT, {{-5, "a"}}, 0, "before", true},
    {"FingerResultIgnored", ZUC_EVENT_FINGER_RESULT, {}, 0, "before", false},
};

INSTANTIATE_TEST_SUITE_P(Events, HB1EventThreads, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
