#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32/BZIP2: polynomial 0x04C11DB7, most significant bit first, start and final XOR
// 0xFFFFFFFF. All instances share one table.
class ClCRC32
{
public:
    ClCRC32();
    virtual ~ClCRC32() = default;

    std::uint32_t Compute(const void* data, std::size_t count) const;
};

// Continues a CRC-16 (polynomial 0x1021, most significant bit first, no final XOR) over the bytes.
// Started at 0xFFFF this is CRC-16/CCITT-FALSE.
void UpdateCrc16(std::uint16_t& crc, const void* data, std::size_t count);
