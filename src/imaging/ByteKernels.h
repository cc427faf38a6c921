#pragma once

#include <cstddef>
#include <cstdint>

// Row kernels over 8-bit samples with vector bodies for processors that have them (AVX2, and the
// AVX-512 byte permutes for the table look-up), picked once at run time. Every function gives the
// bytes of its plain loop; without the instructions it runs that loop.
namespace zx::imaging::bytes {

// Instruction sets the kernels may use: AVX-512 here means the byte permutes (VBMI) on top of
// AVX-512BW; Avx2 also stands for the 256-bit bodies of the other kernels.
enum class Level
{
    Baseline,
    Avx2,
    Avx512
};
// Caps the kernels at `level` (to compare the bodies built for each set on one machine); the
// processor's own set still bounds them.
void LimitTo(Level level);

// Three interleaved planes of `count` pixels into three rows, and back.
void Deinterleave3(const std::uint8_t* src, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2, std::ptrdiff_t count);
void Interleave3(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2, std::uint8_t* dst,
                 std::ptrdiff_t count);

// dst[i] = table[src[i]] for `count` bytes.
void MapThroughTable(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count);

// dst[i] = src[i * factor] for `count` outputs; factor 2 or 4 (others run the plain loop).
void PickEvery(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor);

// `count` outputs of factor x factor block means (factor 2 or 4) from `factor` rows: each row's
// block sum shifted down (its truncated mean), those summed and shifted down again. Returns how
// many outputs it wrote; the caller does the rest.
std::ptrdiff_t BlockMeans(const std::uint8_t* const* rows, std::uint8_t* dst, std::ptrdiff_t count,
                          std::int32_t factor);

// The settings of one row of binarisation decisions.
struct Decision
{
    std::int32_t half; // window columns on each side
    std::int32_t rows; // window rows
    std::int32_t offset;
    std::uint8_t black;
    std::uint8_t white;
};

// One row of the binarisation, x from 0: black where prefix[x + half + 1] - prefix[x - half] >=
// rows x columnCounts[x] x (src[x] + offset), else white. `prefix` must be readable from -half to
// count + half + 1; the caller guarantees both sides fit signed 32 bits. Returns the first x it
// did not decide.
std::ptrdiff_t DecideRow(const std::uint32_t* prefix, const std::int32_t* columnCounts, const std::uint8_t* src,
                         std::uint8_t* dst, std::ptrdiff_t count, const Decision& decision);

// prefix[0] = 0, prefix[x + 1] = columns[0] + ... + columns[x], wrapping modulo 2^32.
void PrefixSums(const std::uint16_t* columns, std::uint32_t* prefix, std::ptrdiff_t count);

} // namespace zx::imaging::bytes
