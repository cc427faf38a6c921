#pragma once

#include "imaging/FilterKernels.h"

#include <cstdint>

// Local binarisation of one 8-bit plane against the mean of the window clipped to the image.
namespace zx::imaging {

struct BinarizeSettings
{
    std::int32_t widthX; // at least 1; even widths cover width + 1 samples
    std::int32_t widthY;
    std::int32_t offset;
    std::uint8_t black; // where sample + offset is at most the window mean
    std::uint8_t white;
};

// Writes the first width bytes of every output row. `path` Scalar follows the running sums
// literally; the other paths give the same bytes.
void BinarizeLocal(ConstPlane in, Plane out, const BinarizeSettings& settings, KernelPath path);

} // namespace zx::imaging
