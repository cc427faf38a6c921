// The running-state steps, one line at a time. These fix the bits that the vector forms reproduce.
#include "imaging/FilterKernelsDetail.h"

#include <cstdint>
#include <vector>

namespace zx::imaging::scalar {
namespace {

template <typename Body>
void ForEachLine(ConstPlane in, Plane out, Axis axis, Body&& body)
{
    if (axis == Axis::Rows) {
        for (std::int32_t y = 0; y < in.height; ++y)
            body(Line{in.data + y * in.stride, 1}, OutLine{out.data + y * out.stride, 1}, in.width);
    } else {
        for (std::int32_t x = 0; x < in.width; ++x)
            body(Line{in.data + x, in.stride}, OutLine{out.data + x, out.stride}, in.height);
    }
}

// Sum of the first `half` samples plus the rounding term, then one sample in and one out per step;
// the count follows the window clipped at both ends.
void MeanLine(Line in, OutLine out, std::int32_t n, std::int32_t width)
{
    // The first loop reads up to in[2 * half], so the line needs at least width | 1 samples. The
    // output must not share the input's samples, as each is read again when it leaves the window.
    const std::int32_t half = (width | 1) / 2;
    std::uint32_t sum = static_cast<std::uint32_t>(width / 2);
    std::uint32_t count = static_cast<std::uint32_t>(half);
    for (std::int32_t i = 0; i < half; ++i)
        sum += in[i];
    std::int32_t pos = 0;
    // The window grows at its right end only. For width 3 and samples 10, 20, 40 the sum starts at
    // 11 with count 1, then gives 31 / 2 = 15 and 71 / 3 = 23.
    for (; pos <= half; ++pos) {
        sum += in[pos + half];
        ++count;
        out[pos] = static_cast<std::uint8_t>(sum / count);
    }
    // The window is whole here, so count stays at 2 * half + 1.
    for (; pos <= n - half - 1; ++pos) {
        sum += in[pos + half];
        sum -= in[pos - half - 1];
        out[pos] = static_cast<std::uint8_t>(sum / count);
    }
    // Nothing enters past the end of the line; in the example above, dropping 10 leaves 61 / 2 =
    // 30.
    for (; pos < n; ++pos) {
        sum -= in[pos - half - 1];
        --count;
        out[pos] = static_cast<std::uint8_t>(sum / count);
    }
}

// `Better(a, b)`: a replaces the extreme b (a >= b for the maximum, a <= b for the minimum).
template <bool Maximum>
bool Better(std::uint8_t a, std::uint8_t b) noexcept
{
    // A tie counts as replacing, so an entering sample equal to the extreme spares ExtremeLine a
    // rescan.
    return Maximum ? a >= b : a <= b;
}

// The seed must itself belong to the window, since it is returned unchanged when count is zero or
// negative.
template <bool Maximum>
std::uint8_t ExtremeOf(Line in, std::int32_t first, std::int32_t count, std::uint8_t seed) noexcept
{
    std::uint8_t extreme = seed;
    for (std::int32_t i = first; i < first + count; ++i)
        if (Better<Maximum>(in[i], extreme))
            extreme = in[i];
    return extreme;
}

// Keeps the extreme of the window and rescans only when the leaving sample was the extreme and
// the entering one does not replace it.
template <bool Maximum>
void ExtremeLine(Line in, OutLine out, std::int32_t n, std::int32_t width)
{
    const std::int32_t half = (width | 1) / 2;
    // Covers samples 0 to half - 1; for a width of 1 the scan is empty and in[0] is merely the
    // seed, met again at position 0.
    std::uint8_t extreme = ExtremeOf<Maximum>(in, 1, half - 1, in[0]);
    std::int32_t count = half;
    std::int32_t pos = 0;
    for (; pos <= half; ++pos) {
        if (Better<Maximum>(in[pos + half], extreme))
            extreme = in[pos + half];
        ++count;
        out[pos] = extreme;
    }
    for (; pos <= n - half - 1; ++pos) {
        const std::uint8_t entering = in[pos + half];
        const std::uint8_t leaving = in[pos - half - 1];
        // Once the entering sample has failed to replace the extreme, a leaving sample equal to it
        // forces a rescan of the remaining count - 1 samples. For the maximum with width 3 over 9,
        // 5, 4, 2, position 2 loses 9, so the rescan of 5 and 4 seeded with 2 gives 5.
        if (Better<Maximum>(entering, extreme))
            extreme = entering;
        else if (leaving != entering && Better<Maximum>(leaving, entering) && leaving == extreme)
            extreme = ExtremeOf<Maximum>(in, pos - half, count - 1, entering);
        out[pos] = extreme;
    }
    for (; pos < n; ++pos) {
        // No entering sample can take over here, so losing the extreme always means a rescan. The
        // shrunken window holds count - 1 samples: in[pos - half] as seed and count - 2 after it.
        if (in[pos - half - 1] == extreme)
            extreme = ExtremeOf<Maximum>(in, pos - half + 1, count - 2, in[pos - half]);
        --count;
        out[pos] = extreme;
    }
}

void GaussLine(Line in, OutLine out, std::int32_t n, const std::int32_t* weights, std::int32_t width)
{
    const std::int32_t half = width / 2;
    for (std::int32_t pos = 0; pos < n; ++pos) {
        std::uint32_t sum = 0; // signed 32-bit arithmetic, wrapping like the hardware
        // Clamping repeats the border sample: at position 0 with width 5, the first three weights
        // all apply to in[0].
        for (std::int32_t k = 0; k < width; ++k)
            sum +=
                static_cast<std::uint32_t>(weights[k]) * in[ClampIndex(static_cast<std::int64_t>(pos) + k - half, n)];
        // The result wraps instead of saturating: a sum of 256 * 4096 stores 0, and -5000 divides
        // to -1 and stores 255.
        out[pos] = GaussResult(sum);
    }
}

} // namespace

void MeanPass(ConstPlane in, Plane out, Axis axis, std::int32_t width)
{
    ForEachLine(in, out, axis, [width](Line i, OutLine o, std::int32_t n) { MeanLine(i, o, n, width); });
}

void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum)
{
    // The direction is fixed once per pass as a template argument, so the sample loops do not test
    // it.
    if (maximum)
        ForEachLine(in, out, axis, [width](Line i, OutLine o, std::int32_t n) { ExtremeLine<true>(i, o, n, width); });
    else
        ForEachLine(in, out, axis, [width](Line i, OutLine o, std::int32_t n) { ExtremeLine<false>(i, o, n, width); });
}

void GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width)
{
    ForEachLine(in, out, axis,
                [weights, width](Line i, OutLine o, std::int32_t n) { GaussLine(i, o, n, weights, width); });
}

// Keeps one running sum per column over the clipped rows and slides a second sum across those
// columns, so the cost per sample does not grow with the window. Every access is bounded by the
// image, so the window may exceed it. The output must not overlap the input, whose rows are read
// again when they leave.
void CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY)
{
    const std::int32_t halfX = widthX / 2;
    const std::int32_t halfY = widthY / 2;
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(in.width), 0);
    // Row 0 sees rows 0 to halfY; the rows above it do not exist and are not counted.
    for (std::int32_t y = 0; y <= halfY && y < in.height; ++y)
        for (std::int32_t x = 0; x < in.width; ++x)
            columns[x] += in.data[y * in.stride + x];

    for (std::int32_t y = 0; y < in.height; ++y) {
        const auto rows = static_cast<std::uint32_t>(ClippedCount(y, halfY, in.height));
        std::uint32_t sum = 0;
        for (std::int32_t x = 0; x <= halfX && x < in.width; ++x)
            sum += columns[x];
        std::uint8_t* dst = out.data + y * out.stride;
        for (std::int32_t x = 0; x < in.width; ++x) {
            const auto cols = static_cast<std::uint32_t>(ClippedCount(x, halfX, in.width));
            // The divisor is the clipped area, so a 3 x 3 window divides by 4 in the corner of a
            // larger image and by 9 inside it.
            dst[x] = static_cast<std::uint8_t>(sum / (cols * rows));
            // The sum moves on to the window of x + 1 only after x is stored; the two tests skip
            // columns outside the image.
            if (x + halfX + 1 < in.width)
                sum += columns[x + halfX + 1];
            if (x - halfX >= 0)
                sum -= columns[x - halfX];
        }
        // Likewise prepares the column sums for row y + 1, which must wait until the whole of row
        // y has used them.
        if (y + halfY + 1 < in.height)
            for (std::int32_t x = 0; x < in.width; ++x)
                columns[x] += in.data[(y + halfY + 1) * in.stride + x];
        if (y - halfY >= 0)
            for (std::int32_t x = 0; x < in.width; ++x)
                columns[x] -= in.data[(y - halfY) * in.stride + x];
    }
}

} // namespace zx::imaging::scalar
