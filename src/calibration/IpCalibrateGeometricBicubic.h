#pragma once

#include "calibration/IpCalibrateGeometricBase.h"

#include <cstdint>
#include <memory>

// One table entry per calibrated byte: the top-left byte of its 4 x 4 source neighbourhood (-1 for
// no source) and the 16 cubic-convolution weights, scaled by 1024.
struct STBicubicEntry
{
    std::int32_t offset;
    std::int16_t taps[4][4];
};
static_assert(sizeof(STBicubicEntry) == 36);

// The geometric calibrator with exact bicubic weights per pixel (cubic convolution, a = -0.75).
// With several measured sets the raw image is interleaved, set s in plane s.
class ClIpCalibrateGeometricBicubic : public ClIpCalibrateGeometricBase
{
public:
    ClIpCalibrateGeometricBicubic() = default;

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpCalibrateGeometricBicubic"; }

    void InitiateParams(const PointSet& targetSet, const PointSet* const measuredSets[], std::uint32_t count) override;
    void CalibrateGeo(const ClImage& in, ClImage& out) override;

    // The cubic convolution kernel with a = -0.75 at distance d >= 0.
    static double Kernel(double d);
    // The entry of set `set` for source position (sx, sy) in an interleaved raw image of
    // width x height with `planes` planes.
    static STBicubicEntry EntryAt(double sx, double sy, std::uint32_t width, std::uint32_t height, std::uint32_t planes,
                                  std::uint32_t set);
};
