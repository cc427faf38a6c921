/*
 * Operates a KM10 scanner through the scan library: opening, scan modes, status LED, beeper,
 * buttons and image capture. Opening comes first, since it provides the device handle, the image
 * size and the resolution that captures use. LED, beep and button calls all go through one pin
 * word, built from the stored LED and beep state. A beep sequence runs on its own thread, which
 * has to end before the device is closed. Captures of kind 3 use a dose kept in the object and
 * adjust it from each image for the next one.
 */
#include "scanapi/RDKM10ScanAPIWrapper.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <tuple>

#include "devicetest/MakersEntry.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"
#include "imaging/Histogram.h"
#include "imaging/TpIpFilterSeparable.h"
#include "scanapi/KMCaptureTarget.h"
#include "scanapi/KMScanDebugOutput.h"

namespace {

// In pixels per metre, the unit of the BMP header: 500 / 0.0254 is about 19685.
constexpr std::int32_t kResolution500Dpi = 19685;
// Covers the half-resolution bit and the mode 8 mask together (0x80 | 0x700 = 0x780), so clearing
// it undoes either mode.
constexpr std::uint32_t kOptionsModeMask = 0x780;
constexpr std::uint32_t kOptionHalfResolution = 0x80;
constexpr std::uint32_t kOptionsMode8Mask = 0x700;
constexpr std::uint32_t kOptionsMode8 = 0x100;
constexpr std::uint32_t kPinMask = 0xFFFF;
constexpr std::uint32_t kButton1Bit = 0x200000;
constexpr std::uint8_t kDoseMin = 55;
constexpr std::uint8_t kDoseMax = 80;
constexpr std::uint32_t kBrightFrom = 32;
constexpr std::int32_t kBrightEnough = 5000;

// Picks the dose for the next capture from the mean of the darker half of the image and the number
// of bright pixels. A higher mean raises the dose by 4, 2 or 1, never above 80. The dose falls by
// 1, never below 55, only when that mean is practically 0 and fewer than 5000 pixels are bright.
// Between 0.0001 and 1 it stays as it is.
std::uint8_t NextDose(std::uint8_t nDose, double dDarkAvg, std::int64_t nBright)
{
    const auto up = [nDose](int nStep) {
        // The sum is an int and is limited before the cast: dose 78 with a mean of 60 gives 82,
        // which becomes 80.
        return static_cast<std::uint8_t>(nDose + nStep >= kDoseMax ? kDoseMax : nDose + nStep);
    };
    if (dDarkAvg > 50)
        return up(4);
    if (dDarkAvg > 20)
        return up(2);
    if (dDarkAvg > 1)
        return up(1);
    if (dDarkAvg < 0.0001 && nBright < kBrightEnough)
        return static_cast<std::uint8_t>(nDose - 1 <= kDoseMin ? kDoseMin : nDose - 1);
    return nDose;
}

} // namespace

ClRDKM10ScanAPIWrapper::ClRDKM10ScanAPIWrapper(bool bOption) : ClRDKMScanAPIWrapper(nullptr), m_bOption(bOption) {}

ClRDKM10ScanAPIWrapper::~ClRDKM10ScanAPIWrapper()
{
    // The worker uses this object and its handle, so it must have ended before the device is
    // closed.
    StopBeepThread();
    CloseQuietly();
}

// The description is optional and is filled only after a successful open, because the device name
// is built during the device check.
bool ClRDKM10ScanAPIWrapper::Open(std::int32_t nDeviceIndex, STScannerDescription* pDescription)
{
    const bool bOpened = OpenOnInterface(nDeviceIndex);
    if (bOpened && pDescription != nullptr) {
        pDescription->strDeviceName = m_strDeviceName;
        pDescription->strModelName = "KM10";
    }
    return bOpened;
}

bool ClRDKM10ScanAPIWrapper::OpenOnInterface(std::int32_t nInterface)
{
    m_nInterfaceNumber = nInterface;
    m_hDevice = KMScanCall("kmScanOpenDeviceOnInterface", g_kmScan.kmScanOpenDeviceOnInterface, nInterface);
    if (m_hDevice == nullptr)
        ThrowScanApiError("Unable to open device", QRK_ERROR_INTERNAL);
    try {
        CheckDevice();
    } catch (const ClExLibraryCallHung&) {
        // After a hang the device is not closed, since that would be another call into the
        // library. Other errors close it below, so a failed check does not leave it open.
        throw;
    } catch (const ClException&) {
        Close();
        throw;
    }
    return true;
}

// Refuses any other model before options are changed on the device. Setting mode 2 here also
// fetches the image size, without which a capture could not check its bitmap.
void ClRDKM10ScanAPIWrapper::CheckDevice()
{
    m_DeviceInfo = STScanDeviceInfo{};
    m_DeviceInfo.size = sizeof(STScanDeviceInfo);
    CallOrReportInto("Unable to get device info", QRK_ERROR_INTERNAL, "kmScanGetDeviceInfo", m_DeviceInfo,
                     g_kmScan.kmScanGetDeviceInfo, m_hDevice);
    if (m_DeviceInfo.model != KMSCAN_MODEL_KM10) {
        const std::string strText = "Device not supported: " + std::to_string(m_DeviceInfo.model);
        throw ClException(strText.c_str(), QRK_ERROR_DEVICE_OPEN_FAIL, true);
    }
    m_nProductId = kProductIdKM10;
    m_bOption = false;
    SetScanMode(2);
    m_strDeviceName = BuildSerialName(m_DeviceInfo.model, m_hDevice);
}

// Mode 2 is full resolution, mode 1 half resolution, and mode 8 sets its own option bits at the
// full resolution value. The mode bits are cleared first, so the result does not depend on the
// previous mode. An unsupported mode is refused only after that, which leaves the device with the
// settings of mode 2.
bool ClRDKM10ScanAPIWrapper::SetScanMode(std::int32_t nMode)
{
    const auto setOptions = [this](std::uint32_t nMask, std::uint32_t nValues) {
        CallOrReport("ScanSetOptions failed", QRK_ERROR_INTERNAL, "kmScanSetOptions", g_kmScan.kmScanSetOptions,
                     m_hDevice, nMask, nValues);
        // Options can change the image size, so it is read again after each change; captures
        // compare the caller's bitmap with this value.
        CallOrReportInto("Unable to get image size", QRK_ERROR_INTERNAL, "kmScanGetImageSize", m_ImageSize,
                         g_kmScan.kmScanGetImageSize, m_hDevice);
    };
    setOptions(kOptionsModeMask, 0);
    m_nXResolution = m_nYResolution = kResolution500Dpi;
    switch (nMode) {
        case 2:
            break;
        case 1:
            setOptions(kOptionHalfResolution, kOptionHalfResolution);
            // Integer division: 19685 / 2 gives 9842 pixels per metre.
            m_nXResolution = m_nYResolution = kResolution500Dpi / 2;
            break;
        case 8:
            setOptions(kOptionsMode8Mask, kOptionsMode8);
            break;
        default:
            ThrowScanApiError(("Unsupported scan mode " + std::to_string(nMode)).c_str(), QRK_ERROR_INTERNAL);
    }
    return true;
}

// Each call builds its word locally and takes the read-back there, so the LED word and the beep
// state sent together always belong to one moment.
void ClRDKM10ScanAPIWrapper::SendPinWord(const char* szWhat, std::uint32_t& nWord)
{
    // The beep bit is added here and not kept in the LED word, so either state can change without
    // disturbing the other.
    const std::uint32_t nSent = m_nLEDWord.load() | (m_bBeep.load() ? kBeepBit : 0);
    nWord = nSent;
    // The word is the call's own; each attempt sends the same word and reads back into it.
    RetryingOnce(szWhat, QRK_ERROR_DEVICE_DISCONNECTED, g_kmScan.kmScanControlPin3 != nullptr, [&] {
        std::int32_t nResult = KMSCAN_FAILED;
        std::tie(nResult, nWord) =
            KMScanCallWith("kmScanControlPin3", nSent,
                           [pfn = MakersEntry(g_kmScan.kmScanControlPin3), hDevice = m_hDevice](std::uint32_t& nOwned) {
                               return pfn(hDevice, &nOwned, 0, kPinMask);
                           });
        return nResult;
    });
}

bool ClRDKM10ScanAPIWrapper::SetStatusLED(std::uint32_t nState)
{
    // Stored before sending, so that a later beep or button call repeats this LED state instead of
    // overwriting it.
    m_nLEDWord = nState;
    std::uint32_t nWord = 0;
    SendPinWord("SetStatusLED kmScanControlPin3", nWord);
    return true;
}

bool ClRDKM10ScanAPIWrapper::Beep(bool bOn)
{
    m_bBeep = bOn;
    std::uint32_t nWord = 0;
    SendPinWord("Beep kmScanControlPin3", nWord);
    return true;
}

// Reads the buttons by sending the current LED and beep state again and looking at the word that
// comes back. A cleared bit means pressed. For button numbers other than 0 and 1 the caller's
// value is left untouched.
void ClRDKM10ScanAPIWrapper::GetButtonState(std::int32_t nButton, std::int32_t* pnPressed)
{
    if (pnPressed == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    std::uint32_t nWord = 0;
    SendPinWord("GetButtonState kmScanControlPin3 ", nWord);
    if (nButton == 0)
        *pnPressed = (nWord & kBeepBit) == 0 ? 1 : 0;
    else if (nButton == 1)
        *pnPressed = (nWord & kButton1Bit) == 0 ? 1 : 0;
}

// Returns at once when no sequence was started or the last one was already joined. Otherwise the
// stop request cuts the current wait short, and after the join the worker no longer touches the
// device.
void ClRDKM10ScanAPIWrapper::StopBeepThread()
{
    if (!m_BeepThread.joinable())
        return;
    m_BeepThread.request_stop();
    m_BeepWake.notify_all();
    m_BeepThread.join();
}

void ClRDKM10ScanAPIWrapper::StartBeep(std::uint32_t nPeriodMs, std::uint32_t nCount)
{
    // A running sequence is ended first, so two workers never toggle the beeper at once. A count
    // of 0 therefore just stops the current one.
    StopBeepThread();
    if (nCount == 0)
        return;
    m_BeepThread =
        std::jthread([this, nPeriodMs, nCount](const std::stop_token& stop) { BeepWorker(stop, nPeriodMs, nCount); });
}

void ClRDKM10ScanAPIWrapper::BeepWorker(const std::stop_token& stop, std::uint32_t nPeriodMs, std::uint32_t nCount)
{
    try {
        bool bOn = true;
        // Counts the switches before the final off: 2 beeps give 3 steps, on, off, on, and then
        // the off after the loop. The count must be at least 1, which StartBeep ensures, as 0
        // would wrap to a huge number. The 64-bit type keeps the doubling from overflowing.
        const std::uint64_t nToggles = 2 * std::uint64_t{nCount} - 1;
        for (std::uint64_t i = 0; i < nToggles; ++i) {
            Beep(bOn);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nPeriodMs);
            std::unique_lock lock(m_BeepMutex);
            // The predicate is always false, so a stray wake-up does not shorten the period; the
            // wait ends at the deadline or on a stop request, and the second test tells the two
            // apart.
            if (m_BeepWake.wait_until(lock, stop, deadline, [] { return false; }) || stop.stop_requested())
                return;
            bOn = !bOn;
        }
        Beep(false);
    } catch (const ClException&) {
        // The refusal went to the debug output; a beep is not worth more than that.
    }
}

// Kind 0 uses the caller's dose and kind 3 the object's own; kinds 1 and 2 take no dose. The
// bitmap is checked and its resolution written before the kind is looked at, so an unsupported
// kind still changes the header.
bool ClRDKM10ScanAPIWrapper::CaptureImage(void* pBitmap, std::uint8_t nDose, std::int8_t nKind)
{
    const std::lock_guard lock(HandleLock());
    ClKMCaptureTarget target(pBitmap, m_ImageSize);
    target.SetResolution(m_nXResolution, m_nYResolution);
    switch (nKind) {
        case 0:
            CaptureRetryingOnce("GetImageByVariableDose", "kmScanGetImageByVariableDose", target,
                                g_kmScan.kmScanGetImageByVariableDose, m_hDevice, std::int32_t{nDose});
            break;
        case 1:
            CaptureRetryingOnce("kmScanGetDarkImage", "kmScanGetDarkImage", target, g_kmScan.kmScanGetDarkImage,
                                m_hDevice);
            break;
        case 2:
            CaptureRetryingOnce("GetBacklightImage", "kmScanGetBacklightImage", target,
                                g_kmScan.kmScanGetBacklightImage, m_hDevice);
            break;
        case 3:
            CaptureRetryingOnce("GetImageByVariableDose", "kmScanGetImageByVariableDose", target,
                                g_kmScan.kmScanGetImageByVariableDose, m_hDevice, std::int32_t{m_nDose});
            // Runs after the capture, so the new dose takes effect with the next kind 3 image, not
            // this one.
            AdaptDose(target.Bitmap());
            return true;
        default:
            throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
    }
    return true;
}

// Smooths the image with a 5 x 5 window, so single noisy pixels count for less, and takes both
// measurements from the histogram of the result. Only single-plane images are accepted.
void ClRDKM10ScanAPIWrapper::AdaptDose(const ClBitmap& bitmap)
{
    ClImage image;
    if (!image.FromBitmap(bitmap) || image.GetPlanes() != 1)
        throw ClExZelmorix(QRK_ERROR_BITMAP_BITCOUNT);
    ClImage smoothed;
    ClTpIpFilterMid<unsigned char, unsigned int> mean;
    mean.m_poInImage = &image;
    mean.m_poOutImage = &smoothed;
    mean.m_nFilterWidthX = 5;
    mean.m_nFilterWidthY = 5;
    mean.m_bCombinedPasses = true;
    mean.Process();

    ClHistogram histogram;
    histogram.Create(&smoothed);
    // Half of all pixels, for example 153600 of 640 x 480. Multiplying as double avoids overflow
    // of a 32-bit product.
    const auto nDarker = static_cast<std::uint32_t>(static_cast<double>(image.GetWidth()) * image.GetHeight() * 0.5);
    const double dDarkAvg = histogram.GetMeanOfDarkest(nDarker);
    // Counts the smoothed pixels with values from 32 to 255.
    std::int64_t nBright = 0;
    for (std::uint32_t v = kBrightFrom; v < 256; ++v)
        nBright += histogram.GetBins()[v];

    const std::uint8_t nNew = NextDose(m_nDose, dDarkAvg, nBright);
    // An unchanged dose writes nothing to the debug output.
    if (nNew == m_nDose)
        return;
    m_nDose = nNew;
    char szDarkAvg[64];
    const int nWritten = std::snprintf(szDarkAvg, sizeof(szDarkAvg), "%.17g", dDarkAvg);
    if (nWritten < 0 || static_cast<std::size_t>(nWritten) >= sizeof(szDarkAvg))
        KMScanDebugOutput("KM10 dose adapted");
    else
        KMScanDebugOutput("KM10 dose adapted: " + std::to_string(nNew) + " DarkAvg: " + szDarkAvg + "\n");
}
