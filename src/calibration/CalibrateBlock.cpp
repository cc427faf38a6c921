/*
 * Pulls a whole stream into memory as one block and gives the block parsers a tag test and a
 * little-endian field reader, so that they work on bytes and offsets.
 */
#include "calibration/CalibrateBlock.h"

#include "foundation/BadAlloc.h"
#include "foundation/Exception.h"
#include "foundation/Stream.h"

#include <algorithm>

std::vector<std::uint8_t> ReadWholeBlock(ClStream& stream)
{
    const std::uint64_t size = stream.GetSize();
    std::vector<std::uint8_t> block;
    // A size beyond what a vector can hold is memory that cannot be had, as a failed allocation is.
    if (size > block.max_size()) {
        throw ClExBadAlloc();
    }
    TranslateBadAlloc([&] { block.resize(static_cast<std::size_t>(size)); });
    const std::size_t arrived = stream.ReadBytes(block.data(), block.size());
    // Drops the zero-filled tail of a short read, so block.size() counts received bytes only.
    block.resize(arrived);
    return block;
}

bool BlockHasTag(std::span<const std::uint8_t> block, const char (&tag)[4])
{
    // The size test must come first: the comparison reads four bytes regardless.
    return block.size() >= 4 && std::equal(block.begin(), block.begin() + 4, tag);
}

std::uint64_t LittleEndianAt(std::span<const std::uint8_t> block, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    // Goes from the highest byte down: 34 12 at width 2 gives 0x12, then 0x1234.
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | block[offset + i - 1];
    }
    return value;
}
