#pragma once

#include "imaging/Ip1to1Base.h"

#include <cstdint>
#include <memory>

// Flat-field normalisation: every sample of a region is divided by the matching sample of a
// reference (brightness) image of the same size and type, never by less than a minimum, and
// multiplied by an adjustment value; samples outside the region are 0. Signed and unsigned 8- and
// 16-bit images; the quotient is truncated toward zero and clamped to the pixel type.
class ClIpAdjustBrightness : public NewIpBase::ClIp1to1Base
{
public:
    ClIpAdjustBrightness();

    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpAdjustBrightness"; }
    int Process() override;

    using NewIpBase::ClIp1to1Base::Execute;
    // The whole image, with the minimum back at 1.0.
    int Execute(ClImage* pIn, ClImage* pBrightness, ClImage* pOut, double dAdjustmentValue);
    // The region (left, top, width, height; width or height 0: to the image's edge) with the
    // minimum as it stands.
    int Execute(ClImage* pIn, ClImage* pBrightness, ClImage* pOut, double dAdjustmentValue, std::int32_t nLeft,
                std::int32_t nTop, std::int32_t nWidth, std::int32_t nHeight);

    // The 1-to-1 base's check, then the brightness image against the input.
    void CheckDataType() override;

    ClImage* m_pInImageBrightness = nullptr; // borrowed
    double m_dInAdjustmentValue = 128.0;
    double m_nInAdjustmentMin = 1.0;
    std::int32_t m_nInPosX = 0;
    std::int32_t m_nInPosY = 0;
    std::int32_t m_nInWidth = 0;
    std::int32_t m_nInHeight = 0;

private:
    template <typename T>
    int Adjust();
    // The region checks of the kernel; a width or height of 0 is then made the image's.
    void CheckRegion();
};
