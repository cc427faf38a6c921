#pragma once

#include "imaging/FilterKernels.h"

#include <cstdint>

// The local range stretch of one row: each sample mapped from its local range lo..hi (or from the
// global range where the local one is not wider than `minContrast`) onto 0..255 as
// ((sample - base) * factors[count]) >> 16, clamped, with count = range + 1 (1..256) and
// factors[count] = 0xFF0000 / count. A sample above its base gives a product below 2^32, one at or
// below it gives 0, so 32-bit lanes hold the exact result.
namespace zx::imaging {

struct StretchRange
{
    const std::int32_t* factors; // 257 entries
    std::int32_t minContrast;
    std::int32_t globalBase;
    std::int32_t globalCount; // 1..256
};

// True when some sample of the row falls back to the global range.
bool NeedsGlobalRange(const std::uint8_t* lo, const std::uint8_t* hi, std::int32_t n, std::int32_t minContrast);

void StretchLocalRow(const std::uint8_t* src, const std::uint8_t* lo, const std::uint8_t* hi, std::uint8_t* dst,
                     std::int32_t n, const StretchRange& range, KernelPath path);

} // namespace zx::imaging
