#include "imaging/BinarizeKernels.h"

#include "imaging/ByteKernels.h"
#include "imaging/FilterKernelsDetail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace zx::imaging {
namespace {

bool IsBlack(std::int64_t windowSum, std::int64_t count, std::int32_t sample, std::int32_t offset)
{
    return windowSum >= count * (static_cast<std::int64_t>(sample) + offset);
}

// The running sums as stated: column sums over the rows of the clipped vertical window, a running
// sum of those along the row.
void Scalar(ConstPlane in, Plane out, const BinarizeSettings& s)
{
    const std::int32_t hx = s.widthX / 2;
    const std::int32_t hy = s.widthY / 2;
    std::vector<std::int64_t> columns(static_cast<std::size_t>(in.width), 0);
    std::int64_t rows = 0;
    for (std::int32_t y = 0; y < hy && y < in.height; ++y, ++rows)
        for (std::int32_t x = 0; x < in.width; ++x)
            columns[x] += in.data[y * in.stride + x];
    for (std::int32_t y = 0; y < in.height; ++y) {
        if (y + hy < in.height) {
            for (std::int32_t x = 0; x < in.width; ++x)
                columns[x] += in.data[(y + hy) * in.stride + x];
            ++rows;
        }
        const std::uint8_t* src = in.data + y * in.stride;
        std::uint8_t* dst = out.data + y * out.stride;
        std::int64_t sum = 0;
        std::int64_t cols = 0;
        for (std::int32_t x = 0; x < hx && x < in.width; ++x, ++cols)
            sum += columns[x];
        for (std::int32_t x = 0; x < in.width; ++x) {
            if (x + hx < in.width) {
                sum += columns[x + hx];
                ++cols;
            }
            dst[x] = IsBlack(sum, rows * cols, src[x], s.offset) ? s.black : s.white;
            if (x >= hx) {
                sum -= columns[x - hx];
                --cols;
            }
        }
        if (y >= hy) {
            for (std::int32_t x = 0; x < in.width; ++x)
                columns[x] -= in.data[(y - hy) * in.stride + x];
            --rows;
        }
    }
}

// Column sums in 16 bits, updated by the same vector step as the combined mean, and window sums
// as differences of a 32-bit prefix of them. The prefix is padded by its first and last value on
// either side, so that every window, clipped or not, is one difference; each column's count of
// window columns is kept beside it. Needs every column and window sum and every count x
// (sample + offset) product to fit its lanes, which the caller checks.
void Vector(ConstPlane in, Plane out, const BinarizeSettings& s, KernelPath path)
{
    const std::int32_t hx = s.widthX / 2;
    const std::int32_t hy = s.widthY / 2;
    const std::int32_t n = in.width;
    std::vector<std::uint16_t> columns(static_cast<std::size_t>(n), 0);
    // Prefix sums may wrap on very wide rows; their differences (the window sums) stay exact.
    std::vector<std::uint32_t> padded(static_cast<std::size_t>(n) + 2 * static_cast<std::size_t>(hx) + 2, 0);
    std::uint32_t* prefix = padded.data() + hx; // prefix[-hx] .. prefix[n + hx + 1]
    std::vector<std::int32_t> columnCounts(static_cast<std::size_t>(n));
    for (std::int32_t x = 0; x < n; ++x)
        columnCounts[x] = ClippedCount(x, hx, n);
    for (std::int32_t y = 0; y < hy && y < in.height; ++y)
        wide::UpdateColumnSums(columns.data(), in.data + y * in.stride, nullptr, n, path);
    for (std::int32_t y = 0; y < in.height; ++y) {
        if (y + hy < in.height)
            wide::UpdateColumnSums(columns.data(), in.data + (y + hy) * in.stride, nullptr, n, path);
        const std::int32_t rows = ClippedCount(y, hy, in.height);
        bytes::PrefixSums(columns.data(), prefix, n, path);
        std::fill(prefix + n + 1, prefix + n + hx + 2, prefix[n]);
        const std::uint8_t* src = in.data + y * in.stride;
        std::uint8_t* dst = out.data + y * out.stride;
        const bytes::Decision decision{hx, rows, s.offset, s.black, s.white};
        for (auto x = bytes::DecideRow(prefix, columnCounts.data(), src, dst, n, decision, path); x < n; ++x) {
            const auto sum = static_cast<std::int32_t>(prefix[x + hx + 1] - prefix[x - hx]);
            dst[x] = sum >= rows * columnCounts[x] * (src[x] + s.offset) ? s.black : s.white;
        }
        if (y >= hy) {
            const std::uint8_t* leaving = in.data + (y - hy) * in.stride;
            wide::UpdateColumnSums(columns.data(), nullptr, leaving, n, path);
        }
    }
}

} // namespace

void BinarizeLocal(ConstPlane in, Plane out, const BinarizeSettings& settings, KernelPath path)
{
    // Every column sum within 16 bits, every window sum and product within 31.
    const std::int64_t windowRows = 2 * static_cast<std::int64_t>(settings.widthY / 2) + 1;
    const std::int64_t windowCols = 2 * static_cast<std::int64_t>(settings.widthX / 2) + 1;
    const std::int64_t largestTerm =
        windowRows * windowCols * (255 + std::abs(static_cast<std::int64_t>(settings.offset)));
    const bool fits = windowRows * 255 <= std::numeric_limits<std::uint16_t>::max() &&
                      largestTerm <= std::numeric_limits<std::int32_t>::max();
    if (path == KernelPath::Scalar || !fits)
        Scalar(in, out, settings);
    else
        Vector(in, out, settings, path);
}

} // namespace zx::imaging
