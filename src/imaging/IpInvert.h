#pragma once

#include "imaging/Ip1to1Base.h"

// Mirrors every sample within the image's value range: the darkest value becomes the brightest.
// Accepts every sample type and works in the image's own buffer when run in place.
class ClIpInvert : public NewIpBase::ClIp1to1Base
{
public:
    ClIpInvert();

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpInvert"; }
    double TransformValue(const ClImage* in, const ClImage* out, double value) override;
};
