#pragma once

#include "foundation/FpImage.h"

#include <cstdint>

// The arithmetic of the subsampling over one plane of (u)int8 or (u)int16 samples; the output is
// already laid out (ceil(w / x) x ceil(h / y), same type).
namespace zx::imaging {

struct SubsampleFactors
{
    std::int32_t x;
    std::int32_t y;
};

// Output sample (x, y) = input sample (x * factors.x, y * factors.y).
void SubsamplePick(const ClImage& in, ClImage& out, SubsampleFactors factors);

// Truncated mean over each block's row segment, stored in the sample type, then the truncated mean
// of those over the block's rows. The last block of a row or column holds what is left.
void SubsampleMeans(const ClImage& in, ClImage& out, SubsampleFactors factors);

} // namespace zx::imaging
