/*
 * Drives the KM2 scanner, whose normal and raw images differ in size and in library call.
 * CheckDevice reads both sizes once and selects the normal mode; SetScanMode then only swaps the
 * stored size, without a device call. CaptureImage builds its target from that size and picks the
 * library call by the mode, so the two must change together.
 */
#include "scanapi/RDKM2ScanAPIWrapper.h"

#include "foundation/Exception.h"
#include "scanapi/KMCaptureTarget.h"

namespace {

constexpr std::int32_t kKM2Resolution500Dpi = 19685;

} // namespace

ClRDKM2ScanAPIWrapper::ClRDKM2ScanAPIWrapper(KMScanHandle hDevice) : ClRDKMScanAPIWrapper(hDevice)
{
    if (hDevice == nullptr)
        return;
    try {
        m_DeviceInfo.size = sizeof(STScanDeviceInfo);
        CallOrReportInto("Unable to get device info", QRK_ERROR_INTERNAL, "kmScanGetDeviceInfo", m_DeviceInfo,
                         g_kmScan.kmScanGetDeviceInfo, hDevice);
        CheckDevice();
    } catch (...) {
        // The caller keeps the handle when construction fails, so the object lets go of it before
        // its base part is destroyed.
        m_hDevice = nullptr;
        throw;
    }
}

ClRDKM2ScanAPIWrapper::~ClRDKM2ScanAPIWrapper()
{
    CloseQuietly();
}

void ClRDKM2ScanAPIWrapper::CheckDevice()
{
    if (m_DeviceInfo.model != KMSCAN_MODEL_KM2)
        throw ClException("device not supported", QRK_ERROR_UNSUPPORTED_FEATURE, false);
    m_nProductId = kProductIdKM2;
    CallOrReport("Option failed: KM_OPTIONS_CHECK_FAKE_REPLICA", QRK_ERROR_INTERNAL, "kmScanSetOptions",
                 g_kmScan.kmScanSetOptions, m_hDevice, 1u, 0u);
    CallOrReportInto("Unable to get image size", QRK_ERROR_INTERNAL, "kmScanGetImageSize", m_NormalSize,
                     g_kmScan.kmScanGetImageSize, m_hDevice);
    CallOrReportInto("Unable to get raw image size", QRK_ERROR_INTERNAL, "kmScanGetRawImageSize", m_RawSize,
                     g_kmScan.kmScanGetRawImageSize, m_hDevice);
    // Comes after both size queries, because SetScanMode copies from the stored sizes.
    SetScanMode(kModeNormal);
}

// An unknown mode throws before the size or the mode has changed.
bool ClRDKM2ScanAPIWrapper::SetScanMode(std::int32_t nMode)
{
    if (nMode == kModeNormal)
        m_ImageSize = m_NormalSize;
    else if (nMode == kModeRaw)
        m_ImageSize = m_RawSize;
    else
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    m_nScanMode = nMode;
    return true;
}

bool ClRDKM2ScanAPIWrapper::CaptureImage(void* pBitmap, std::uint8_t nDose, std::int8_t)
{
    const std::lock_guard lock(HandleLock());
    ClKMCaptureTarget target(pBitmap, m_ImageSize);
    if (m_nScanMode == kModeNormal) {
        CaptureRetryingOnce("GetImage", "kmScanGetImage", target, g_kmScan.kmScanGetImage, m_hDevice,
                            std::int32_t{nDose});
        // Only the normal image is given 500 dpi; the raw branch sets no resolution.
        target.SetResolution(kKM2Resolution500Dpi, kKM2Resolution500Dpi);
    } else if (m_nScanMode == kModeRaw) {
        CaptureRetryingOnce("GetImageByVariableDose", "kmScanGetRawImageByVariableDose", target,
                            g_kmScan.kmScanGetRawImageByVariableDose, m_hDevice, std::int32_t{nDose});
    } else {
        throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
    }
    // Sends the stored LEDs directly, since SetStatusLED would skip an unchanged state.
    CallRetryingOnce("SetDiodesStatus", QRK_ERROR_DEVICE_DISCONNECTED, "kmScanSetDiodesStatus",
                     g_kmScan.kmScanSetDiodesStatus, m_hDevice, m_LEDState[0], m_LEDState[1]);
    return true;
}
