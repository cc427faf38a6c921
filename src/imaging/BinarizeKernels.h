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

// The 8-bit rows of the binarisation, on the byte-row vector bodies (ByteRows.h).
namespace zx::imaging::bytes {

// The settings of one row of binarisation decisions.
struct Decision
{
    std::int32_t half; // window columns on each side
    std::int32_t rows; // window rows
    std::int32_t offset;
    std::uint8_t black;
    std::uint8_t white;
};

// One row of the binarisation, x from 0: black where prefix[x + half + 1] - prefix[x - half] >=
// rows x columnCounts[x] x (src[x] + offset), else white. `prefix` must be readable from -half to
// count + half + 1; the caller guarantees both sides fit signed 32 bits. Returns the first x it
// did not decide.
std::ptrdiff_t DecideRow(const std::uint32_t* prefix, const std::int32_t* columnCounts, const std::uint8_t* src,
                         std::uint8_t* dst, std::ptrdiff_t count, const Decision& decision, KernelPath path);

// prefix[0] = 0, prefix[x + 1] = columns[0] + ... + columns[x], wrapping modulo 2^32.
void PrefixSums(const std::uint16_t* columns, std::uint32_t* prefix, std::ptrdiff_t count, KernelPath path);

// columns += entering - leaving (either may be null, 16-bit lanes), then PrefixSums of the result.
void UpdateColumnsAndPrefix(std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving,
                            std::uint32_t* prefix, std::ptrdiff_t count, KernelPath path);

} // namespace zx::imaging::bytes
