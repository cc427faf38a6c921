#pragma once

// The KM2 scanner over the scan library: normal (20) and raw (21) images.

#include <cstdint>

#include "scanapi/RDKMScanAPIWrapper.h"

class ClRDKM2ScanAPIWrapper final : public ClRDKMScanAPIWrapper
{
public:
    static constexpr std::int32_t kModeNormal = 20;
    static constexpr std::int32_t kModeRaw = 21;

    // A device handle given here is described and checked at once (its refusal fails the
    // construction); the handle stays the caller's then.
    explicit ClRDKM2ScanAPIWrapper(KMScanHandle hDevice);
    // Closes a device the handle still holds (LEDs off), reporting nothing.
    ~ClRDKM2ScanAPIWrapper() override;

    void CheckDevice() override;
    bool SetScanMode(std::int32_t nMode) override;
    // The kind is not used: the scan mode decides the image.
    bool CaptureImage(void* pBitmap, std::uint8_t nDose, std::int8_t nKind) override;

private:
    std::int32_t m_nScanMode = kModeNormal;
    STScanImageSize m_NormalSize{};
    STScanImageSize m_RawSize{};
};
