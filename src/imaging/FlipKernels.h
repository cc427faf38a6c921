#pragma once

#include "imaging/FilterKernels.h"

#include <cstddef>
#include <cstdint>

// The row steps of the flips: a row mirrored, and an 8-bit raster turned upside down with its
// values inverted in place. Each gives the bytes of its plain loop on every path.
namespace zx::imaging {

// dst[i] = src[count - 1 - i]; src and dst must not overlap.
void ReverseBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, KernelPath path);

// Row i and row height - 1 - i (each `stride` bytes, padding included) exchanged and every byte b
// made 255 - b; the middle row of an odd height is inverted where it is.
void FlipAndInvertRows(std::uint8_t* pixels, std::size_t stride, std::size_t height, KernelPath path);

} // namespace zx::imaging
