#pragma once

#include "imaging/InstructionSets.h"

#include <cstddef>
#include <cstdint>

// Three interleaved planes of 8-bit samples split into rows and joined back, on the byte-row
// vector bodies (ByteRows.h).
namespace zx::imaging::bytes {

// Three interleaved planes of `count` pixels into three rows, and back.
void Deinterleave3(const std::uint8_t* src, std::uint8_t* d0, std::uint8_t* d1, std::uint8_t* d2, std::ptrdiff_t count,
                   KernelPath path);
void Interleave3(const std::uint8_t* s0, const std::uint8_t* s1, const std::uint8_t* s2, std::uint8_t* dst,
                 std::ptrdiff_t count, KernelPath path);

} // namespace zx::imaging::bytes
