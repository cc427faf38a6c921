/*
 * Replaces bytes by their entries in a 256-byte table, 64 at a time where the kernel path allows
 * it and one by one otherwise.
 */
#include "imaging/LookupKernels.h"

#include "imaging/ByteRows.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

namespace zx::imaging::bytes {
namespace {

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512VBMI)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// ---- table look-up ------------------------------------------------------------------------

// Two 128-entry byte permutes cover the table; the index's top bit picks between them.
std::ptrdiff_t MapVbmi(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count)
{
    const __m512i t0 = _mm512_loadu_si512(table);
    const __m512i t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128);
    const __m512i t3 = _mm512_loadu_si512(table + 192);
    std::ptrdiff_t x = 0;
    for (; x < count; x += 64) {
        const std::ptrdiff_t left = count - x;
        // A shift by 64 would be undefined, so a full block gets its mask directly. The last block
        // masks the rest: 70 bytes leave 6, mask 0x3F, and nothing past the row is read or
        // written.
        const __mmask64 keep = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        const __m512i index = _mm512_maskz_loadu_epi8(keep, src + x);
        // The permute uses the low seven index bits: 200 becomes 72, which in the upper half is
        // t3[8], or table[200].
        const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);
        _mm512_mask_storeu_epi8(dst + x, keep, _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high));
    }
    return count;
}

#pragma GCC diagnostic pop
ZX_TARGET_REGION_END()

} // namespace

void MapThroughTable(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count,
                     KernelPath path)
{
    // MapVbmi handles the whole row and returns count, so the scalar loop has work only without
    // it.
    std::ptrdiff_t x = HasVbmi(path) ? MapVbmi(table, src, dst, count) : 0;
    for (; x < count; ++x)
        dst[x] = table[src[x]];
}

} // namespace zx::imaging::bytes
