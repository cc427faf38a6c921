#pragma once

#include "imaging/Ip1to1Base.h"

#include <cstdint>

// Base of the print-capture scanners' mask processors: 8-bit in, 8-bit out, with the resolution
// and segmentation scale its caller states and a sensitivity that selects how much contrast
// counts as print.
class ClIpPrintCaptureMask : public NewIpBase::ClIp1to1Base
{
public:
    ClIpPrintCaptureMask();

    void SetDefaults() override {}
    void BindParameters(ClParameterContainer& container) override;

    using NewIpBase::ClIp1to1Base::Execute;
    int Execute(ClImage* pIn, ClImage* pOut, std::int32_t nInDPI, double dInScaleSegmentation);

    std::int32_t m_nInDPI = 500;
    double m_dInScaleSegmentation = 1.0;
    // 0 .. 5, from the most contrast needed to the least.
    std::int32_t m_nSensitivity = 2;
};
