#pragma once

#include "imaging/InstructionSets.h"

#include <cstddef>
#include <cstdint>

// Window kernels over one 8-bit plane, addressed by pointer, row stride and size only. The filter
// templates choose the pass and the window; these functions do the arithmetic. Every kernel has a
// scalar form that follows the running-state steps literally and a vector form that must give the
// same bits (it falls back to the scalar form where it has no lanes or no exact arithmetic).
namespace zx::imaging {

struct ConstPlane
{
    const std::uint8_t* data;
    std::ptrdiff_t stride; // bytes from one row to the next
    std::int32_t width;
    std::int32_t height;
};

struct Plane
{
    std::uint8_t* data;
    std::ptrdiff_t stride;
    std::int32_t width;
    std::int32_t height;
};

struct Int32Plane
{
    std::int32_t* data;
    std::ptrdiff_t stride; // elements from one row to the next
    std::int32_t width;
    std::int32_t height;
};

// Rows: the window runs along each row (horizontal pass); Columns: down each column.
enum class Axis
{
    Rows,
    Columns
};
// Mean over the window clipped to the image: (sum inside + width / 2) / count inside, truncated.
// The window is width forced odd; width must not exceed the line length.
void MeanPass(ConstPlane in, Plane out, Axis axis, std::int32_t width, KernelPath path);

// Floor of the two-dimensional mean over the clipped widthX x widthY window (no rounding term).
// Window sums must fit 32 bits unsigned (the caller checks).
void CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, KernelPath path);

// Minimum or maximum over the window clipped to the image (width forced odd, not above the line).
void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum, KernelPath path);

// Both passes of ExtremePass at once, without an intermediate image; false (nothing written) where
// the vector kernels have no fused form, and always for the scalar path.
bool ExtremeBothPasses(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                       KernelPath path);

// Weighted sum over `width` positions centred on each sample, border samples repeated, divided
// by 4096 toward zero, low 8 bits stored. Weights may be negative.
void GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width, KernelPath path);

// Both Gauss passes, the vertical one on the 8-bit result of the horizontal one (as two
// GaussPass calls through an intermediate image would give); `out` must not overlap `in`.
void GaussBothPasses(ConstPlane in, Plane out, const std::int32_t* weightsX, std::int32_t widthX,
                     const std::int32_t* weightsY, std::int32_t widthY, KernelPath path);

// The combined Gauss step: undivided row sums into `sums`, then column sums of those in unsigned
// 32-bit arithmetic divided by 4096 * 4096.
void GaussRowSums(ConstPlane in, Int32Plane sums, const std::int32_t* weights, std::int32_t width);
void GaussColumnsFromSums(const Int32Plane& sums, Plane out, const std::int32_t* weights, std::int32_t width);

// dst[i] = 255 - src[i] over `count` bytes; src and dst may be the same bytes.
void InvertBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, KernelPath path);

// Exact unsigned division of numerators below 2^15 by a divisor 2..2^15 with one 16-bit
// multiply-high and one shift: floor(n / d) == ((n * multiplier) >> 16) >> shift.
struct DivisionByConstant
{
    std::uint16_t multiplier;
    std::int32_t shift;
};
DivisionByConstant MakeDivision(std::uint32_t divisor) noexcept;

} // namespace zx::imaging
