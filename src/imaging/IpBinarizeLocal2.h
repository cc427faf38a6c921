#pragma once

#include "imaging/IpConverting1to1Base.h"

#include <cstdint>

// Turns an 8-bit one-plane image into two values: "White" where the sample plus the offset is
// above the mean of the window centred on it (clipped to the image), "Black" elsewhere. An image
// smaller than the window is copied unchanged.
class ClIpBinarizeLocal2 : public ClIp1to1Base
{
public:
    ClIpBinarizeLocal2();

    using ClProcessorBase::Execute;
    // "Black" and "White" keep their current values.
    int Execute(ClImage* pIn, ClImage* pOut, int nFilterWidthX, int nFilterWidthY, int nGrayOffset);

    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpBinarizeLocal2"; }
    // -35 for a window below 1; for a bound input -33 when its samples are wider than a byte and
    // -11 for several planes. Nothing is touched then.
    int Prepare() override;

    using ClIp1to1Base::Process;
    int Process(const ClImage* in, ClImage* out) override;

    std::int32_t m_nFilterWidthX = 11;
    std::int32_t m_nFilterWidthY = 11;
    std::int32_t m_nGrayOffset = 0;
    std::uint8_t m_nBlack = 0;
    std::uint8_t m_nWhite = 255;
};
