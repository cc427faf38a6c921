#pragma once

// Writes a loader cache (ld.so.cache) in the current format, alone or behind the first format, with
// the given entries, in this machine's byte order; tests and fuzz seeds corrupt what it writes. The
// current format alone may list glibc-hwcaps subfolder names, which entries name by their index.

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
    std::uint64_t nHwcap = 0;
};

// The capability mark of an entry for the glibc-hwcaps subfolder at nIndex of the cache's list,
// built for ISA level nIsaLevel.
constexpr std::uint64_t HwcapsMark(std::uint32_t nIndex, std::uint32_t nIsaLevel = 0)
{
    return (std::uint64_t{1} << 62) | (std::uint64_t{nIsaLevel} << 32) | nIndex;
}

class ClLoaderCacheBuilder
{
public:
    static constexpr std::size_t kNewHeader = 48;
    static constexpr std::size_t kNewEntry = 24;
    static constexpr std::size_t kCountField = 20;
    static constexpr std::size_t kOrderField = 28;
    static constexpr std::size_t kExtensionField = 32;

    explicit ClLoaderCacheBuilder(std::vector<STCacheEntry> vEntries) : m_vEntries(std::move(vEntries)) {}

    // The glibc-hwcaps subfolder names the current format alone lists, in order.
    ClLoaderCacheBuilder& HwcapsNames(std::vector<std::string> vNames)
    {
        m_vHwcapsNames = std::move(vNames);
        return *this;
    }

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
            std::memcpy(bytes.data() + nEntry + 16, &m_vEntries[i].nHwcap, sizeof m_vEntries[i].nHwcap);
        }
        Put(bytes, 24, static_cast<std::uint32_t>(bytes.size() - kNewHeader - m_vEntries.size() * kNewEntry));
        if (!m_vHwcapsNames.empty())
            AppendHwcapsNames(bytes);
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
    // The names, then the extension directory with its one section: the array of the names' offsets.
    void AppendHwcapsNames(std::vector<unsigned char>& bytes) const
    {
        std::vector<std::uint32_t> vOffsets;
        for (const std::string& strName : m_vHwcapsNames)
            vOffsets.push_back(Append(bytes, strName));
        bytes.resize((bytes.size() + 3) / 4 * 4, 0);
        const std::size_t nExtension = bytes.size();
        bytes.resize(nExtension + 8 + 16, 0);
        const std::size_t nArray = bytes.size();
        Put(bytes, kExtensionField, static_cast<std::uint32_t>(nExtension));
        Put(bytes, nExtension, static_cast<std::uint32_t>(-358342284));
        Put(bytes, nExtension + 4, 1);
        Put(bytes, nExtension + 8, 1);
        Put(bytes, nExtension + 16, static_cast<std::uint32_t>(nArray));
        Put(bytes, nExtension + 20, static_cast<std::uint32_t>(vOffsets.size() * 4));
        bytes.resize(nArray + vOffsets.size() * 4, 0);
        for (std::size_t n = 0; n < vOffsets.size(); ++n)
            Put(bytes, nArray + n * 4, vOffsets[n]);
    }

    static bool IsLittle() { return std::endian::native == std::endian::little; }

    static std::uint32_t Append(std::vector<unsigned char>& bytes, const std::string& strText)
    {
        const auto nOffset = static_cast<std::uint32_t>(bytes.size());
        bytes.insert(bytes.end(), strText.begin(), strText.end());
        bytes.push_back(0);
        return nOffset;
    }

    std::vector<STCacheEntry> m_vEntries;
    std::vector<std::string> m_vHwcapsNames;
};
