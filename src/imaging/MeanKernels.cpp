// The combined mean of 8-bit planes on x86 intrinsics, built once per instruction set from one
// body (MeanKernelsBody.inc): AVX-512, AVX2 and the x86-64 baseline, picked at run time.
// Rows first: each input row's window sums along the row wait in a ring of the rows the vertical
// window spans, and the totals over the vertical window are kept in 32-bit lanes by adding the
// entering row and subtracting the leaving one. An output row thus costs one prefix of the
// entering row and one vertical step per lane, whatever the width, with a multiply by the area's
// reciprocal in place of a division. Samples outside the plane count as zero, and the divisor is
// the number of samples inside.
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"

#include "foundation/BadAlloc.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace zx::imaging::simd {
namespace {

// Rows are padded to whole blocks of output of the widest registers (four of 32-bit lanes).
constexpr std::int32_t kMaxBlock = 64;
// Output rows per band: each band reads its rows' sums from the ring in column blocks.
constexpr std::int32_t kMeanBand = 32;

struct MeanBuffers
{
    std::int32_t padded = 0;           // row length rounded up to whole registers
    std::vector<std::uint16_t> prefix; // one row's prefix, split by parity, with zeros before it
    // Window sums of the rows a band reads, and a zero row after them; every other row is written
    // before it is read, so only the zero row is cleared.
    std::unique_ptr<std::uint16_t[]> ring;
    std::vector<std::int32_t> totals; // the vertical window's sums of those between bands
    std::vector<float> columns;       // columns inside each clipped window, in lane order
};

} // namespace

// ---- AVX-512 with VBMI and VNNI ---------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512VBMI)
namespace {
namespace avx512vbmi {

struct Ops
{
    using Words = __m512i;
    using Ints = __m512i;
    using Floats = __m512;
    static constexpr std::int32_t kWords = 32;
    static constexpr std::int32_t kInts = 16;
    // The zero-masked forms with a full mask are the plain instructions; GCC warns about the
    // undefined filler of the unmasked ones.
    static constexpr __mmask16 kAll16 = 0xFFFF;
    static constexpr __mmask64 kAll64 = ~0ull;

    static Words ZeroWords() { return _mm512_setzero_si512(); }
    // Sums of the byte pairs of 2 * kWords samples, and the second sample of each pair.
    static void SplitPairs(const std::uint8_t* p, Words& pairs, Words& odds)
    {
        const Words v = _mm512_loadu_si512(p);
        pairs = _mm512_maddubs_epi16(v, _mm512_set1_epi8(1));
        odds = _mm512_srli_epi16(v, 8);
    }
    static Words LoadWords(const std::uint16_t* p) { return _mm512_loadu_si512(p); }
    static void StoreWords(std::uint16_t* p, Words v) { _mm512_storeu_si512(p, v); }
    static Words AddWords(Words a, Words b) { return _mm512_add_epi16(a, b); }
    static Words SubWords(Words a, Words b) { return _mm512_sub_epi16(a, b); }
    // Every lane plus the lanes below it: within each 128-bit lane by byte shifts, then each
    // lane's total carried into the next lane, and the sums of two lanes into the two after. The
    // byte permute moves words in one micro-op where the word permute takes two; its indices name
    // each word as its two bytes.
    static Words Prefix(Words v)
    {
        v = _mm512_add_epi16(v, _mm512_bslli_epi128(v, 2));
        v = _mm512_add_epi16(v, _mm512_bslli_epi128(v, 4));
        v = _mm512_add_epi16(v, _mm512_bslli_epi128(v, 8));
        const Words lastOfLaneBefore =
            _mm512_set_epi16(0x2F2E, 0x2F2E, 0x2F2E, 0x2F2E, 0x2F2E, 0x2F2E, 0x2F2E, 0x2F2E, 0x1F1E, 0x1F1E, 0x1F1E,
                             0x1F1E, 0x1F1E, 0x1F1E, 0x1F1E, 0x1F1E, 0x0F0E, 0x0F0E, 0x0F0E, 0x0F0E, 0x0F0E, 0x0F0E,
                             0x0F0E, 0x0F0E, 0, 0, 0, 0, 0, 0, 0, 0);
        v = _mm512_add_epi16(v, _mm512_maskz_permutexvar_epi8(0xFFFFFFFFFFFF0000ull, lastOfLaneBefore, v));
        const Words lastOfTwoBefore =
            _mm512_set_epi16(0x1F1E, 0x1F1E, 0x1F1E, 0x1F1E, 0x1F1E, 0x1F1E, 0x1F1E, 0x1F1E, 0x0F0E, 0x0F0E, 0x0F0E,
                             0x0F0E, 0x0F0E, 0x0F0E, 0x0F0E, 0x0F0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return _mm512_add_epi16(v, _mm512_maskz_permutexvar_epi8(0xFFFFFFFF00000000ull, lastOfTwoBefore, v));
    }
    static Words BroadcastLast(Words v) { return _mm512_maskz_permutexvar_epi8(kAll64, _mm512_set1_epi16(0x3F3E), v); }

    // t plus the low (high) 16-bit half of each 32-bit lane of d, signed: a dot product with
    // weights 1 and 0 widens and adds in one step.
    static Ints AddLowWords(Ints t, Words d) { return _mm512_dpwssd_epi32(t, d, _mm512_set1_epi32(1)); }
    static Ints AddHighWords(Ints t, Words d) { return _mm512_dpwssd_epi32(t, d, _mm512_set1_epi32(0x10000)); }
    // t plus a - b, of the low (high) unsigned halves.
    static Ints AddLowDifference(Ints t, Words a, Words b)
    {
        const Ints low = _mm512_set1_epi32(0xFFFF);
        return _mm512_add_epi32(t, _mm512_sub_epi32(_mm512_and_si512(a, low), _mm512_and_si512(b, low)));
    }
    static Ints AddHighDifference(Ints t, Words a, Words b)
    {
        return _mm512_add_epi32(
            t, _mm512_sub_epi32(_mm512_maskz_srli_epi32(kAll16, a, 16), _mm512_maskz_srli_epi32(kAll16, b, 16)));
    }
    static Ints LoadInts(const std::int32_t* p) { return _mm512_loadu_si512(p); }
    static void StoreInts(std::int32_t* p, Ints v) { _mm512_storeu_si512(p, v); }

    static Floats BroadcastFloat(float v) { return _mm512_set1_ps(v); }
    static Floats LoadFloats(const float* p) { return _mm512_loadu_ps(p); }
    static void StoreFloats(float* p, Floats v) { _mm512_storeu_ps(p, v); }
    static Floats ToFloats(Ints v) { return _mm512_maskz_cvtepi32_ps(kAll16, v); }
    static Floats Add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    static Floats Multiply(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    static Floats Divide(Floats a, Floats b) { return _mm512_div_ps(a, b); }
    static Ints Truncate(Floats v) { return _mm512_maskz_cvttps_epi32(kAll16, v); }
    static Floats MultiplyAdd(Floats a, Floats b, Floats c) { return _mm512_fmadd_ps(a, b, c); }
    // Lane j of a .. d (0 .. 255) into bytes 4j .. 4j + 3.
    static void StoreBytes(std::uint8_t* p, Ints a, Ints b, Ints c, Ints d)
    {
        const Ints abc = _mm512_ternarylogic_epi32(a, _mm512_maskz_slli_epi32(kAll16, b, 8),
                                                   _mm512_maskz_slli_epi32(kAll16, c, 16), 0xFE);
        _mm512_storeu_si512(p, _mm512_or_si512(abc, _mm512_maskz_slli_epi32(kAll16, d, 24)));
    }
};

#include "imaging/MeanKernelsBody.inc"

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
    using Ints = __m256i;
    using Floats = __m256;
    static constexpr std::int32_t kWords = 16;
    static constexpr std::int32_t kInts = 8;

    static Words ZeroWords() { return _mm256_setzero_si256(); }
    static void SplitPairs(const std::uint8_t* p, Words& pairs, Words& odds)
    {
        const Words v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi8(1));
        odds = _mm256_srli_epi16(v, 8);
    }
    static Words LoadWords(const std::uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreWords(std::uint16_t* p, Words v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Words AddWords(Words a, Words b) { return _mm256_add_epi16(a, b); }
    static Words SubWords(Words a, Words b) { return _mm256_sub_epi16(a, b); }
    // Every 128-bit lane filled with its last 16-bit lane.
    static Words SpreadLast(Words v) { return _mm256_shuffle_epi8(v, _mm256_set1_epi16(0x0F0E)); }
    static Words Prefix(Words v)
    {
        v = _mm256_add_epi16(v, _mm256_bslli_epi128(v, 2));
        v = _mm256_add_epi16(v, _mm256_bslli_epi128(v, 4));
        v = _mm256_add_epi16(v, _mm256_bslli_epi128(v, 8));
        // The low lane's total into the high lane.
        return _mm256_add_epi16(v, _mm256_permute2x128_si256(SpreadLast(v), SpreadLast(v), 0x08));
    }
    static Words BroadcastLast(Words v) { return SpreadLast(_mm256_permute4x64_epi64(v, 0xFF)); }

    static Ints AddLowWords(Ints t, Words d) { return _mm256_add_epi32(t, _mm256_madd_epi16(d, _mm256_set1_epi32(1))); }
    static Ints AddHighWords(Ints t, Words d) { return _mm256_add_epi32(t, _mm256_srai_epi32(d, 16)); }
    static Ints AddLowDifference(Ints t, Words a, Words b)
    {
        const Ints low = _mm256_set1_epi32(0xFFFF);
        return _mm256_add_epi32(t, _mm256_sub_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low)));
    }
    static Ints AddHighDifference(Ints t, Words a, Words b)
    {
        return _mm256_add_epi32(t, _mm256_sub_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16)));
    }
    static Ints LoadInts(const std::int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreInts(std::int32_t* p, Ints v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

    static Floats BroadcastFloat(float v) { return _mm256_set1_ps(v); }
    static Floats LoadFloats(const float* p) { return _mm256_loadu_ps(p); }
    static void StoreFloats(float* p, Floats v) { _mm256_storeu_ps(p, v); }
    static Floats ToFloats(Ints v) { return _mm256_cvtepi32_ps(v); }
    static Floats Add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    static Floats Multiply(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    static Floats Divide(Floats a, Floats b) { return _mm256_div_ps(a, b); }
    static Ints Truncate(Floats v) { return _mm256_cvttps_epi32(v); }
    static Floats MultiplyAdd(Floats a, Floats b, Floats c) { return _mm256_add_ps(_mm256_mul_ps(a, b), c); }
    static void StoreBytes(std::uint8_t* p, Ints a, Ints b, Ints c, Ints d)
    {
        const Ints ab = _mm256_or_si256(a, _mm256_slli_epi32(b, 8));
        const Ints cd = _mm256_or_si256(_mm256_slli_epi32(c, 16), _mm256_slli_epi32(d, 24));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_or_si256(ab, cd));
    }
};

#include "imaging/MeanKernelsBody.inc"

} // namespace avx2
} // namespace
ZX_TARGET_REGION_END()

// ---- x86-64 baseline (SSE2) ---------------------------------------------------------------

namespace {
namespace sse2 {

struct Ops
{
    using Words = __m128i;
    using Ints = __m128i;
    using Floats = __m128;
    static constexpr std::int32_t kWords = 8;
    static constexpr std::int32_t kInts = 4;

    static Words ZeroWords() { return _mm_setzero_si128(); }
    static void SplitPairs(const std::uint8_t* p, Words& pairs, Words& odds)
    {
        const Words v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        odds = _mm_srli_epi16(v, 8);
        pairs = _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), odds);
    }
    static Words LoadWords(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreWords(std::uint16_t* p, Words v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Words AddWords(Words a, Words b) { return _mm_add_epi16(a, b); }
    static Words SubWords(Words a, Words b) { return _mm_sub_epi16(a, b); }
    static Words Prefix(Words v)
    {
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
        return _mm_add_epi16(v, _mm_slli_si128(v, 8));
    }
    static Words BroadcastLast(Words v)
    {
        const Words high = _mm_shufflehi_epi16(v, 0xFF);
        return _mm_unpackhi_epi64(high, high);
    }

    static Ints AddLowWords(Ints t, Words d) { return _mm_add_epi32(t, _mm_madd_epi16(d, _mm_set1_epi32(1))); }
    static Ints AddHighWords(Ints t, Words d) { return _mm_add_epi32(t, _mm_srai_epi32(d, 16)); }
    static Ints AddLowDifference(Ints t, Words a, Words b)
    {
        const Ints low = _mm_set1_epi32(0xFFFF);
        return _mm_add_epi32(t, _mm_sub_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    }
    static Ints AddHighDifference(Ints t, Words a, Words b)
    {
        return _mm_add_epi32(t, _mm_sub_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16)));
    }
    static Ints LoadInts(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreInts(std::int32_t* p, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    static Floats BroadcastFloat(float v) { return _mm_set1_ps(v); }
    static Floats LoadFloats(const float* p) { return _mm_loadu_ps(p); }
    static void StoreFloats(float* p, Floats v) { _mm_storeu_ps(p, v); }
    static Floats ToFloats(Ints v) { return _mm_cvtepi32_ps(v); }
    static Floats Add(Floats a, Floats b) { return _mm_add_ps(a, b); }
    static Floats Multiply(Floats a, Floats b) { return _mm_mul_ps(a, b); }
    static Floats Divide(Floats a, Floats b) { return _mm_div_ps(a, b); }
    static Ints Truncate(Floats v) { return _mm_cvttps_epi32(v); }
    static Floats MultiplyAdd(Floats a, Floats b, Floats c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static void StoreBytes(std::uint8_t* p, Ints a, Ints b, Ints c, Ints d)
    {
        const Ints ab = _mm_or_si128(a, _mm_slli_epi32(b, 8));
        const Ints cd = _mm_or_si128(_mm_slli_epi32(c, 16), _mm_slli_epi32(d, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(ab, cd));
    }
};

#include "imaging/MeanKernelsBody.inc"

} // namespace sse2
} // namespace

// ---- dispatch ----------------------------------------------------------------------------

bool CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, KernelPath path)
{
    const std::int32_t halfX = widthX / 2;
    const std::int32_t halfY = widthY / 2;
    const std::int64_t wx = 2 * std::int64_t{halfX} + 1;
    const std::int64_t area = wx * (2 * std::int64_t{halfY} + 1);
    if (in.width <= 0 || in.height <= 0 || wx * 255 > 65535 || area * 255 >= (std::int64_t{1} << 24))
        return false;
    const bool narrow = wx * 255 <= 32767 && area <= kMaxReciprocalArea;
    const std::int32_t n = in.width;
    MeanBuffers b;
    TranslateBadAlloc([&] {
        b.padded = (n + kMaxBlock - 1) / kMaxBlock * kMaxBlock;
        const auto padded = static_cast<std::size_t>(b.padded);
        // Two halves (even and odd positions), each padded + 2 halfX + 1 positions apart.
        b.prefix.resize(2 * ((padded + 2 * static_cast<std::size_t>(halfX) + 4) / 2 + 2));
        const std::size_t slots = kMeanBand + 2 * static_cast<std::size_t>(halfY) + 2;
        b.ring = std::make_unique_for_overwrite<std::uint16_t[]>(padded * (slots + 1));
        std::fill_n(b.ring.get() + padded * slots, padded, std::uint16_t{0});
        b.totals.resize(padded);
        b.columns.resize(padded);
    });
    // The AVX-512 build takes the byte permute and the 16-bit dot product; without them (the
    // Vector512 path too) the AVX2 one serves.
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
            avx512vbmi::CombinedMean(in, out, halfX, halfY, narrow, b);
            break;
        case InstructionSet::Avx512:
        case InstructionSet::Avx2:
            avx2::CombinedMean(in, out, halfX, halfY, narrow, b);
            break;
        case InstructionSet::Sse2:
            sse2::CombinedMean(in, out, halfX, halfY, narrow, b);
            break;
    }
    return true;
}

} // namespace zx::imaging::simd
