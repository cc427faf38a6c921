// The WN1 scanner driver against simulated WN1 scanners: listing, opening, queries, capture and
// every fault ending in its code with the device closed again.

#include "ExceptionDetail.h"
#include "foundation/ErrorCodes.h"
#include "foundation/SDKLogger.h"
#include "support/SimWN1Device.h"
#include "support/Thrown.h"
#include "usb/WN1Scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Guards the appends, as the driver can be called from two threads at once in the threaded test.
std::mutex g_WN1LogMutex;
std::vector<std::pair<int, std::string>> g_WN1Log;

// The callback is a plain function pointer without a context argument, so the lines have to go to
// a global. The text is copied into a string and does not depend on the caller's buffer
// afterwards.
void RecordWN1Log(int nLevel, const char* szText)
{
    const std::lock_guard lock(g_WN1LogMutex);
    g_WN1Log.emplace_back(nLevel, szText);
}

std::int32_t Code(const std::function<void()>& call)
{
    return zx_test::ThrownBy(call).Code();
}

// Redirects the SDK log into g_WN1Log for the length of a test and supplies one simulated scanner.
// Scanners are locals of the test bodies, so they are closed, and have logged their last line,
// before the fixture is torn down.
class WN1ScannerTest : public testing::Test
{
protected:
    WN1ScannerTest() { SetSDKLogCallback(&RecordWN1Log); }
    ~WN1ScannerTest() override
    {
        // The callback is removed before the log is cleared, so that no line can arrive afterwards
        // and leak into the next test.
        SetSDKLogCallback(nullptr);
        g_WN1Log.clear();
    }

    // Only the path is filled in, and that is enough for the scanner to open the device. The
    // default is the path of the fixture's own device.
    STUSBDeviceEntry Entry(const std::string& path = "/dev/hidraw0") const
    {
        STUSBDeviceEntry entry;
        entry.m_strDevicePath = path;
        return entry;
    }

    std::size_t Writes() const { return wn1.hid->Count(SimTransfer::HidWrite); }

    STTestPlatform test = MakeTestPlatform();
    SimWN1 wn1 = AddSimulatedWN1(test);
};

// Five devices are present and three of them count. The vendor id alone does not decide: each
// vendor appears once with a product id that is accepted and once with one that is not.
TEST_F(WN1ScannerTest, ListingKeepsTheTwoIdPairsAndNamesEachByItsBlockZero)
{
    const std::uint16_t other = 0x2D38;
    // Ten letters without an end mark: the name takes the first eight, giving "WN1 ABCDEFGH".
    wn1.model->infoBlocks[0] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}; // no zero within 8 bytes
    AddSimulatedWN1(test, "/dev/hidraw1", ZELMORIX_VID, 0x0035);
    SimWN1 second = AddSimulatedWN1(test, "/dev/hidraw2", other, 0x07DA);
    second.model->infoBlocks[0] = Bytes(8, 0);
    second.model->infoBlocks[0][1] = 'X'; // a text after a leading zero is no name
    AddSimulatedWN1(test, "/dev/hidraw3", other, 0x0032);
    SimWN1 third = AddSimulatedWN1(test, "/dev/hidraw4", other, 0x07DA);

    // Starts with two leftover entries, which the listing must drop: three are expected at the
    // end, not five.
    std::list<STUSBDeviceEntry> list(2);
    ClWN1Scanner::EnumerateScanners(test.platform, list);

    struct Expected
    {
        std::uint32_t index;
        const char* path;
        const char* name;
    };
    // The index is the position among all the HID devices found, so the rejected ones leave gaps:
    // 0, 2, 4.
    const Expected expected[] = {
        {0, "/dev/hidraw0", "WN1 ABCDEFGH"}, {2, "/dev/hidraw2", "WN1 "}, {4, "/dev/hidraw4", "WN1 12345678"}};
    ASSERT_EQ(3u, list.size());
    auto entry = list.begin();
    for (const auto& e : expected) {
        EXPECT_EQ(e.index, entry->m_nIndex);
        EXPECT_EQ(e.path, entry->m_strDevicePath);
        EXPECT_EQ(e.name, entry->m_strSerialNumber);
        ++entry;
    }
    for (const SimWN1* device : {&wn1, &second, &third}) {
        // Naming a device costs two commands, the chip id and info block 0. InitDevice is not
        // among them, so listing arms nothing and needs no release.
        EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0x12}), device->model->Commands());
        EXPECT_EQ(0, device->hid->OpenSessions());
        EXPECT_TRUE(device->model->Violations().empty());
    }
}

TEST_F(WN1ScannerTest, ListingFailureEndsAsDeviceOpenFailureWithTheCaughtText)
{
    SimWN1 second = AddSimulatedWN1(test, "/dev/hidraw1");
    SimWN1 third = AddSimulatedWN1(test, "/dev/hidraw2");
    // Only the middle device refuses, which shows what happens to the entries before and after a
    // failure.
    second.hid->refuseOpen = WinError::kSharingViolation;
    std::list<STUSBDeviceEntry> list;
    try {
        ClWN1Scanner::EnumerateScanners(test.platform, list);
        ADD_FAILURE() << "no exception";
    } catch (const ClException& e) {
        // The code reports a failed open, while the detail keeps the text of the inner error, with
        // 32 as the system's sharing violation number.
        EXPECT_EQ(QRK_ERROR_DEVICE_OPEN_FAIL, e.GetErrorCode());
        EXPECT_EQ(std::string(GetErrorText(QRK_ERROR_DEVICE_INTERNAL)) + "\nCreateFile for HID Open function (32)",
                  ExceptionDetail(e));
    }
    // The entries are all in the list before naming begins, so a failure does not shorten it; it
    // only leaves the later entries without the "WN1 " name.
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("WN1 12345678", list.front().m_strSerialNumber);
    EXPECT_EQ("12345678", std::next(list.begin())->m_strSerialNumber); // not reached: the HID serial
    EXPECT_EQ("12345678", list.back().m_strSerialNumber);
    EXPECT_TRUE(third.model->Commands().empty());
    for (const SimWN1* device : {&wn1, &second, &third})
        EXPECT_EQ(0, device->hid->OpenSessions());
}

TEST_F(WN1ScannerTest, OpenReadsVersionsAndArmsAndCloseReleases)
{
    wn1.model->versions = {2, 7, 1, 40};
    {
        ClWN1Scanner scanner(test.platform, Entry());
        EXPECT_TRUE(wn1.model->Armed());
        std::int32_t v[4] = {};
        scanner.GetFirmwareVersion(v[0], v[1], v[2], v[3]);
        EXPECT_EQ((std::vector<std::int32_t>{2, 7, 1, 40}), std::vector<std::int32_t>(v, v + 4));
        std::int32_t width = 0;
        std::int32_t height = 0;
        scanner.GetImageSize(&width, &height);
        EXPECT_EQ(256, width);
        EXPECT_EQ(360, height);
        EXPECT_EQ(QRK_ERROR_BAD_POINTER, Code([&] { scanner.GetImageSize(nullptr, &height); }));
        EXPECT_EQ(QRK_ERROR_BAD_POINTER, Code([&] { scanner.GetImageSize(&width, nullptr); }));

        std::string text;
        scanner.GetSerialNumber(text);
        EXPECT_EQ("WN1 12345678", text);
        scanner.GetProductName(text);
        // Built from two info blocks: the 0x12 and 0x14 requests in the command list below belong
        // to this call.
        EXPECT_EQ("12345678FingerScan", text);
        // Changed after opening, so the new value can only come from a fresh register read and not
        // from the one made during open.
        wn1.model->registers[28] = 0x21;
        EXPECT_EQ(0x21, scanner.GetLEDBrightness());
        // The result is 32 bytes whatever size the vector had before: it shrinks from 100 here and
        // grows from 3 below.
        Bytes memory(100, 0x77);
        scanner.ReadMemoryInfo(memory);
        EXPECT_EQ(Bytes(wn1.model->infoBlocks[2].begin(), wn1.model->infoBlocks[2].begin() + 32), memory);
        Bytes small(3, 0x77);
        scanner.ReadMemoryInfo(small);
        EXPECT_EQ(memory, small);
        EXPECT_EQ(1, wn1.hid->OpenSessions());
    }
    // The scanner's destructor has run by now, and it must both release and close the device.
    EXPECT_FALSE(wn1.model->Armed());
    EXPECT_EQ(0, wn1.hid->OpenSessions());
    // The first four are sent by opening: chip id, versions, brightness, init. GetFirmwareVersion
    // and GetImageSize add nothing, so they answer without asking the device; 0x10 comes from
    // closing.
    EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0x04, 0x02, 0x08, 0x12, 0x12, 0x14, 0x02, 0x21, 0x21, 0x10}),
              wn1.model->Commands());
    EXPECT_TRUE(wn1.model->Violations().empty());
}

TEST_F(WN1ScannerTest, BrightnessOutsideOneToThirtyThreeIsLoggedAndOpenGoesOn)
{
    struct Case
    {
        std::uint8_t value;
        int level;
        const char* line;
    };
    // Both ends of the range are tested with their neighbours: 0x01 and 0x21 (33) pass at level 7,
    // while 0x00 and 0x22 are logged at level 3.
    const Case cases[] = {
        {0x00, 3, "LED brightness probably our of range: 0x00"},
        {0x01, 7, "LED brightness: 0x01"},
        {0x21, 7, "LED brightness: 0x21"},
        {0x22, 3, "LED brightness probably our of range: 0x22"},
        {0xFF, 3, "LED brightness probably our of range: 0xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The log gathers lines over all rounds; without clearing it the search would find the
        // line of the first case again.
        g_WN1Log.clear();
        wn1.model->registers[28] = c.value;
        ClWN1Scanner scanner(test.platform, Entry());
        EXPECT_TRUE(wn1.model->Armed());
        // Searched by prefix, because opening may log other lines before or after this one.
        const auto line = std::find_if(g_WN1Log.begin(), g_WN1Log.end(),
                                       [](const auto& entry) { return entry.second.starts_with("LED brightness"); });
        ASSERT_NE(g_WN1Log.end(), line);
        EXPECT_EQ(c.level, line->first);
        EXPECT_EQ(c.line, line->second);
    }
}

TEST_F(WN1ScannerTest, FailedOpenClosesTheDeviceAndKeepsTheCode)
{
    struct Case
    {
        const char* name;
        std::function<void(SimWN1&)> arm;
        std::int32_t code;
    };
    // The faults are armed before the scanner is built. Transfers count from 1, so read 2 is the
    // version reply after the chip id's. A disconnect after two transfers lets the chip id's write
    // and read through and fails the next write.
    const Case cases[] = {
        {"InitDevice answers 0x00", [](SimWN1& d) { d.model->initReply = 0x00; }, QRK_ERROR_WRITE_FAIL},
        {"no reply to InitDevice", [](SimWN1& d) { d.model->NoReplyTo(0x08); }, QRK_ERROR_WRITE_FAIL},
        {"open refused", [](SimWN1& d) { d.hid->refuseOpen = WinError::kAccessDenied; }, QRK_ERROR_DEVICE_INTERNAL},
        {"version read refused", [](SimWN1& d) { d.hid->RefuseTransfer(SimTransfer::HidRead, 2, 31); },
         QRK_ERROR_READ_FAIL},
        {"unplugged after the chip id", [](SimWN1& d) { d.hid->DisconnectAfter(2); }, QRK_ERROR_WRITE_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STTestPlatform platform = MakeTestPlatform();
        SimWN1 device = AddSimulatedWN1(platform);
        c.arm(device);
        g_WN1Log.clear();
        try {
            ClWN1Scanner scanner(platform.platform, Entry());
            ADD_FAILURE() << "opened";
        } catch (const ClException& e) {
            EXPECT_EQ(c.code, e.GetErrorCode());
            ASSERT_FALSE(g_WN1Log.empty());
            // The last line logged must be the error itself, at level 3 and ending in the message
            // of the exception that is thrown.
            EXPECT_EQ(3, g_WN1Log.back().first);
            EXPECT_TRUE(g_WN1Log.back().second.ends_with(std::string(" - ") + e.GetMessageText())) << g_WN1Log.back().second;
        }
        // After a throw there is no scanner object left to close anything, so the constructor
        // itself has to close the device on its way out.
        EXPECT_EQ(0, device.hid->OpenSessions());
        EXPECT_FALSE(device.model->Armed());
    }
}

TEST_F(WN1ScannerTest, CaptureFillsTheImageOrRefusesBeforeSending)
{
    ClWN1Scanner scanner(test.platform, Entry());
    ClImage image;
    image.Create(ClImage::eUInt8, 256, 360, 1, 0, 0, true);
    scanner.CaptureImage(image, 0);
    EXPECT_EQ(wn1.model->images[0], Bytes(image.Data(), image.Data() + 92160));
    scanner.CaptureImage(image, 0);
    EXPECT_EQ(wn1.model->images[1], Bytes(image.Data(), image.Data() + 92160));

    struct Case
    {
        const char* name;
        ClImage::EDataType type;
        std::int32_t width;
        std::int32_t height;
        std::int32_t mode;
    };
    // Each case differs from the accepted image in one respect. The turned and the signed image
    // also hold 92160 bytes, so a check of the byte count alone would let them through.
    const Case cases[] = {
        {"16-bit pixels", ClImage::eUInt16, 256, 360, 0},
        {"turned", ClImage::eUInt8, 360, 256, 0},
        {"mode 1", ClImage::eUInt8, 256, 360, 1},
        {"signed pixels", ClImage::eInt8, 256, 360, 0},
    };
    // Taken after the two good captures; the count staying the same proves that a wrong image or
    // mode is refused before a command goes out.
    const std::size_t sent = Writes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClImage wrong;
        wrong.Create(c.type, c.width, c.height, 1, 0, 0, true);
        EXPECT_EQ(QRK_ERROR_INVALID_PARAMETER, Code([&] { scanner.CaptureImage(wrong, c.mode); }));
    }
    EXPECT_EQ(sent, Writes());
    EXPECT_EQ(2u, wn1.model->Captures());
    EXPECT_TRUE(wn1.model->Violations().empty());
}

TEST_F(WN1ScannerTest, CaptureFaultsGiveNoImageAndTheScannerStillCloses)
{
    struct Case
    {
        const char* name;
        std::function<void(SimWN1&)> arm;
        std::int32_t code;
    };
    const Case cases[] = {
        {"no reply to IsReady", [](SimWN1& d) { d.model->NoReplyTo(0x1A); }, QRK_ERROR_DEVICE_INTERNAL},
        {"not ready", [](SimWN1& d) { d.model->ready = false; }, QRK_ERROR_DEVICE_INTERNAL},
        {"block 12 fails", [](SimWN1& d) { d.model->FailBlock(12); }, QRK_ERROR_READ_FAIL},
        {"block 3 short", [](SimWN1& d) { d.model->ShortBlock(3, 2048); }, QRK_ERROR_READ_FAIL},
        {"unplugged mid-image", [](SimWN1& d) { d.model->DisconnectAtBlock(16); }, QRK_ERROR_READ_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STTestPlatform platform = MakeTestPlatform();
        SimWN1 device = AddSimulatedWN1(platform);
        {
            ClWN1Scanner scanner(platform.platform, Entry());
            // Armed after opening, so the fault strikes during the capture and not in the
            // constructor.
            c.arm(device);
            ClImage image;
            image.Create(ClImage::eUInt8, 256, 360, 1, 0, 0, true);
            image.Fill(0x3C);
            EXPECT_EQ(c.code, Code([&] { scanner.CaptureImage(image, 0); }));
            // A failed capture must leave every pixel of the caller's image as it was, even when
            // twelve blocks had already arrived.
            EXPECT_EQ(Bytes(92160, 0x3C), Bytes(image.Data(), image.Data() + 92160));
        }
        // Closing must succeed after each fault, including the one where the device is gone and
        // can no longer answer the release.
        EXPECT_EQ(0, device.hid->OpenSessions());
    }
}

TEST_F(WN1ScannerTest, LateReplyShiftsNoLaterAnswer)
{
    wn1.model->LateReplyTo(0x04, 6000ms); // the versions come after their reader gave up
    ClWN1Scanner scanner(test.platform, Entry());
    std::int32_t v[4] = {-1, -1, -1, -1};
    scanner.GetFirmwareVersion(v[0], v[1], v[2], v[3]);
    // Opening goes on without the version reply. The versions then come from the request as sent,
    // whose bytes there are 0, and so replace the -1 values.
    EXPECT_EQ((std::vector<std::int32_t>{0, 0, 0, 0}), std::vector<std::int32_t>(v, v + 4));
    test.pClock->Sleep(2000ms);
    std::string serial;
    scanner.GetSerialNumber(serial);
    // A late version reply still in the queue would be taken for info block 0 and give a wrong
    // name here.
    EXPECT_EQ("WN1 12345678", serial);
    EXPECT_EQ(0x10, scanner.GetLEDBrightness());
    EXPECT_TRUE(wn1.model->Violations().empty());
}

// The same fixture, under the suite name that marks tests starting threads.
using WN1ScannerThreads = WN1ScannerTest;

// Each command and the transfers that belong to it must stay together while two threads use one
// scanner. The log of transfers is the evidence, as a mix-up need not show in the values returned.
TEST_F(WN1ScannerThreads, CaptureAndBrightnessFromTwoThreadsNeverInterleave)
{
    ClWN1Scanner scanner(test.platform, Entry());
    constexpr int kRounds = 20;
    std::thread capture([&] {
        ClImage image;
        image.Create(ClImage::eUInt8, 256, 360, 1, 0, 0, true);
        for (int i = 0; i < kRounds; ++i)
            scanner.CaptureImage(image, 0);
    });
    std::thread brightness([&] {
        for (int i = 0; i < kRounds * 10; ++i)
            EXPECT_EQ(0x10, scanner.GetLEDBrightness());
    });
    // Both threads must have finished before the log is examined, since it is walked without a
    // lock.
    capture.join();
    brightness.join();

    EXPECT_TRUE(wn1.model->Violations().empty());
    // Every command with a reply is followed by its read, and a capture by its 24 blocks.
    const auto& log = wn1.hid->Log();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != SimTransfer::HidWrite)
            continue;
        const bool isCapture = log[i].data[8] == 0x1E;
        // A capture has no reply but 24 blocks, while every other command has exactly one read. A
        // write from the other thread in between would be of the wrong kind and fail the check
        // below.
        const std::size_t follow = isCapture ? 24 : 1;
        // Keeps the inner loop inside the log if the last command lacks its transfers.
        ASSERT_LE(i + follow, log.size() - 1);
        for (std::size_t j = i + 1; j <= i + follow; ++j)
            ASSERT_EQ(isCapture ? SimTransfer::PhysicalDescriptor : SimTransfer::HidRead, log[j].kind) << i;
    }
    EXPECT_EQ(static_cast<std::size_t>(kRounds), wn1.model->Captures());
}

} // namespace
