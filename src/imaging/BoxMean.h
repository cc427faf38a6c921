#pragma once

#include "imaging/WindowLines.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The two-dimensional mean over the window clipped to the plane, without a rounding term: column
// sums over the window's rows, kept by adding the entering row and subtracting the leaving one,
// then a running sum of those along each row. Each output is that sum divided by the number of
// samples inside the window, in the accumulator type (an integer quotient floors).
namespace zx::imaging {

template <typename T, typename Accumulator>
void ClippedBoxMean(TypedPlane<const T> in, TypedPlane<T> out, std::int32_t widthX, std::int32_t widthY)
{
    using A = Accumulator;
    const std::int32_t w = in.width;
    const std::int32_t h = in.height;
    const std::int32_t hx = widthX / 2;
    const std::int32_t hy = widthY / 2;
    std::vector<A> columns(static_cast<std::size_t>(w), A{0});
    auto addRow = [&](std::int32_t y) {
        const T* row = in.Row(y);
        for (std::int32_t x = 0; x < w; ++x)
            columns[x] += static_cast<A>(row[x]);
    };
    auto subtractRow = [&](std::int32_t y) {
        const T* row = in.Row(y);
        for (std::int32_t x = 0; x < w; ++x)
            columns[x] -= static_cast<A>(row[x]);
    };
    auto inside = [](std::int32_t p, std::int32_t half, std::int32_t n) {
        return std::min(n - 1, p + half) - std::max(0, p - half) + 1;
    };
    for (std::int32_t y = 0; y < std::min(h, hy); ++y)
        addRow(y);
    for (std::int32_t y = 0; y < h; ++y) {
        if (y + hy < h)
            addRow(y + hy);
        if (y - hy - 1 >= 0)
            subtractRow(y - hy - 1);
        const std::int32_t rows = inside(y, hy, h);
        T* dst = out.Row(y);
        A sum = A{0};
        for (std::int32_t x = 0; x < std::min(w, hx); ++x)
            sum += columns[x];
        for (std::int32_t x = 0; x < w; ++x) {
            if (x + hx < w)
                sum += columns[x + hx];
            if (x - hx - 1 >= 0)
                sum -= columns[x - hx - 1];
            dst[x] = static_cast<T>(sum / static_cast<A>(inside(x, hx, w) * rows));
        }
    }
}

} // namespace zx::imaging
