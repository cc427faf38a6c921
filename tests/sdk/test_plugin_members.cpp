// Each member of the capture-SDK plug-in test family over the fake SDK with one device of its
// family: the report lines, the SDK calls of the capture and the saved image, and an interrupt during
// the capture's wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PluginTestFixture.h"
#include "devicetest/RunInterruption.h"
#include "platform/ZelmorixIds.h"

namespace {

// Runs one plug-in test for each row of a table against a scripted SDK, then compares the whole
// log, the device's SDK calls and the saved bytes with that row. Small helpers put the expected
// values together, so a row mostly spells out what differs between families. A second table leaves
// captures without a result and raises the interrupt once a chosen call shows up in the fake's
// call log, which ties it to an exact point of the capture. Both tests end the life of the plug-in
// test object before they check the fake, so that calls made by its destructor are already logged.
const std::vector<std::string> kHead = {
    "Info: ZelmorixUnifiedCaptureSDK loaded",
    "Info: ZelmorixUnifiedCaptureSDK initialized",
    "Info: Found 1 plugins.",
    "Info:  - Plug A  Version: 1.2.3.40  Description: First plug-in",
};

// Takes its first list by value, so a row that starts from kHead extends a copy and leaves the
// shared head as it was for the next row.
std::vector<std::string> Join(std::vector<std::string> vFirst, const std::vector<std::string>& vSecond)
{
    vFirst.insert(vFirst.end(), vSecond.begin(), vSecond.end());
    return vFirst;
}

struct STMemberCase
{
    const char* szName;
    // Held by address and dereferenced when the test runs, so the family must be an object that
    // lives as long as the program.
    const STPluginFamily* pFamily;
    // The device is registered under this filter; the family has to accept it, or the run finds no
    // scanner and the expected lines do not come.
    std::uint32_t nFilter;
    // The name also forms part of the log lines, the call log entries and the file name, so
    // changing it in a row means changing all of them together.
    const char* szDevice;
    std::int32_t nEvent;
    std::int32_t nImageType;
    // Extra scenario of the member's device.
    std::function<void(ClFakeUnifiedCapture&, unsigned)> extra;
    // The complete log in order, not an excerpt: one additional line anywhere in the run fails the
    // row.
    std::vector<std::string> vLines;
    std::vector<std::string> vDeviceCalls;
    // The saved image; empty: none.
    std::string strFile;
    // The capture's least duration on the test's clock.
    std::chrono::milliseconds minimumCapture;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const STMemberCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

// Covers the rows that share ZELMORIX_VID. Tarn3 and Fernwick carry other vendor ids and therefore
// call ZUCDeviceFilter themselves.
std::uint32_t MemberMaker(std::uint16_t nProductId)
{
    return ZUCDeviceFilter(ZELMORIX_VID, nProductId);
}

// The calls of a finger member: open, information, then the capture.
std::vector<std::string> FingerCalls(const std::string& strName)
{
    // The information text is read in two calls, first with no buffer to learn the size and then
    // with one of that size. The text is "info " plus the name, and the room is one more than its
    // length: "WN1 Scanner 01" has 14 characters, so the second call shows room=20.
    return {"ZUCCreateDeviceHandle " + strName,
            "ZUCGetFeatureByteArray " + strName + " 15 room=null",
            "ZUCGetFeatureByteArray " + strName + " 15 room=" + std::to_string(strName.size() + 6),
            "ZUCSetCaptureMode " + strName + " 1",
            "ZUCRegisterCallback " + strName,
            "ZUCStartCapture " + strName,
            "ZUCTriggerCapture " + strName,
            "ZUCStopCapture " + strName,
            "ZUCDestroyHandle " + strName};
}

// Lines of a finger member that triggers its capture. The image line stands between the stop and
// the close, so the order of capture, stop, save and close is checked too. The file name is passed
// in as a literal instead of being derived here, which lets the rows pin the replacement of
// characters: "WN1+ 7" becomes "WN1__7", one underscore for the plus and one for the space.
std::vector<std::string> FingerLines(const std::string& strCount, const std::string& strName,
                                     const std::string& strFile)
{
    return Join(kHead, {"Info: " + strCount, "Info:  - " + strName, "Info: info " + strName,
                        "Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT", "Info: StartCapture",
                        "Info: TriggerCapture", "Info: StopCapture", "Image: Captured " + strName + " | " + strFile,
                        "Info: Successful closed scanner."});
}

// The rows call FingerLines and Join while static objects are initialised, and these read kHead,
// so kHead has to stay defined above this table. Tarn3 asks for no information and sends no
// trigger, and Fernwick registers no callback, so it saves no image even though its device has a
// result event scripted.
const STMemberCase kMemberCases[] = {
    {"WN1",
     &kWN1PluginFamily,
     MemberMaker(0x0032),
     "WN1 Scanner 01",
     ZUC_EVENT_FINGER_RESULT,
     ZUC_IMAGE_FINGER,
     {},
     FingerLines("Found 1 ZELMORIX WN1 scanner.", "WN1 Scanner 01", "ZUC_WN1_Scanner_01_Captured.bmp"),
     FingerCalls("WN1 Scanner 01"),
     "ZUC_WN1_Scanner_01_Captured.bmp",
     std::chrono::milliseconds(0)},
    {"WN1Plus",
     &kWN1PlusPluginFamily,
     MemberMaker(0x0035),
     "WN1+ 7",
     ZUC_EVENT_FINGER_RESULT,
     ZUC_IMAGE_FINGER,
     {},
     FingerLines("Found 1 ZELMORIX WN1+ scanner.", "WN1+ 7", "ZUC_WN1__7_Captured.bmp"),
     FingerCalls("WN1+ 7"),
     "ZUC_WN1__7_Captured.bmp",
     std::chrono::milliseconds(0)},
    {"WN10",
     &kWN10PluginFamily,
     MemberMaker(0x0036),
     "GD10",
     ZUC_EVENT_FINGER_RESULT,
     ZUC_IMAGE_FINGER,
     {},
     FingerLines("Found 1 supported ZELMORIX GD10 / WN10 scanner.", "GD10", "ZUC_GD10_Captured.bmp"),
     FingerCalls("GD10"),
     "ZUC_GD10_Captured.bmp",
     kPluginSettleTime},
    {"KM1",
     &kKM1PluginFamily,
     MemberMaker(0x0013),
     "KM1",
     ZUC_EVENT_FINGER_RESULT,
     ZUC_IMAGE_FINGER,
     {},
     FingerLines("Found 1 supported ZELMORIX GX1/KM1 scanner.", "KM1", "ZUC_KM1_Captured.bmp"),
     FingerCalls("KM1"),
     "ZUC_KM1_Captured.bmp",
     std::chrono::milliseconds(0)},
    {"KM2",
     &kKM2PluginFamily,
     MemberMaker(0x0012),
     "KM2 a",
     ZUC_EVENT_FINGER_RESULT,
     ZUC_IMAGE_FINGER,
     {},
     FingerLines("Found 1 supported ZELMORIX KM2 scanner.", "KM2 a", "ZUC_KM2_a_Captured.bmp"),
     FingerCalls("KM2 a"),
     "ZUC_KM2_a_Captured.bmp",
     std::chrono::milliseconds(0)},
    {"Tarn3",
     &kTarn3Family,
     ZUCDeviceFilter(0x17B9, 0x0501),
     "T3",
     ZUC_EVENT_HALF_PALM_RESULT,
     ZUC_IMAGE_HALF_PALM,
     {},
     Join(kHead, {"Info: Found 1 ZELMORIX TArn 3 scanner.", "Info:  - ZELMORIX Tarn 3 T3",
                  "Info: SetCaptureMode: ZUC_CAPMODE_HALF_PALM", "Info: StartCapture", "Info: StopCapture",
                  "Image: Captured T3 | ZUC_T3_Captured.bmp", "Info: Successful closed scanner."}),
     {"ZUCCreateDeviceHandle T3", "ZUCSetCaptureMode T3 5", "ZUCRegisterCallback T3", "ZUCStartCapture T3",
      "ZUCStopCapture T3", "ZUCDestroyHandle T3"},
     "ZUC_T3_Captured.bmp",
     std::chrono::milliseconds(0)},
    {"YU1",
     &kYU1Family,
     MemberMaker(0x0031),
     "Y 1",
     ZUC_EVENT_DOCUMENT_RESULT,
     ZUC_IMAGE_DOCUMENT,
     [](ClFakeUnifiedCapture& fake, unsigned nDevice) {
         // Names end with a zero and an empty name ends the list. R1 and R2 take six bytes, the
         // seventh is the empty name, and R3 behind it must not be reported. The whole array has
         // ten bytes, which is the room=10 of the second query.
         const std::uint8_t kReaders[] = {'R', '1', 0, 'R', '2', 0, 0, 'R', '3', 0};
         fake.SetFeature(nDevice, ZUC_FEAT_ID_RFID_READER_NAMES, kReaders);
     },
     Join(kHead,
          {"Info: Found 1 ZELMORIX YU1 scanner.", "Info:  - ZELMORIX YU1 Y 1", "Info: RFID Reader: ", "Info:  - R1",
           "Info:  - R2", "Info: SetCaptureMode: ZUC_CAPMODE_DOCUMENT", "Info: StartCapture", "Info: TriggerCapture",
           "Info: StopCapture", "Image: Captured Y 1 | ZUC_Y_1_Captured.bmp", "Info: Successful closed scanner."}),
     {"ZUCCreateDeviceHandle Y 1", "ZUCGetFeatureByteArray Y 1 3002 room=null",
      "ZUCGetFeatureByteArray Y 1 3002 room=10", "ZUCSetCaptureMode Y 1 4", "ZUCSetFeatureInteger Y 1 3000 1",
      "ZUCRegisterCallback Y 1", "ZUCStartCapture Y 1", "ZUCTriggerCapture Y 1", "ZUCStopCapture Y 1",
      "ZUCDestroyHandle Y 1"},
     "ZUC_Y_1_Captured.bmp",
     std::chrono::milliseconds(0)},
    {"Fernwick",
     &kFernwickFamily,
     ZUCDeviceFilter(0x152A, 0x8880),
     "Corvane",
     ZUC_EVENT_FINGER_RESULT,
     ZUC_IMAGE_FINGER,
     {},
     Join(kHead, {"Info: Found 1 supported ZELMORIX Corvane scanner.", "Info:  - Corvane", "Info: info Corvane",
                  "Info: SetCaptureMode: ZUC_CAPMODE_FINGER_AUTO_DETECT",
                  "Info: SetCaptureMode: ZUC_FEAT_ID_GUIDANCE_HAND = ZUC_GUIDANCE_SLAP_4_RIGHT", "Info: StartCapture",
                  "Info: StopCapture", "Info: Successful closed scanner."}),
     {"ZUCCreateDeviceHandle Corvane", "ZUCGetFeatureByteArray Corvane 15 room=null",
      "ZUCGetFeatureByteArray Corvane 15 room=13", "ZUCSetCaptureMode Corvane 1", "ZUCSetFeatureInteger Corvane 13 23",
      "ZUCStartCapture Corvane", "ZUCStopCapture Corvane", "ZUCDestroyHandle Corvane"},
     "",
     kPluginSettleTime},
};

class PluginMemberThreads : public PluginTestFixture, public ::testing::WithParamInterface<STMemberCase>
{};

// The scenario is complete before the test object exists, since the run loads the SDK and lists
// the devices by itself.
TEST_P(PluginMemberThreads, TestsItsDeviceAndSavesTheImage)
{
    const STMemberCase& testCase = GetParam();
    fake.AddPlugin("Plug A", {1, 2, 3, 40}, "First plug-in");
    // The returned number is the fake's handle for further scripting, used by the extra scenario
    // below.
    const unsigned nDevice = AddDevice(testCase.nFilter, testCase.szDevice, testCase.nEvent, testCase.nImageType);
    // Most rows leave this empty, and calling an empty std::function would throw
    // std::bad_function_call.
    if (testCase.extra)
        testCase.extra(fake, nDevice);
    // A device of another family is never listed.
    AddDevice(MemberMaker(0x0011), "PR10 elsewhere");

    {
        // The inner block destroys the test object before the checks, so the uninitialise can be
        // expected as the very last call.
        ClScannerDiagnosticPlugin test(*testCase.pFamily, &log, output.Folder(), Context());
        EXPECT_EQ(test.Run(), eDiagPassed);
        EXPECT_EQ(test.GetStatusOfPassedRun(), eDiagPassed);
    }

    EXPECT_EQ(log.vLines, testCase.vLines);
    EXPECT_EQ(DeviceCalls(testCase.szDevice), testCase.vDeviceCalls);
    EXPECT_TRUE(DeviceCalls("PR10 elsewhere").empty());
    // Nothing may reach the SDK once it has been uninitialised, the close of the device included.
    EXPECT_EQ(fake.CallLog().back(), "ZUCUninitialize");
    // A lower bound on the fake clock's sleep. It has force for WN10 and Fernwick, which wait for
    // the settle time; a minimum of zero holds for the others anyway.
    EXPECT_GE(pClock->Slept(), testCase.minimumCapture);
    // A member without an image must leave the folder empty, and the file comparison below would
    // have nothing to read.
    if (testCase.strFile.empty()) {
        EXPECT_TRUE(SavedFiles().empty());
        return;
    }
    // Asserted, not just expected, because the next lines open this file.
    ASSERT_EQ(SavedFiles(), std::vector<std::string>{testCase.strFile});
    // The same 4x3 bitmap that the scripted result delivers, so equality shows that the image was
    // written byte for byte.
    const std::vector<std::uint8_t> vExpected = MakeBmpFile(4, 3);
    const std::string strSaved = ReadFileText(output.Path() / testCase.strFile);
    EXPECT_EQ(strSaved, std::string(vExpected.begin(), vExpected.end()));
}

// The names become parts of test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Members, PluginMemberThreads, ::testing::ValuesIn(kMemberCases),
                         [](const auto& info) { return std::string(info.param.szName); });

// The operator's interrupt while a member waits in a capture (for its result or its settle time): the
// wait ends at its next poll, the capture is stopped and the device closed, and the interrupt leaves the
// test for the run.

using std::chrono::milliseconds;

struct STInterruptCase
{
    const char* szName;
    const STPluginFamily* pFamily;
    // The interrupt is made once the fake has logged this call for the first device.
    const char* szInterruptAfter;
    // The calls for the first device from its capture's start on.
    std::vector<std::string> vCaptureCalls;
};

void PrintTo(const STInterruptCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

class PluginInterruptThreads : public PluginTestFixture, public ::testing::WithParamInterface<STInterruptCase>
{};

// The interrupt condition is a question put to the call log, so no second thread or timer is
// needed: once the chosen call is logged the answer stays yes, and the next poll sees it.
TEST_P(PluginInterruptThreads, WaitEndsAtItsNextPollWithTheCaptureStoppedAndTheDeviceClosed)
{
    const STInterruptCase& testCase = GetParam();
    fake.AddPlugin("Plug A", {1, 0, 0, 0}, "");
    // Neither device's capture ever delivers: only the interrupt ends the wait before its bound.
    for (const char* szName : {"Dev 1", "Dev 2"}) {
        // Added through the fake directly, with no result event, in contrast to the members' test
        // above. Any filter of the family would do; the first is taken, so a family needs at least
        // one.
        const unsigned nDevice = fake.AddDevice(testCase.pFamily->vFilters.front(), szName);
        // Both texts are set for every family so that one setup serves all rows; a member that
        // asks for neither is not affected.
        fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "abcd");
        fake.SetFeatureText(nDevice, ZUC_FEAT_ID_RFID_READER_NAMES, "R1");
    }
    const std::string strInterruptAfter = std::string(testCase.szInterruptAfter) + " Dev 1";
    // Captures by reference, so the fake and the searched string must outlive this object. The
    // search wants the exact entry, device name included, so a call for Dev 2 cannot set it off.
    const ClRunInterruption interruption([&] {
        const std::vector<std::string> vCalls = fake.CallLog();
        return std::find(vCalls.begin(), vCalls.end(), strInterruptAfter) != vCalls.end();
    });

    bool bInterrupted = false;
    {
        ClScannerDiagnosticPlugin test(*testCase.pFamily, &log, output.Folder(), Context());
        test.SetInterruption(&interruption);
        try {
            test.Run();
        } catch (const ClRunInterruption::STInterrupted&) {
            // Just the interrupt's own type is caught. Another exception would leave the test body
            // and fail the test.
            bInterrupted = true;
        }
    }

    EXPECT_TRUE(bInterrupted) << "the interrupt did not leave the test";
    const std::vector<std::string> vCalls = DeviceCalls("Dev 1");
    const auto itStart = std::find(vCalls.begin(), vCalls.end(), "ZUCStartCapture Dev 1");
    // Without a capture start there is no tail to compare, and a missing start would otherwise
    // show up as a confusing list difference.
    ASSERT_NE(itStart, vCalls.end());
    EXPECT_EQ(std::vector<std::string>(itStart, vCalls.end()), testCase.vCaptureCalls);
    EXPECT_TRUE(DeviceCalls("Dev 2").empty()) << "a device after the interrupt was opened";
    EXPECT_EQ(log.vLines.back(), "Info: Successful closed scanner.");
    // The streamed text is evaluated only when the check fails, and then there is at least one
    // line for front() to return.
    EXPECT_TRUE(Lines("Error: ").empty()) << Lines("Error: ").front();
    EXPECT_TRUE(SavedFiles().empty());
    // One poll, not the settle time or the wait's bound.
    EXPECT_LT(pClock->Slept(), milliseconds(500));
}

// The expected calls show where the wait was cut. WN10 is interrupted in its settle time, so its
// trigger is absent although the member normally sends one, while KM1 and YU1 are interrupted
// after theirs. In each row the stop comes before the destroy.
const STInterruptCase kInterruptCases[] = {
    {"WaitForTheResult", &kKM1PluginFamily, "ZUCTriggerCapture",
     {"ZUCStartCapture Dev 1", "ZUCTriggerCapture Dev 1", "ZUCStopCapture Dev 1", "ZUCDestroyHandle Dev 1"}},
    {"DocumentScannersWait", &kYU1Family, "ZUCTriggerCapture",
     {"ZUCStartCapture Dev 1", "ZUCTriggerCapture Dev 1", "ZUCStopCapture Dev 1", "ZUCDestroyHandle Dev 1"}},
    {"WaitWithoutATrigger", &kTarn3Family, "ZUCStartCapture",
     {"ZUCStartCapture Dev 1", "ZUCStopCapture Dev 1", "ZUCDestroyHandle Dev 1"}},
    {"SettleBeforeTheTrigger", &kWN10PluginFamily, "ZUCStartCapture",
     {"ZUCStartCapture Dev 1", "ZUCStopCapture Dev 1", "ZUCDestroyHandle Dev 1"}},
    {"SettleWithoutAResultEvent", &kFernwickFamily, "ZUCStartCapture",
     {"ZUCStartCapture Dev 1", "ZUCStopCapture Dev 1", "ZUCDestroyHandle Dev 1"}},
};

INSTANTIATE_TEST_SUITE_P(Interrupt, PluginInterruptThreads, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.szName); });

} // namespace
