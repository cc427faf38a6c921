#pragma once

#include "imaging/InstructionSets.h"

#include <cstddef>
#include <cstdint>

// Table look-up over rows of 8-bit samples, on the byte-row vector bodies (ByteRows.h).
namespace zx::imaging::bytes {

// dst[i] = table[src[i]] for `count` bytes.
void MapThroughTable(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t count,
                     KernelPath path);

} // namespace zx::imaging::bytes
