/*
 * Computes medians of bytes over a line window or a square window. The general paths slide a
 * histogram: it is filled once per line or row, Start finds the first median, and each further
 * step swaps leaving samples for entering ones before Settle moves the median. The square entry
 * point offers the work to faster kernels first and keeps the histogram for what they decline.
 * Input and output must not overlap, because samples already passed are read again when they leave
 * the window.
 */
#include "imaging/MedianKernels.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zx::imaging {
namespace {

// Bins of the window with the running median m and the count of samples below it.
class RunningHistogram
{
public:
    explicit RunningHistogram(std::int32_t place) : m_place(place) {}

    void Clear() { m_bins.fill(0); }
    void Add(std::uint8_t value) { ++m_bins[value]; }
    // The window's first median, from the bins.
    std::uint8_t Start()
    {
        // Clear empties only the bins, so the walk must restart from value 0, below which no
        // sample can lie.
        m_median = 0;
        m_below = 0;
        return Settle();
    }
    void Replace(std::uint8_t leaving, std::uint8_t entering)
    {
        --m_bins[leaving];
        ++m_bins[entering];
        // Counts against the median of the last Settle, so several replacements may precede one
        // Settle; a sample equal to the median changes only its bin.
        m_below += (entering < m_median) - (leaving < m_median);
    }
    // Moves the median to the sample at place `m_place` of the sorted window.
    std::uint8_t Settle()
    {
        // At most one of the two loops moves. With place 2, the window 1 2 2 7 9 has median 2 and
        // one sample below; replacing 1 by 8 leaves none below, and the second loop climbs past
        // both 2s to 7.
        while (m_below > m_place) {
            --m_median;
            m_below -= m_bins[m_median];
        }
        // Stops only if the window holds more than `m_place` samples; with fewer, the index would
        // run past the last bin.
        while (m_below + m_bins[m_median] <= m_place) {
            m_below += m_bins[m_median];
            ++m_median;
        }
        return static_cast<std::uint8_t>(m_median);
    }

private:
    std::array<std::int32_t, 256> m_bins{};
    std::int32_t m_place;
    std::int32_t m_median = 0;
    std::int32_t m_below = 0;
};

inline std::uint8_t MedianOf3(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    // For 5, 9, 7: the smaller of the first two is 5, min(9, 7) is 7, and the larger of those is
    // 7.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Median of nine by the 19-exchange network, on 16 pixels at once.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

inline void Order(Bytes16& a, Bytes16& b)
{
    const Bytes16 low = a < b ? a : b;
    b = a < b ? b : a;
    a = low;
}

inline Bytes16 MedianOf9(Bytes16 p0, Bytes16 p1, Bytes16 p2, Bytes16 p3, Bytes16 p4, Bytes16 p5, Bytes16 p6, Bytes16 p7,
                         Bytes16 p8)
{
    // The first nine exchanges sort each triple. The rest bring the largest minimum to p6, the
    // median of the middles to p4 and the smallest maximum to p2, whose median is the result; the
    // other wires end unsorted.
    Order(p1, p2), Order(p4, p5), Order(p7, p8), Order(p0, p1), Order(p3, p4), Order(p6, p7);
    Order(p1, p2), Order(p4, p5), Order(p7, p8), Order(p0, p3), Order(p5, p8), Order(p4, p7);
    Order(p3, p6), Order(p1, p4), Order(p2, p5), Order(p4, p7), Order(p4, p2), Order(p6, p4);
    Order(p4, p2);
    return p4;
}

void MedianSquare3(ConstPlane in, Plane out)
{
    const std::int32_t w = in.width;
    // Each row padded by its border sample on both sides.
    std::vector<std::uint8_t> padded(3 * static_cast<std::size_t>(w + 2 + 16));
    const std::size_t span = static_cast<std::size_t>(w) + 2 + 16;
    auto fill = [&](std::int32_t slot, std::int32_t y) {
        std::uint8_t* row = padded.data() + slot * span;
        const std::uint8_t* src = in.data + std::clamp(y, 0, in.height - 1) * in.stride;
        row[0] = src[0];
        std::copy(src, src + w, row + 1);
        row[w + 1] = src[w - 1];
    };
    for (std::int32_t y = 0; y < in.height; ++y) {
        for (std::int32_t k = 0; k < 3; ++k)
            fill(k, y - 1 + k);
        const std::uint8_t* r0 = padded.data();
        const std::uint8_t* r1 = r0 + span;
        const std::uint8_t* r2 = r1 + span;
        std::uint8_t* dst = out.data + y * out.stride;
        std::int32_t x = 0;
        auto load = [](const std::uint8_t* p) {
            Bytes16 v;
            __builtin_memcpy(&v, p, 16);
            return v;
        };
        for (; x + 16 <= w; x += 16) {
            // The left pad shifts samples by one, so offsets x, x + 1 and x + 2 are the columns x
            // - 1, x and x + 1.
            const Bytes16 m =
                MedianOf9(load(r0 + x), load(r0 + x + 1), load(r0 + x + 2), load(r1 + x), load(r1 + x + 1),
                          load(r1 + x + 2), load(r2 + x), load(r2 + x + 1), load(r2 + x + 2));
            __builtin_memcpy(dst + x, &m, 16);
        }
        for (; x < w; ++x) {
            std::array<std::uint8_t, 9> window{r0[x],     r0[x + 1], r0[x + 2], r1[x],    r1[x + 1],
                                               r1[x + 2], r2[x],     r2[x + 1], r2[x + 2]};
            std::nth_element(window.begin(), window.begin() + 4, window.end());
            dst[x] = window[4];
        }
    }
}

} // namespace

void MedianLine(const std::uint8_t* in, std::uint8_t* out, std::int32_t n, std::int32_t width)
{
    const std::int32_t half = width / 2;
    out[0] = in[0];
    out[n - 1] = in[n - 1];
    if (width == 3) {
        for (std::int32_t x = 1; x < n - 1; ++x)
            out[x] = MedianOf3(in[x - 1], in[x], in[x + 1]);
        return;
    }
    std::vector<std::uint8_t> window(static_cast<std::size_t>(width));
    auto shrunk = [&](std::int32_t x) {
        // With n = 9 and width 7, x = 1 gives r = 1: the median of in[0..2], at index 1.
        const std::int32_t r = std::min({half, x, n - 1 - x});
        std::copy(in + x - r, in + x + r + 1, window.begin());
        std::nth_element(window.begin(), window.begin() + r, window.begin() + 2 * r + 1);
        out[x] = window[static_cast<std::size_t>(r)];
    };
    for (std::int32_t x = 1; x < std::min(half, n - 1); ++x)
        shrunk(x);
    // Starting no lower than `half` keeps the two end loops from overlapping on short lines.
    for (std::int32_t x = std::max(n - 1 - half + 1, half); x < n - 1; ++x)
        shrunk(x);
    if (half >= n - half)
        return;
    RunningHistogram histogram(half);
    for (std::int32_t k = 0; k < width; ++k)
        histogram.Add(in[k]);
    out[half] = histogram.Start();
    for (std::int32_t x = half + 1; x < n - half; ++x) {
        histogram.Replace(in[x - half - 1], in[x + half]);
        out[x] = histogram.Settle();
    }
}

void MedianSquare(ConstPlane in, Plane out, std::int32_t width, KernelPath path)
{
    if (MedianSquareNetwork(in, out, width, path))
        return;
    if (width == 3 && path != KernelPath::Scalar) {
        MedianSquare3(in, out);
        return;
    }
    if (MedianSquareColumns(in, out, width, path))
        return;
    const std::int32_t half = width / 2;
    const std::int32_t w = in.width;
    // The middle index of an odd count: width 5 has 25 samples, so place 12 leaves twelve on each
    // side.
    RunningHistogram histogram(width * width / 2);
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(width));
    for (std::int32_t y = 0; y < in.height; ++y) {
        for (std::int32_t k = 0; k < width; ++k)
            rows[k] = in.data + std::clamp(y - half + k, 0, in.height - 1) * in.stride;
        histogram.Clear();
        for (const std::uint8_t* row : rows)
            for (std::int32_t c = -half; c <= half; ++c)
                histogram.Add(row[std::clamp(c, 0, w - 1)]);
        std::uint8_t* dst = out.data + y * out.stride;
        dst[0] = histogram.Start();
        for (std::int32_t x = 1; x < w; ++x) {
            // Clamping as in the initial fill keeps the counts matched: the border column enters
            // half + 1 times at x = 0 and loses one copy per step.
            const std::int32_t leaving = std::max(0, x - half - 1);
            const std::int32_t entering = std::min(w - 1, x + half);
            for (const std::uint8_t* row : rows)
                histogram.Replace(row[leaving], row[entering]);
            dst[x] = histogram.Settle();
        }
    }
}

} // namespace zx::imaging
