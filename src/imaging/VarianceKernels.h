#pragma once

#include "imaging/FilterKernels.h"
#include "imaging/WindowLines.h"

#include <cstdint>

// The variance filter's steps for 8-bit samples and a floating output, on vectors. The row pass's
// running sums of samples and squares hold integers below 2^24 for windows up to 257 wide, which
// floating sums carry exactly in any order, so they come from integer prefix sums here; the column
// pass keeps the rule's floating order (add the entering row, then subtract the leaving one) lane
// by lane, and each output row follows in the same pass. The result equals the scalar steps bit
// for bit. False, without writing, for the scalar path and wider windows.
namespace zx::imaging {

template <typename TOut>
bool ByteVariance(TypedPlane<const std::uint8_t> in, TypedPlane<TOut> out, std::int32_t width, KernelPath path);

} // namespace zx::imaging
