#pragma once

#include "imaging/FilterKernels.h"
#include "imaging/WindowLines.h"

#include <cstdint>

// Both passes of the minimum or maximum over the clipped window on vectors of any sample type
// but unsigned bytes (which have their own kernels): the vertical extremes of a band of `widthY`
// rows from one shared middle row, then each row's horizontal extremes from a padded copy. False,
// with `out` then holding no result, for the scalar path, lines shorter than a register, and
// floating planes holding NaN or negative zero (whose scan-rule results depend on the order of
// the samples). `widthX` or `widthY` of 1 runs the other pass alone; `out` must not overlap `in`.
namespace zx::imaging {

template <typename T>
bool TypedExtremeBoth(TypedPlane<const T> in, TypedPlane<T> out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                      KernelPath path);

} // namespace zx::imaging
