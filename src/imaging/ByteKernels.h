#pragma once

#include "imaging/InstructionSets.h"

#include <cstddef>
#include <cstdint>

// Row kernels over 8-bit samples with vector bodies for AVX2 and for the AVX-512 byte permutes
// (VBMI), taken as UsedSet(path) allows. Every function gives the bytes of its plain loop; without
// the instructions it runs that loop.
namespace zx::imaging::bytes {

// Three interleaved planes of `count` pixels into three rows, and back.
void Deinterleave3(const std::uint8_t* src, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2, std::ptrdiff_t count,
                   KernelPath path);
void Interleave3(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2, std::uint8_t* dst,
                 std::ptrdiff_t count, KernelPath path);

// dst[i] = table[src[i]] for `count` bytes.
void MapThroughTable(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count,
                     KernelPath path);

// dst[i] = src[i * factor] for `count` outputs; factor 2 or 4 (others run the plain loop).
void PickEvery(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor, KernelPath path);

// `count` outputs of factor x factor block means (factor 2 or 4) from `factor` rows: each row's
// block sum shifted down (its truncated mean), those summed and shifted down again. Returns how
// many outputs it wrote; the caller does the rest.
std::ptrdiff_t BlockMeans(const std::uint8_t* const* rows, std::uint8_t* dst, std::ptrdiff_t count, std::int32_t factor,
                          KernelPath path);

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
                         std::uint8_t* dst, std::ptrdiff_t count, const Decision& decision, KernelPath path);

// prefix[0] = 0, prefix[x + 1] = columns[0] + ... + columns[x], wrapping modulo 2^32.
void PrefixSums(const std::uint16_t* columns, std::uint32_t* prefix, std::ptrdiff_t count, KernelPath path);

} // namespace zx::imaging::bytes
