#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class ClStream;

// The whole of a stream as one block: its size from the stream, then one read of that many bytes
// (a short read is -201 when the stream's throw flag is set; otherwise the block holds what
// arrived). Memory that cannot be had is ClExBadAlloc -102.
std::vector<std::uint8_t> ReadWholeBlock(ClStream& stream);

// True when the block begins with the three letters and a NUL.
bool BlockHasTag(std::span<const std::uint8_t> block, const char (&tag)[4]);

// Little-endian integer of width bytes at offset; the caller has checked that they are inside.
std::uint64_t LittleEndianAt(std::span<const std::uint8_t> block, std::size_t offset, std::size_t width);
