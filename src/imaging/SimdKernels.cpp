// The Gauss passes and the byte inversion on x86 intrinsics, built once per instruction set from
// one body (SimdKernelsBody.inc): AVX-512, AVX2 and the x86-64 baseline, picked at run time. Each
// set's code lives in its own target region, so no function built for a wider set is reachable
// on a processor without it.
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"

#include "foundation/Exception.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace zx::imaging::simd {
namespace {

// The weights of one pass as terms of one or two window positions: positions of equal weight on
// both sides of the centre share a term (their samples are summed first), zero weights are
// dropped, and the terms are paired for the multiply-adds (an odd one out pairs with an empty
// term of weight 0). Each pair's two 16-bit weights are packed into one 32-bit lane value.
struct GaussTaps
{
    std::int32_t width = 0;
    bool plain = true; // no weight negative, 4096 at most in all
    // The number of two-source terms when they come first and a one-source centre follows (the
    // shape of Gauss weights); -1 for any other shape.
    std::int32_t symmetricTerms = -1;
    std::vector<std::int32_t> pairWeights;
    std::vector<std::int32_t> firstSource;  // window position, or -1 for an empty term
    std::vector<std::int32_t> secondSource; // the same
};

GaussTaps MakeTaps(const std::int32_t* weights, std::int32_t width)
{
    GaussTaps taps;
    taps.width = width;
    bool symmetric = true;
    for (std::int32_t k = 0; k < width; ++k)
        symmetric = symmetric && weights[k] == weights[width - 1 - k];
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < width; ++k) {
        taps.plain = taps.plain && weights[k] >= 0;
        total += weights[k];
    }
    taps.plain = taps.plain && total <= 4096;
    std::vector<std::int32_t> termWeights;
    auto add = [&](std::int32_t first, std::int32_t second, std::int32_t weight) {
        if (weight == 0)
            return;
        taps.firstSource.push_back(first);
        taps.secondSource.push_back(second);
        termWeights.push_back(weight);
    };
    if (symmetric) {
        for (std::int32_t k = 0; k < width / 2; ++k)
            add(k, width - 1 - k, weights[k]);
        const auto paired = static_cast<std::int32_t>(termWeights.size());
        add(width / 2, -1, weights[width / 2]);
        if (weights[width / 2] != 0)
            taps.symmetricTerms = paired;
    } else {
        for (std::int32_t k = 0; k < width; ++k)
            add(k, -1, weights[k]);
    }
    if (termWeights.size() % 2 != 0) {
        taps.firstSource.push_back(-1);
        taps.secondSource.push_back(-1);
        termWeights.push_back(0);
    }
    for (std::size_t t = 0; t < termWeights.size(); t += 2)
        taps.pairWeights.push_back(static_cast<std::int32_t>((static_cast<std::uint32_t>(termWeights[t + 1]) << 16) |
                                                             (static_cast<std::uint32_t>(termWeights[t]) & 0xFFFFu)));
    return taps;
}

// Scratch of the passes: a padded row, the ring of horizontal results and each term's sources.
struct GaussLineBuffers
{
    std::vector<std::uint8_t> padded;
    std::vector<std::uint8_t> ring;
    std::vector<const std::uint8_t*> first;
    std::vector<const std::uint8_t*> second;

    GaussLineBuffers(std::int32_t n, std::int32_t widthX, std::size_t terms, std::size_t ringBytes)
        : padded(static_cast<std::size_t>(n) + static_cast<std::size_t>(widthX)), ring(ringBytes), first(terms),
          second(terms)
    {}
};

// Scratch of the fused minimum and maximum over tall windows.
struct ExtremeBuffers
{
    std::uint8_t* prefix;    // n bytes
    std::uint8_t* suffix;    // wy rows of n bytes
    std::uint8_t* neutral;   // n bytes of the neutral value
    std::uint8_t* padded;    // n + wx - 1 bytes and one register
    std::ptrdiff_t rowBytes; // from one suffix row to the next
};

} // namespace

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
    static Words MaxBytes(Words a, Words b) { return _mm512_max_epu8(a, b); }
    static Words MinBytes(Words a, Words b) { return _mm512_min_epu8(a, b); }
};

#include "imaging/SimdKernelsBody.inc"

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
    static void StoreFirstBytes(std::uint8_t* p, Words v, std::int32_t count)
    {
        const __mmask64 mask = count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
        _mm512_mask_storeu_epi8(p, mask, v);
    }
};

#include "imaging/SimdKernelsBody.inc"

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
    static Words MaxBytes(Words a, Words b) { return _mm256_max_epu8(a, b); }
    static Words MinBytes(Words a, Words b) { return _mm256_min_epu8(a, b); }
};

#include "imaging/SimdKernelsBody.inc"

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
    static Words MaxBytes(Words a, Words b) { return _mm_max_epu8(a, b); }
    static Words MinBytes(Words a, Words b) { return _mm_min_epu8(a, b); }
};

#include "imaging/SimdKernelsBody.inc"

} // namespace sse2

// ---- dispatch ----------------------------------------------------------------------------

bool FitsInt16(const std::int32_t* weights, std::int32_t width) noexcept
{
    for (std::int32_t k = 0; k < width; ++k)
        if (weights[k] < -32768 || weights[k] > 32767)
            return false;
    return true;
}

// The widest set allowed whose block of samples fits the line; the scalar steps below 8 samples.
std::int32_t LaneLimit(std::int32_t n, KernelPath path)
{
    std::int32_t bytes = RegisterBytes(path);
    if (bytes == 64 && n < avx512::Ops::kPixels)
        bytes = 32;
    if (bytes == 32 && n < avx2::Ops::kPixels)
        bytes = 16;
    if (bytes == 16 && n < sse2::Ops::kPixels)
        return 0;
    return bytes;
}

template <typename Run>
void WithoutBadAlloc(Run run)
{
    try {
        run();
    } catch (const std::bad_alloc&) {
        throw ClExBadAlloc();
    }
}

} // namespace

bool GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width, KernelPath path)
{
    const std::int32_t lanes = LaneLimit(in.width, path);
    if (lanes == 0 || !FitsInt16(weights, width))
        return false;
    WithoutBadAlloc([&] {
        const GaussTaps taps = MakeTaps(weights, width);
        GaussLineBuffers buffers(in.width, width, taps.firstSource.size(), 0);
        const bool rows = axis == Axis::Rows;
        switch (lanes) {
            case 64:
                return rows ? avx512::GaussRowsBody(in, out, taps, buffers)
                            : avx512::GaussColumnsBody(in, out, taps, buffers);
            case 32:
                return rows ? avx2::GaussRowsBody(in, out, taps, buffers)
                            : avx2::GaussColumnsBody(in, out, taps, buffers);
            default:
                return rows ? sse2::GaussRowsBody(in, out, taps, buffers)
                            : sse2::GaussColumnsBody(in, out, taps, buffers);
        }
    });
    return true;
}

bool GaussBoth(ConstPlane in, Plane out, const std::int32_t* weightsX, std::int32_t widthX,
               const std::int32_t* weightsY, std::int32_t widthY, KernelPath path)
{
    const std::int32_t lanes = LaneLimit(in.width, path);
    if (lanes == 0 || !FitsInt16(weightsX, widthX) || !FitsInt16(weightsY, widthY))
        return false;
    WithoutBadAlloc([&] {
        const GaussTaps tapsX = MakeTaps(weightsX, widthX);
        const GaussTaps tapsY = MakeTaps(weightsY, widthY);
        const std::size_t ringBytes =
            static_cast<std::size_t>(std::min(widthY, in.height)) * static_cast<std::size_t>(in.width);
        GaussLineBuffers buffers(in.width, widthX, std::max(tapsX.firstSource.size(), tapsY.firstSource.size()),
                                 ringBytes);
        switch (lanes) {
            case 64:
                return avx512::GaussBothBody(in, out, tapsX, tapsY, buffers);
            case 32:
                return avx2::GaussBothBody(in, out, tapsX, tapsY, buffers);
            default:
                return sse2::GaussBothBody(in, out, tapsX, tapsY, buffers);
        }
    });
    return true;
}

void ExtremeBlocks(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum, KernelPath path)
{
    const std::int32_t wx = widthX | 1;
    const std::int32_t wy = widthY | 1;
    const auto n = static_cast<std::size_t>(in.width);
    WithoutBadAlloc([&] {
        // Rows start on cache lines where n allows: a store split across two lines costs twice.
        const std::size_t row = (n + 63) / 64 * 64;
        std::vector<std::uint8_t> memory(row * (static_cast<std::size_t>(wy) + 3) + static_cast<std::size_t>(wx) + 640);
        std::uint8_t* base = memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) % 64;
        const ExtremeBuffers scratch{base, base + row, base + row * (wy + 1), base + row * (wy + 2),
                                     static_cast<std::ptrdiff_t>(row)};
        std::memset(scratch.neutral, maximum ? 0 : 255, n);
        switch (UsedSet(path)) {
            case InstructionSet::Avx512Vbmi:
                return maximum ? avx512vbmi::ExtremeBlocksBody<true>(in, out, wx, wy, scratch)
                               : avx512vbmi::ExtremeBlocksBody<false>(in, out, wx, wy, scratch);
            case InstructionSet::Avx512:
                return maximum ? avx512::ExtremeBlocksBody<true>(in, out, wx, wy, scratch)
                               : avx512::ExtremeBlocksBody<false>(in, out, wx, wy, scratch);
            case InstructionSet::Avx2:
                return maximum ? avx2::ExtremeBlocksBody<true>(in, out, wx, wy, scratch)
                               : avx2::ExtremeBlocksBody<false>(in, out, wx, wy, scratch);
            case InstructionSet::Sse2:
                return maximum ? sse2::ExtremeBlocksBody<true>(in, out, wx, wy, scratch)
                               : sse2::ExtremeBlocksBody<false>(in, out, wx, wy, scratch);
        }
    });
}

void Invert(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, KernelPath path)
{
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return avx512::InvertBody(src, dst, count);
        case InstructionSet::Avx2:
            return avx2::InvertBody(src, dst, count);
        case InstructionSet::Sse2:
            return sse2::InvertBody(src, dst, count);
    }
}

} // namespace zx::imaging::simd
