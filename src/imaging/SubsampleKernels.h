#pragma once

#include "imaging/InstructionSets.h"

#include "foundation/FpImage.h"

#include <cstddef>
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

// The picks and block means of 8-bit rows, on the byte-row vector bodies (ByteRows.h).
namespace zx::imaging::bytes {

// dst[i] = src[i * factor] for `count` outputs; factor 2 or 4 (others run the plain loop).
void PickEvery(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor, KernelPath path);

// `count` outputs of factor x factor block means (factor 2 or 4) from `factor` rows: each row's
// block sum shifted down (its truncated mean), those summed and shifted down again. Returns how
// many outputs it wrote; the caller does the rest.
std::ptrdiff_t BlockMeans(const std::uint8_t* const* rows, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor,
                          KernelPath path);

} // namespace zx::imaging::bytes
