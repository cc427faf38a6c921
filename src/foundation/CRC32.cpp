#include "foundation/CRC32.h"

#include <array>

namespace {

// Table of a most-significant-bit-first CRC: entry i is the register after taking i, placed in the
// top byte, through eight shift steps.
template <typename Word>
constexpr std::array<Word, 256> MsbFirstTable(Word polynomial)
{
    constexpr unsigned kWidth = sizeof(Word) * 8;
    constexpr Word kTopBit = static_cast<Word>(Word{1} << (kWidth - 1));
    std::array<Word, 256> entries{};
    for (unsigned i = 0; i < entries.size(); ++i) {
        auto reg = static_cast<Word>(static_cast<Word>(i) << (kWidth - 8));
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & kTopBit) != 0 ? static_cast<Word>((reg << 1) ^ polynomial) : static_cast<Word>(reg << 1);
        }
        entries[i] = reg;
    }
    return entries;
}

// Both tables are built at compile time, so concurrent first use needs no guard.
constexpr auto kCrc32Table = MsbFirstTable<std::uint32_t>(0x04C11DB7u);
constexpr auto kCrc16Table = MsbFirstTable<std::uint16_t>(0x1021u);

} // namespace

ClCRC32::ClCRC32() = default;

std::uint32_t ClCRC32::Compute(const void* data, std::size_t count) const
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        reg = (reg << 8) ^ kCrc32Table[(reg >> 24) ^ bytes[i]];
    }
    return ~reg;
}

void UpdateCrc16(std::uint16_t& crc, const void* data, std::size_t count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ bytes[i]) & 0xFFu]);
    }
}
