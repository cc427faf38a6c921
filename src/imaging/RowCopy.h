#pragma once

#include "imaging/InstructionSets.h"

#include <cstddef>
#include <cstdint>

// Rows copied from one raster into another whose strides differ (a cut, a row of a larger image):
// one call for the whole block, so neither a call nor a length dispatch is paid per row.
namespace zx::imaging {

// Row r of `rows`, `count` bytes each, from src + r * srcStride to dst + r * dstStride; the two
// blocks must not overlap.
void CopyRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
              std::size_t count, std::size_t rows, KernelPath path);

} // namespace zx::imaging
