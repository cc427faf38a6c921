/*
 * Row loops over 8-bit samples: splitting and joining three interleaved planes, table look-up,
 * reduction by 2 or 4, threshold decisions and running sums, each with a vector form. The public
 * functions at the end pick a body from the KernelPath, and the bodies work on raw row pointers.
 * Most bodies do only whole vectors from the start of the row and return how many outputs they
 * wrote; WithOverlappingTail then covers the rest with one more vector that ends at the row's end.
 * What is still left goes to a plain loop or, for block means and decisions, back to the caller as
 * a count. The look-up and the running sums finish their own tails instead.
 */
#include "imaging/ByteKernels.h"
#include "imaging/TargetRegion.h"

#include <immintrin.h>

#include <algorithm>
#include <array>

namespace zx::imaging::bytes {
namespace {

// The >= relies on InstructionSet listing its sets from lesser to greater, so a path that allows
// VBMI passes this check too. Callers with both bodies therefore have to ask HasVbmi first.
bool HasAvx2(KernelPath path)
{
    return path != KernelPath::Scalar && UsedSet(path) >= InstructionSet::Avx2;
}

bool HasVbmi(KernelPath path)
{
    return path != KernelPath::Scalar && UsedSet(path) >= InstructionSet::Avx512Vbmi;
}

// The vector bodies are built for their instruction set (lambdas included) and only called after
// the run-time check; nothing that takes or returns a vector crosses into code built without it.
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
        // Position of the wanted byte relative to this chunk. For plane 1 and chunk 1, pixel 4
        // gives 13 - 16 = -3 (it lies in chunk 0), pixel 5 gives 16 - 16 = 0, pixel 10 gives 31 -
        // 16 = 15, and pixel 11 gives 18, which is in chunk 2.
        const int source = 3 * j + plane - 16 * chunk;
        // A mask byte with its top bit set makes the shuffle write zero. Each output byte is thus
        // non-zero in at most one of the three shuffled chunks, which is why the callers can merge
        // them with a plain OR.
        mask[static_cast<std::size_t>(j)] = static_cast<std::int8_t>(source >= 0 && source < 16 ? source : 0x80);
    }
    return mask;
}

// For output byte i of chunk `chunk` of the interleaved 48, the byte of plane `plane` it takes.
constexpr std::array<std::int8_t, 16> JoinMask(int plane, int chunk)
{
    std::array<std::int8_t, 16> mask{};
    for (int i = 0; i < 16; ++i) {
        // Byte position within the 48: position % 3 is the plane and position / 3 the pixel. Chunk
        // 1, i = 0 is position 16, so plane 1 supplies its pixel 5 and the other two planes put
        // zero there.
        const int position = 16 * chunk + i;
        mask[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(position % 3 == plane ? position / 3 : 0x80);
    }
    return mask;
}

// The 256-bit byte shuffle works inside each 128-bit lane, so both lanes need the same 16-entry
// mask.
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
    // Only whole groups of 32 pixels are taken, so nothing outside the row is read or written, and
    // a count below 32 returns 0.
    for (; x + 32 <= count; x += 32) {
        const std::uint8_t* p = src + 3 * x;
        // 32 pixels are two groups of 48 bytes. Lane 0 takes a chunk of the first group and lane 1
        // the same chunk of the second, since the shuffle cannot move bytes across lanes. The last
        // load, at p + 32 + 48, ends exactly at byte 96.
        const __m256i a = LoadPair(p, 48);
        const __m256i b = LoadPair(p + 16, 48);
        const __m256i c = LoadPair(p + 32, 48);
        for (int plane = 0; plane < 3; ++plane) {
            const __m256i v = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(a, masks[plane][0]), _mm256_shuffle_epi8(b, masks[plane][1])),
                _mm256_shuffle_epi8(c, masks[plane][2]));
            // Lane 0 already holds pixels 0-15 and lane 1 pixels 16-31, so the result is stored
            // without reordering.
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
        // The six 16-byte pieces must land as chunks 0, 1, 2 of lane 0, then chunks 0, 1, 2 of
        // lane 1. Selector 0x20 joins two low lanes, 0x30 the low lane of the first operand with
        // the high lane of the second, and 0x31 two high lanes.
        _mm256_storeu_si256(p, _mm256_permute2x128_si256(chunks[0], chunks[1], 0x20));
        _mm256_storeu_si256(p + 1, _mm256_permute2x128_si256(chunks[2], chunks[0], 0x30));
        _mm256_storeu_si256(p + 2, _mm256_permute2x128_si256(chunks[1], chunks[2], 0x31));
    }
    return x;
}

ZX_TARGET_REGION_END()
ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512VBMI)

// ---- three planes, 64 pixels at a time ------------------------------------------------------

// Byte permutes over 192 bytes: for each of the 64 output bytes the source byte's position; the
// first permute takes positions 0-127 from two registers, the second 128-191 from the third.
struct Permute192
{
    std::array<std::uint8_t, 64> index{}; // position & 127, as the two-register permute reads it
    std::uint64_t fromThird = 0;          // bit j: byte j lies in positions 128-191
};

// Builds one output register's permute from a position function, whose results must stay in 0-191.
// Position 170, for example, sets the byte's bit in fromThird and stores 170 & 127 = 42, its
// offset within the third register.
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
    // Chunk 2, byte 0 is interleaved byte 128: plane 128 % 3 = 2, pixel 128 / 3 = 42, hence
    // position 2 * 64 + 42 = 170. The largest result, for chunk 2 and byte 63, is 191.
    return ((64 * chunk + j) % 3) * 64 + (64 * chunk + j) / 3;
}

__m512i Gather192(const Permute192& permute, __m512i a, __m512i b, __m512i c)
{
    const __m512i index = _mm512_loadu_si512(permute.index.data());
    // Both permutes run for all 64 bytes, and each gives meaningless values where the source lies
    // in the other's range; the blend discards those, taking the second permute where the
    // fromThird bit is set. Passing c as both tables makes index bit 6 irrelevant there.
    return _mm512_mask_blend_epi8(permute.fromThird, _mm512_permutex2var_epi8(a, index, b),
                                  _mm512_permutex2var_epi8(c, index, c));
}

std::ptrdiff_t Deinterleave3Vbmi(const std::uint8_t* src, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2,
                                 std::ptrdiff_t count)
{
    // Built at compile time, so a call only loads the finished index tables.
    static constexpr Permute192 kPlanes[3] = {MakePermute(SplitPosition, 0), MakePermute(SplitPosition, 1),
                                              MakePermute(SplitPosition, 2)};
    std::uint8_t* const outs[3] = {d0, d1, d2};
    std::ptrdiff_t x = 0;
    // 64 pixels are 192 source bytes, exactly the three registers loaded below; a shorter
    // remainder is left undone.
    for (; x + 64 <= count; x += 64) {
        const __m512i a = _mm512_loadu_si512(src + 3 * x);
        const __m512i b = _mm512_loadu_si512(src + 3 * x + 64);
        const __m512i c = _mm512_loadu_si512(src + 3 * x + 128);
        for (int plane = 0; plane < 3; ++plane)
            _mm512_storeu_si512(outs[plane] + x, Gather192(kPlanes[plane], a, b, c));
    }
    return x;
}

std::ptrdiff_t Interleave3Vbmi(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2,
                               std::uint8_t* dst, std::ptrdiff_t count)
{
    static constexpr Permute192 kChunks[3] = {MakePermute(JoinPosition, 0), MakePermute(JoinPosition, 1),
                                              MakePermute(JoinPosition, 2)};
    std::ptrdiff_t x = 0;
    for (; x + 64 <= count; x += 64) {
        const __m512i a = _mm512_loadu_si512(s0 + x);
        const __m512i b = _mm512_loadu_si512(s1 + x);
        const __m512i c = _mm512_loadu_si512(s2 + x);
        // The three chunks are consecutive 64-byte runs of the output and, unlike in the AVX2
        // form, need no regrouping, because this permute crosses lanes.
        for (int chunk = 0; chunk < 3; ++chunk)
            _mm512_storeu_si512(dst + 3 * x + 64 * chunk, Gather192(kChunks[chunk], a, b, c));
    }
    return x;
}

// ---- table look-up ------------------------------------------------------------------------

// Two 128-entry byte permutes cover the table; the index's top bit picks between them.
std::ptrdiff_t MapVbmi(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count)
{
    // All 256 table entries are loaded up front, so the table must be fully readable even if the
    // samples use only a few values.
    const __m512i t0 = _mm512_loadu_si512(table);
    const __m512i t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128);
    const __m512i t3 = _mm512_loadu_si512(table + 192);
    std::ptrdiff_t x = 0;
    // Runs until x reaches count rather than stopping at the last whole vector: the masks below
    // handle a short final group, so the function always returns count.
    for (; x < count; x += 64) {
        const std::ptrdiff_t left = count - x;
        // One bit per byte still to do: 5 left gives binary 11111. A full group is handled apart
        // because shifting a 64-bit mask by 64 is undefined.
        const __mmask64 keep = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        // Masked-off bytes are not read from memory but set to zero. They still go through the
        // look-up, and the masked store then drops their results.
        const __m512i index = _mm512_maskz_loadu_epi8(keep, src + x);
        const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);
        // The permutes use only the low 7 index bits, so both halves are looked up and the top bit
        // decides. Sample 200 becomes 72, entry 8 of t3, which is table[200], and its set top bit
        // selects high.
        _mm512_mask_storeu_epi8(dst + x, keep, _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high));
    }
    return count;
}

ZX_TARGET_REGION_END()
ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)

// ---- reduction by 2 and 4 ---------------------------------------------------------------

// 32 bytes out of 64 (factor 2) or 128 (factor 4) consecutive ones: the first of each group.
std::ptrdiff_t PickAvx2(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor)
{
    auto load = [src](std::ptrdiff_t offset) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + offset));
    };
    std::ptrdiff_t x = 0;
    if (factor == 2) {
        // Keeps the first byte of each pair, which is the low half of a little-endian 16-bit
        // element. The values stay within 0-255, so the saturating pack below changes none of
        // them.
        const __m256i low = _mm256_set1_epi16(0x00FF);
        for (; x + 32 <= count; x += 32) {
            const __m256i a = _mm256_and_si256(load(2 * x), low);
            const __m256i b = _mm256_and_si256(load(2 * x + 32), low);
            // The pack works per lane and leaves the 64-bit quarters as a0 b0 a1 b1. 0xD8 selects
            // quarters 0, 2, 1, 3 and so restores a0 a1 b0 b1.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
    } else if (factor == 4) {
        const __m256i low = _mm256_set1_epi32(0xFF);
        // After two rounds of per-lane packing the 32-bit groups stand as a0 b0 c0 d0 a1 b1 c1 d1;
        // this order brings both parts of each source register back together.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; x + 32 <= count; x += 32) {
            const __m256i a = _mm256_and_si256(load(4 * x), low);
            const __m256i b = _mm256_and_si256(load(4 * x + 32), low);
            const __m256i c = _mm256_and_si256(load(4 * x + 64), low);
            const __m256i d = _mm256_and_si256(load(4 * x + 96), low);
            const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_permutevar8x32_epi32(words, order));
        }
    }
    return x;
}

// The two-stage truncation is part of the result and must match the caller's loop for the
// remaining outputs. With rows (1, 2) and (3, 2) the halves are 1 and 2 and their halved sum is 1,
// while dividing the full sum 8 by 4 would give 2.
std::ptrdiff_t BlockMeansAvx2(const std::uint8_t* const* rows, std::uint8_t* dst, std::ptrdiff_t count,
                              std::int32_t factor)
{
    // Multiplying by ones turns the multiply-add instructions into sums of neighbours. The samples
    // must be the first operand of maddubs, which is the one read as unsigned.
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    auto load = [](const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
    std::ptrdiff_t x = 0;
    if (factor == 2) {
        // 16 pair sums per 32 bytes; each row's sums halved, then the two rows' halves halved.
        auto half = [&](const std::uint8_t* p) { return _mm256_srli_epi16(_mm256_maddubs_epi16(load(p), ones8), 1); };
        for (; x + 32 <= count; x += 32) {
            const std::ptrdiff_t at = 2 * x;
            const __m256i a = _mm256_srli_epi16(_mm256_add_epi16(half(rows[0] + at), half(rows[1] + at)), 1);
            const __m256i b = _mm256_srli_epi16(_mm256_add_epi16(half(rows[0] + at + 32), half(rows[1] + at + 32)), 1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
    } else if (factor == 4) {
        // 8 quad sums per 32 bytes, each row's quartered, then the four rows' sum quartered.
        auto quarter = [&](const std::uint8_t* p) {
            return _mm256_srli_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(load(p), ones8), ones16), 2);
        };
        // Eight block means from 32 bytes of each of four rows. A quad sum is at most 1020, so
        // each quarter is at most 255, and so is the final mean; the packs that follow never
        // saturate.
        auto means = [&](std::ptrdiff_t at) {
            __m256i sum = quarter(rows[0] + at);
            for (int r = 1; r < 4; ++r)
                sum = _mm256_add_epi32(sum, quarter(rows[r] + at));
            return _mm256_srli_epi32(sum, 2);
        };
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; x + 32 <= count; x += 32) {
            const std::ptrdiff_t at = 4 * x;
            const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(means(at), means(at + 32)),
                                                      _mm256_packus_epi32(means(at + 64), means(at + 96)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_permutevar8x32_epi32(words, order));
        }
    }
    return x;
}

// ---- binarisation ----------------------------------------------------------------------------

std::ptrdiff_t DecideAvx2(const std::uint32_t* prefix, const std::int32_t* columnCounts, const std::uint8_t* src,
                          std::uint8_t* dst, std::ptrdiff_t count, const Decision& d)
{
    const __m256i rows = _mm256_set1_epi32(d.rows);
    const __m256i offsets = _mm256_set1_epi32(d.offset);
    const __m256i blacks = _mm256_set1_epi8(static_cast<char>(d.black));
    const __m256i whites = _mm256_set1_epi8(static_cast<char>(d.white));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Mask of the 8 pixels from x: all ones where the pixel is white (count x (p + offset) > sum).
    auto whiteOf = [&](std::ptrdiff_t x) {
        // Sums of the window columns x - half to x + half, for eight pixels at once. The unsigned
        // prefix may have wrapped between the two ends: the 32-bit subtraction cancels that as
        // long as the window sum itself fits.
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + x + d.half + 1));
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + x - d.half));
        const __m256i sums = _mm256_sub_epi32(high, low);
        const __m256i counts =
            _mm256_mullo_epi32(rows, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnCounts + x)));
        // Loads just 8 bytes, so the last group does not read past the samples. They are widened
        // without sign, then the offset is added in 32 bits, where it may be negative.
        const __m256i samples = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
        const __m256i products = _mm256_mullo_epi32(counts, _mm256_add_epi32(samples, offsets));
        // A strict comparison, so a tie is black. With 3 rows, 3 columns, sample 100 and offset 10
        // the product is 9 * 110 = 990: a window sum of 990 gives black, 989 gives white.
        return _mm256_cmpgt_epi32(products, sums);
    };
    std::ptrdiff_t x = 0;
    for (; x + 32 <= count; x += 32) {
        // Signed packs are needed here: they keep the all-ones masks as -1, where an unsigned pack
        // would clamp them to 0 and turn white into black.
        const __m256i words = _mm256_packs_epi16(_mm256_packs_epi32(whiteOf(x), whiteOf(x + 8)),
                                                 _mm256_packs_epi32(whiteOf(x + 16), whiteOf(x + 24)));
        const __m256i white = _mm256_permutevar8x32_epi32(words, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_blendv_epi8(blacks, whites, white));
    }
    return x;
}

void PrefixAvx2(const std::uint16_t* columns, std::uint32_t* prefix, std::ptrdiff_t count)
{
    // Written before the loops because the scalar part starts from prefix[x], which is this entry
    // when count is below 8. The output has count + 1 entries.
    prefix[0] = 0;
    __m256i carry = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(7);
    const __m256i upper = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
    const __m256i third = _mm256_set1_epi32(3);
    std::ptrdiff_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + x)));
        // Byte shifts stay within a lane, so the two shift-and-add steps form running sums of four
        // per lane. Columns 1 to 8 become 1 3 5 7 | 5 11 13 15, then 1 3 6 10 | 5 11 18 26.
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
        // Adds the lower lane's total, element 3, to the upper lane only. In the example 10 is
        // added, giving 15 21 28 36.
        v = _mm256_add_epi32(v, _mm256_and_si256(_mm256_permutevar8x32_epi32(v, third), upper));
        v = _mm256_add_epi32(v, carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + x + 1), v);
        // The last element is the sum of everything so far, and is spread to all eight lanes as
        // the base of the next group.
        carry = _mm256_permutevar8x32_epi32(v, last);
    }
    // The vector loop has already stored the sum of the first x columns here, so the scalar loop
    // continues from memory.
    std::uint32_t running = prefix[x];
    for (; x < count; ++x) {
        running += columns[x];
        prefix[x + 1] = running;
    }
}

#pragma GCC diagnostic pop
ZX_TARGET_REGION_END()

} // namespace

namespace {

// Runs `run(first, n)` (a vector body over items first .. first + n - 1, returning how many it
// did) over all `count` items; what it leaves of a row of at least one `step` is run again as the
// last `step` items, rewriting some with the same values. Returns the items done.
template <typename Run>
std::ptrdiff_t WithOverlappingTail(std::ptrdiff_t count, std::ptrdiff_t step, Run run)
{
    // With count 100 and step 32, the first run does 96 items and the second does items 68 to 99,
    // so 68 to 95 are computed twice. The second run reads their inputs again, so the outputs must
    // not overlay the inputs.
    const std::ptrdiff_t done = run(0, count);
    // A body that does not handle the request, such as an unsupported factor, returns 0 from both
    // runs; the count from the first run is then passed on and the caller's fallback takes over.
    if (done >= count || count < step || run(count - step, step) != step)
        return done;
    return count;
}

} // namespace

void Deinterleave3(const std::uint8_t* src, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2, std::ptrdiff_t count,
                   KernelPath path)
{
    // The body and the step passed below must be chosen by the same test, because the tail run
    // counts only if it returns exactly one step. With the 64-pixel body, rows shorter than 64 go
    // entirely to the plain loop.
    auto body = HasVbmi(path) ? Deinterleave3Vbmi : HasAvx2(path) ? Deinterleave3Avx2 : nullptr;
    std::ptrdiff_t x = 0;
    if (body != nullptr)
        x = WithOverlappingTail(count, HasVbmi(path) ? 64 : 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
            // Offsets are in pixels, so the interleaved pointer advances three bytes for each one
            // while the plane pointers advance one.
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
            // As in the split, only the interleaved side is scaled by three; the overlapping tail
            // rewrites whole pixels.
            return body(s0 + first, s1 + first, s2 + first, dst + 3 * first, n);
        });
    for (; x < count; ++x) {
        dst[3 * x] = s0[x];
        dst[3 * x + 1] = s1[x];
        dst[3 * x + 2] = s2[x];
    }
}

void MapThroughTable(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count,
                     KernelPath path)
{
    // There is a vector look-up only for VBMI, so an AVX2 path runs the plain loop. After MapVbmi
    // x equals count and the loop does nothing.
    std::ptrdiff_t x = HasVbmi(path) ? MapVbmi(table, src, dst, count) : 0;
    for (; x < count; ++x)
        dst[x] = table[src[x]];
}

void PickEvery(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor, KernelPath path)
{
    std::ptrdiff_t x = 0;
    if (HasAvx2(path))
        x = WithOverlappingTail(count, 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
            // first counts outputs, so the source moves by first * factor to stay on the same grid
            // of picked samples.
            return PickAvx2(src + first * factor, dst + first, n, factor);
        });
    for (; x < count; ++x)
        dst[x] = src[x * factor];
}

std::ptrdiff_t BlockMeans(const std::uint8_t* const* rows, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor,
                          KernelPath path)
{
    // Zero tells the caller that no output was written and the whole row is left to it.
    if (!HasAvx2(path))
        return 0;
    return WithOverlappingTail(count, 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
        // The tail run starts inside the row, so each row pointer is moved to the matching block.
        // No more than four rows are copied, the most the body reads, and with factor 2 the last
        // two stay null and unused.
        const std::uint8_t* shifted[4] = {};
        for (std::int32_t r = 0; r < factor && r < 4; ++r)
            shifted[r] = rows[r] + first * factor;
        return BlockMeansAvx2(shifted, dst + first, n, factor);
    });
}

std::ptrdiff_t DecideRow(const std::uint32_t* prefix, const std::int32_t* columnCounts, const std::uint8_t* src,
                         std::uint8_t* dst, std::ptrdiff_t count, const Decision& decision, KernelPath path)
{
    if (!HasAvx2(path))
        return 0;
    return WithOverlappingTail(count, 32, [&](std::ptrdiff_t first, std::ptrdiff_t n) {
        // All row pointers move together, prefix included, so that the body's x - half and x +
        // half + 1 still address the window around the same pixel. The first pixels of the row
        // need prefix entries before the pointer passed in.
        return DecideAvx2(prefix + first, columnCounts + first, src + first, dst + first, n, decision);
    });
}

void PrefixSums(const std::uint16_t* columns, std::uint32_t* prefix, std::ptrdiff_t count, KernelPath path)
{
    // No overlapping tail here: every sum builds on the one before it, so a run started in the
    // middle of the row would lack its base. The vector form finishes the row itself.
    if (HasAvx2(path))
        return PrefixAvx2(columns, prefix, count);
    // Unsigned, so that overflow wraps just as the vector additions do and both forms give equal
    // sums.
    std::uint32_t running = 0;
    prefix[0] = 0;
    for (std::ptrdiff_t x = 0; x < count; ++x) {
        running += columns[x];
        prefix[x + 1] = running;
    }
}

} // namespace zx::imaging::bytes
