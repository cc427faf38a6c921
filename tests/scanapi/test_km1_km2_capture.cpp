// Device checks, scan modes and captures of the KM1 and KM2 handles over the fake library.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KMBitmapBlock.h"
#include "KMScanTestSupport.h"
#include "scanapi/RDKM1ScanAPIWrapper.h"
#include "scanapi/RDKM2ScanAPIWrapper.h"

namespace {

// A multiple of four, so these bitmap rows carry no padding; the padded case has its own test with
// a width of 250.
constexpr std::int32_t kCaptureWidth = 16;
constexpr std::int32_t kCaptureHeight = 8;

STKMFakeDevice Device(std::uint8_t nModel, std::int32_t nWidth = kCaptureWidth, std::int32_t nHeight = kCaptureHeight)
{
    STKMFakeDevice device;
    device.nModel = nModel;
    device.nWidth = nWidth;
    device.nHeight = nHeight;
    return device;
}

class KMFamilyFixture : public KMScanFixture
{
protected:
    std::unique_ptr<ClRDKM1ScanAPIWrapper> OpenKM1(std::uint8_t nModel, bool bOption = true)
    {
        m_Fake.SetDevice(0, Device(nModel));
        auto pHandle = std::make_unique<ClRDKM1ScanAPIWrapper>(bOption);
        pHandle->OpenOnInterface(0);
        return pHandle;
    }
    std::unique_ptr<ClRDKM2ScanAPIWrapper> OpenKM2()
    {
        m_Fake.SetDevice(0, Device(KMSCAN_MODEL_KM2));
        // The raw image is 4 wider and 2 higher than the normal one, so a size taken from the
        // wrong mode shows up.
        m_Fake.SetRawImageSize(0, kCaptureWidth + 4, kCaptureHeight + 2);
        auto pHandle = std::make_unique<ClRDKM2ScanAPIWrapper>(nullptr);
        pHandle->OpenOnInterface(0);
        return pHandle;
    }
};

std::pair<std::int32_t, std::int32_t> SizeOf(ClRDKMScanAPIWrapper& handle)
{
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    handle.GetImageSize(&nWidth, &nHeight);
    return {nWidth, nHeight};
}

TEST_F(KMFamilyFixture, KM1CheckSetsOptionsBySizeAndModel)
{
    struct Case
    {
        std::uint8_t nModel;
        bool bOption;
        std::vector<std::string> calls;
        std::pair<std::int32_t, std::int32_t> size;
    };
    // The flag given to the constructor becomes the option's value, 4 when set and 0 when not.
    // Model 13 skips both calls and reports a fixed 384 by 800, although the fake device is set to
    // 16 by 8. All three models share the KM1 product id.
    const Case kCases[] = {
        {1, true, {"kmScanSetOptions 5 4", "kmScanGetImageSize"}, {kCaptureWidth, kCaptureHeight}},
        {4, false, {"kmScanSetOptions 5 0", "kmScanGetImageSize"}, {kCaptureWidth, kCaptureHeight}},
        {4, true, {"kmScanSetOptions 5 4", "kmScanGetImageSize"}, {kCaptureWidth, kCaptureHeight}},
        {13, true, {}, {384, 800}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.nModel));
        m_Fake.SetDevice(0, Device(c.nModel));
        ClRDKM1ScanAPIWrapper handle(c.bOption);
        ForgetCalls();
        handle.OpenOnInterface(0);
        // Only the check's own calls; opening also describes and names the device.
        std::vector<std::string> calls = Calls();
        // Keeps the option and image size calls in their logged order, so the comparison also
        // fixes that the option is set before the size is asked for.
        std::erase_if(calls, [](const std::string& s) {
            return s.rfind("kmScanSetOptions", 0) != 0 && s != "kmScanGetImageSize";
        });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(SizeOf(handle), c.size);
        EXPECT_EQ(handle.GetProductId(), ClRDPRScanAPIHandleBase::kProductIdKM1);
    }
}

TEST_F(KMFamilyFixture, FamiliesRefuseOtherModelsAndCloseThem)
{
    m_Fake.SetDevice(0, Device(KMSCAN_MODEL_KM2));
    ClRDKM1ScanAPIWrapper km1(true);
    const STThrown km1Thrown = ThrownBy([&] { km1.OpenOnInterface(0); });
    EXPECT_EQ(km1Thrown.nCode, QRK_ERROR_UNSUPPORTED_FEATURE);
    EXPECT_NE(km1Thrown.strMessage.find("device not supported"), std::string::npos);
    // The model check throws out of the open, so the caller has nothing to close; the library
    // handle must already be released by then.
    EXPECT_EQ(m_Fake.OpenHandleCount(), 0);

    m_Fake.SetDevice(0, Device(KMSCAN_MODEL_KM1));
    ClRDKM2ScanAPIWrapper km2(nullptr);
    EXPECT_EQ(ThrownBy([&] { km2.OpenOnInterface(0); }).nCode, QRK_ERROR_UNSUPPORTED_FEATURE);
    EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
}

TEST_F(KMFamilyFixture, KM1CapturesByModelAndKind)
{
    struct Case
    {
        std::uint8_t nModel;
        std::int8_t nKind;
        std::string strCall;
        std::int32_t nX, nY;
        std::uint8_t nFirstPixel;
    };
    // The fake puts the dose into the first pixel, so that pixel shows which dose reached the
    // library. Kind 1 on model 1 replaces the requested 77 by 0, and the backlight call takes no
    // dose. On model 13 the kind changes only the second argument. The expected resolutions are in
    // pixels per metre: 19685 is 500 dpi, and model 13 has different values for X and Y.
    const Case kCases[] = {
        {13, 0, "kmScanGetImageOfSpecificSize 77 129 384 800", 22875, 32250, 77},
        {13, 1, "kmScanGetImageOfSpecificSize 77 0 384 800", 22875, 32250, 77},
        {13, 2, "kmScanGetImageOfSpecificSize 77 132 384 800", 22875, 32250, 77},
        {1, 0, "kmScanGetImageByVariableDose 77", 19685, 19685, 77},
        {1, 1, "kmScanGetImageByVariableDose 0", 19685, 19685, 0},
        {4, 2, "kmScanGetBacklightImage", 19685, 19685, 240},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.strCall + " kind " + std::to_string(c.nKind));
        const auto pHandle = OpenKM1(c.nModel);
        // Set before the log is cleared, so the diode call expected below can only come from the
        // capture, which sends the chosen LED state again after the image.
        pHandle->SetStatusLED(2);
        // The bitmap must have exactly the size the handle reports, since CaptureImage refuses any
        // other.
        const auto [nWidth, nHeight] = SizeOf(*pHandle);
        ClBitmapBlock block(nWidth, nHeight);
        ForgetCalls();

        EXPECT_TRUE(pHandle->CaptureImage(block.Data(), 77, c.nKind));

        EXPECT_EQ(Calls(), (std::vector<std::string>{c.strCall, "kmScanSetDiodesStatus 255 0"}));
        EXPECT_EQ(block.Header().biXPelsPerMeter, c.nX);
        EXPECT_EQ(block.Header().biYPelsPerMeter, c.nY);
        EXPECT_EQ(block.Row(0)[0], c.nFirstPixel);
        EXPECT_TRUE(pHandle->Close());
    }
}

TEST_F(KMFamilyFixture, RefusedCapturesCallNothingAndFailedOnesSendNoLedState)
{
    const auto pHandle = OpenKM1(KMSCAN_MODEL_KM1);
    // One column too many here and one row too few below: the size must match exactly, so even a
    // larger bitmap is refused.
    ClBitmapBlock wrongWidth(kCaptureWidth + 1, kCaptureHeight);
    ClBitmapBlock wrongHeight(kCaptureWidth, kCaptureHeight - 1);
    ClBitmapBlock right(kCaptureWidth, kCaptureHeight);
    ForgetCalls();

    EXPECT_EQ(ThrownBy([&] { pHandle->CaptureImage(wrongWidth.Data(), 1, 0); }).nCode, QRK_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ThrownBy([&] { pHandle->CaptureImage(wrongHeight.Data(), 1, 0); }).nCode, QRK_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ThrownBy([&] { pHandle->CaptureImage(nullptr, 1, 0); }).nCode, QRK_ERROR_BAD_POINTER);
    EXPECT_EQ(ThrownBy([&] { pHandle->CaptureImage(right.Data(), 1, 3); }).nCode, QRK_ERROR_UNSUPPORTED_FEATURE);
    // Size, pointer and kind are all checked before the library is touched.
    EXPECT_TRUE(Calls().empty());

    // Error 31 during a capture is reported as a disconnected device, whereas the calibration
    // reader reports the same code as a read failure. It is not retried, and no diode call
    // follows.
    m_Fake.FailCall("kmScanGetImageByVariableDose", 1, 31);
    EXPECT_EQ(ThrownBy([&] { pHandle->CaptureImage(right.Data(), 1, 0); }).nCode, QRK_ERROR_DEVICE_DISCONNECTED);
    EXPECT_EQ(Calls(), std::vector<std::string>{"kmScanGetImageByVariableDose 1"});
    // The failure released the lock: the next capture goes through.
    EXPECT_TRUE(pHandle->CaptureImage(right.Data(), 1, 0));
}

TEST_F(KMFamilyFixture, TransientCaptureFailureIsMadeOnceMore)
{
    const auto pHandle = OpenKM1(KMSCAN_MODEL_KM1);
    ClBitmapBlock block(kCaptureWidth, kCaptureHeight);
    // Fails only the first attempt. The capture is repeated with the same dose, and the diode call
    // comes once, after the attempt that succeeded. An error such as 31 gets no second attempt.
    m_Fake.FailCall("kmScanGetImageByVariableDose", 1, KMSCAN_ERROR_RETRY);
    ForgetCalls();

    EXPECT_TRUE(pHandle->CaptureImage(block.Data(), 5, 0));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"kmScanGetImageByVariableDose 5", "kmScanGetImageByVariableDose 5",
                                                 "kmScanSetDiodesStatus 0 0"}));
}

// A width of 250 pads each BMP row to 252 bytes; the library's 250-byte rows must land row for
// row, the padding untouched.
TEST_F(KMFamilyFixture, PaddedRowsReceiveTheLibraryRowsInOrder)
{
    // Set up by hand because OpenKM1 always uses the 16 by 8 device.
    m_Fake.SetDevice(0, Device(KMSCAN_MODEL_KM1, 250, 3));
    ClRDKM1ScanAPIWrapper handle(true);
    handle.OpenOnInterface(0);
    ClBitmapBlock block(250, 3);
    // 250 rounded up to the next multiple of four. Copying the library's image as one block would
    // shift row 1 by two bytes and row 2 by four.
    ASSERT_EQ(block.Stride(), 252u);

    handle.CaptureImage(block.Data(), 10, 0);

    // The fake numbers its pixels on from the dose across the rows, modulo 256: row 0 starts at 10
    // and row 1 at (250 + 10) % 256 = 4. A shifted or flipped row therefore fails at its first
    // pixel.
    for (std::size_t y = 0; y < 3; ++y) {
        SCOPED_TRACE(y);
        for (std::size_t x = 0; x < 250; ++x)
            ASSERT_EQ(block.Row(y)[x], static_cast<std::uint8_t>((y * 250 + x + 10) % 256)) << x;
        // 0xEE is what the padding held before the capture, so any write past the 250 image bytes
        // would show.
        EXPECT_EQ(block.Row(y)[250], 0xEE);
        EXPECT_EQ(block.Row(y)[251], 0xEE);
    }
}

TEST_F(KMFamilyFixture, KM2ModesChooseSizeCallAndResolution)
{
    const auto pHandle = OpenKM2();
    EXPECT_EQ(pHandle->GetProductId(), ClRDPRScanAPIHandleBase::kProductIdKM2);
    EXPECT_EQ(SizeOf(*pHandle), std::make_pair(kCaptureWidth, kCaptureHeight));

    ClBitmapBlock normal(kCaptureWidth, kCaptureHeight);
    ForgetCalls();
    EXPECT_TRUE(pHandle->CaptureImage(normal.Data(), 9, 2));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"kmScanGetImage 9", "kmScanSetDiodesStatus 0 0"}));
    EXPECT_EQ(normal.Header().biXPelsPerMeter, 19685);
    EXPECT_EQ(normal.Header().biYPelsPerMeter, 19685);

    // The mode can be changed while the device is open. The reported size follows at once, so a
    // bitmap made for the previous mode no longer fits.
    EXPECT_TRUE(pHandle->SetScanMode(ClRDKM2ScanAPIWrapper::kModeRaw));
    EXPECT_EQ(SizeOf(*pHandle), std::make_pair(kCaptureWidth + 4, kCaptureHeight + 2));
    ClBitmapBlock raw(kCaptureWidth + 4, kCaptureHeight + 2);
    // Marker values: a raw capture must leave the header's resolution as the caller set it, while
    // the normal capture above writes 19685 into both fields.
    raw.Header().biXPelsPerMeter = 1234;
    raw.Header().biYPelsPerMeter = 5678;
    ForgetCalls();
    EXPECT_TRUE(pHandle->CaptureImage(raw.Data(), 9, 0));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"kmScanGetRawImageByVariableDose 9", "kmScanSetDiodesStatus 0 0"}));
    EXPECT_EQ(raw.Header().biXPelsPerMeter, 1234);
    EXPECT_EQ(raw.Header().biYPelsPerMeter, 5678);

    EXPECT_EQ(ThrownBy([&] { pHandle->SetScanMode(22); }).nCode, QRK_ERROR_INVALID_PARAMETER);
    // A refused mode changes nothing, so the handle still reports the raw size.
    EXPECT_EQ(SizeOf(*pHandle), std::make_pair(kCaptureWidth + 4, kCaptureHeight + 2));
}

TEST_F(KMFamilyFixture, KM2CheckReportsEachRefusedStep)
{
    struct Case
    {
        const char* szEntry;
        const char* szText;
    };
    const Case kCases[] = {
        {"kmScanSetOptions", "Option failed: KM_OPTIONS_CHECK_FAKE_REPLICA"},
        {"kmScanGetImageSize", "Unable to get image size"},
        {"kmScanGetRawImageSize", "Unable to get raw image size"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szEntry);
        // Clears the fault armed by the previous case, which would otherwise stop the open at an
        // earlier step and give the wrong text.
        m_Fake.Reset();
        m_Fake.SetDevice(0, Device(KMSCAN_MODEL_KM2));
        // Armed before the open because the device check runs inside it. Each refused step gives
        // the same internal error, so only the message tells them apart.
        m_Fake.FailCall(c.szEntry, 0, 31);
        ClRDKM2ScanAPIWrapper handle(nullptr);
        const STThrown thrown = ThrownBy([&] { handle.OpenOnInterface(0); });
        EXPECT_EQ(thrown.nCode, QRK_ERROR_INTERNAL);
        EXPECT_NE(thrown.strMessage.find(c.szText), std::string::npos) << thrown.strMessage;
        // A check that fails halfway must still give the library handle back.
        EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
    }
}

TEST_F(KMFamilyFixture, KM2DestroyedOpenSwitchesLedsOffAndCloses)
{
    auto pHandle = OpenKM2();
    pHandle->SetStatusLED(1);
    ForgetCalls();

    pHandle.reset();

    // The order matters: the diodes can only be switched through a handle that is still open, so
    // the close comes last.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"kmScanSetDiodesStatus 0 0", "kmScanCloseDevice"}));
    EXPECT_EQ(m_Fake.OpenHandleCount(), 0);
}

} // namespace
