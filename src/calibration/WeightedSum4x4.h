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
// The four partial sums (one per pair of rows and column pair) of one neighbourhood.
inline __m128i PartialSums4x4(const unsigned char* p, std::size_t stride, const std::int16_t* taps)
{
    std::int32_t rows[4];
    for (int r = 0; r < 4; ++r) {
        std::memcpy(&rows[r], p + r * stride, 4);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
    return _mm_add_epi32(
        _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps))),
        _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + 8))));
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
        __m128i sums[4];
        bool empty[4];
        for (int i = 0; i < 4; ++i) {
            const STWarpSource source = sourceOf(k + i);
            empty[i] = source.offset == -1;
            sums[i] = empty[i] ? _mm_setzero_si128() : PartialSums4x4(raw + source.offset, stride, source.taps);
        }
        const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(sums[0], sums[1]), _mm_unpackhi_epi32(sums[0], sums[1]));
        const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(sums[2], sums[3]), _mm_unpackhi_epi32(sums[2], sums[3]));
        const __m128i total = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
        const __m128i values = _mm_srai_epi32(_mm_add_epi32(total, round), 10);
        const __m128i words = _mm_packs_epi32(values, values);
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(target + k, &bytes, 4);
        for (int i = 0; i < 4; ++i) {
            if (empty[i]) {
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
