#pragma once

// The register operations of each instruction set for the kernels written once on intrinsics (the
// Gauss passes, the tall-window extremes, the inversion): one `Ops` struct per set, each inside the
// set's namespace and target region, where InstructionSetBodies.inc includes a family's body for
// that set. Adding a set means one more struct here.
#include "imaging/InstructionSets.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace zx::imaging::simd {

// ---- AVX-512 ------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512)
namespace {
namespace avx512 {

struct Ops
{
    using Words = __m512i;
    static constexpr std::int32_t kPixels = 32; // 16-bit lanes
    static constexpr std::size_t kBytes = 64;
    static constexpr bool kByteShifts = false;

    static Words Zero() { return _mm512_setzero_si512(); }
    static Words Broadcast32(std::int32_t v) { return _mm512_set1_epi32(v); }
    static Words Widen(const std::uint8_t* p)
    {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static Words Add16(Words a, Words b) { return _mm512_add_epi16(a, b); }
    static Words Add32(Words a, Words b) { return _mm512_add_epi32(a, b); }
    static Words InterleaveLow(Words a, Words b) { return _mm512_unpacklo_epi16(a, b); }
    static Words InterleaveHigh(Words a, Words b) { return _mm512_unpackhi_epi16(a, b); }
    static Words MultiplyAdd(Words a, Words b) { return _mm512_madd_epi16(a, b); }
    // Sums divided by 4096 toward zero, low 8 bits kept. (The zero-masked forms with a full mask
    // are the plain instructions; GCC warns about the undefined filler of the unmasked ones.)
    static Words Quotient(Words sums)
    {
        const __mmask16 all = 0xFFFF;
        const Words bias = _mm512_and_si512(_mm512_maskz_srai_epi32(all, sums, 31), _mm512_set1_epi32(4095));
        return _mm512_and_si512(_mm512_maskz_srai_epi32(all, _mm512_add_epi32(sums, bias), 12),
                                _mm512_set1_epi32(0xFF));
    }
    // The interleaving halves come back in order when packed lane by lane.
    static void StoreQuotients(std::uint8_t* p, Words low, Words high)
    {
        const Words words = _mm512_packs_epi32(Quotient(low), Quotient(high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFFu, words));
    }
    // Sums from 0 to 255 * 4096: the quotient is a shift and fits a byte.
    static void StoreShifted(std::uint8_t* p, Words low, Words high)
    {
        const Words words =
            _mm512_packs_epi32(_mm512_maskz_srli_epi32(0xFFFF, low, 12), _mm512_maskz_srli_epi32(0xFFFF, high, 12));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_maskz_cvtepi16_epi8(0xFFFFFFFFu, words));
    }
    static Words LoadBytes(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
    static void StoreBytes(std::uint8_t* p, Words v) { _mm512_storeu_si512(p, v); }
    static Words Not(Words v) { return _mm512_ternarylogic_epi32(v, v, v, 0x55); }
    // Bytes reversed inside each 128-bit lane, then the four lanes in reverse order.
    static Words ReverseBytes(Words v)
    {
        const Words lane = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        const Words bytes = _mm512_shuffle_epi8(v, lane);
        return _mm512_maskz_shuffle_i64x2(0xFF, bytes, bytes, 0x1B);
    }
    static Words MaxBytes(Words a, Words b) { return _mm512_max_epu8(a, b); }
    static Words MinBytes(Words a, Words b) { return _mm512_min_epu8(a, b); }
};

} // namespace avx512
} // namespace
ZX_TARGET_REGION_END()

// ---- AVX-512 with byte permutes (VBMI) ----------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512VBMI)
namespace {
namespace avx512vbmi {

struct Ops : avx512::Ops
{
    static constexpr bool kByteShifts = true;

    // Bytes `shift` to 63 + shift of low followed by high.
    static Words ShiftIndex(std::int32_t shift)
    {
        const Words lanes =
            _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
                             0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100);
        return _mm512_add_epi8(lanes, _mm512_set1_epi8(static_cast<char>(shift)));
    }
    static Words Shift(Words low, Words high, Words index) { return _mm512_permutex2var_epi8(low, index, high); }
    // Shift by a constant: whole 32-bit lanes take an align, which keeps its inputs and needs no index.
    template <int Bytes>
    static Words ShiftBy(Words low, Words high)
    {
        static_assert(Bytes > 0 && Bytes < 64);
        if constexpr (Bytes % 4 == 0)
            return _mm512_maskz_alignr_epi32(0xFFFF, high, low, Bytes / 4); // the plain form warns on GCC 12
        else
            return Shift(low, high, ShiftIndex(Bytes));
    }
    static void StoreFirstBytes(std::uint8_t* p, Words v, std::int32_t count)
    {
        const __mmask64 mask = count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
        _mm512_mask_storeu_epi8(p, mask, v);
    }
};

} // namespace avx512vbmi
} // namespace
ZX_TARGET_REGION_END()

// ---- AVX2 ---------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
namespace {
namespace avx2 {

struct Ops
{
    using Words = __m256i;
    static constexpr std::int32_t kPixels = 16;
    static constexpr std::size_t kBytes = 32;
    static constexpr bool kByteShifts = false;

    static Words Zero() { return _mm256_setzero_si256(); }
    static Words Broadcast32(std::int32_t v) { return _mm256_set1_epi32(v); }
    static Words Widen(const std::uint8_t* p)
    {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static Words Add16(Words a, Words b) { return _mm256_add_epi16(a, b); }
    static Words Add32(Words a, Words b) { return _mm256_add_epi32(a, b); }
    static Words InterleaveLow(Words a, Words b) { return _mm256_unpacklo_epi16(a, b); }
    static Words InterleaveHigh(Words a, Words b) { return _mm256_unpackhi_epi16(a, b); }
    static Words MultiplyAdd(Words a, Words b) { return _mm256_madd_epi16(a, b); }
    static Words Quotient(Words sums)
    {
        const Words bias = _mm256_and_si256(_mm256_srai_epi32(sums, 31), _mm256_set1_epi32(4095));
        return _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(sums, bias), 12), _mm256_set1_epi32(0xFF));
    }
    // Packing bytes works per 128-bit lane: the two lanes' halves are brought together after.
    static void StoreQuotients(std::uint8_t* p, Words low, Words high)
    {
        const Words words = _mm256_packs_epi32(Quotient(low), Quotient(high));
        const Words bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
    }
    static void StoreShifted(std::uint8_t* p, Words low, Words high)
    {
        const Words words = _mm256_packs_epi32(_mm256_srli_epi32(low, 12), _mm256_srli_epi32(high, 12));
        const Words bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
    }
    static Words LoadBytes(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreBytes(std::uint8_t* p, Words v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Words Not(Words v) { return _mm256_xor_si256(v, _mm256_set1_epi32(-1)); }
    static Words ReverseBytes(Words v)
    {
        const Words lane = _mm256_broadcastsi128_si256(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, lane), 0x4E);
    }
    static Words MaxBytes(Words a, Words b) { return _mm256_max_epu8(a, b); }
    static Words MinBytes(Words a, Words b) { return _mm256_min_epu8(a, b); }
};

} // namespace avx2
} // namespace
ZX_TARGET_REGION_END()

// ---- x86-64 baseline (SSE2) ---------------------------------------------------------------

namespace {
namespace sse2 {

struct Ops
{
    using Words = __m128i;
    static constexpr std::int32_t kPixels = 8;
    static constexpr std::size_t kBytes = 16;
    static constexpr bool kByteShifts = false;

    static Words Zero() { return _mm_setzero_si128(); }
    static Words Broadcast32(std::int32_t v) { return _mm_set1_epi32(v); }
    static Words Widen(const std::uint8_t* p)
    {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    }
    static Words Add16(Words a, Words b) { return _mm_add_epi16(a, b); }
    static Words Add32(Words a, Words b) { return _mm_add_epi32(a, b); }
    static Words InterleaveLow(Words a, Words b) { return _mm_unpacklo_epi16(a, b); }
    static Words InterleaveHigh(Words a, Words b) { return _mm_unpackhi_epi16(a, b); }
    static Words MultiplyAdd(Words a, Words b) { return _mm_madd_epi16(a, b); }
    static Words Quotient(Words sums)
    {
        const Words bias = _mm_and_si128(_mm_srai_epi32(sums, 31), _mm_set1_epi32(4095));
        return _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(sums, bias), 12), _mm_set1_epi32(0xFF));
    }
    static void StoreQuotients(std::uint8_t* p, Words low, Words high)
    {
        const Words words = _mm_packs_epi32(Quotient(low), Quotient(high));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
    }
    static void StoreShifted(std::uint8_t* p, Words low, Words high)
    {
        const Words words = _mm_packs_epi32(_mm_srli_epi32(low, 12), _mm_srli_epi32(high, 12));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
    }
    static Words LoadBytes(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreBytes(std::uint8_t* p, Words v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Words Not(Words v) { return _mm_xor_si128(v, _mm_set1_epi32(-1)); }
    // Without a byte shuffle: the halves exchanged, the words of each half reversed, then the two
    // bytes of every word.
    static Words ReverseBytes(Words v)
    {
        v = _mm_shuffle_epi32(v, 0x4E);
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    }
    static Words MaxBytes(Words a, Words b) { return _mm_max_epu8(a, b); }
    static Words MinBytes(Words a, Words b) { return _mm_min_epu8(a, b); }
};

} // namespace sse2
} // namespace

} // namespace zx::imaging::simd
