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
        CallOrReport("Unable to get device info", QRK_ERROR_INTERNAL, g_kmScan.kmScanGetDeviceInfo, hDevice,
                     &m_DeviceInfo);
        CheckDevice();
    } catch (...) {
        m_hDevice = nullptr;
        throw;
    }
}

ClRDKM2ScanAPIWrapper::~ClRDKM2ScanAPIWrapper()
{
    Close();
}

void ClRDKM2ScanAPIWrapper::CheckDevice()
{
    if (m_DeviceInfo.model != KMSCAN_MODEL_KM2)
        throw ClException("device not supported", QRK_ERROR_UNSUPPORTED_FEATURE, false);
    m_nProductId = kProductIdKM2;
    CallOrReport("Option failed: KM_OPTIONS_CHECK_FAKE_REPLICA", QRK_ERROR_INTERNAL, g_kmScan.kmScanSetOptions,
                 m_hDevice, 1u, 0u);
    CallOrReport("Unable to get image size", QRK_ERROR_INTERNAL, g_kmScan.kmScanGetImageSize, m_hDevice, &m_NormalSize);
    CallOrReport("Unable to get raw image size", QRK_ERROR_INTERNAL, g_kmScan.kmScanGetRawImageSize, m_hDevice,
                 &m_RawSize);
    SetScanMode(kModeNormal);
}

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
        CallRetryingOnce("GetImage", QRK_ERROR_DEVICE_DISCONNECTED, g_kmScan.kmScanGetImage, m_hDevice,
                         std::int32_t{nDose}, target.Pixels());
        target.SetResolution(kKM2Resolution500Dpi, kKM2Resolution500Dpi);
    } else if (m_nScanMode == kModeRaw) {
        CallRetryingOnce("GetImageByVariableDose", QRK_ERROR_DEVICE_DISCONNECTED,
                         g_kmScan.kmScanGetRawImageByVariableDose, m_hDevice, std::int32_t{nDose}, target.Pixels());
    } else {
        throw ClExZelmorix(QRK_ERROR_UNSUPPORTED_FEATURE);
    }
    target.Commit();
    CallRetryingOnce("SetDiodesStatus", QRK_ERROR_DEVICE_DISCONNECTED, g_kmScan.kmScanSetDiodesStatus, m_hDevice,
                     m_LEDState[0], m_LEDState[1]);
    return true;
}
