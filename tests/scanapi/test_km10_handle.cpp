// The KM10 handle over the fake library: check, scan modes, pin word, captures, the adapted dose
// and the beep thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KMBitmapBlock.h"
#include "KMScanTestSupport.h"
#include "scanapi/RDKM10ScanAPIWrapper.h"

namespace {

// A multiple of four, so 8-bit rows need no padding and a frame is exactly kWidth * kHeight bytes.
constexpr std::int32_t kWidth = 100;
constexpr std::int32_t kHeight = 120;

// Starts from a chosen dose.
class ClKM10AtDose final : public ClRDKM10ScanAPIWrapper
{
public:
    ClKM10AtDose() : ClRDKM10ScanAPIWrapper(true) {}
    // Writes the member directly, so a case can begin at a dose that would otherwise take several
    // captures to reach.
    void SetDose(std::uint8_t nDose) { m_nDose = nDose; }
};

class KM10Threads : public KMScanFixture
{
protected:
    void Open(std::uint8_t nModel = KMSCAN_MODEL_KM10)
    {
        STKMFakeDevice device;
        device.nModel = nModel;
        device.nWidth = kWidth;
        device.nHeight = kHeight;
        m_Fake.SetDevice(0, device);
        m_Handle.OpenOnInterface(0);
        // Drops the calls made by the opening itself, so tests compare only what follows. When the
        // opening throws, this line is not reached.
        ForgetCalls();
    }
    std::vector<std::string> PinCalls() const
    {
        std::vector<std::string> calls = Calls();
        // rfind with position 0 can match only at the start, so this removes every call that does
        // not begin with the pin function's name.
        std::erase_if(calls, [](const std::string& s) { return s.rfind("kmScanControlPin3", 0) != 0; });
        return calls;
    }
    std::vector<std::string> Sent() const { return m_pChannel->Sent(); }

    // Being a member of the derived fixture, the handle is destroyed before the fake in the base
    // class, so its closing calls still find the fake alive.
    ClKM10AtDose m_Handle;
};

std::string PinCall(std::uint32_t nWord)
{
    // The call log holds the word in decimal: 0xAAAAA appears as 699050.
    return "kmScanControlPin3 " + std::to_string(nWord) + " 0 65535";
}

TEST_F(KM10Threads, OpenChecksModelAndSetsTheDefaultMode)
{
    Open();
    EXPECT_EQ(m_Handle.GetProductId(), ClRDPRScanAPIHandleBase::kProductIdKM10);
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    m_Handle.GetImageSize(&nWidth, &nHeight);
    EXPECT_EQ(nWidth, kWidth);
    EXPECT_EQ(nHeight, kHeight);
    STScannerDescription description;
    ClRDKM10ScanAPIWrapper other(true);
    // The first handle gives the device up before a second one opens it.
    m_Handle.Close();
    EXPECT_TRUE(other.Open(0, &description));
    EXPECT_EQ(description.strModelName, "KM10");
    EXPECT_EQ(description.strDeviceName, "KM10 01234567");
}

TEST_F(KM10Threads, OtherModelIsRefusedAndClosed)
{
    const STThrown thrown = ThrownBy([&] { Open(KMSCAN_MODEL_KM2); });
    EXPECT_EQ(thrown.nCode, QRK_ERROR_DEVICE_OPEN_FAIL);
    EXPECT_NE(thrown.strMessage.find("Device not supported: 7"), std::string::npos) << thrown.strMessage;
    // The device was already open when its model was refused, so the handle has to close it again
    // before the exception leaves.
    EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
    EXPECT_EQ(m_Handle.GetHandle(), nullptr);
}

TEST_F(KM10Threads, ScanModesSetOptionsSizeAndResolution)
{
    struct Case
    {
        std::int32_t nMode;
        std::vector<std::string> calls;
        std::int32_t nWidth, nResolution;
    };
    // Modes 1 and 8 first set the options of mode 2 and then their own, which gives two pairs of
    // calls. Mode 1 halves the width to 50, and the resolution with it: 19685 / 2 is cut to 9842
    // pixels per metre.
    const Case kCases[] = {
        {2, {"kmScanSetOptions 1920 0", "kmScanGetImageSize"}, kWidth, 19685},
        {1,
         {"kmScanSetOptions 1920 0", "kmScanGetImageSize", "kmScanSetOptions 128 128", "kmScanGetImageSize"},
         kWidth / 2,
         9842},
        {8,
         {"kmScanSetOptions 1920 0", "kmScanGetImageSize", "kmScanSetOptions 1792 256", "kmScanGetImageSize"},
         kWidth,
         19685},
    };
    Open();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nMode);
        ForgetCalls();
        EXPECT_TRUE(m_Handle.SetScanMode(c.nMode));
        EXPECT_EQ(Calls(), c.calls);
        std::int32_t nWidth = 0;
        std::int32_t nHeight = 0;
        m_Handle.GetImageSize(&nWidth, &nHeight);
        EXPECT_EQ(nWidth, c.nWidth);
        // The block is sized from what the handle reports for this mode, as a capture refuses a
        // block of another size.
        ClBitmapBlock block(nWidth, nHeight);
        m_Handle.CaptureImage(block.Data(), 1, 1);
        EXPECT_EQ(block.Header().biXPelsPerMeter, c.nResolution);
        EXPECT_EQ(block.Header().biYPelsPerMeter, c.nResolution);
    }

    ForgetCalls();
    const STThrown thrown = ThrownBy([&] { m_Handle.SetScanMode(3); });
    EXPECT_EQ(thrown.nCode, QRK_ERROR_INTERNAL);
    EXPECT_NE(thrown.strMessage.find("Unsupported scan mode 3"), std::string::npos) << thrown.strMessage;
    // An unknown mode throws only after the basic options were set, so the device is left with
    // those and not with the options of the mode before.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"kmScanSetOptions 1920 0", "kmScanGetImageSize"}));
}

TEST_F(KM10Threads, PinWordCarriesLedsBeepAndButtons)
{
    Open();
    // The LEDs and the beep share one word, and each setter must keep the other's part. Beep adds
    // 0x100000 to 0xAAAAA, giving 0x1AAAAA; setting the LEDs again keeps that bit, and the final
    // off clears it alone.
    m_Handle.SetStatusLED(0xAAAAA);
    m_Handle.Beep(true);
    m_Handle.SetStatusLED(0xAAAAA);
    m_Handle.Beep(false);
    EXPECT_EQ(PinCalls(),
              (std::vector<std::string>{PinCall(0xAAAAA), PinCall(0x1AAAAA), PinCall(0x1AAAAA), PinCall(0xAAAAA)}));

    struct Case
    {
        std::uint32_t nReadBack;
        std::int32_t nButton;
        std::int32_t nPressed;
    };
    // A cleared bit means pressed. Button 0 is read from 0x100000 and button 1 from 0x200000, so
    // the word 0x100000 reads as button 0 released and button 1 pressed. There is no button 2, and
    // its output keeps the 7 it started with.
    const Case kCases[] = {
        {0x100000, 0, 0}, {0x000000, 0, 1}, {0x200000, 1, 0}, {0x100000, 1, 1}, {0, 2, 7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nButton);
        m_Fake.SetPinWord(0, c.nReadBack);
        std::int32_t nPressed = 7;
        m_Handle.GetButtonState(c.nButton, &nPressed);
        EXPECT_EQ(nPressed, c.nPressed);
    }

    m_Fake.FailCall("kmScanControlPin3", 0, 31);
    const STThrown thrown = ThrownBy([&] { m_Handle.SetStatusLED(1); });
    EXPECT_EQ(thrown.nCode, QRK_ERROR_DEVICE_DISCONNECTED);
    EXPECT_NE(thrown.strMessage.find("SetStatusLED kmScanControlPin3"), std::string::npos);
}

TEST_F(KM10Threads, CapturesByKindWithoutLedState)
{
    struct Case
    {
        std::int8_t nKind;
        std::string strCall;
        std::uint8_t nFirstPixel;
    };
    // Kind 3 ignores the dose of 70 that is passed in and uses the handle's own, which starts at
    // 55. Each kind makes exactly one library call, so no pin word is sent around a capture.
    const Case kCases[] = {
        {0, "kmScanGetImageByVariableDose 70", 70},
        {1, "kmScanGetDarkImage", 16},
        {2, "kmScanGetBacklightImage", 240},
        {3, "kmScanGetImageByVariableDose 55", 55},
    };
    Open();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strCall);
        ClBitmapBlock block(kWidth, kHeight);
        ForgetCalls();
        EXPECT_TRUE(m_Handle.CaptureImage(block.Data(), 70, c.nKind));
        EXPECT_EQ(Calls(), std::vector<std::string>{c.strCall});
        EXPECT_EQ(block.Row(0)[0], c.nFirstPixel);
    }
    ClBitmapBlock block(kWidth, kHeight);
    EXPECT_EQ(ThrownBy([&] { m_Handle.CaptureImage(block.Data(), 70, 4); }).nCode, QRK_ERROR_UNSUPPORTED_FEATURE);
    // One row more than the device's image is enough for the block to be refused.
    ClBitmapBlock wrong(kWidth, kHeight + 1);
    EXPECT_EQ(ThrownBy([&] { m_Handle.CaptureImage(wrong.Data(), 70, 0); }).nCode, QRK_ERROR_INVALID_PARAMETER);
}

std::vector<std::uint8_t> Uniform(std::uint8_t nValue)
{
    return std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight, nValue);
}

// Rows 0..69 dark, the rest full: after the 5x5 mean rows 0..67 stay 0, which covers the darker
// half, and rows 68 on are at least 51, 5200 samples.
std::vector<std::uint8_t> DarkHalfWithBrightRest()
{
    // Rows 0 to 67 are 6800 of the 12000 samples, more than half. Row 68 has one full row among
    // the five averaged, 255 / 5 = 51, and row 69 has two, 102. These 200 samples and the 5000
    // below them make the 5200.
    std::vector<std::uint8_t> frame = Uniform(255);
    std::fill(frame.begin(), frame.begin() + 70 * kWidth, 0);
    return frame;
}

TEST_F(KM10Threads, DoseFollowsTheDarkerHalfOfTheSmoothedImage)
{
    struct Case
    {
        const char* szLabel;
        std::uint8_t nDose;
        std::vector<std::uint8_t> frame;
        std::uint8_t nExpected;
        std::string strLine; // "" : no line
    };
    // The dose rises by 2 at an average of 50 and by 1 at 20, and stays at an average of 1. It
    // falls by 1 at an average of 0, unless enough bright samples show that the image was exposed.
    // It does not pass 80 upwards or 55 downwards, and a line is sent only when it changes.
    const Case kCases[] = {
        {"darkAvg 60 from 78 stops at 80", 78, Uniform(60), 80, "KM10 dose adapted: 80 DarkAvg: 60\n"},
        {"darkAvg 60 at 80", 80, Uniform(60), 80, ""},
        {"darkAvg 50", 60, Uniform(50), 62, "KM10 dose adapted: 62 DarkAvg: 50\n"},
        {"darkAvg 20", 60, Uniform(20), 61, "KM10 dose adapted: 61 DarkAvg: 20\n"},
        {"darkAvg 1", 60, Uniform(1), 60, ""},
        {"dark and few bright samples", 56, Uniform(0), 55, "KM10 dose adapted: 55 DarkAvg: 0\n"},
        {"dark at 55", 55, Uniform(0), 55, ""},
        {"dark with 5200 bright samples", 60, DarkHalfWithBrightRest(), 60, ""},
    };
    Open();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szLabel);
        m_Handle.SetDose(c.nDose);
        m_Fake.QueueFrame(0, c.frame);
        // The channel keeps the messages of all earlier cases, so only those after this count
        // belong to the current one.
        const std::size_t nSentBefore = Sent().size();
        ClBitmapBlock block(kWidth, kHeight);
        ForgetCalls();

        m_Handle.CaptureImage(block.Data(), 0, 3);

        // The capture still runs with the old dose; the adapted one applies from the next capture
        // on.
        EXPECT_EQ(Calls(), std::vector<std::string>{"kmScanGetImageByVariableDose " + std::to_string(c.nDose)});
        EXPECT_EQ(m_Handle.Dose(), c.nExpected);
        const std::vector<std::string> sent = Sent();
        const std::vector<std::string> lines(sent.begin() + static_cast<std::ptrdiff_t>(nSentBefore), sent.end());
        EXPECT_EQ(lines, c.strLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.strLine});
    }
}

TEST_F(KM10Threads, FailedCaptureKeepsTheDose)
{
    Open();
    m_Fake.FailCall("kmScanGetImageByVariableDose", 1, 31);
    // An average of 60 would raise the dose if the frame were evaluated, so an unchanged 55 shows
    // that a failed capture skips the adaptation.
    m_Fake.QueueFrame(0, Uniform(60));
    ClBitmapBlock block(kWidth, kHeight);
    EXPECT_EQ(ThrownBy([&] { m_Handle.CaptureImage(block.Data(), 0, 3); }).nCode, QRK_ERROR_DEVICE_DISCONNECTED);
    EXPECT_EQ(m_Handle.Dose(), 55);
}

// Waits until the fake saw nCount pin calls, or gives up after a bound no loaded machine misses.
bool WaitForPinCalls(const std::function<std::size_t()>& fnCount, std::size_t nCount)
{
    // The pin calls come from the beep thread, so the count is polled. The steady clock keeps the
    // bound independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fnCount() < nCount) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(KM10Threads, BeepThreadBeepsCountTimesAndEnds)
{
    Open();
    // Gives the thread LED bits to preserve: both its on and its off word must still contain
    // 0xAAAAA.
    m_Handle.SetStatusLED(0xAAAAA);
    ForgetCalls();

    m_Handle.StartBeep(5, 2);
    // Two beeps of one on and one off each make four calls.
    ASSERT_TRUE(WaitForPinCalls([&] { return PinCalls().size(); }, 4));
    // The thread is joined by the next start; a count of 0 starts nothing and sends nothing.
    m_Handle.StartBeep(5, 0);

    EXPECT_EQ(PinCalls(),
              (std::vector<std::string>{PinCall(0x1AAAAA), PinCall(0xAAAAA), PinCall(0x1AAAAA), PinCall(0xAAAAA)}));
}

TEST_F(KM10Threads, SecondStartStopsTheFirstThreadMidSleep)
{
    Open();
    // The long time holds the first thread in its sleep after its first on. Had the next start to
    // wait for that sleep to run out, the 30-second bound below would be missed.
    m_Handle.StartBeep(60000, 3);
    // Without this wait the first thread could be stopped before it sent its on, and the expected
    // calls would differ.
    ASSERT_TRUE(WaitForPinCalls([&] { return PinCalls().size(); }, 1));

    const auto start = std::chrono::steady_clock::now();
    m_Handle.StartBeep(5, 1);
    // Three calls: the on of the first thread, then the on and off of the second.
    ASSERT_TRUE(WaitForPinCalls([&] { return PinCalls().size(); }, 3));
    m_Handle.StartBeep(5, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // The first thread ended in its sleep: no off of its own.
    EXPECT_EQ(PinCalls(), (std::vector<std::string>{PinCall(0x100000), PinCall(0x100000), PinCall(0)}));
}

TEST_F(KM10Threads, DestructionMidSleepReturnsWithoutAFinalOff)
{
    STKMFakeDevice device;
    device.nModel = KMSCAN_MODEL_KM10;
    device.nWidth = kWidth;
    device.nHeight = kHeight;
    m_Fake.SetDevice(1, device);
    // A separate handle on interface 1, because this one has to be destroyed inside the test while
    // its thread sleeps, and the fixture's handle lives until the test is over.
    auto pHandle = std::make_unique<ClRDKM10ScanAPIWrapper>(true);
    pHandle->OpenOnInterface(1);
    ForgetCalls();
    pHandle->StartBeep(60000, 2);
    ASSERT_TRUE(WaitForPinCalls([&] { return PinCalls().size(); }, 1));

    const auto start = std::chrono::steady_clock::now();
    // The destructor has to wake and join the thread before it closes the device, or the thread
    // could use a handle that is gone.
    pHandle.reset();

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The close switches the LEDs off (word 0, beep still on); no beep off came from the thread.
    EXPECT_EQ(PinCalls(), (std::vector<std::string>{PinCall(0x100000), PinCall(0x100000)}));
    EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
}

} // namespace
