/*
 * Shrinks a plane of 8- or 16-bit samples by a whole-number factor per axis, keeping either the
 * first sample of each block or a mean taken in two truncating steps. The mean path picks the
 * sample type, then an accumulator width, then a division for each axis, and works through one row
 * of blocks at a time. Byte rows are first offered to an AVX2 kernel, which reports how many
 * outputs it wrote so that scalar code can finish the row. Vector and scalar results can thus meet
 * inside one output row, so both must round alike.
 */
#include "imaging/SubsampleKernels.h"

#include "imaging/ByteRows.h"
#include "imaging/RawSample.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace zx::imaging {
namespace {

// Division truncating toward zero by a block size fixed for a whole pass: a shift for powers of
// two (the usual rates), the plain division otherwise.
template <typename Acc>
struct ShiftDivision
{
    std::int32_t shift;
    Acc mask; // divisor - 1
    Acc operator()(Acc n) const noexcept
    {
        // The shifted sign is all ones for a negative n and 0 otherwise, so only negative sums get
        // divisor - 1 added. With divisor 4, -5 becomes -2 and shifts to -1, as -5 / 4 does; the
        // bare shift would give -2.
        if constexpr (std::is_signed_v<Acc>)
            n += (n >> (sizeof(Acc) * 8 - 1)) & mask; // negative sums round toward zero
        return n >> shift;
    }
};

template <typename Acc>
struct PlainDivision
{
    Acc divisor;
    Acc operator()(Acc n) const noexcept { return n / divisor; }
};

// Writes one mean per block of a single row, so dst needs room for width / factor rounded up.
// `divide` must divide by exactly `factor`, as it serves the full blocks.
template <typename T, typename Acc, typename Divide>
void HorizontalMeans(const unsigned char* src, T* dst, std::int32_t width, std::int32_t factor, Divide divide)
{
    const std::int32_t full = width / factor;
    if (factor == 2) {
        for (std::int32_t x = 0; x < full; ++x)
            dst[x] = static_cast<T>(divide(static_cast<Acc>(LoadRaw<T>(src, 2 * x)) + LoadRaw<T>(src, 2 * x + 1)));
    } else {
        for (std::int32_t x = 0; x < full; ++x) {
            Acc sum = 0;
            for (std::int32_t k = 0; k < factor; ++k)
                sum += LoadRaw<T>(src, static_cast<std::ptrdiff_t>(x) * factor + k);
            dst[x] = static_cast<T>(divide(sum));
        }
    }
    const std::int32_t rest = width - full * factor;
    if (rest > 0) {
        Acc sum = 0;
        for (std::int32_t k = 0; k < rest; ++k)
            sum += LoadRaw<T>(src, static_cast<std::ptrdiff_t>(full) * factor + k);
        // The shorter last block is divided by its own count: with factor 4, two leftover samples
        // of 100 give 200 / 2 = 100, not 50.
        dst[full] = static_cast<T>(sum / static_cast<Acc>(rest));
    }
}

// `divide` must match the number of rows added into `sums`; the mean then lies within T's range
// and the cast loses nothing.
template <typename T, typename Acc, typename Divide>
void VerticalMeans(const Acc* sums, unsigned char* dst, std::int32_t width, Divide divide)
{
    for (std::int32_t x = 0; x < width; ++x)
        StoreRaw<T>(dst, x, static_cast<T>(divide(sums[x])));
}

// Gives body a divider whose type carries the choice, so the test is made once per pass and not
// per sample. The divisor must be at least 1: 8 gives shift 3 and mask 7, 1 gives shift 0 and mask
// 0, 6 takes the plain division.
template <typename Acc, typename F>
void WithDivision(std::int32_t divisor, F&& body)
{
    if (std::has_single_bit(static_cast<std::uint32_t>(divisor)))
        body(ShiftDivision<Acc>{std::countr_zero(static_cast<std::uint32_t>(divisor)), static_cast<Acc>(divisor - 1)});
    else
        body(PlainDivision<Acc>{static_cast<Acc>(divisor)});
}

// One output of the two-pass rule, over the block's `cols` x `rows` samples from (x0, y0).
template <typename T, typename Acc>
T BlockMean(const ClImage& in, std::int32_t x0, std::int32_t y0, std::int32_t cols, std::int32_t rows)
{
    Acc sum = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        Acc rowSum = 0;
        for (std::int32_t k = 0; k < cols; ++k)
            rowSum += LoadRaw<T>(in.Row(y0 + r), x0 + k);
        // The row mean is cut to T before it is added, as in HorizontalMeans; one division of the
        // whole sum could differ. Rows (0, 1) and (1, 2) give means 0 and 1, then 1 / 2 = 0,
        // whereas 4 / 4 would be 1.
        sum += static_cast<T>(rowSum / cols);
    }
    return static_cast<T>(sum / rows);
}

// uint8 with equal factors 2 or 4 over full rows of blocks: the vector kernel takes the full
// blocks it can, the block rule the rest of the row. False when the kernel does not apply.
template <typename T, typename Acc>
bool FastMeansRow(const ClImage& in, ClImage& out, SubsampleFactors factors, std::int32_t oy)
{
    if constexpr (!std::is_same_v<T, std::uint8_t>) {
        return false;
    } else {
        const std::int32_t f = factors.x;
        // The kernel reads f input rows, which the last row of blocks may not have: with height 5
        // and f = 2, oy = 2 would need row 5.
        if (f != factors.y || (f != 2 && f != 4) || (oy + 1) * f > in.GetHeight())
            return false;
        const std::uint8_t* rows[4] = {};
        for (std::int32_t r = 0; r < f; ++r)
            rows[r] = in.Row(oy * f + r);
        std::uint8_t* dst = out.Row(oy);
        // Scalar work starts at the count the kernel returned, which is 0 without AVX2. The kernel
        // is offered full blocks only; the min shortens the final one, so width 10 and f = 4 leave
        // 2 columns for x = 2.
        for (auto x = static_cast<std::int32_t>(bytes::BlockMeans(rows, dst, in.GetWidth() / f, f, KernelPath::Vector));
             x < out.GetWidth(); ++x)
            dst[x] = BlockMean<T, Acc>(in, x * f, oy * f, std::min(f, in.GetWidth() - x * f), f);
        return true;
    }
}

// Accumulators wide enough for every sum of the pass: 32 bits where the largest block sum fits,
// else 64 (the same results wherever the 32-bit sums are exact).
template <typename T, typename Acc>
void Means(const ClImage& in, ClImage& out, SubsampleFactors factors)
{
    const std::int32_t outWidth = out.GetWidth();
    std::vector<T> rowMeans(static_cast<std::size_t>(outWidth));
    std::vector<Acc> sums(static_cast<std::size_t>(outWidth));
    // Nesting fixes both divider types outside the loops; factors 2 and 3 run with a shift across
    // and a plain division down.
    WithDivision<Acc>(factors.x, [&](auto divideX) {
        WithDivision<Acc>(factors.y, [&](auto divideY) {
            for (std::int32_t oy = 0; oy < out.GetHeight(); ++oy) {
                if (FastMeansRow<T, Acc>(in, out, factors, oy))
                    continue;
                const std::int32_t y0 = oy * factors.y;
                const std::int32_t rows = std::min(factors.y, in.GetHeight() - y0);
                // The buffer is reused for each row of blocks, so the totals of the previous one
                // must be cleared.
                std::fill(sums.begin(), sums.end(), Acc{0});
                for (std::int32_t r = 0; r < rows; ++r) {
                    HorizontalMeans<T, Acc>(in.Row(y0 + r), rowMeans.data(), in.GetWidth(), factors.x, divideX);
                    for (std::int32_t x = 0; x < outWidth; ++x)
                        sums[x] += rowMeans[x];
                }
                // divideY stands for the full factors.y; a shorter last row of blocks is divided
                // by the rows it really has.
                if (rows == factors.y)
                    VerticalMeans<T>(sums.data(), out.Row(oy), outWidth, divideY);
                else
                    VerticalMeans<T>(sums.data(), out.Row(oy), outWidth, PlainDivision<Acc>{rows});
            }
        });
    });
}

template <typename T>
void MeansOf(const ClImage& in, ClImage& out, SubsampleFactors factors)
{
    // Largest magnitude of a sample, 128 for int8. The minimum is widened before it is negated, so
    // the negation cannot overflow.
    constexpr std::int64_t kLargest =
        std::max<std::int64_t>(std::numeric_limits<T>::max(), -std::int64_t{std::numeric_limits<T>::min()});
    // A sum adds at most factors.x samples or factors.y row means, and a row mean is back within
    // T, so the larger factor bounds both, not their product. For uint16, factor 32768 gives
    // 2147450880 and stays in 32 bits; 32769 gives 2147516415 and takes 64.
    const std::int64_t largestSum = kLargest * std::max(factors.x, factors.y);
    if (largestSum <= std::numeric_limits<std::int32_t>::max())
        Means<T, std::int32_t>(in, out, factors);
    else
        Means<T, std::int64_t>(in, out, factors);
}

template <typename T>
void Pick(const ClImage& in, ClImage& out, SubsampleFactors factors)
{
    for (std::int32_t oy = 0; oy < out.GetHeight(); ++oy) {
        const unsigned char* src = in.Row(oy * factors.y);
        unsigned char* dst = out.Row(oy);
        if (factors.x == 1) {
            std::memcpy(dst, src, static_cast<std::size_t>(out.GetWidth()) * sizeof(T));
            continue;
        }
        std::int32_t x = 0;
        if constexpr (sizeof(T) == 1) {
            // The vector kernel reads whole blocks only; a last partial block is picked below.
            x = in.GetWidth() / factors.x;
            bytes::PickEvery(src, dst, x, factors.x, KernelPath::Vector);
        }
        // With 8-bit samples, width 10 and factor 4, two outputs are done above and this loop adds
        // dst[2] = src[8]. 16-bit samples are all picked here.
        for (; x < out.GetWidth(); ++x)
            StoreRaw<T>(dst, x, LoadRaw<T>(src, static_cast<std::ptrdiff_t>(x) * factors.x));
    }
}

} // namespace

// Signed types share the unsigned instance of their size, since samples are moved and not computed
// with. Other data types leave the output unwritten.
void SubsamplePick(const ClImage& in, ClImage& out, SubsampleFactors factors)
{
    switch (in.GetDataType()) {
        case ClImage::eUInt8:
        case ClImage::eInt8:
            return Pick<std::uint8_t>(in, out, factors);
        case ClImage::eUInt16:
        case ClImage::eInt16:
            return Pick<std::uint16_t>(in, out, factors);
        default:
            return;
    }
}

// Means depend on the sign, so each type has its own instance: bytes 0xFF and 0x01 average to 128
// as uint8 but to 0 as int8.
void SubsampleMeans(const ClImage& in, ClImage& out, SubsampleFactors factors)
{
    switch (in.GetDataType()) {
        case ClImage::eUInt8:
            return MeansOf<std::uint8_t>(in, out, factors);
        case ClImage::eInt8:
            return MeansOf<std::int8_t>(in, out, factors);
        case ClImage::eUInt16:
            return MeansOf<std::uint16_t>(in, out, factors);
        case ClImage::eInt16:
            return MeansOf<std::int16_t>(in, out, factors);
        default:
            return;
    }
}

} // namespace zx::imaging

namespace zx::imaging::bytes {
namespace {

// Functions in this region may use AVX2 instructions, so a caller must test HasAvx2 first, as
// PickEvery and BlockMeans do.
ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// ---- reduction by 2 and 4 ---------------------------------------------------------------

// 32 bytes out of 64 (factor 2) or 128 (factor 4) consecutive ones: the first of each group.
std::ptrdiff_t PickAvx2(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor)
{
    auto load = [src](std::ptrdiff_t offset) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + offset));
    };
    std::ptrdiff_t x = 0;
    if (factor == 2) {
        // Keeps the even-numbered byte of each pair; the values then fit a byte, so the saturating
        // pack does not alter them.
        const __m256i low = _mm256_set1_epi16(0x00FF);
        for (; x + 32 <= count; x += 32) {
            const __m256i a = _mm256_and_si256(load(2 * x), low);
            const __m256i b = _mm256_and_si256(load(2 * x + 32), low);
            // The pack works within 128-bit halves and yields the quarters a0 b0 a1 b1; 0xD8
            // selects 0, 2, 1, 3 and restores a0 a1 b0 b1.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
    } else if (factor == 4) {
        const __m256i low = _mm256_set1_epi32(0xFF);
        // Two packs leave the 4-byte groups as a0 b0 c0 d0 a1 b1 c1 d1; this order joins the two
        // halves of each register again.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; x + 32 <= count; x += 32) {
            const __m256i a = _mm256_and_si256(load(4 * x), low);
            const __m256i b = _mm256_and_si256(load(4 * x + 32), low);
            const __m256i c = _mm256_and_si256(load(4 * x + 64), low);
            const __m256i d = _mm256_and_si256(load(4 * x + 96), low);
            const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_permutevar8x32_epi32(words, order));
        }
    }
    // A multiple of 32, and 0 for a factor other than 2 or 4; outputs from here on are untouched.
    return x;
}

std::ptrdiff_t BlockMeansAvx2(const std::uint8_t* const* rows, std::uint8_t* dst, std::ptrdiff_t count,
                              std::int32_t factor)
{
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    auto load = [](const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
    std::ptrdiff_t x = 0;
    if (factor == 2) {
        // 16 pair sums per 32 bytes; each row's sums halved, then the two rows' halves halved.
        auto half = [&](const std::uint8_t* p) { return _mm256_srli_epi16(_mm256_maddubs_epi16(load(p), ones8), 1); };
        // A pair sum is at most 510 and its half 255, so two halves again reach at most 510 and
        // 16-bit lanes suffice.
        for (; x + 32 <= count; x += 32) {
            const std::ptrdiff_t at = 2 * x;
            const __m256i a = _mm256_srli_epi16(_mm256_add_epi16(half(rows[0] + at), half(rows[1] + at)), 1);
            const __m256i b = _mm256_srli_epi16(_mm256_add_epi16(half(rows[0] + at + 32), half(rows[1] + at + 32)), 1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
    } else if (factor == 4) {
        // 8 quad sums per 32 bytes, each row's quartered, then the four rows' sum quartered.
        auto quarter = [&](const std::uint8_t* p) {
            // Bytes are added into 16-bit pairs, then pairs into 32-bit quads: at most 4 * 255 =
            // 1020, or 255 after the shift.
            return _mm256_srli_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(load(p), ones8), ones16), 2);
        };
        auto means = [&](std::ptrdiff_t at) {
            __m256i sum = quarter(rows[0] + at);
            for (int r = 1; r < 4; ++r)
                sum = _mm256_add_epi32(sum, quarter(rows[r] + at));
            return _mm256_srli_epi32(sum, 2);
        };
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; x + 32 <= count; x += 32) {
            const std::ptrdiff_t at = 4 * x;
            const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(means(at), means(at + 32)),
                                                      _mm256_packus_epi32(means(at + 64), means(at + 96)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_permutevar8x32_epi32(words, order));
        }
    }
    return x;
}

#pragma GCC diagnostic pop
ZX_TARGET_REGION_END()

} // namespace

void PickEvery(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor, KernelPath path)
{
    std::ptrdiff_t x = 0;
    if (HasAvx2(path))
        x = WithOverlappingTail(count, 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
            return PickAvx2(src + first * factor, dst + first, n, factor);
        });
    for (; x < count; ++x)
        dst[x] = src[x * factor];
}

std::ptrdiff_t BlockMeans(const std::uint8_t* const* rows, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor,
                          KernelPath path)
{
    // Zero makes FastMeansRow compute the whole row with BlockMean.
    if (!HasAvx2(path))
        return 0;
    return WithOverlappingTail(count, 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
        // Each row pointer is moved to the input column of output `first`: 128 bytes on for first
        // = 32 and factor 4.
        const std::uint8_t* shifted[4] = {};
        for (std::int32_t r = 0; r < factor && r < 4; ++r)
            shifted[r] = rows[r] + first * factor;
        return BlockMeansAvx2(shifted, dst + first, n, factor);
    });
}

} // namespace zx::imaging::bytes
