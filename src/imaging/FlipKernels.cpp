// The row mirror per instruction set (FlipKernelsBody.inc) and the in-place flip with inversion.
#include "imaging/FlipKernels.h"

#include "foundation/Exception.h"
#include "imaging/InstructionSets.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

#include <cstring>
#include <memory>
#include <new>

namespace zx::imaging {

// ---- AVX-512 ------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512)
namespace {
namespace avx512 {

struct Ops
{
    static constexpr std::size_t kBytes = 64;
    static __m512i Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
    static void Store(std::uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
    // Bytes reversed inside each 128-bit lane, then the four lanes in reverse order.
    static __m512i Reverse(__m512i v)
    {
        // (The zero-masked forms with full masks are the plain instructions; GCC warns about the
        // undefined filler of the unmasked ones.)
        const __m512i lane = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        const __m512i bytes = _mm512_shuffle_epi8(v, lane);
        return _mm512_maskz_shuffle_i64x2(0xFF, bytes, bytes, 0x1B);
    }
};

#include "imaging/FlipKernelsBody.inc"

} // namespace avx512
} // namespace
ZX_TARGET_REGION_END()

// ---- AVX2 ---------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
namespace {
namespace avx2 {

struct Ops
{
    static constexpr std::size_t kBytes = 32;
    static __m256i Load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static __m256i Reverse(__m256i v)
    {
        const __m256i lane = _mm256_broadcastsi128_si256(
            _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, lane), 0x4E);
    }
};

#include "imaging/FlipKernelsBody.inc"

} // namespace avx2
} // namespace
ZX_TARGET_REGION_END()

// ---- SSE2 (every x86-64) ------------------------------------------------------------------

namespace {
namespace sse2 {

struct Ops
{
    static constexpr std::size_t kBytes = 16;
    static __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Without a byte shuffle: the halves exchanged, the words of each half reversed, then the two
    // bytes of every word.
    static __m128i Reverse(__m128i v)
    {
        v = _mm_shuffle_epi32(v, 0x4E);
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    }
};

#include "imaging/FlipKernelsBody.inc"

} // namespace sse2
} // namespace

// ---- dispatch ----------------------------------------------------------------------------

void ReverseBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, KernelPath path)
{
    if (path == KernelPath::Scalar) {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = src[count - 1 - i];
        return;
    }
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return avx512::ReverseRow(src, dst, count);
        case InstructionSet::Avx2:
            return avx2::ReverseRow(src, dst, count);
        case InstructionSet::Sse2:
            return sse2::ReverseRow(src, dst, count);
    }
}

void FlipAndInvertRows(std::uint8_t* pixels, std::size_t stride, std::size_t height, KernelPath path)
{
    if (stride == 0 || height == 0)
        return;
    // One row parked while its partner is written over it; each row is read and written once.
    const std::unique_ptr<std::uint8_t[]> parked(new (std::nothrow) std::uint8_t[stride]);
    if (!parked)
        throw ClExBadAlloc();
    for (std::size_t i = 0; i < height / 2; ++i) {
        std::uint8_t* top = pixels + i * stride;
        std::uint8_t* bottom = pixels + (height - 1 - i) * stride;
        InvertBytes(top, parked.get(), stride, path);
        InvertBytes(bottom, top, stride, path);
        std::memcpy(bottom, parked.get(), stride);
    }
    if (height % 2 != 0) {
        std::uint8_t* middle = pixels + (height / 2) * stride;
        InvertBytes(middle, middle, stride, path);
    }
}

} // namespace zx::imaging
