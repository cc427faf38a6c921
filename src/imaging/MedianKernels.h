#pragma once

#include "imaging/FilterKernels.h"

#include <cstdint>

// Median kernels over unsigned bytes (signed images are mapped through XOR 0x80 by the caller,
// which keeps their order).
namespace zx::imaging {

// One line: the median of the window of `width` (odd, at least 3, not above n) centred on each
// sample, shrinking symmetrically at the ends, so the first and last samples stay.
void MedianLine(const std::uint8_t* in, std::uint8_t* out, std::int32_t n, std::int32_t width);

// The median of the width x width square (odd width, at least 3), positions outside the image
// taking the nearest sample inside. The scalar path runs the window histogram at every width.
void MedianSquare(ConstPlane in, Plane out, std::int32_t width, KernelPath path = KernelPath::Vector);

// MedianSquare by sorting networks on vectors for widths 3 and 5 (MedianWide.cpp); false, without
// writing, for other widths, the scalar path and rows narrower than a register.
bool MedianSquareNetwork(ConstPlane in, Plane out, std::int32_t width, KernelPath path);

// Widest window of MedianSquareColumns: its window counts are 16 bits wide.
constexpr std::int32_t kMaxColumnsWidth = 181;

// MedianSquare through column histograms (MedianColumns.cpp) for widths up to kMaxColumnsWidth;
// false, without writing, for wider windows and the scalar path.
bool MedianSquareColumns(ConstPlane in, Plane out, std::int32_t width, KernelPath path);

} // namespace zx::imaging
