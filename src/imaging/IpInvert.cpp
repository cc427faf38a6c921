/*
 * Maps a value linearly from the input's range to the output's, reversed; the constructor
 * registers the eight sample types and switches on in-place processing.
 */
#include "imaging/IpInvert.h"

#include "foundation/BadAlloc.h"
#include "foundation/Exception.h"

#include <iterator>

ClIpInvert::ClIpInvert()
{
    static constexpr ClImage::EDataType kTypes[] = {
        ClImage::eUInt8,  ClImage::eInt8,  ClImage::eUInt16,  ClImage::eInt16,
        ClImage::eUInt32, ClImage::eInt32, ClImage::eFloat32, ClImage::eDouble64,
    };
    AddSupportedTypes(kTypes, std::size(kTypes));
    m_bProcessInPlace = true;
}

std::unique_ptr<ClProcessorBase> ClIpInvert::New() const
{
    return TranslateBadAlloc([&] { return std::make_unique<ClIpInvert>(); });
}

double ClIpInvert::TransformValue(const ClImage* in, const ClImage* out, double value)
{
    // The order of the steps fixes the rounding of the 32-bit and floating-point results.
    const double inMin = in->GetValueMin();
    const double inMax = in->GetValueMax();
    const double d = value - inMin;
    // Equals inMax - value in exact arithmetic. With an input range of 0 to 255 and an output
    // range of 0 to 65535, 55 gives 200, then 200 * 65535 / 255 = 51400.
    double t = (inMax - d) - inMin;
    t = t * (out->GetValueMax() - out->GetValueMin());
    t = t / (inMax - inMin);
    return t + out->GetValueMin();
}
