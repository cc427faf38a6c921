// The two-pass mean and the combined mean: the running-state steps that fix the bits, the SSE2
// form of the two-pass mean (prefix sums and multiply-high division, falling back to the steps
// wherever a line is too short for a full register or a sum would leave the exact lane range),
// and the entry points that pick a path. The combined mean's per-set builds are MeanKernels.cpp.
#include "imaging/FilterKernelsDetail.h"

#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zx::imaging {
namespace scalar {
namespace {

// Sum of the first `half` samples plus the rounding term, then one sample in and one out per step;
// the count follows the window clipped at both ends.
void MeanLine(Line in, OutLine out, std::int32_t n, std::int32_t width)
{
    const std::int32_t half = (width | 1) / 2;
    std::uint32_t sum = static_cast<std::uint32_t>(width / 2);
    std::uint32_t count = static_cast<std::uint32_t>(half);
    for (std::int32_t i = 0; i < half; ++i)
        sum += in[i];
    std::int32_t pos = 0;
    for (; pos <= half; ++pos) {
        sum += in[pos + half];
        ++count;
        out[pos] = static_cast<std::uint8_t>(sum / count);
    }
    for (; pos <= n - half - 1; ++pos) {
        sum += in[pos + half];
        sum -= in[pos - half - 1];
        out[pos] = static_cast<std::uint8_t>(sum / count);
    }
    for (; pos < n; ++pos) {
        sum -= in[pos - half - 1];
        --count;
        out[pos] = static_cast<std::uint8_t>(sum / count);
    }
}

} // namespace

void MeanPass(ConstPlane in, Plane out, Axis axis, std::int32_t width)
{
    ForEachLine(in, out, axis, [width](Line i, OutLine o, std::int32_t n) { MeanLine(i, o, n, width); });
}

void CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY)
{
    const std::int32_t halfX = widthX / 2;
    const std::int32_t halfY = widthY / 2;
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(in.width), 0);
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
            dst[x] = static_cast<std::uint8_t>(sum / (cols * rows));
            if (x + halfX + 1 < in.width)
                sum += columns[x + halfX + 1];
            if (x - halfX >= 0)
                sum -= columns[x - halfX];
        }
        if (y + halfY + 1 < in.height)
            for (std::int32_t x = 0; x < in.width; ++x)
                columns[x] += in.data[(y + halfY + 1) * in.stride + x];
        if (y - halfY >= 0)
            for (std::int32_t x = 0; x < in.width; ++x)
                columns[x] -= in.data[(y - halfY) * in.stride + x];
    }
}

} // namespace scalar

namespace vector {

#if defined(__SSE2__)
namespace {

constexpr std::int32_t kLanes = 16;

__m128i Load(const void* p) noexcept
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
void Store(void* p, __m128i v) noexcept
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Sums of at most 127 samples plus the rounding term stay below 2^15, where MakeDivision is exact.
constexpr std::int32_t kMaxVectorMeanWidth = 127;

__m128i Divide(__m128i numerators, DivisionByConstant division) noexcept
{
    const __m128i high = _mm_mulhi_epu16(numerators, _mm_set1_epi16(static_cast<short>(division.multiplier)));
    return _mm_srl_epi16(high, _mm_cvtsi32_si128(division.shift));
}

// Along a row: a 16-bit prefix sum (exact modulo 2^16, and every window sum is below 2^15), then
// window sums as differences of two prefixes for the positions whose window is whole.
void MeanRows(ConstPlane in, Plane out, std::int32_t width)
{
    const std::int32_t w = width | 1;
    const std::int32_t half = w / 2;
    const auto rounding = static_cast<std::uint16_t>(width / 2);
    const std::int32_t n = in.width;
    const DivisionByConstant division = MakeDivision(static_cast<std::uint32_t>(w));
    auto prefixBuffer = Scratch<std::uint16_t>(static_cast<std::size_t>(n) + 1);
    std::uint16_t* prefix = prefixBuffer.get();
    const __m128i round = _mm_set1_epi16(static_cast<short>(rounding));
    const std::int32_t first = half;        // first position with a whole window
    const std::int32_t last = n - 1 - half; // last one

    for (std::int32_t y = 0; y < in.height; ++y) {
        const std::uint8_t* src = in.data + y * in.stride;
        std::uint8_t* dst = out.data + y * out.stride;
        prefix[0] = 0;
        for (std::int32_t i = 0; i < n; ++i)
            prefix[i + 1] = static_cast<std::uint16_t>(prefix[i] + src[i]);
        auto border = [&](std::int32_t x) {
            const std::int32_t lo = std::max(0, x - half);
            const std::int32_t hi = std::min(n - 1, x + half);
            const auto sum = static_cast<std::uint16_t>(prefix[hi + 1] - prefix[lo]);
            dst[x] = static_cast<std::uint8_t>((sum + rounding) / static_cast<std::uint32_t>(hi - lo + 1));
        };
        for (std::int32_t x = 0; x < first; ++x)
            border(x);
        for (std::int32_t x = last + 1; x < n; ++x)
            border(x);
        if (last - first + 1 < kLanes) {
            for (std::int32_t x = first; x <= last; ++x)
                border(x);
            continue;
        }
        for (std::int32_t x = first;; x += kLanes) {
            x = std::min(x, last + 1 - kLanes);
            const __m128i sumLow = _mm_sub_epi16(Load(prefix + x + half + 1), Load(prefix + x - half));
            const __m128i sumHigh = _mm_sub_epi16(Load(prefix + x + half + 9), Load(prefix + x - half + 8));
            const __m128i low = Divide(_mm_add_epi16(sumLow, round), division);
            const __m128i high = Divide(_mm_add_epi16(sumHigh, round), division);
            Store(dst + x, _mm_packus_epi16(low, high));
            if (x == last + 1 - kLanes)
                break;
        }
    }
}

// Down the columns: one running 16-bit sum per column, updated by one row in and one row out;
// the clipped count is the same for a whole output row.
void MeanColumns(ConstPlane in, Plane out, std::int32_t width)
{
    const std::int32_t w = width | 1;
    const std::int32_t half = w / 2;
    const auto rounding = static_cast<std::uint16_t>(width / 2);
    const std::int32_t n = in.width;
    auto sumsBuffer = Scratch<std::uint16_t>(static_cast<std::size_t>(n) + kLanes);
    std::uint16_t* sums = sumsBuffer.get();
    std::memset(sums, 0, sizeof(std::uint16_t) * (static_cast<std::size_t>(n) + kLanes));
    for (std::int32_t y = 0; y < half; ++y)
        for (std::int32_t x = 0; x < n; ++x)
            sums[x] = static_cast<std::uint16_t>(sums[x] + in.data[y * in.stride + x]);

    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(static_cast<short>(rounding));
    const std::int32_t vectorEnd = n - n % kLanes;
    for (std::int32_t y = 0; y < in.height; ++y) {
        const std::uint8_t* entering = y + half < in.height ? in.data + (y + half) * in.stride : nullptr;
        const std::uint8_t* leaving = y - half - 1 >= 0 ? in.data + (y - half - 1) * in.stride : nullptr;
        const auto count = static_cast<std::uint32_t>(ClippedCount(y, half, in.height));
        const DivisionByConstant division = MakeDivision(count);
        std::uint8_t* dst = out.data + y * out.stride;
        for (std::int32_t x = 0; x < vectorEnd; x += kLanes) {
            __m128i low = Load(sums + x);
            __m128i high = Load(sums + x + 8);
            if (entering) {
                const __m128i e = Load(entering + x);
                low = _mm_add_epi16(low, _mm_unpacklo_epi8(e, zero));
                high = _mm_add_epi16(high, _mm_unpackhi_epi8(e, zero));
            }
            if (leaving) {
                const __m128i l = Load(leaving + x);
                low = _mm_sub_epi16(low, _mm_unpacklo_epi8(l, zero));
                high = _mm_sub_epi16(high, _mm_unpackhi_epi8(l, zero));
            }
            Store(sums + x, low);
            Store(sums + x + 8, high);
            Store(dst + x, _mm_packus_epi16(Divide(_mm_add_epi16(low, round), division),
                                            Divide(_mm_add_epi16(high, round), division)));
        }
        for (std::int32_t x = vectorEnd; x < n; ++x) {
            std::uint32_t sum = sums[x];
            if (entering)
                sum += entering[x];
            if (leaving)
                sum -= leaving[x];
            sums[x] = static_cast<std::uint16_t>(sum);
            dst[x] = static_cast<std::uint8_t>((sum + rounding) / count);
        }
    }
}

} // namespace

void MeanPass(ConstPlane in, Plane out, Axis axis, std::int32_t width)
{
    const std::int32_t w = width | 1;
    if (w > kMaxVectorMeanWidth || w == 1 || in.width < kLanes)
        return scalar::MeanPass(in, out, axis, width);
    if (axis == Axis::Rows)
        MeanRows(in, out, width);
    else
        MeanColumns(in, out, width);
}

void CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, KernelPath path)
{
    if (!simd::CombinedMean(in, out, widthX, widthY, path))
        scalar::CombinedMean(in, out, widthX, widthY);
}

#else // no SSE2: the scalar steps serve both paths

void MeanPass(ConstPlane in, Plane out, Axis axis, std::int32_t width)
{
    scalar::MeanPass(in, out, axis, width);
}
void CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, KernelPath)
{
    scalar::CombinedMean(in, out, widthX, widthY);
}
#endif

} // namespace vector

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

DivisionByConstant MakeDivision(std::uint32_t divisor) noexcept
{
    // With 2^(s-1) < d <= 2^s and m = ceil(2^(15+s) / d), m * d - 2^(15+s) < d <= 2^s, which
    // makes floor(n * m / 2^(15+s)) exact for every n below 2^15 (and keeps m below 2^16).
    std::int32_t s = 0;
    while ((1u << s) < divisor)
        ++s;
    const std::uint64_t scale = std::uint64_t{1} << (15 + s);
    const auto multiplier = static_cast<std::uint16_t>((scale + divisor - 1) / divisor);
    return {multiplier, s - 1};
}

} // namespace zx::imaging
