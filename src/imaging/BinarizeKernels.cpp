#include "imaging/BinarizeKernels.h"

#include "imaging/ByteRows.h"
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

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

namespace zx::imaging::bytes {
namespace {

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// ---- binarisation ----------------------------------------------------------------------------

std::ptrdiff_t DecideAvx2(const std::uint32_t* prefix, const std::int32_t* columnCounts, const std::uint8_t* src,
                          std::uint8_t* dst, std::ptrdiff_t count, const Decision& d)
{
    const __m256i rows = _mm256_set1_epi32(d.rows);
    const __m256i offsets = _mm256_set1_epi32(d.offset);
    const __m256i blacks = _mm256_set1_epi8(static_cast<char>(d.black));
    const __m256i whites = _mm256_set1_epi8(static_cast<char>(d.white));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Mask of the 8 pixels from x: all ones where the pixel is white (count x (p + offset) > sum).
    auto whiteOf = [&](std::ptrdiff_t x) {
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + x + d.half + 1));
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + x - d.half));
        const __m256i sums = _mm256_sub_epi32(high, low);
        const __m256i counts =
            _mm256_mullo_epi32(rows, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnCounts + x)));
        const __m256i samples = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
        const __m256i products = _mm256_mullo_epi32(counts, _mm256_add_epi32(samples, offsets));
        return _mm256_cmpgt_epi32(products, sums);
    };
    std::ptrdiff_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i words = _mm256_packs_epi16(_mm256_packs_epi32(whiteOf(x), whiteOf(x + 8)),
                                                 _mm256_packs_epi32(whiteOf(x + 16), whiteOf(x + 24)));
        const __m256i white = _mm256_permutevar8x32_epi32(words, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_blendv_epi8(blacks, whites, white));
    }
    return x;
}

void PrefixAvx2(const std::uint16_t* columns, std::uint32_t* prefix, std::ptrdiff_t count)
{
    prefix[0] = 0;
    __m256i carry = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(7);
    const __m256i upper = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
    const __m256i third = _mm256_set1_epi32(3);
    std::ptrdiff_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + x)));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        v = _mm256_add_epi32(v, _mm256_and_si256(_mm256_permutevar8x32_epi32(v, third), upper));
        v = _mm256_add_epi32(v, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + x + 1), v);
        carry = _mm256_permutevar8x32_epi32(v, last);
    }
    std::uint32_t running = prefix[x];
    for (; x < count; ++x) {
        running += columns[x];
        prefix[x + 1] = running;
    }
}

#pragma GCC diagnostic pop
ZX_TARGET_REGION_END()

} // namespace

std::ptrdiff_t DecideRow(const std::uint32_t* prefix, const std::int32_t* columnCounts, const std::uint8_t* src,
                         std::uint8_t* dst, std::ptrdiff_t count, const Decision& decision, KernelPath path)
{
    if (!HasAvx2(path))
        return 0;
    return WithOverlappingTail(count, 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
        return DecideAvx2(prefix + first, columnCounts + first, src + first, dst + first, n, decision);
    });
}

void PrefixSums(const std::uint16_t* columns, std::uint32_t* prefix, std::ptrdiff_t count, KernelPath path)
{
    if (HasAvx2(path))
        return PrefixAvx2(columns, prefix, count);
    std::uint32_t running = 0;
    prefix[0] = 0;
    for (std::ptrdiff_t x = 0; x < count; ++x) {
        running += columns[x];
        prefix[x + 1] = running;
    }
}

} // namespace zx::imaging::bytes
