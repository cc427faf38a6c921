/*
 * Routes each window filter to its scalar or vector implementation according to the path. Mean and
 * extreme passes are handed over outright. The Gauss entry points offer the work to the SIMD form
 * first and run the scalar steps when it declines, whereas ExtremeBothPasses passes a refusal back
 * to its caller. The combined Gauss step is computed here directly: GaussRowSums must fill the
 * sums before GaussColumnsFromSums reads them.
 */
#include "imaging/FilterKernels.h"

#include "imaging/FilterKernelsDetail.h"

#include "foundation/BadAlloc.h"

#include <algorithm>
#include <vector>

namespace zx::imaging {
void MeanPass(ConstPlane in, Plane out, Axis axis, std::int32_t width, KernelPath path)
{
    if (path != KernelPath::Scalar)
        vector::MeanPass(in, out, axis, width);
    else
        scalar::MeanPass(in, out, axis, width);
}

void CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, KernelPath path)
{
    if (path != KernelPath::Scalar)
        vector::CombinedMean(in, out, widthX, widthY, path);
    else
        scalar::CombinedMean(in, out, widthX, widthY);
}

void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum, KernelPath path)
{
    if (path != KernelPath::Scalar)
        vector::ExtremePass(in, out, axis, width, maximum, path);
    else
        scalar::ExtremePass(in, out, axis, width, maximum);
}

bool ExtremeBothPasses(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                       KernelPath path)
{
    return path != KernelPath::Scalar && vector::ExtremeBoth(in, out, widthX, widthY, maximum, path);
}

void GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width, KernelPath path)
{
    // A declined SIMD pass has written nothing, so the scalar pass can start from the same input.
    if (path == KernelPath::Scalar || !simd::GaussPass(in, out, axis, weights, width, path))
        scalar::GaussPass(in, out, axis, weights, width);
}

void GaussBothPasses(ConstPlane in, Plane out, const std::int32_t* weightsX, std::int32_t widthX,
                     const std::int32_t* weightsY, std::int32_t widthY, KernelPath path)
{
    if (path != KernelPath::Scalar && simd::GaussBoth(in, out, weightsX, widthX, weightsY, widthY, path))
        return;
    // Without a fused form, the horizontal result goes through a tightly packed image whose stride
    // equals its width.
    std::vector<std::uint8_t> rows;
    TranslateBadAlloc([&] { rows.resize(static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height)); });
    const Plane between{rows.data(), in.width, in.width, in.height};
    // The horizontal pass must finish first, because the vertical window also reads rows below the
    // current one.
    GaussPass(in, between, Axis::Rows, weightsX, widthX, path);
    GaussPass({rows.data(), in.width, in.width, in.height}, out, Axis::Columns, weightsY, widthY, path);
}

void GaussRowSums(ConstPlane in, Int32Plane sums, const std::int32_t* weights, std::int32_t width)
{
    const std::int32_t half = width / 2;
    for (std::int32_t y = 0; y < in.height; ++y) {
        const std::uint8_t* row = in.data + y * in.stride;
        std::int32_t* dst = sums.data + y * sums.stride;
        for (std::int32_t x = 0; x < in.width; ++x) {
            std::uint32_t sum = 0;
            // Offsets run from -half to width - 1 - half, so an even width of 4 covers -2 to 1.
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
                sum += static_cast<std::uint32_t>(weights[k]) *
                       static_cast<std::uint32_t>(sums.data[row * sums.stride + x]);
            }
            // Unsigned arithmetic matters: with weights totalling 4096 per axis, a white area sums
            // to 255 * 2^24 = 4278190080, beyond the signed range but below 2^32. The quotient of
            // a 32-bit value by 2^24 is at most 255.
            dst[x] = static_cast<std::uint8_t>(sum / (4096u * 4096u));
        }
    }
}

DivisionByConstant MakeDivision(std::uint32_t divisor) noexcept
{
    // With 2^(s-1) < d <= 2^s and m = ceil(2^(15+s) / d), m * d - 2^(15+s) < d <= 2^s, which
    // makes floor(n * m / 2^(15+s)) exact for every n below 2^15 (and keeps m below 2^16).
    std::int32_t s = 0;
    while ((1u << s) < divisor)
        ++s;
    const std::uint64_t scale = std::uint64_t{1} << (15 + s);
    const auto multiplier = static_cast<std::uint16_t>((scale + divisor - 1) / divisor);
    // The multiply-high already shifts by 16 of the 15 + s bits, leaving s - 1, which is negative
    // for a divisor of 1. For 9, s is 4, the multiplier 58255 and the shift 3; 100 then gives 88
    // after the multiply-high and 11 after the shift.
    return {multiplier, s - 1};
}

} // namespace zx::imaging
