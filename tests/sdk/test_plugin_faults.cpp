// The plug-in test family when things go wrong: the extra status, capture faults from the SDK's
// thread, enumeration answers that change between calls, and failures to load, open and close.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "PluginTestFixture.h"
#include "foundation/Exception.h"
#include "support/RunFixture.h"
#include "platform/ZelmorixIds.h"

namespace {

using std::chrono::milliseconds;

// Pairs the vendor id with a product id to give the filter value that AddDevice takes. Devices of
// another vendor call ZUCDeviceFilter themselves, as the Fernwick and Tarn3 cases below do.
std::uint32_t Maker(std::uint16_t nProductId)
{
    return ZUCDeviceFilter(ZELMORIX_VID, nProductId);
}

// Compares whole lines, so the expected text must include its "Info: ", "Warning: " or "Error: "
// prefix. Extra lines in the log and their order don't matter here.
bool Contains(const std::vector<std::string>& vLines, const std::string& strLine)
{
    return std::find(vLines.begin(), vLines.end(), strLine) != vLines.end();
}

// ---- Extra status ------------------------------------------------------------------------------

struct STStatusCase
{
    const char* szName;
    // Points at a family object defined elsewhere. The test compares this address with
    // &kFernwickFamily, so a copy of the family would not be recognised.
    const STPluginFamily* pFamily;
    std::uint32_t nFilter;
    // False leaves the fake without a plug-in, which gives the "No plugins found" warning.
    bool bPlugins;
    // False leaves the information text unset, which the families that read it report as an error.
    bool bInformation;
    bool bReaders;
    // What Run() itself returns. It differs from nPassedRun for the members that keep their extra
    // findings out of the run's result.
    EDiagResult nRun;
    // What GetStatusOfPassedRun() returns once Run() is over. With no plug-in, a WN1 run gives
    // eDiagPassed here in nRun and eDiagWarning in nPassedRun, while WN10 gives eDiagWarning in
    // both.
    EDiagResult nPassedRun;
    // Each of these must appear in the log as a complete line; an empty list checks only the two
    // results and the number of saved files.
    std::vector<std::string> vExpectedLines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const STStatusCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

// Takes WithParamInterface and not TestWithParam, because PluginTestFixture already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class PluginStatusThreads : public PluginTestFixture, public ::testing::WithParamInterface<STStatusCase>
{};

// Sets up one device whose capture can succeed for the families that take one of the queued
// images, then varies only the plug-in, the information and the reader names, so a changed result
// comes from the extra status alone.
TEST_P(PluginStatusThreads, ExtraFindingsGoWhereTheMemberKeepsThem)
{
    const STStatusCase& testCase = GetParam();
    if (testCase.bPlugins)
        fake.AddPlugin("Plug A", {1, 0, 0, 0}, "");
    const unsigned nDevice = fake.AddDevice(testCase.nFilter, "Dev");
    if (testCase.bInformation)
        fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "abcd");
    if (testCase.bReaders)
        fake.SetFeatureText(nDevice, ZUC_FEAT_ID_RFID_READER_NAMES, "R1");
    // Queues three result events with three image types each, nine items in all, so the table need
    // not say which event and which image a family waits for. The items belong to the event added
    // just before them.
    for (const std::int32_t nEvent : {ZUC_EVENT_FINGER_RESULT, ZUC_EVENT_HALF_PALM_RESULT, ZUC_EVENT_DOCUMENT_RESULT}) {
        fake.AddEvent(nDevice, nEvent);
        for (const std::int32_t nType : {ZUC_IMAGE_FINGER, ZUC_IMAGE_HALF_PALM, ZUC_IMAGE_DOCUMENT})
            fake.AddImageItem(nDevice, nType, MakeBmpFile(4, 3));
    }

    ClScannerDiagnosticPlugin test(*testCase.pFamily, &log, output.Folder(), Context());
    EXPECT_EQ(test.Run(), testCase.nRun);
    // Must be asked after Run(), since it reports on the run that has just ended.
    EXPECT_EQ(test.GetStatusOfPassedRun(), testCase.nPassedRun);
    for (const std::string& strLine : testCase.vExpectedLines)
        EXPECT_TRUE(Contains(log.vLines, strLine)) << strLine;
    // The findings never stop the capture.
    EXPECT_EQ(SavedFiles().size(), testCase.pFamily == &kFernwickFamily ? 0u : 1u);
}

// FailureOutranksWarning shows how findings combine: without a plug-in and without information
// both the warning and the error are logged, but the status is eDiagFailed, the worse of the two.
// Run() still returns eDiagPassed there, as KM2 keeps findings apart from the capture result.
const STStatusCase kStatusCases[] = {
    {"NoPluginIsAWarning",
     &kWN1PluginFamily,
     Maker(0x0032),
     false,
     true,
     false,
     eDiagPassed,
     eDiagWarning,
     {"Info: Found 0 plugins.", "Warning: No plugins found", "Info: abcd"}},
    {"UnreadableInformationFails",
     &kWN1PluginFamily,
     Maker(0x0032),
     true,
     false,
     false,
     eDiagPassed,
     eDiagFailed,
     {"Error: Error getting Scanner Info"}},
    {"FailureOutranksWarning",
     &kKM2PluginFamily,
     Maker(0x0012),
     false,
     false,
     false,
     eDiagPassed,
     eDiagFailed,
     {"Warning: No plugins found", "Error: Error getting Scanner Info"}},
    {"AllFoundPasses", &kKM1PluginFamily, Maker(0x0027), true, true, false, eDiagPassed, eDiagPassed, {"Info: abcd"}},
    {"WN10KeepsTheWarningInItsStatus",
     &kWN10PluginFamily,
     Maker(0x0034),
     false,
     true,
     false,
     eDiagWarning,
     eDiagWarning,
     {"Warning: No plugins found"}},
    {"WN10KeepsTheFailureInItsStatus",
     &kWN10PluginFamily,
     Maker(0x0034),
     false,
     false,
     false,
     eDiagFailed,
     eDiagFailed,
     {"Error: Error getting Scanner Info"}},
    {"FernwickKeepsTheWarningInItsStatus",
     &kFernwickFamily,
     ZUCDeviceFilter(0x152A, 0x85C0),
     false,
     true,
     false,
     eDiagWarning,
     eDiagWarning,
     {"Warning: No plugins found"}},
    {"UnreadableReadersFail",
     &kYU1Family,
     Maker(0x0031),
     true,
     false,
     false,
     eDiagPassed,
     eDiagFailed,
     {"Error: Error getting RFID reader names"}},
    {"ReadersListed",
     &kYU1Family,
     Maker(0x0031),
     true,
     false,
     true,
     eDiagPassed,
     eDiagPassed,
     {"Info: RFID Reader: ", "Info:  - R1"}},
    // Tarn3 has no versions step, so missing information is no finding.
    {"Tarn3ReadsNoInformation",
     &kTarn3Family,
     ZUCDeviceFilter(0x17B9, 0x0501),
     true,
     false,
     false,
     eDiagPassed,
     eDiagPassed,
     {}},
};

// The case name becomes part of the test name, so szName must be unique within the table and made
// of characters that GoogleTest accepts, which rules out blanks and hyphens.
INSTANTIATE_TEST_SUITE_P(Status, PluginStatusThreads, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.szName); });

// ---- Capture faults ----------------------------------------------------------------------------

enum class ECaptureFault
{
    eErrorEvent,
    eErrorEventWithoutItem,
    // The error item carries code 0, which on its own would read as success; the device must fail
    // all the same.
    eErrorEventOfCodeZero,
    // The image is ready, but the call that starts the capture returns an error.
    eTriggerRefused,
    // No event is queued at all, so only the time limit can end the wait.
    eNeverArrives,
    eCorruptBitmap,
    // The right event with an image of another type: the wait ends without an error and without a
    // bitmap.
    eOtherImageType,
    eOtherEventFirst,
};

// One fault played on one family. The device is made from the family's first filter, so vFilters
// must not be empty.
struct STCaptureCase
{
    const char* szName;
    const STPluginFamily* pFamily;
    ECaptureFault eFault;
    EDiagResult nRun;
    // The device's error line; empty: none.
    std::string strError;
    // True expects exactly one saved file, false expects none.
    bool bSaved;
};

void PrintTo(const STCaptureCase& testCase, std::ostream* pStream)
{
    *pStream << testCase.szName;
}

class PluginCaptureFaultThreads : public PluginTestFixture, public ::testing::WithParamInterface<STCaptureCase>
{};

// Whatever the fault, the device's last two calls must be the stop and then the destroy, and the
// log may hold no error line beyond the expected one.
TEST_P(PluginCaptureFaultThreads, EndsTheWaitStopsTheCaptureAndReports)
{
    const STCaptureCase& testCase = GetParam();
    // Plug-in, information and reader names are all supplied so that the extra status has nothing
    // to report. Missing information would add an error line of its own and break the exact
    // comparison below.
    fake.AddPlugin("Plug A", {1, 0, 0, 0}, "");
    const unsigned nDevice = fake.AddDevice(testCase.pFamily->vFilters.front(), "Dev 1");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_INFO, "abcd");
    fake.SetFeatureText(nDevice, ZUC_FEAT_ID_RFID_READER_NAMES, "R1");
    switch (testCase.eFault) {
        case ECaptureFault::eErrorEvent:
            fake.AddEvent(nDevice, ZUC_EVENT_ERROR);
            // The item's text "x" does not reach the error line: the table expects the message
            // that belongs to code -5.
            fake.AddErrorItem(nDevice, -5, "x");
            break;
        case ECaptureFault::eErrorEventWithoutItem:
            fake.AddEvent(nDevice, ZUC_EVENT_ERROR);
            break;
        case ECaptureFault::eErrorEventOfCodeZero:
            fake.AddEvent(nDevice, ZUC_EVENT_ERROR);
            // Neither the zero code nor this text is reported; the expected line is the one for an
            // unspecified error.
            fake.AddErrorItem(nDevice, 0, "sensor fault");
            break;
        case ECaptureFault::eTriggerRefused:
            // The event and its image are queued although the trigger fails, so a run that ignored
            // the refusal would save a file and be caught by bSaved.
            fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
            fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
            fake.ScriptAnswer("ZUCTriggerCapture", -5);
            break;
        case ECaptureFault::eNeverArrives:
            break;
        case ECaptureFault::eCorruptBitmap: {
            std::vector<std::uint8_t> vBytes = MakeBmpFile(4, 3);
            // A BMP file header is 14 bytes long, so index 14 is the low byte of the size field
            // that opens the information header. The callback turns the bad size into an error
            // instead of a bitmap.
            vBytes[14] = 7; // information header size
            fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
            fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, vBytes);
            break;
        }
        case ECaptureFault::eOtherImageType:
            fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
            // The callback ends the wait on this event but finds no ZUC_IMAGE_FINGER item, so the
            // state holds neither error nor bitmap and the run passes with nothing saved.
            fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER_RAW, MakeBmpFile(4, 3));
            break;
        case ECaptureFault::eOtherEventFirst:
            // The callback ignores event 7 and leaves the state not done; the finger result that
            // follows ends the wait and supplies the image.
            fake.AddEvent(nDevice, 7);
            fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
            fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, MakeBmpFile(4, 3));
            break;
    }

    // Serves three checks: it is the wait limit given to the plug-in, the least time the test
    // clock must have slept when nothing arrives, and the most real time the whole run may take.
    const milliseconds bound(2000);
    const auto realStart = std::chrono::steady_clock::now();
    {
        // The object lives in its own block so that its destructor has run before the time, the
        // log and the calls are examined.
        ClScannerDiagnosticPlugin test(*testCase.pFamily, &log, output.Folder(), Context(bound));
        EXPECT_EQ(test.Run(), testCase.nRun);
    }
    const auto realTime = std::chrono::steady_clock::now() - realStart;

    const std::vector<std::string> vErrors = Lines("Error: ");
    // The streamed text is evaluated only when the check fails, that is when vErrors has an
    // element, so front() is never called on an empty vector.
    if (testCase.strError.empty())
        EXPECT_TRUE(vErrors.empty()) << vErrors.front();
    else
        EXPECT_EQ(vErrors, std::vector<std::string>{"Error: " + testCase.strError});
    EXPECT_EQ(SavedFiles().size(), testCase.bSaved ? 1u : 0u);
    const std::vector<std::string> vCalls = DeviceCalls("Dev 1");
    // Ends the test here if there are too few calls; otherwise the index size() - 2 below could
    // wrap around.
    ASSERT_GE(vCalls.size(), 3u);
    EXPECT_EQ(vCalls[vCalls.size() - 2], "ZUCStopCapture Dev 1");
    EXPECT_EQ(vCalls.back(), "ZUCDestroyHandle Dev 1");
    if (testCase.eFault == ECaptureFault::eNeverArrives) {
        // The wait may not give up early, and may overshoot by less than 100 ms: the slept time
        // must lie from 2000 up to, but not including, 2100 ms.
        EXPECT_GE(pClock->Slept(), bound);
        EXPECT_LT(pClock->Slept(), bound + milliseconds(100));
    }
    // The bound passes on the clock, never for real; a late capture thread may still take its time.
    EXPECT_LT(realTime, bound);
}

// The expected texts are messages chosen by error code. A refused trigger answering -5 and an
// error item with code -5 therefore end in the same line, and a wait that runs out has its own.
const STCaptureCase kCaptureCases[] = {
    {"ErrorEventFailsTheDevice", &kWN1PluginFamily, ECaptureFault::eErrorEvent, eDiagFailed,
     "No callback function for the error event was given.", false},
    {"ErrorEventFailsWN10", &kWN10PluginFamily, ECaptureFault::eErrorEvent, eDiagFailed,
     "No callback function for the error event was given.", false},
    {"ErrorEventWithoutItemIsUnspecified", &kYU1Family, ECaptureFault::eErrorEventWithoutItem, eDiagFailed,
     "Something unspecified went wrong.", false},
    {"ErrorEventOfCodeZeroFailsTheDevice", &kKM1PluginFamily, ECaptureFault::eErrorEventOfCodeZero, eDiagFailed,
     "Something unspecified went wrong.", false},
    {"ErrorEventOfCodeZeroFailsTarn3", &kTarn3Family, ECaptureFault::eErrorEventOfCodeZero, eDiagFailed,
     "Something unspecified went wrong.", false},
    {"RefusedTriggerStillStopsTheCapture", &kWN1PluginFamily, ECaptureFault::eTriggerRefused, eDiagFailed,
     "No callback function for the error event was given.", false},
    {"RefusedTriggerAfterTheSettleStillStopsTheCapture", &kWN10PluginFamily, ECaptureFault::eTriggerRefused,
     eDiagFailed, "No callback function for the error event was given.", false},
    {"ImageNeverArrives", &kKM1PluginFamily, ECaptureFault::eNeverArrives, eDiagFailed, "The operation timed out.",
     false},
    {"Tarn3ImageNeverArrives", &kTarn3Family, ECaptureFault::eNeverArrives, eDiagFailed, "The operation timed out.",
     false},
    {"CorruptBitmap", &kKM2PluginFamily, ECaptureFault::eCorruptBitmap, eDiagFailed,
     "The header size of the bitmap is unknown.", false},
    {"OtherImageTypeSavesNothing", &kWN1PlusPluginFamily, ECaptureFault::eOtherImageType, eDiagPassed, "", false},
    {"OtherEventKeepsWaiting", &kWN1PluginFamily, ECaptureFault::eOtherEventFirst, eDiagPassed, "", true},
};

INSTANTIATE_TEST_SUITE_P(Faults, PluginCaptureFaultThreads, ::testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return std::string(info.param.szName); });

class PluginFaultThreads : public PluginTestFixture
{
protected:
    // Runs before each TEST_F body, as GoogleTest builds a new fixture per test. It keeps the
    // missing plug-in warning out of the results; EnumerationFailuresLeaveTheRun adds the plug-in
    // again after each fake.Reset().
    PluginFaultThreads() { fake.AddPlugin("Plug A", {1, 0, 0, 0}, ""); }
};

// The state of a failed capture never reaches the next device's.
TEST_F(PluginFaultThreads, EachCaptureStartsFromAFreshState)
{
    // The order of the devices matters. An error left over from First would fail Second, and a
    // bitmap left over from Second would be saved again for Third.
    const unsigned nFirst = fake.AddDevice(Maker(0x0032), "First");
    fake.SetFeatureText(nFirst, ZUC_FEAT_ID_INFO, "abcd");
    fake.AddEvent(nFirst, ZUC_EVENT_ERROR);
    fake.AddErrorItem(nFirst, -5, "x");
    AddDevice(Maker(0x0032), "Second");
    const unsigned nThird = fake.AddDevice(Maker(0x0032), "Third");
    fake.SetFeatureText(nThird, ZUC_FEAT_ID_INFO, "abcd");
    fake.AddEvent(nThird, ZUC_EVENT_FINGER_RESULT);
    // WN1 does not take a half palm image, so Third must end empty: no error line and no file.
    fake.AddImageItem(nThird, ZUC_IMAGE_HALF_PALM, MakeBmpFile(4, 3));

    ClScannerDiagnosticWN1Plugin test(&log, output.Folder(), Context());
    // One failed device makes the whole run fail, even though Second was captured and saved.
    EXPECT_EQ(test.Run(), eDiagFailed);
    EXPECT_EQ(Lines("Error: "), std::vector<std::string>{"Error: No callback function for the error event was given."});
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{"ZUC_Second_Captured.bmp"});
    EXPECT_EQ(Lines("Image: "), std::vector<std::string>{"Image: Captured Second | ZUC_Second_Captured.bmp"});
}

TEST_F(PluginFaultThreads, FailedOpenSkipsOnlyThatDevice)
{
    AddDevice(Maker(0x0035), "First");
    AddDevice(Maker(0x0035), "Second");
    // A scripted answer is used up by one call, so First's open gets -61 and Second's open works
    // normally.
    fake.ScriptAnswer("ZUCCreateDeviceHandle", -61);

    ClScannerDiagnosticWN1PlusPlugin test(&log, output.Folder(), Context());
    EXPECT_EQ(test.Run(), eDiagFailed);
    EXPECT_EQ(Lines("Error: "), std::vector<std::string>{"Error: Failed to open device."});
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{"ZUC_Second_Captured.bmp"});
    // A device that was never opened gets no stop and no destroy call.
    EXPECT_EQ(DeviceCalls("First"), std::vector<std::string>{"ZUCCreateDeviceHandle First"});
}

TEST_F(PluginFaultThreads, FailedCloseLeavesTheRunAndTheDestructorClosesAgain)
{
    AddDevice(Maker(0x0032), "Only");
    // Scripted once: the close inside Run() gets -5, and the second attempt, made by the
    // destructor, succeeds.
    fake.ScriptAnswer("ZUCDestroyHandle", -5);
    {
        ClScannerDiagnosticWN1Plugin test(&log, output.Folder(), Context());
        try {
            test.Run();
            // Reached only if Run() returns normally, which would mean that the failed close was
            // swallowed.
            ADD_FAILURE() << "no exception";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -5);
            // The message has two parts: the text for the code, then the line added where the
            // close failed.
            EXPECT_STREQ(e.what(),
                         "No callback function for the error event was given.\nFailed to close the scanner: -5");
        }
        // The image is written before the close, so it survives the exception.
        EXPECT_EQ(SavedFiles(), std::vector<std::string>{"ZUC_Only_Captured.bmp"});
    }
    const std::vector<std::string> vCalls = fake.CallLog();
    ASSERT_GE(vCalls.size(), 3u);
    // Two destroy calls for the same device, the failed one and the retry, and the library is
    // uninitialised only after both.
    EXPECT_EQ(std::vector<std::string>(vCalls.end() - 3, vCalls.end()),
              (std::vector<std::string>{"ZUCDestroyHandle Only", "ZUCDestroyHandle Only", "ZUCUninitialize"}));
    // Comes from the retry, since the first close failed.
    EXPECT_EQ(log.vLines.back(), "Info: Successful closed scanner.");
}

TEST_F(PluginFaultThreads, CloseFailingAgainInTheDestructorIsReportedAndStaysThere)
{
    AddDevice(Maker(0x0032), "Only");
    // The two answers are used in order: -5 for the close inside Run(), -61 for the one in the
    // destructor.
    fake.ScriptAnswer("ZUCDestroyHandle", -5);
    fake.ScriptAnswer("ZUCDestroyHandle", -61);
    {
        ClScannerDiagnosticWN1Plugin test(&log, output.Folder(), Context());
        EXPECT_THROW(test.Run(), ClException);
    }
    // The destructor logs the second failure instead of throwing, because an exception leaving a
    // destructor ends the program. Uninitialising still follows.
    EXPECT_EQ(log.vLines.back(), "Error: Failed to open device.\nFailed to close the scanner: -61");
    EXPECT_EQ(fake.CallLog().back(), "ZUCUninitialize");
}

// ---- Enumeration -------------------------------------------------------------------------------

TEST_F(PluginFaultThreads, TwoFilterMembersListTheFirstFilterFirst)
{
    struct STOrderCase
    {
        const STPluginFamily* pFamily;
        std::uint16_t nAddedFirst;
        std::uint16_t nAddedSecond;
        std::vector<std::string> vListed;
    };
    // The names tell the order in which the devices were added. For KM2 0x0012 is listed before
    // 0x0013 whichever was added first, so the order comes from the family's filters; the third
    // case rules out a plain reversal.
    const STOrderCase kCases[] = {
        {&kKM1PluginFamily, 0x0013, 0x0027, {"Info:  - Added second", "Info:  - Added first"}},
        {&kKM2PluginFamily, 0x0013, 0x0012, {"Info:  - Added second", "Info:  - Added first"}},
        {&kKM2PluginFamily, 0x0012, 0x0013, {"Info:  - Added first", "Info:  - Added second"}},
    };
    for (const STOrderCase& testCase : kCases) {
        // The cases share one fixture, so devices and log lines of the previous round must go
        // first.
        fake.Reset();
        log.vLines.clear();
        fake.AddDevice(Maker(testCase.nAddedFirst), "Added first");
        fake.AddDevice(Maker(testCase.nAddedSecond), "Added second");
        ClScannerDiagnosticPlugin test(*testCase.pFamily, &log, output.Folder(), Context());
        // Enumerate() needs the initialised library. No capture is run, so the devices need no
        // events.
        test.Initialize();
        test.Enumerate();
        EXPECT_EQ(Lines("Info:  - Added"), testCase.vListed) << testCase.pFamily->szTitle;
    }
}

TEST_F(PluginFaultThreads, WN10TakesAFailedFirstQueryAsNoDevice)
{
    AddDevice(Maker(0x0036), "Variant");
    // Only the first query fails. WN10 goes on to a further query, which finds the 0x0036 device;
    // for Tarn3 a failed query ends the run with an exception, as EnumerationFailuresLeaveTheRun
    // shows.
    fake.ScriptAnswer("ZUCEnumerateDevices", -5);

    ClScannerDiagnosticWN10Plugin test(&log, output.Folder(), Context());
    EXPECT_EQ(test.Run(), eDiagPassed);
    EXPECT_TRUE(Contains(log.vLines, "Info: Found 1 supported ZELMORIX GD10 / WN10 scanner."));
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{"ZUC_Variant_Captured.bmp"});
}

// A device that goes away between the size query and the fetch leaves no empty record behind.
TEST_F(PluginFaultThreads, CountShrinkingBetweenTheCallsTestsOnlyTheDevicesReturned)
{
    AddDevice(Maker(0x0027), "Gen2 a");
    AddDevice(Maker(0x0027), "Gen2 b");
    AddDevice(Maker(0x0013), "Gen1");
    // The first call announces two devices and the second returns only one, so the 0x0027 query
    // yields just "Gen2 a". The 0x0013 query has no scripted answer left and finds "Gen1" as
    // usual.
    fake.ScriptAnswer("ZUCEnumerateDevices", QRK_ERROR_SIZE_TOO_SMALL, 2);
    fake.ScriptAnswer("ZUCEnumerateDevices", 0, 1);

    ClScannerDiagnosticKM1Plugin test(&log, output.Folder(), Context());
    EXPECT_EQ(test.Run(), eDiagPassed);
    // The prefix also matches the plug-in line, which is why it heads the list.
    EXPECT_EQ(Lines("Info:  - "), (std::vector<std::string>{"Info:  - Plug A  Version: 1.0.0.0  Description: ",
                                                            "Info:  - Gen2 a", "Info:  - Gen1"}));
    // The files come in name order, not in test order, and the blank in "Gen2 a" has become an
    // underscore in the file name.
    EXPECT_EQ(SavedFiles(), (std::vector<std::string>{"ZUC_Gen1_Captured.bmp", "ZUC_Gen2_a_Captured.bmp"}));
}

TEST_F(PluginFaultThreads, EnumerationFailuresLeaveTheRun)
{
    struct STEnumerationCase
    {
        const char* szName;
        const STPluginFamily* pFamily;
        // Code and count for successive enumeration calls; an empty script lets the fake answer
        // from its own device list.
        std::vector<std::pair<std::int32_t, std::int64_t>> vScript;
        std::int32_t nCode;
        const char* szMessage;
    };
    // ShrinksToNone announces 130 devices and then returns none, which must end like NoDevice with
    // -101. In TooSmallTwice the buffer is enlarged once only: the second refusal is passed on as
    // -702.
    const STEnumerationCase kCases[] = {
        {"NoDevice", &kWN1PluginFamily, {}, -101, "Internal error.\nInstalled ZELMORIX Scanner not found."},
        {"NoCorvane", &kFernwickFamily, {}, -101, "Internal error.\nInstalled ZELMORIX Corvane Scanner not found."},
        {"ShrinksToNone",
         &kWN1PluginFamily,
         {{QRK_ERROR_SIZE_TOO_SMALL, 130}, {0, 0}},
         -101,
         "Internal error.\nInstalled ZELMORIX Scanner not found."},
        {"TooSmallTwice",
         &kKM2PluginFamily,
         {{QRK_ERROR_SIZE_TOO_SMALL, 1}, {QRK_ERROR_SIZE_TOO_SMALL, 2}},
         -702,
         "Given size is too small."},
        {"EnumerationFails", &kTarn3Family, {{-61, -1}}, -61, "Failed to open device."},
    };
    for (const STEnumerationCase& testCase : kCases) {
        fake.Reset();
        fake.AddPlugin("Plug A", {1, 0, 0, 0}, "");
        // A device is attached but matches none of the families tested, so "not found" must result
        // from the filter and not from an empty fake.
        fake.AddDevice(Maker(0x0011), "Other family");
        for (const auto& [nCode, nCount] : testCase.vScript)
            fake.ScriptAnswer("ZUCEnumerateDevices", nCode, nCount);
        ClScannerDiagnosticPlugin test(*testCase.pFamily, &log, output.Folder(), Context());
        try {
            test.Run();
            ADD_FAILURE() << testCase.szName << ": no exception";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), testCase.nCode) << testCase.szName;
            EXPECT_STREQ(e.what(), testCase.szMessage) << testCase.szName;
        }
        // The foreign device must not even be opened.
        EXPECT_TRUE(DeviceCalls("Other family").empty()) << testCase.szName;
    }
}

// ---- Initialisation ----------------------------------------------------------------------------

TEST_F(PluginFaultThreads, ManyPluginsGetASecondCallWithRoomForAll)
{
    // Adds 129 plug-ins to the "Plug A" of the constructor, 130 in all and two more than the first
    // call has room for.
    for (int n = 1; n < 130; ++n)
        fake.AddPlugin("Plug " + std::to_string(n), {1, 0, 0, static_cast<std::uint32_t>(n)}, "d");
    ClScannerDiagnosticWN1Plugin test(&log, output.Folder(), Context());
    test.Initialize();

    const std::vector<std::string> vCalls = fake.CallLog();
    // One call with room for 128 is refused, and one with exactly the reported 130 follows.
    EXPECT_EQ(std::count(vCalls.begin(), vCalls.end(), "ZUCListAvailablePlugins room=128"), 1);
    EXPECT_EQ(std::count(vCalls.begin(), vCalls.end(), "ZUCListAvailablePlugins room=130"), 1);
    EXPECT_TRUE(Contains(log.vLines, "Info: Found 130 plugins."));
    const std::vector<std::string> vPlugins = Lines("Info:  - Plug ");
    ASSERT_EQ(vPlugins.size(), 130u);
    EXPECT_EQ(vPlugins.back(), "Info:  - Plug 129  Version: 1.0.0.129  Description: d");
}

TEST_F(PluginFaultThreads, InitialisationFailuresReleaseTheLibraryWithoutUninitialising)
{
    struct STInitCase
    {
        const char* szEntryPoint;
        std::int32_t nCode;
        std::vector<std::string> vLines;
    };
    // The expected lines show how far each start got: a failing ZUCInitialize leaves only the
    // "loaded" line before the error, a failing plug-in list also the "initialized" line.
    const STInitCase kCases[] = {
        {"ZUCInitialize", -2, {"Info: ZelmorixUnifiedCaptureSDK loaded", "Error: Prior initialization is necessary."}},
        {"ZUCListAvailablePlugins",
         -702,
         {"Info: ZelmorixUnifiedCaptureSDK loaded", "Info: ZelmorixUnifiedCaptureSDK initialized",
          "Error: Given size is too small."}},
    };
    for (const STInitCase& testCase : kCases) {
        fake.Reset();
        log.vLines.clear();
        fake.ScriptAnswer(testCase.szEntryPoint, testCase.nCode, 200);
        // Scripted twice because a too small answer to ZUCListAvailablePlugins leads to a second
        // call, which must fail as well for the error to come out.
        fake.ScriptAnswer(testCase.szEntryPoint, testCase.nCode, 200);
        {
            // The block ends before the log and the calls are read, so the check for no
            // ZUCUninitialize covers the destructor too.
            ClScannerDiagnosticWN1Plugin test(&log, output.Folder(), Context());
            try {
                test.Run();
                ADD_FAILURE() << testCase.szEntryPoint << ": no exception";
            } catch (const ClException& e) {
                EXPECT_EQ(e.GetErrorCode(), testCase.nCode);
            }
        }
        EXPECT_EQ(log.vLines, testCase.vLines);
        const std::vector<std::string> vCalls = fake.CallLog();
        EXPECT_EQ(std::count(vCalls.begin(), vCalls.end(), "ZUCUninitialize"), 0) << testCase.szEntryPoint;
    }
}

TEST_F(PluginFaultThreads, MissingLibraryLeavesWithoutReportLine)
{
    STPluginTestContext context = Context();
    // A loader with no library set up replaces the one in the fixture's context, so loading itself
    // fails.
    auto pLoader = std::make_shared<FakeDynamicLibrary>();
    context.pDynamicLibrary = pLoader;
    ClScannerDiagnosticWN1Plugin test(&log, output.Folder(), context);
    try {
        test.Run();
        ADD_FAILURE() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), -200);
    }
    // Unlike the initialisation failures above, a failed load is told by the exception alone and
    // writes no line.
    EXPECT_TRUE(log.vLines.empty());
    EXPECT_EQ(pLoader->vRequested.back(), "libzelmorixunifiedcapturesdk.so");
    // No failed attempt may leave a module open.
    EXPECT_EQ(pLoader->nOpenModules, 0);
}

} // namespace
