// Capture events of the fake unified-capture SDK as the wrapper's callers receive them: from a
// thread of the SDK, in order, with packed items, after the trigger where the device needs one, and
// never after the capture has been stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "foundation/Bitmap.h"
#include "sdk/UnifiedCaptureSDKWrapper.h"
#include "support/TempDir.h"

namespace {

constexpr std::uint32_t kFilter = ZUCDeviceFilter(0x5A4D, 0x0032);

// What one callback call saw.
struct SeenEvent
{
    // Compared with the test's own thread id to show that the callback ran on a different thread.
    std::thread::id thread;
    std::int32_t nId;
    std::vector<std::string> vItems; // "image <type> <width>x<height>", "error <code> <text>", "null <kind>"
};

// The callback fills this on the SDK's thread. The tests read vEvents without taking the mutex,
// which holds only because they do so after a stop has returned and no callback can still be
// writing. nFinished is atomic because some tests read it while the capture is still open.
struct Recorder
{
    std::mutex mutex;
    std::vector<SeenEvent> vEvents;
    // Read by the callback without a lock, so a test sets it before it starts the capture.
    std::chrono::milliseconds delay{0};
    std::atomic<int> nFinished{0};
};

// The kind decides which struct the payload is cast to. Whatever is neither null nor an image is
// read as STEventError, so a further item kind needs its own branch ahead of the last cast.
std::string DescribeItem(const STEventItem& item)
{
    // Tested before the kind, because an item of either kind may come without a payload. The
    // kind's number is kept in the text, so a null error item reads "null 0".
    if (item.payload == nullptr)
        return "null " + std::to_string(item.kind);
    if (item.kind == ZUC_ITEM_IMAGE) {
        const auto* pImage = static_cast<const STEventImage*>(item.payload);
        ClBitmap bitmap;
        // The size in the text comes from parsing the delivered bytes, so damaged or swapped image
        // data shows up as a wrong description. The cast is needed because the loader takes a
        // pointer to non-const.
        bitmap.LoadFromMemory(const_cast<void*>(pImage->image), true);
        return "image " + std::to_string(pImage->type) + " " + std::to_string(bitmap.GetHeader()->biWidth) + "x" +
               std::to_string(bitmap.GetHeader()->biHeight);
    }
    const auto* pError = static_cast<const STEventError*>(item.payload);
    return "error " + std::to_string(pError->code) + " " + pError->text;
}

// The items are turned into text during the call, so the recorder keeps no pointer into the SDK's
// memory. The function is noexcept, so an exception that left it would end the process. A
// std::exception from describing an item is recorded as a "thrown: " entry instead, which then
// fails the comparison of the items.
extern "C" void RecordEvent(void*, std::int32_t nEventId, const STEventItem* pItems, std::uint64_t nItems,
                            void* pUserData) noexcept
{
    auto& recorder = *static_cast<Recorder*>(pUserData);
    SeenEvent seen{std::this_thread::get_id(), nEventId, {}};
    try {
        for (std::uint64_t i = 0; i < nItems; ++i)
            seen.vItems.push_back(DescribeItem(pItems[i]));
    } catch (const std::exception& e) {
        seen.vItems.push_back(std::string("thrown: ") + e.what());
    }
    // Sleeps before the event is stored and outside the lock. A stop that did not wait for the
    // running callback would return during this sleep, and the test would find too low a count.
    std::this_thread::sleep_for(recorder.delay);
    {
        std::lock_guard lock(recorder.mutex);
        recorder.vEvents.push_back(std::move(seen));
    }
    // Counted as the last step, after the event is stored, so a count of 2 means two complete
    // entries in vEvents.
    ++recorder.nFinished;
}

// Initialises the SDK and opens its only device of the filter with the recorder's callback registered.
void OpenRecording(ClZelmorixUnifiedCaptureSDKWrapper& sdk, std::uint32_t nFilter, Recorder& recorder,
                   ZUCHandle& hDevice)
{
    ASSERT_EQ(sdk.ZUCInitialize(0), ZUC_OK);
    const std::vector<STDeviceInfo> vDevices = EnumerateDevices(sdk, nFilter, 0);
    ASSERT_EQ(vDevices.size(), 1u);
    ASSERT_EQ(sdk.ZUCCreateDeviceHandle(&hDevice, &vDevices[0]), ZUC_OK);
    ASSERT_EQ(sdk.ZUCRegisterCallback(hDevice, RecordEvent, &recorder), ZUC_OK);
}

// Members are destroyed in reverse order, so the recorder goes before the wrapper and the fake. A
// test that starts a capture therefore ends it in its own body, while the recorder still exists.
class UnifiedCaptureEventsThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The device has to be in the fake before OpenRecording, which enumerates the filter and
        // expects exactly one match.
        nDevice = fake.AddDevice(kFilter, "WN1 01");
        ASSERT_NO_FATAL_FAILURE(OpenRecording(sdk, kFilter, recorder, hDevice));
    }

    ClFakeUnifiedCapture fake;
    ClZelmorixUnifiedCaptureSDKWrapper sdk;
    unsigned nDevice = 0;
    ZUCHandle hDevice = nullptr;
    Recorder recorder;
};

} // namespace

TEST_F(UnifiedCaptureEventsThreads, EventsArriveInOrderOnTheSdksThreadWithTheirItems)
{
    const std::vector<std::uint8_t> vBmp = MakeBmpFile(5, 3);
    // An item belongs to the event added last. Event 7 is followed directly by another event, so
    // it arrives with no items.
    fake.AddEvent(nDevice, 7);
    fake.AddEvent(nDevice, ZUC_EVENT_ERROR);
    fake.AddNullItem(nDevice, ZUC_ITEM_ERROR);
    fake.AddErrorItem(nDevice, -5, "x");
    fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
    // The two images differ in size, and the second is not square, so swapped images or a swapped
    // width and height would show.
    fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER_RAW, MakeBmpFile(2, 2));
    fake.AddImageItem(nDevice, ZUC_IMAGE_FINGER, vBmp);

    // Nothing waits between the trigger and the stop. The three events are there afterwards only
    // because the stop returns once the queued events have been delivered.
    ASSERT_EQ(sdk.ZUCStartCapture(hDevice), ZUC_OK);
    ASSERT_EQ(sdk.ZUCTriggerCapture(hDevice), ZUC_OK);
    ASSERT_EQ(sdk.ZUCStopCapture(hDevice), ZUC_OK);

    ASSERT_EQ(recorder.vEvents.size(), 3u);
    EXPECT_EQ(recorder.vEvents[0].nId, 7);
    EXPECT_TRUE(recorder.vEvents[0].vItems.empty());
    EXPECT_EQ(recorder.vEvents[1].nId, ZUC_EVENT_ERROR);
    EXPECT_EQ(recorder.vEvents[1].vItems, (std::vector<std::string>{"null 0", "error -5 x"}));
    EXPECT_EQ(recorder.vEvents[2].nId, ZUC_EVENT_FINGER_RESULT);
    // The second type is written as the plain number 2, which pins the value of ZUC_IMAGE_FINGER
    // as well as the order of the items.
    EXPECT_EQ(recorder.vEvents[2].vItems,
              (std::vector<std::string>{"image " + std::to_string(ZUC_IMAGE_FINGER_RAW) + " 2x2", "image 2 5x3"}));
    for (const SeenEvent& seen : recorder.vEvents)
        EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(fake.CallLog().back(), "ZUCStopCapture WN1 01");
}

TEST_F(UnifiedCaptureEventsThreads, StoppingTheCaptureWaitsForTheCallbackToReturn)
{
    // Two events at 60 ms each keep the callbacks busy for at least 120 ms, so a stop that
    // returned early would find 0 or 1 finished calls instead of 2.
    recorder.delay = std::chrono::milliseconds(60);
    fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
    fake.AddEvent(nDevice, ZUC_EVENT_ERROR);

    using Stop = std::function<void()>;
    // Both ways of ending a capture must give the same guarantee. The lambdas capture by
    // reference, so they use the fixture's handle as it is when they are called.
    const std::vector<std::pair<const char*, Stop>> vStops = {
        {"stop", [&] { EXPECT_EQ(sdk.ZUCStopCapture(hDevice), ZUC_OK); }},
        {"uninitialize", [&] { EXPECT_EQ(sdk.ZUCUninitialize(), ZUC_OK); }},
    };
    for (const auto& [szName, stop] : vStops) {
        SCOPED_TRACE(szName);
        // The recorder is shared by the rounds, so the count starts again here. The events are
        // queued once, before the loop, and each new capture delivers both of them again.
        recorder.nFinished = 0;
        ASSERT_EQ(sdk.ZUCStartCapture(hDevice), ZUC_OK);
        ASSERT_EQ(sdk.ZUCTriggerCapture(hDevice), ZUC_OK);
        stop();
        EXPECT_EQ(recorder.nFinished.load(), 2);
        // After the "stop" round the SDK is still initialised, and this call has to answer ZUC_OK
        // then too. After the "uninitialize" round it makes the SDK usable again, and hDevice from
        // the set-up still works for the next start.
        ASSERT_EQ(sdk.ZUCInitialize(0), ZUC_OK);
    }
    // A refused stop and a destroyed handle leave the capture running, as the SDK's own do: it
    // cannot be started again, and only the uninitialise ends it.
    recorder.nFinished = 0;
    ASSERT_EQ(sdk.ZUCStartCapture(hDevice), ZUC_OK);
    ASSERT_EQ(sdk.ZUCTriggerCapture(hDevice), ZUC_OK);
    // The scripted code takes the place of the stop's own work for one call, so the capture goes
    // on. The refused start two lines below proves it.
    fake.ScriptAnswer("ZUCStopCapture", -61);
    EXPECT_EQ(sdk.ZUCStopCapture(hDevice), -61);
    EXPECT_EQ(sdk.ZUCStartCapture(hDevice), QRK_ERROR_INITIALIZED);
    ASSERT_EQ(sdk.ZUCDestroyHandle(&hDevice), ZUC_OK);
    EXPECT_EQ(sdk.ZUCUninitialize(), ZUC_OK);
    // The handle is already gone, yet both events have been delivered by the time the uninitialise
    // returns.
    EXPECT_EQ(recorder.nFinished.load(), 2);
}

// A device of a triggering family holds its events back until the trigger, so a test that forgets
// it sees no image; the families that capture on start deliver without one.
TEST(UnifiedCaptureTriggerThreads, EventsFollowTheTriggerWhereTheFamilyTriggers)
{
    struct STCase
    {
        const char* szName;
        std::uint32_t nFilter;
        bool bTrigger;
        std::size_t nExpectedEvents;
    };
    // The expected count depends on the device family and the trigger together. The untriggered
    // WN1 and KM2 captures are stopped while they still wait and deliver nothing, while the last
    // two rows deliver their event on the start alone.
    const STCase kCases[] = {
        {"WN1 triggered", kFilter, true, 1},
        {"WN1 stopped untriggered", kFilter, false, 0},
        {"KM2 stopped untriggered", ZUCDeviceFilter(0x5A4D, 0x0012), false, 0},
        {"Tarn 3 without trigger", ZUCDeviceFilter(0x17B9, 0x0501), false, 1},
        {"Corvane without trigger", ZUCDeviceFilter(0x152A, 0x8880), false, 1},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        ClFakeUnifiedCapture fake;
        ClZelmorixUnifiedCaptureSDKWrapper sdk;
        Recorder recorder;
        const unsigned nDevice = fake.AddDevice(c.nFilter, "Dev");
        fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
        ZUCHandle hDevice = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenRecording(sdk, c.nFilter, recorder, hDevice));
        ASSERT_EQ(sdk.ZUCStartCapture(hDevice), ZUC_OK);
        if (c.bTrigger) {
            ASSERT_EQ(sdk.ZUCTriggerCapture(hDevice), ZUC_OK);
        }
        ASSERT_EQ(sdk.ZUCStopCapture(hDevice), ZUC_OK);
        // Read after the stop, so 0 means that the event will not come, not that it is merely
        // late.
        EXPECT_EQ(recorder.vEvents.size(), c.nExpectedEvents);
        ASSERT_EQ(sdk.ZUCDestroyHandle(&hDevice), ZUC_OK);
        EXPECT_EQ(sdk.ZUCUninitialize(), ZUC_OK);
    }
}

// A test's clock moves on only once the fake's captures are quiet, so quiet must mean that every
// event a started capture can deliver has been delivered, however late its thread starts or wakes.
TEST(UnifiedCaptureQuietThreads, QuietComesOnlyOnceTheCaptureWaitsForItsTriggerOrHasDelivered)
{
    struct STCase
    {
        const char* szName;
        std::uint32_t nFilter;
        bool bTrigger;
    };
    const STCase kCases[] = {
        {"WN1 triggered", kFilter, true},
        {"Tarn 3 capturing on start", ZUCDeviceFilter(0x17B9, 0x0501), false},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        ClFakeUnifiedCapture fake;
        ClZelmorixUnifiedCaptureSDKWrapper sdk;
        Recorder recorder;
        // With two events of 20 ms each, a quiet reported while a callback was still running would
        // leave the count below 2.
        recorder.delay = std::chrono::milliseconds(20);
        const unsigned nDevice = fake.AddDevice(c.nFilter, "Dev");
        fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);
        fake.AddEvent(nDevice, ZUC_EVENT_ERROR);
        ZUCHandle hDevice = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenRecording(sdk, c.nFilter, recorder, hDevice));

        ASSERT_EQ(sdk.ZUCStartCapture(hDevice), ZUC_OK);
        // The two cases reach quiet differently. The WN1 capture is quiet while it waits for its
        // trigger, with nothing delivered, whereas the Tarn 3 capture needs both callbacks to have
        // returned.
        ASSERT_TRUE(fake.WaitForQuietCaptures(std::chrono::seconds(10))) << "quiet after the start";
        if (c.bTrigger) {
            EXPECT_EQ(recorder.nFinished.load(), 0) << "delivered before the trigger";
            ASSERT_EQ(sdk.ZUCTriggerCapture(hDevice), ZUC_OK);
            ASSERT_TRUE(fake.WaitForQuietCaptures(std::chrono::seconds(10))) << "quiet after the trigger";
        }
        // Checked before the stop, because the stop waits for the callbacks itself and would hide
        // a quiet that came too soon.
        EXPECT_EQ(recorder.nFinished.load(), 2);

        ASSERT_EQ(sdk.ZUCStopCapture(hDevice), ZUC_OK);
        ASSERT_EQ(sdk.ZUCDestroyHandle(&hDevice), ZUC_OK);
        EXPECT_EQ(sdk.ZUCUninitialize(), ZUC_OK);
    }
}

// A capture held back by the test has work before it: the wait for quiet ends on its bound.
TEST_F(UnifiedCaptureEventsThreads, HeldCaptureIsNotQuietUntilLetGo)
{
    const TempDir folder;
    const std::filesystem::path hold = folder.Path() / "hold";
    // The file's existence is what holds the capture; it stays empty. It is created before the
    // start so that the capture cannot slip past the hold.
    std::ofstream(hold).flush();
    fake.HoldCapture(nDevice, hold);
    fake.AddEvent(nDevice, ZUC_EVENT_FINGER_RESULT);

    ASSERT_EQ(sdk.ZUCStartCapture(hDevice), ZUC_OK);
    ASSERT_EQ(sdk.ZUCTriggerCapture(hDevice), ZUC_OK);
    // False means that the 50 ms ran out with the event still undelivered. Removing the file lets
    // the capture go on, and the second wait can then succeed.
    EXPECT_FALSE(fake.WaitForQuietCaptures(std::chrono::milliseconds(50)));
    std::filesystem::remove(hold);
    EXPECT_TRUE(fake.WaitForQuietCaptures(std::chrono::seconds(10)));
    EXPECT_EQ(recorder.nFinished.load(), 1);
    ASSERT_EQ(sdk.ZUCStopCapture(hDevice), ZUC_OK);
}

TEST_F(UnifiedCaptureEventsThreads, DeviceWithoutEventsNeverCallsBack)
{
    ASSERT_EQ(sdk.ZUCStartCapture(hDevice), ZUC_OK);
    // The refusal leaves the first capture running, so the stop that follows still answers ZUC_OK.
    EXPECT_EQ(sdk.ZUCStartCapture(hDevice), QRK_ERROR_INITIALIZED) << "a second start while one runs";
    ASSERT_EQ(sdk.ZUCStopCapture(hDevice), ZUC_OK);
    EXPECT_TRUE(recorder.vEvents.empty());
}

TEST_F(UnifiedCaptureEventsThreads, CallsBeforeInitializeOrWithAClosedHandleAreRefused)
{
    // Destroying sets the caller's variable to null. The copy keeps the old value, so the refusal
    // is tested for a closed handle and not for a null one.
    ZUCHandle hClosed = hDevice;
    ASSERT_EQ(sdk.ZUCDestroyHandle(&hDevice), ZUC_OK);
    EXPECT_EQ(hDevice, nullptr);
    EXPECT_EQ(sdk.ZUCStartCapture(hClosed), QRK_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sdk.ZUCUninitialize(), ZUC_OK);
    std::uint64_t nCount = 0;
    // The uninitialised state is reached here by uninitialising, since the fixture's set-up has
    // already initialised the SDK.
    EXPECT_EQ(sdk.ZUCEnumerateDevices(nullptr, &nCount, kFilter), QRK_ERROR_NOT_INITIALIZED);
}
