#include "foundation/CRC32.h"

#include <array>

namespace {

using Crc32Table = std::array<std::uint32_t, 256>;
using Crc16Table = std::array<std::uint16_t, 256>;

const Crc32Table& SharedCrc32Table()
{
    static const Crc32Table table = [] {
        Crc32Table entries{};
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            std::uint32_t reg = i << 24;
            for (int bit = 0; bit < 8; ++bit) {
                reg = (reg & 0x80000000u) != 0 ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
            }
            entries[i] = reg;
        }
        return entries;
    }();
    return table;
}

const Crc16Table& SharedCrc16Table()
{
    static const Crc16Table table = [] {
        Crc16Table entries{};
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            std::uint32_t reg = i << 8;
            for (int bit = 0; bit < 8; ++bit) {
                reg = (reg & 0x8000u) != 0 ? (reg << 1) ^ 0x1021u : reg << 1;
            }
            entries[i] = static_cast<std::uint16_t>(reg);
        }
        return entries;
    }();
    return table;
}

} // namespace

ClCRC32::ClCRC32()
{
    SharedCrc32Table();
}

std::uint32_t ClCRC32::Compute(const void* data, std::size_t count) const
{
    const Crc32Table& table = SharedCrc32Table();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        reg = (reg << 8) ^ table[(reg >> 24) ^ bytes[i]];
    }
    return ~reg;
}

void UpdateCrc16(std::uint16_t& crc, const void* data, std::size_t count)
{
    const Crc16Table& table = SharedCrc16Table();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ bytes[i]) & 0xFFu]);
    }
}
