/*
 * Stretches a row of bytes by each sample's local range, sixteen at a time with AVX-512 and singly
 * otherwise. StretchLocalRow gives the vector code the whole blocks and the scalar loop the
 * remainder, so both must produce identical bytes. NeedsGlobalRange applies the same fallback rule
 * as a separate yes-or-no test and writes nothing.
 */
#include "imaging/StretchKernels.h"

// GCC 12's AVX-512 headers fill unused lanes from an uninitialised value, which the warning
// reports in every caller.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

namespace zx::imaging {
namespace {

bool FallsBack(std::int32_t range, std::int32_t minContrast)
{
    // The second test matters only for a negative minContrast: a range of -3 would otherwise give
    // count -2, an index before the table.
    return range <= minContrast || range < 0;
}

void ScalarRow(const std::uint8_t* src, const std::uint8_t* lo, const std::uint8_t* hi, std::uint8_t* dst,
               std::int32_t n, const StretchRange& r)
{
    for (std::int32_t x = 0; x < n; ++x) {
        const std::int32_t range = hi[x] - lo[x];
        const bool global = FallsBack(range, r.minContrast);
        const std::int32_t base = global ? r.globalBase : lo[x];
        const std::int32_t count = global ? r.globalCount : range + 1;
        const std::int32_t diff = src[x] - base;
        // For lo 50, hi 149 and sample 100, count is 100, the factor 167116 and the result 50 *
        // 167116 >> 16 = 127.
        const std::uint32_t value =
            static_cast<std::uint32_t>(diff) * static_cast<std::uint32_t>(r.factors[count]) >> 16;
        // With a negative diff the unsigned product has wrapped, so it is discarded here. The cap
        // serves samples above the range in use: base 100, count 10 and sample 200 give 2550.
        dst[x] = diff > 0 ? static_cast<std::uint8_t>(value > 255 ? 255 : value) : 0;
    }
}

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512)
namespace avx512 {

inline __m512i Widen(const std::uint8_t* p)
{
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Returns how many samples were written, a multiple of 16 and 0 for rows shorter than that; the
// caller must finish the rest.
std::int32_t Row(const std::uint8_t* src, const std::uint8_t* lo, const std::uint8_t* hi, std::uint8_t* dst,
                 std::int32_t n, const StretchRange& r)
{
    const __m512i minContrast = _mm512_set1_epi32(r.minContrast);
    const __m512i globalBase = _mm512_set1_epi32(r.globalBase);
    const __m512i globalCount = _mm512_set1_epi32(r.globalCount);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i top = _mm512_set1_epi32(255);
    const __m512i zero = _mm512_setzero_si512();
    std::int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m512i low = Widen(lo + x);
        const __m512i range = _mm512_sub_epi32(Widen(hi + x), low);
        const __mmask16 global =
            static_cast<__mmask16>(_mm512_cmple_epi32_mask(range, minContrast) | _mm512_cmplt_epi32_mask(range, zero));
        const __m512i base = _mm512_mask_blend_epi32(global, low, globalBase);
        const __m512i count = _mm512_mask_blend_epi32(global, _mm512_add_epi32(range, one), globalCount);
        // The count is blended before the gather, so lanes with a negative range never index the
        // table.
        const __m512i factor = _mm512_i32gather_epi32(count, r.factors, 4);
        const __m512i diff = _mm512_sub_epi32(Widen(src + x), base);
        // Shift and minimum are unsigned because products can exceed 2^31.
        const __m512i value = _mm512_min_epu32(_mm512_srli_epi32(_mm512_mullo_epi32(diff, factor), 16), top);
        const __m512i kept = _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(diff, zero), value);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm512_cvtepi32_epi8(kept));
    }
    return x;
}

} // namespace avx512
ZX_TARGET_REGION_END()

} // namespace

bool NeedsGlobalRange(const std::uint8_t* lo, const std::uint8_t* hi, std::int32_t n, std::int32_t minContrast)
{
    // A byte range never exceeds 255, so one sample is enough. Leaving here also keeps the
    // narrowing below exact; 300 would become 44.
    if (minContrast >= 255)
        return n > 0;
    std::int32_t x = 0;
    // hi - lo <= c, or hi < lo, is hi <= lo + c with the sum saturated at 255 (c at least 0), and
    // hi < lo alone for a negative c.
    const __m128i contrast = _mm_set1_epi8(static_cast<char>(minContrast < 0 ? 0 : minContrast));
    const __m128i below = _mm_set1_epi8(static_cast<char>(minContrast < 0 ? 1 : 0));
    const __m128i negative = _mm_set1_epi8(static_cast<char>(minContrast < 0 ? 0xFF : 0));
    for (; x + 16 <= n; x += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + x));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + x));
        // Largest hi that falls back: lo + c, or lo - 1 for a negative c (none where lo is 0).
        const __m128i limit = _mm_subs_epu8(_mm_adds_epu8(low, contrast), below);
        // SSE2 compares bytes only as signed, so hi <= limit is tested as min(hi, limit) == hi.
        // With lo 250 and contrast 20 the limit saturates at 255, and hi 255 rightly falls back.
        const __m128i falls = _mm_cmpeq_epi8(_mm_min_epu8(high, limit), high);
        // For a negative contrast and lo 0, the limit saturates at 0 instead of -1, so hi 0 would
        // match wrongly; these lanes are masked out.
        const __m128i none = _mm_and_si128(_mm_cmpeq_epi8(low, _mm_setzero_si128()), negative);
        if (_mm_movemask_epi8(_mm_andnot_si128(none, falls)) != 0)
            return true;
    }
    for (; x < n; ++x)
        if (FallsBack(hi[x] - lo[x], minContrast))
            return true;
    return false;
}

void StretchLocalRow(const std::uint8_t* src, const std::uint8_t* lo, const std::uint8_t* hi, std::uint8_t* dst,
                     std::int32_t n, const StretchRange& range, KernelPath path)
{
    std::int32_t done = 0;
    // The comparison relies on the enumerators being ordered by width, with the VBMI set above
    // plain AVX-512.
    if (path != KernelPath::Scalar && UsedSet(path) >= InstructionSet::Avx512)
        done = avx512::Row(src, lo, hi, dst, n, range);
    ScalarRow(src + done, lo + done, hi + done, dst + done, n - done, range);
}

} // namespace zx::imaging

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
