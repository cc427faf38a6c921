#include "imaging/PlaneKernels.h"

#include "imaging/ByteRows.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

#include <array>

namespace zx::imaging::bytes {
namespace {

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// ---- three planes ------------------------------------------------------------------------

// pshufb masks: for output byte j of a 16-pixel group, the byte of input chunk `chunk` (16 bytes
// of the 48) that holds plane `plane` of pixel j, or 0x80 (zero) when another chunk holds it.
constexpr std::array<std::int8_t, 16> SplitMask(int plane, int chunk)
{
    std::array<std::int8_t, 16> mask{};
    for (int j = 0; j < 16; ++j) {
        const int source = 3 * j + plane - 16 * chunk;
        mask[static_cast<std::size_t>(j)] = static_cast<std::int8_t>(source >= 0 && source < 16 ? source : 0x80);
    }
    return mask;
}

// For output byte i of chunk `chunk` of the interleaved 48, the byte of plane `plane` it takes.
constexpr std::array<std::int8_t, 16> JoinMask(int plane, int chunk)
{
    std::array<std::int8_t, 16> mask{};
    for (int i = 0; i < 16; ++i) {
        const int position = 16 * chunk + i;
        mask[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(position % 3 == plane ? position / 3 : 0x80);
    }
    return mask;
}

__m256i BroadcastMask(const std::array<std::int8_t, 16>& mask)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
}

// Two 16-byte pieces, `distance` bytes apart, as the two lanes of one register.
__m256i LoadPair(const std::uint8_t* p, std::ptrdiff_t distance)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + distance)), 1);
}

std::ptrdiff_t Deinterleave3Avx2(const std::uint8_t* src, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2,
                                 std::ptrdiff_t count)
{
    std::array<std::array<__m256i, 3>, 3> masks; // [plane][chunk]
    for (int plane = 0; plane < 3; ++plane)
        for (int chunk = 0; chunk < 3; ++chunk)
            masks[plane][chunk] = BroadcastMask(SplitMask(plane, chunk));
    std::uint8_t* const outs[3] = {d0, d1, d2};
    std::ptrdiff_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const std::uint8_t* p = src + 3 * x;
        const __m256i a = LoadPair(p, 48);
        const __m256i b = LoadPair(p + 16, 48);
        const __m256i c = LoadPair(p + 32, 48);
        for (int plane = 0; plane < 3; ++plane) {
            const __m256i v = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(a, masks[plane][0]), _mm256_shuffle_epi8(b, masks[plane][1])),
                _mm256_shuffle_epi8(c, masks[plane][2]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[plane] + x), v);
        }
    }
    return x;
}

std::ptrdiff_t Interleave3Avx2(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2,
                               std::uint8_t* dst, std::ptrdiff_t count)
{
    std::array<std::array<__m256i, 3>, 3> masks; // [chunk][plane]
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int plane = 0; plane < 3; ++plane)
            masks[chunk][plane] = BroadcastMask(JoinMask(plane, chunk));
    std::ptrdiff_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + x));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + x));
        __m256i chunks[3];
        for (int chunk = 0; chunk < 3; ++chunk)
            chunks[chunk] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(a, masks[chunk][0]), _mm256_shuffle_epi8(b, masks[chunk][1])),
                _mm256_shuffle_epi8(c, masks[chunk][2]));
        // Lane 0 holds pixels 0-15 of each chunk, lane 1 pixels 16-31: regrouped into 96 bytes.
        auto* p = reinterpret_cast<__m256i*>(dst + 3 * x);
        _mm256_storeu_si256(p, _mm256_permute2x128_si256(chunks[0], chunks[1], 0x20));
        _mm256_storeu_si256(p + 1, _mm256_permute2x128_si256(chunks[2], chunks[0], 0x30));
        _mm256_storeu_si256(p + 2, _mm256_permute2x128_si256(chunks[1], chunks[2], 0x31));
    }
    return x;
}

#pragma GCC diagnostic pop
ZX_TARGET_REGION_END()
ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512VBMI)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

// ---- three planes, 64 pixels at a time ------------------------------------------------------

// Byte permutes over 192 bytes: for each of the 64 output bytes the source byte's position.
struct Permute192
{
    std::array<std::uint8_t, 64> index{}; // position & 127, as the two-register permute reads it
    std::uint64_t fromThird = 0;          // bit j: byte j lies in positions 128-191
};

constexpr Permute192 MakePermute(int (*position)(int, int), int which)
{
    Permute192 permute;
    for (int j = 0; j < 64; ++j) {
        const int source = position(which, j);
        permute.index[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(source & 127);
        if (source >= 128)
            permute.fromThird |= std::uint64_t{1} << j;
    }
    return permute;
}

// Split: byte j of plane p is interleaved byte 3j + p. Join: byte j of output chunk c is byte
// (64c + j) / 3 of plane (64c + j) % 3, its position counted over the planes laid end to end.
constexpr int SplitPosition(int plane, int j)
{
    return 3 * j + plane;
}
constexpr int JoinPosition(int chunk, int j)
{
    return ((64 * chunk + j) % 3) * 64 + (64 * chunk + j) / 3;
}

// One permute takes the positions 0-127 from two registers, a second overwrites the bytes of
// positions 128-191 from the third; the indices stay in registers for the whole row.
struct Gather192
{
    explicit Gather192(const Permute192& permute)
        : index(_mm512_loadu_si512(permute.index.data())), fromThird(permute.fromThird)
    {
    }

    __m512i operator()(__m512i a, __m512i b, __m512i c) const
    {
        return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, index, b), fromThird, index, c);
    }

    __m512i index;
    __mmask64 fromThird;
};

std::ptrdiff_t Deinterleave3Vbmi(const std::uint8_t* src, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2,
                                 std::ptrdiff_t count)
{
    static constexpr Permute192 kPlanes[3] = {MakePermute(SplitPosition, 0), MakePermute(SplitPosition, 1),
                                              MakePermute(SplitPosition, 2)};
    const Gather192 plane0(kPlanes[0]);
    const Gather192 plane1(kPlanes[1]);
    const Gather192 plane2(kPlanes[2]);
    std::ptrdiff_t x = 0;
    for (; x + 64 <= count; x += 64) {
        const __m512i a = _mm512_loadu_si512(src + 3 * x);
        const __m512i b = _mm512_loadu_si512(src + 3 * x + 64);
        const __m512i c = _mm512_loadu_si512(src + 3 * x + 128);
        _mm512_storeu_si512(d0 + x, plane0(a, b, c));
        _mm512_storeu_si512(d1 + x, plane1(a, b, c));
        _mm512_storeu_si512(d2 + x, plane2(a, b, c));
    }
    return x;
}

std::ptrdiff_t Interleave3Vbmi(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2,
                               std::uint8_t* dst, std::ptrdiff_t count)
{
    static constexpr Permute192 kChunks[3] = {MakePermute(JoinPosition, 0), MakePermute(JoinPosition, 1),
                                              MakePermute(JoinPosition, 2)};
    const Gather192 chunk0(kChunks[0]);
    const Gather192 chunk1(kChunks[1]);
    const Gather192 chunk2(kChunks[2]);
    std::ptrdiff_t x = 0;
    for (; x + 64 <= count; x += 64) {
        const __m512i a = _mm512_loadu_si512(s0 + x);
        const __m512i b = _mm512_loadu_si512(s1 + x);
        const __m512i c = _mm512_loadu_si512(s2 + x);
        _mm512_storeu_si512(dst + 3 * x, chunk0(a, b, c));
        _mm512_storeu_si512(dst + 3 * x + 64, chunk1(a, b, c));
        _mm512_storeu_si512(dst + 3 * x + 128, chunk2(a, b, c));
    }
    return x;
}

#pragma GCC diagnostic pop
ZX_TARGET_REGION_END()

} // namespace

void Deinterleave3(const std::uint8_t* src, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2, std::ptrdiff_t count,
                   KernelPath path)
{
    auto body = HasVbmi(path) ? Deinterleave3Vbmi : HasAvx2(path) ? Deinterleave3Avx2 : nullptr;
    std::ptrdiff_t x = 0;
    if (body != nullptr)
        x = WithOverlappingTail(count, HasVbmi(path) ? 64 : 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
            return body(src + 3 * first, d0 + first, d1 + first, d2 + first, n);
        });
    for (; x < count; ++x) {
        d0[x] = src[3 * x];
        d1[x] = src[3 * x + 1];
        d2[x] = src[3 * x + 2];
    }
}

void Interleave3(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2, std::uint8_t* dst,
                 std::ptrdiff_t count, KernelPath path)
{
    auto body = HasVbmi(path) ? Interleave3Vbmi : HasAvx2(path) ? Interleave3Avx2 : nullptr;
    std::ptrdiff_t x = 0;
    if (body != nullptr)
        x = WithOverlappingTail(count, HasVbmi(path) ? 64 : 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
            return body(s0 + first, s1 + first, s2 + first, dst + 3 * first, n);
        });
    for (; x < count; ++x) {
        dst[3 * x] = s0[x];
        dst[3 * x + 1] = s1[x];
        dst[3 * x + 2] = s2[x];
    }
}

} // namespace zx::imaging::bytes
