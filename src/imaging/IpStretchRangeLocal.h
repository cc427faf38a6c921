#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"
#include "imaging/FilterKernels.h"

#include <cstdint>
#include <memory>

// Stretches an 8-bit image by local contrast: each sample is mapped from the range between the
// minimum and maximum of its window (optionally smoothed, optionally found on a subsampled image)
// onto 0..255. Where that range is not above the minimum contrast, the image's noise-cut global
// range stands in. Runs in place when input and output are one image.
class ClIpStretchRangeLocal : public ClProcessorBase
{
public:
    ClIpStretchRangeLocal() = default;

    using ClProcessorBase::Execute;
    int Execute(ClImage* pIn, ClImage* pOut);

    void DeclareParameters(ClParameterList& list) override;
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpStretchRangeLocal"; }
    // "W<width>"; throws -101 when it does not fit the buffer.
    void GetDescription(char* buffer, std::size_t size) const override;
    // 0 on success; -37 for a missing image, a width below 1 or a plane count other than 1 and 3;
    // -33 for samples other than uint8.
    int Process() override;

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed; may be the input
    // Declared with the others; the output scale is always 0..255.
    std::uint8_t m_nNewRangeFrom = 0;
    std::uint8_t m_nNewRangeTo = 255;
    std::int32_t m_nFilterWidth = 3;
    std::int32_t m_nMinContrast = 5;
    std::int32_t m_nSubSampleRate = 4;
    bool m_bUseMinSmoothing = true;
    bool m_bUseMaxSmoothing = false;
    // Scalar maps each sample by the 32-bit steps; the vector path gives the same bytes.
    zx::imaging::KernelPath m_eKernelPath = zx::imaging::KernelPath::Vector;
    ClImage* m_pOptOutMinImage = nullptr; // optional, borrowed: a copy of the full-size minimum
    ClImage* m_pOptOutMaxImage = nullptr; // optional, borrowed: a copy of the full-size maximum

private:
    int StretchPlane(const ClImage& in, ClImage& out);
    // The full-size local minimum (maximum) of `work`, smoothed when asked.
    void LocalExtreme(const ClImage& work, bool maximum, ClImage& result) const;
};
