#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One calibrated byte's source: the top-left byte of its 4 x 4 neighbourhood (-1: no source) and
// its 16 row-major taps scaled by 1024.
struct STWarpSource
{
    std::int32_t offset;
    const std::int16_t* taps;
};

// A weighted sum S of bytes with weights scaled by 1024 as a byte: (S + 1023) >> 10, clamped.
inline unsigned char RoundedWeightedByte(std::int32_t sum)
{
    const std::int32_t value = (sum + 1023) >> 10;
    return static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

inline std::int32_t WeightedSum4x4Plain(const unsigned char* p, std::size_t stride, const std::int16_t* taps)
{
    std::int32_t sum = 0;
    for (int r = 0; r < 4; ++r, p += stride) {
        for (int c = 0; c < 4; ++c) {
            sum += taps[r * 4 + c] * p[c];
        }
    }
    return sum;
}

#if defined(__SSE2__)
inline __m128i LoadFourBytes(const unsigned char* p)
{
    std::int32_t value;
    std::memcpy(&value, p, 4);
    return _mm_cvtsi32_si128(value);
}

// The four partial sums of one neighbourhood. The rows are joined in registers: four 32-bit
// stores read back as one vector would stall on store forwarding.
inline __m128i PartialSums4x4(const unsigned char* p, std::size_t stride, const std::int16_t* taps)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i upperRows = _mm_unpacklo_epi32(LoadFourBytes(p), LoadFourBytes(p + stride));
    const __m128i lowerRows = _mm_unpacklo_epi32(LoadFourBytes(p + 2 * stride), LoadFourBytes(p + 3 * stride));
    return _mm_add_epi32(
        _mm_madd_epi16(_mm_unpacklo_epi8(upperRows, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps))),
        _mm_madd_epi16(_mm_unpacklo_epi8(lowerRows, zero),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + 8))));
}

// The partial sums of byte k's source, zero for a byte without one (its empty bit set in `empty`).
template <class SourceOf>
__m128i PartialSumsOf(SourceOf& sourceOf, std::size_t k, int bit, const unsigned char* raw, std::size_t stride,
                      int& empty)
{
    const STWarpSource source = sourceOf(k);
    if (source.offset == -1) {
        empty |= 1 << bit;
        return _mm_setzero_si128();
    }
    return PartialSums4x4(raw + source.offset, stride, source.taps);
}
#endif

// Fills `count` bytes of a calibrated row: sourceOf(k) gives byte k's source in `raw` (rows
// `stride` bytes apart). Four bytes at a time on SSE2, with the same integer sums as one by one.
template <class SourceOf>
void WarpRow(unsigned char* target, std::size_t count, const unsigned char* raw, std::size_t stride,
             unsigned char background, SourceOf sourceOf)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i round = _mm_set1_epi32(1023);
    for (; k + 4 <= count; k += 4) {
        int empty = 0;
        const __m128i s0 = PartialSumsOf(sourceOf, k, 0, raw, stride, empty);
        const __m128i s1 = PartialSumsOf(sourceOf, k + 1, 1, raw, stride, empty);
        const __m128i s2 = PartialSumsOf(sourceOf, k + 2, 2, raw, stride, empty);
        const __m128i s3 = PartialSumsOf(sourceOf, k + 3, 3, raw, stride, empty);
        const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
        const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
        const __m128i total = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
        const __m128i values = _mm_srai_epi32(_mm_add_epi32(total, round), 10);
        const __m128i words = _mm_packs_epi32(values, values);
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(target + k, &bytes, 4);
        for (int i = 0; empty != 0 && i < 4; ++i) {
            if ((empty >> i) & 1) {
                target[k + i] = background;
            }
        }
    }
#endif
    for (; k < count; ++k) {
        const STWarpSource source = sourceOf(k);
        target[k] = source.offset == -1
                        ? background
                        : RoundedWeightedByte(WeightedSum4x4Plain(raw + source.offset, stride, source.taps));
    }
}
