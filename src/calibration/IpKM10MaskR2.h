#pragma once

#include "calibration/IpKM10SegmentMaskR2.h"
#include "calibration/IpPrintCaptureMask.h"
#include "imaging/Histogram.h"

#include <cstdint>
#include <memory>

namespace zx::calibration {

// The constants that the variant flag selects.
struct KM10MaskConstants
{
    std::int32_t blackOffset;     // B
    std::int32_t backgroundLimit; // X: soft-mask values up to it are background
    double blendLimit;            // R: border weights up to it are blended toward white
};

inline constexpr KM10MaskConstants kKM10MaskConstants[2] = {{5, 32, 0.4}, {20, 128, 0.2}};

// One output sample from the soft mask s, the white level w, the black level k and the faded
// input c: a foreground sample stretched between its levels and inverted, a background sample
// white, a border sample blended between the two.
std::uint8_t KM10MaskSample(std::int32_t s, std::int32_t w, std::int32_t k, std::int32_t c,
                            const KM10MaskConstants& constants);

} // namespace zx::calibration

// The mask of the KM10 scanner: the input faded in over its top 50 rows, segmented into print
// and background, the print contrast-stretched between its local black and white levels and
// inverted, the background white and the border between them blended. Inputs need 50 rows.
class ClIpKM10MaskR2 : public ClIpPrintCaptureMask
{
public:
    explicit ClIpKM10MaskR2(bool bVariant);

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpKM10MaskR2"; }
    // 0 on success, 1 when the segmentation did not succeed (the output is then untouched).
    int Process() override;

    // The embedded segmentation, for owners that tune it (its grey limit).
    ClIpKM10SegmentMaskR2& GetSegmentation() { return m_oSegmentation; }
    const ClIpKM10SegmentMaskR2& GetSegmentation() const { return m_oSegmentation; }

    // Optional, borrowed: handed to the segmentation, which subtracts it from its dark samples.
    ClImage* m_pReferenceImage = nullptr;

private:
    bool m_bVariant;
    ClIpKM10SegmentMaskR2 m_oSegmentation;
    ClHistogram m_oHistogram;
};
