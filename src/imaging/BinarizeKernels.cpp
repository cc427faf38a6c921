#include "imaging/BinarizeKernels.h"

#include "imaging/ByteRows.h"
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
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

constexpr std::size_t kLineBytes = 64;

// The first address from p on that starts a cache line (p's array must reach that far).
template <typename T>
T* LineAligned(T* p)
{
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return p + (kLineBytes - address % kLineBytes) % kLineBytes / sizeof(T);
}

// Column sums in 16 bits and window sums as differences of a 32-bit prefix of them, both taken in
// one pass per row, so a row costs the same whatever the window's height. The prefix is padded by
// its first and last value on either side, so that every window, clipped or not, is one
// difference; each column's count of window columns is kept beside it. Needs every column and window sum and every count x
// (sample + offset) product to fit its lanes, which the caller checks.
void Vector(ConstPlane in, Plane out, const BinarizeSettings& s, KernelPath path)
{
    const std::int32_t hx = s.widthX / 2;
    const std::int32_t hy = s.widthY / 2;
    const std::int32_t n = in.width;
    // The column sums and the prefix from prefix[1] on start on a cache line, so that the
    // per-row pass never splits its stores across two lines, whatever the window's width.
    std::vector<std::uint16_t> columnBuffer(static_cast<std::size_t>(n) + kLineBytes / 2, 0);
    std::uint16_t* const columns = LineAligned(columnBuffer.data());
    // Prefix sums may wrap on very wide rows; their differences (the window sums) stay exact.
    std::vector<std::uint32_t> padded(
        static_cast<std::size_t>(n) + 2 * static_cast<std::size_t>(hx) + 2 + kLineBytes / 4, 0);
    std::uint32_t* const prefix = LineAligned(padded.data() + hx + 1) - 1; // prefix[-hx] .. prefix[n + hx + 1]
    std::vector<std::int32_t> columnCounts(static_cast<std::size_t>(n));
    for (std::int32_t x = 0; x < n; ++x)
        columnCounts[x] = ClippedCount(x, hx, n);
    for (std::int32_t y = 0; y < hy && y < in.height; ++y)
        wide::UpdateColumnSums(columns, in.data + y * in.stride, nullptr, n, path);
    for (std::int32_t y = 0; y < in.height; ++y) {
        // One pass brings the column sums to this row's window and takes their prefix.
        const std::uint8_t* entering = y + hy < in.height ? in.data + (y + hy) * in.stride : nullptr;
        const std::uint8_t* leaving = y - hy - 1 >= 0 ? in.data + (y - hy - 1) * in.stride : nullptr;
        bytes::UpdateColumnsAndPrefix(columns, entering, leaving, prefix, n, path);
        std::fill(prefix + n + 1, prefix + n + hx + 2, prefix[n]);
        const std::int32_t rows = ClippedCount(y, hy, in.height);
        const std::uint8_t* src = in.data + y * in.stride;
        std::uint8_t* dst = out.data + y * out.stride;
        const bytes::Decision decision{hx, rows, s.offset, s.black, s.white};
        for (auto x = bytes::DecideRow(prefix, columnCounts.data(), src, dst, n, decision, path); x < n; ++x) {
            const auto sum = static_cast<std::int32_t>(prefix[x + hx + 1] - prefix[x - hx]);
            dst[x] = sum >= rows * columnCounts[x] * (src[x] + s.offset) ? s.black : s.white;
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

bool HasAvx512(KernelPath path)
{
    return path != KernelPath::Scalar && UsedSet(path) >= InstructionSet::Avx512;
}

// ---- AVX-512 ----------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512)
namespace avx512 {

struct Ops
{
    using Ints = __m512i;
    using Words = __m256i; // one register of Ints as 16-bit lanes
    using Mask = __mmask16;
    static constexpr std::int32_t kInts = 16;
    // The zero-masked forms with a full mask are the plain instructions; GCC warns about the
    // undefined filler of the unmasked ones.
    static constexpr __mmask16 kAll = 0xFFFF;

    static Ints Zero() { return _mm512_setzero_si512(); }
    static Ints Broadcast(std::int32_t v) { return _mm512_set1_epi32(v); }
    static Words LoadWords(const std::uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreWords(std::uint16_t* p, Words v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Words AddBytes(Words v, const std::uint8_t* p)
    {
        return _mm256_add_epi16(v, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    static Words SubtractBytes(Words v, const std::uint8_t* p)
    {
        return _mm256_sub_epi16(v, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    static Ints Widen(Words v) { return _mm512_maskz_cvtepu16_epi32(kAll, v); }
    static Ints WidenBytes(const std::uint8_t* p)
    {
        return _mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Ints LoadInts(const void* p) { return _mm512_loadu_si512(p); }
    static void StoreInts(void* p, Ints v) { _mm512_storeu_si512(p, v); }
    static Ints Add(Ints a, Ints b) { return _mm512_add_epi32(a, b); }
    static Ints Subtract(Ints a, Ints b) { return _mm512_sub_epi32(a, b); }
    static Ints Multiply(Ints a, Ints b) { return _mm512_mullo_epi32(a, b); }
    static Mask Greater(Ints a, Ints b) { return _mm512_cmpgt_epi32_mask(a, b); }
    // Each lane plus the lanes below it, by whole-register shifts of 1, 2, 4 and 8 lanes.
    static Ints Prefix(Ints v)
    {
        const Ints zero = _mm512_setzero_si512();
        v = _mm512_add_epi32(v, _mm512_maskz_alignr_epi32(kAll, v, zero, 15));
        v = _mm512_add_epi32(v, _mm512_maskz_alignr_epi32(kAll, v, zero, 14));
        v = _mm512_add_epi32(v, _mm512_maskz_alignr_epi32(kAll, v, zero, 12));
        return _mm512_add_epi32(v, _mm512_maskz_alignr_epi32(kAll, v, zero, 8));
    }
    static Ints BroadcastLast(Ints v) { return _mm512_maskz_permutexvar_epi32(kAll, _mm512_set1_epi32(15), v); }
    // 64 bytes: white where the mask of their pixel is set, black elsewhere.
    static void StoreChoices(std::uint8_t* p, Mask a, Mask b, Mask c, Mask d, std::uint8_t black, std::uint8_t white)
    {
        const std::uint64_t bits = std::uint64_t{a} | std::uint64_t{b} << 16 | std::uint64_t{c} << 32 |
                                   std::uint64_t{d} << 48;
        _mm512_storeu_si512(p, _mm512_mask_blend_epi8(_cvtu64_mask64(bits), _mm512_set1_epi8(static_cast<char>(black)),
                                                      _mm512_set1_epi8(static_cast<char>(white))));
    }
};

#include "imaging/BinarizeKernelsBody.inc"

} // namespace avx512
ZX_TARGET_REGION_END()

// ---- AVX2 -------------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
namespace avx2 {

struct Ops
{
    using Ints = __m256i;
    using Words = __m128i;
    using Mask = __m256i; // all ones in the lanes that hold
    static constexpr std::int32_t kInts = 8;

    static Ints Zero() { return _mm256_setzero_si256(); }
    static Ints Broadcast(std::int32_t v) { return _mm256_set1_epi32(v); }
    static Words LoadWords(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreWords(std::uint16_t* p, Words v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Words AddBytes(Words v, const std::uint8_t* p)
    {
        return _mm_add_epi16(v, _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static Words SubtractBytes(Words v, const std::uint8_t* p)
    {
        return _mm_sub_epi16(v, _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static Ints Widen(Words v) { return _mm256_cvtepu16_epi32(v); }
    static Ints WidenBytes(const std::uint8_t* p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static Ints LoadInts(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void StoreInts(void* p, Ints v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static Ints Add(Ints a, Ints b) { return _mm256_add_epi32(a, b); }
    static Ints Subtract(Ints a, Ints b) { return _mm256_sub_epi32(a, b); }
    static Ints Multiply(Ints a, Ints b) { return _mm256_mullo_epi32(a, b); }
    static Mask Greater(Ints a, Ints b) { return _mm256_cmpgt_epi32(a, b); }
    // Within each 128-bit half by byte shifts, then the low half's total into the high half.
    static Ints Prefix(Ints v)
    {
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        const Ints upper = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
        return _mm256_add_epi32(v, _mm256_and_si256(_mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(3)), upper));
    }
    static Ints BroadcastLast(Ints v) { return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7)); }
    // The masks narrowed to bytes; packing works per 128-bit half, which the permute puts back in order.
    static void StoreChoices(std::uint8_t* p, Mask a, Mask b, Mask c, Mask d, std::uint8_t black, std::uint8_t white)
    {
        const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(black)),
                                               _mm256_set1_epi8(static_cast<char>(white)), ordered));
    }
};

#include "imaging/BinarizeKernelsBody.inc"

} // namespace avx2
#pragma GCC diagnostic pop
ZX_TARGET_REGION_END()

// The plain loop of ColumnPrefix from column `first` on, after the vector step's columns.
void ColumnPrefixTail(const std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving,
                      std::uint16_t* updated, std::uint32_t* prefix, std::ptrdiff_t first, std::ptrdiff_t count)
{
    std::uint32_t running = prefix[first];
    for (std::ptrdiff_t x = first; x < count; ++x) {
        auto c = static_cast<std::uint16_t>(columns[x] + (entering ? entering[x] : 0) - (leaving ? leaving[x] : 0));
        if (updated)
            updated[x] = c;
        running += c;
        prefix[x + 1] = running;
    }
}

void ColumnPrefix(const std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving,
                  std::uint16_t* updated, std::uint32_t* prefix, std::ptrdiff_t count, KernelPath path)
{
    prefix[0] = 0;
    std::ptrdiff_t done = 0;
    if (HasAvx512(path))
        done = avx512::ColumnPrefix(columns, entering, leaving, updated, prefix, count);
    else if (HasAvx2(path))
        done = avx2::ColumnPrefix(columns, entering, leaving, updated, prefix, count);
    ColumnPrefixTail(columns, entering, leaving, updated, prefix, done, count);
}

} // namespace

std::ptrdiff_t DecideRow(const std::uint32_t* prefix, const std::int32_t* columnCounts, const std::uint8_t* src,
                         std::uint8_t* dst, std::ptrdiff_t count, const Decision& decision, KernelPath path)
{
    const bool wide = HasAvx512(path);
    if (!wide && !HasAvx2(path))
        return 0;
    return WithOverlappingTail(count, wide ? 64 : 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
        return wide ? avx512::Decide(prefix + first, columnCounts + first, src + first, dst + first, n, decision)
                    : avx2::Decide(prefix + first, columnCounts + first, src + first, dst + first, n, decision);
    });
}

void PrefixSums(const std::uint16_t* columns, std::uint32_t* prefix, std::ptrdiff_t count, KernelPath path)
{
    ColumnPrefix(columns, nullptr, nullptr, nullptr, prefix, count, path);
}

void UpdateColumnsAndPrefix(std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving,
                            std::uint32_t* prefix, std::ptrdiff_t count, KernelPath path)
{
    ColumnPrefix(columns, entering, leaving, columns, prefix, count, path);
}

} // namespace zx::imaging::bytes
