#pragma once

#include "imaging/FilterKernels.h"

#include <cstdint>
#include <vector>

// The 4-connected regions of zero pixels of an 8-bit plane as runs: each row's runs of zeros,
// joined to the runs they touch in the row above, numbered 1..N in the order of their regions'
// first pixel (topmost, then leftmost). Labelling and the component measures share them.
namespace zx::imaging {

struct LabelledRun
{
    std::int32_t y;
    std::int32_t begin; // first column
    std::int32_t end;   // one past the last column
    std::int32_t label;
};

// Fills `runs` in raster order and returns N. The vector's storage is reused. With `labels`, also
// writes every run's label, and 0 elsewhere, into the rows of a 32-bit plane of the input's size
// (`labelStride` in elements).
std::int32_t LabelZeroRuns(ConstPlane in, std::vector<LabelledRun>& runs, std::int32_t* labels = nullptr,
                           std::ptrdiff_t labelStride = 0);

} // namespace zx::imaging
