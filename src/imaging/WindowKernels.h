#pragma once

#include "imaging/FilterKernels.h"

#include <cstdint>

// 8-bit window kernels of the filter processors that the separable templates do not share.
namespace zx::imaging {

// Mean over the clipped 3 x 3 window by fixed-point reciprocals: corners (S + 2) >> 2, other
// border samples ((S + 3) * 682) >> 12, inside ((S + 4) * 455) >> 12. The image is at least 3 x 3.
void Mean3x3(ConstPlane in, Plane out);

// Signed 8-bit direction samples, one per pixel, at their own row stride.
struct DirectionPlane
{
    const std::int8_t* data;
    std::ptrdiff_t stride;
};

// Mean along (or, `orthogonal`, across) the direction field, walked in 8.8 fixed point: a segment
// of `width` samples inside, shrinking to the distance from the nearest edge in the border frame.
// Needs 2 * (width / 2) < image width.
void DirectedMean(ConstPlane in, Plane out, DirectionPlane dx, DirectionPlane dy, std::int32_t width, bool orthogonal);

} // namespace zx::imaging
