// The Gauss passes: the scalar steps that fix the bits and serve where the per-set builds
// (GaussKernels.cpp) do not apply, the two passes through an intermediate image, and the combined
// step's undivided row and column sums.
#include "imaging/FilterKernelsDetail.h"

#include "foundation/BadAlloc.h"

#include <cstdint>
#include <vector>

namespace zx::imaging {
namespace scalar {
namespace {

// Weighs the window around each sample straight from the input, so `in` and `out` must not share
// memory: position 1 still reads sample 0 after its result is stored.
void GaussLine(Line in, OutLine out, std::int32_t n, const std::int32_t* weights, std::int32_t width)
{
    // An odd window is centred; an even one reaches one sample further back, so width 4 covers pos
    // - 2 to pos + 1.
    const std::int32_t half = width / 2;
    for (std::int32_t pos = 0; pos < n; ++pos) {
        std::uint32_t sum = 0; // signed 32-bit arithmetic, wrapping like the hardware
        for (std::int32_t k = 0; k < width; ++k)
            sum +=
                static_cast<std::uint32_t>(weights[k]) * in[ClampIndex(static_cast<std::int64_t>(pos) + k - half, n)];
        out[pos] = GaussResult(sum);
    }
}

} // namespace

void GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width)
{
    ForEachLine(in, out, axis,
                [weights, width](Line i, OutLine o, std::int32_t n) { GaussLine(i, o, n, weights, width); });
}

} // namespace scalar

void GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width, KernelPath path)
{
    // The vector pass returns false before it writes anything, for lines too short for its blocks
    // or weights beyond 16 bits, so the scalar pass starts on an untouched output.
    if (path == KernelPath::Scalar || !simd::GaussPass(in, out, axis, weights, width, path))
        scalar::GaussPass(in, out, axis, weights, width);
}

void GaussBothPasses(ConstPlane in, Plane out, const std::int32_t* weightsX, std::int32_t widthX,
                     const std::int32_t* weightsY, std::int32_t widthY, KernelPath path)
{
    // A refusal here may concern one axis only; the separate passes below choose again, so the
    // other axis can still run on vectors.
    if (path != KernelPath::Scalar && simd::GaussBoth(in, out, weightsX, widthX, weightsY, widthY, path))
        return;
    std::vector<std::uint8_t> rows;
    // Widened before multiplying, so the pixel count of a large image does not overflow 32 bits.
    TranslateBadAlloc([&] { rows.resize(static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height)); });
    const Plane between{rows.data(), in.width, in.width, in.height};
    GaussPass(in, between, Axis::Rows, weightsX, widthX, path);
    GaussPass({rows.data(), in.width, in.width, in.height}, out, Axis::Columns, weightsY, widthY, path);
}

// Keeps the weighted row sums undivided, so that GaussColumnsFromSums divides just once and no
// fraction is lost between the two steps.
void GaussRowSums(ConstPlane in, Int32Plane sums, const std::int32_t* weights, std::int32_t width)
{
    const std::int32_t half = width / 2;
    for (std::int32_t y = 0; y < in.height; ++y) {
        const std::uint8_t* row = in.data + y * in.stride;
        std::int32_t* dst = sums.data + y * sums.stride;
        for (std::int32_t x = 0; x < in.width; ++x) {
            std::uint32_t sum = 0;
            for (std::int32_t k = 0; k < width; ++k)
                sum += static_cast<std::uint32_t>(weights[k]) *
                       row[ClampIndex(static_cast<std::int64_t>(x) + k - half, in.width)];
            dst[x] = static_cast<std::int32_t>(sum);
        }
    }
}

void GaussColumnsFromSums(const Int32Plane& sums, Plane out, const std::int32_t* weights, std::int32_t width)
{
    const std::int32_t half = width / 2;
    for (std::int32_t y = 0; y < out.height; ++y) {
        std::uint8_t* dst = out.data + y * out.stride;
        for (std::int32_t x = 0; x < out.width; ++x) {
            std::uint32_t sum = 0;
            for (std::int32_t k = 0; k < width; ++k) {
                const std::int32_t row = ClampIndex(static_cast<std::int64_t>(y) + k - half, sums.height);
                // The cast back to unsigned restores the exact bits GaussRowSums stored, even for
                // sums above the signed range.
                sum += static_cast<std::uint32_t>(weights[k]) *
                       static_cast<std::uint32_t>(sums.data[row * sums.stride + x]);
            }
            // With non-negative weights totalling 4096 per axis, the largest sum is 255 * 4096 *
            // 4096 = 4278190080, which fits 32 unsigned bits but not signed ones; the division
            // drops the fraction.
            dst[x] = static_cast<std::uint8_t>(sum / (4096u * 4096u));
        }
    }
}

} // namespace zx::imaging
