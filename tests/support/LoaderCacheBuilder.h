#pragma once

// Writes a loader cache (ld.so.cache) in the current format, alone or behind the first format, with
// the given entries, in this machine's byte order; tests and fuzz seeds corrupt what it writes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

struct STCacheEntry
{
    std::string strKey;
    std::string strFile;
    std::uint32_t nFlags = 0x0303; // a 64-bit x86 library for the C library
};

class ClLoaderCacheBuilder
{
public:
    static constexpr std::size_t kNewHeader = 48;
    static constexpr std::size_t kNewEntry = 24;
    static constexpr std::size_t kCountField = 20;
    static constexpr std::size_t kOrderField = 28;

    explicit ClLoaderCacheBuilder(std::vector<STCacheEntry> vEntries) : m_vEntries(std::move(vEntries)) {}

    // The current format alone: header, entries, then the names, at offsets from the header.
    std::vector<unsigned char> Build() const
    {
        std::vector<unsigned char> bytes(kNewHeader + m_vEntries.size() * kNewEntry, 0);
        std::memcpy(bytes.data(), "glibc-ld.so.cache1.1", 20);
        Put(bytes, kCountField, static_cast<std::uint32_t>(m_vEntries.size()));
        bytes[kOrderField] = IsLittle() ? 2 : 3;
        for (std::size_t i = 0; i < m_vEntries.size(); ++i) {
            const std::size_t nEntry = kNewHeader + i * kNewEntry;
            Put(bytes, nEntry, m_vEntries[i].nFlags);
            Put(bytes, nEntry + 4, Append(bytes, m_vEntries[i].strKey));
            Put(bytes, nEntry + 8, Append(bytes, m_vEntries[i].strFile));
        }
        Put(bytes, 24, static_cast<std::uint32_t>(bytes.size() - kNewHeader - m_vEntries.size() * kNewEntry));
        return bytes;
    }

    // The first format with its own entries (names at offsets from behind its table), followed by
    // the current format when bWithNew.
    std::vector<unsigned char> BuildOld(bool bWithNew) const
    {
        std::vector<unsigned char> bytes(16 + m_vEntries.size() * 12, 0);
        std::memcpy(bytes.data(), "ld.so-1.7.0", 11);
        Put(bytes, 12, static_cast<std::uint32_t>(m_vEntries.size()));
        const std::size_t nStrings = bytes.size();
        std::vector<unsigned char> strings;
        for (std::size_t i = 0; i < m_vEntries.size(); ++i) {
            Put(bytes, 16 + i * 12, m_vEntries[i].nFlags);
            Put(bytes, 16 + i * 12 + 4, Append(strings, m_vEntries[i].strKey));
            Put(bytes, 16 + i * 12 + 8, Append(strings, m_vEntries[i].strFile));
        }
        bytes.insert(bytes.end(), strings.begin(), strings.end());
        if (bWithNew) {
            bytes.resize((nStrings + 7) / 8 * 8, 0);
            const std::vector<unsigned char> current = Build();
            bytes.insert(bytes.end(), current.begin(), current.end());
        }
        return bytes;
    }

    static void Put(std::vector<unsigned char>& bytes, std::size_t nOffset, std::uint32_t nValue)
    {
        std::memcpy(bytes.data() + nOffset, &nValue, sizeof nValue);
    }

private:
    static bool IsLittle() { return std::endian::native == std::endian::little; }

    static std::uint32_t Append(std::vector<unsigned char>& bytes, const std::string& strText)
    {
        const auto nOffset = static_cast<std::uint32_t>(bytes.size());
        bytes.insert(bytes.end(), strText.begin(), strText.end());
        bytes.push_back(0);
        return nOffset;
    }

    std::vector<STCacheEntry> m_vEntries;
};
