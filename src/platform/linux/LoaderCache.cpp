#include "platform/linux/LoaderCache.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/linux/BoundedText.h"

namespace {

constexpr std::uint64_t kMaxCacheSize = 64u << 20;

// The first format: its magic, a count, 12-byte entries, then the names.
constexpr std::string_view kOldMagic("ld.so-1.7.0", 11);
constexpr std::uint64_t kOldHeader = 16;
constexpr std::uint64_t kOldEntry = 12;
// The current format, alone or behind the first one: magic and version, then 24-byte entries with
// names at offsets from its own header.
constexpr std::string_view kNewMagic("glibc-ld.so.cache1.1", 20);
constexpr std::uint64_t kNewHeader = 48;
constexpr std::uint64_t kNewEntry = 24;
constexpr std::uint64_t kNewAlignment = 8;

// Entries for the C library of this system's kind; the others are for other loaders.
constexpr std::uint32_t kTypeMask = 0xFF;
constexpr std::uint32_t kElfLibc6 = 3;

// The byte order the cache says it was written in: 0 unsaid, 2 little, 3 big.
constexpr std::uint8_t kLittleEndian = 2;
constexpr std::uint8_t kBigEndian = 3;

std::uint32_t Word(std::span<const unsigned char> bytes, std::uint64_t nOffset)
{
    std::uint32_t nValue = 0;
    std::memcpy(&nValue, bytes.data() + nOffset, sizeof nValue);
    return nValue;
}

bool HasText(std::span<const unsigned char> bytes, std::uint64_t nOffset, std::string_view text)
{
    return bytes.size() >= text.size() && nOffset <= bytes.size() - text.size() &&
           std::memcmp(bytes.data() + nOffset, text.data(), text.size()) == 0;
}

// Whether the NUL-terminated text at nOffset is strName, without reading outside bytes.
bool IsTextAt(std::span<const unsigned char> bytes, std::uint64_t nOffset, const std::string& strName)
{
    return nOffset < bytes.size() && bytes.size() - nOffset > strName.size() &&
           bytes[static_cast<std::size_t>(nOffset) + strName.size()] == 0 &&
           std::memcmp(bytes.data() + nOffset, strName.data(), strName.size()) == 0;
}

bool NativeOrder(std::uint8_t nOrder)
{
    const std::uint8_t nNative = std::endian::native == std::endian::little ? kLittleEndian : kBigEndian;
    return nOrder == 0 || nOrder == nNative;
}

} // namespace

ClLoaderCache::ClLoaderCache(std::vector<unsigned char> bytes, std::uint64_t nTable, std::uint64_t nCount,
                             std::uint64_t nEntrySize, std::uint64_t nStrings)
    : m_Bytes(std::move(bytes)), m_nTable(nTable), m_nCount(nCount), m_nEntrySize(nEntrySize), m_nStrings(nStrings)
{
}

ClLoaderCache ClLoaderCache::Read(const std::filesystem::path& file)
{
    std::error_code error;
    const std::uintmax_t nSize = std::filesystem::file_size(file, error);
    if (error || nSize > kMaxCacheSize)
        return {};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(nSize));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return Parse(bytes);
}

ClLoaderCache ClLoaderCache::Parse(std::span<const unsigned char> bytes)
{
    std::uint64_t nNew = 0;
    if (HasText(bytes, 0, kOldMagic)) {
        if (bytes.size() < kOldHeader)
            return {};
        const std::uint64_t nCount = Word(bytes, 12);
        if (nCount > (bytes.size() - kOldHeader) / kOldEntry)
            return {};
        const std::uint64_t nStrings = kOldHeader + nCount * kOldEntry;
        nNew = (nStrings + kNewAlignment - 1) / kNewAlignment * kNewAlignment;
        // The loader reads the first format only when the current one does not follow it.
        if (!HasText(bytes, nNew, kNewMagic))
            return ClLoaderCache({bytes.begin(), bytes.end()}, kOldHeader, nCount, kOldEntry, nStrings);
    }
    if (!HasText(bytes, nNew, kNewMagic) || bytes.size() - nNew < kNewHeader || !NativeOrder(bytes[nNew + 28]))
        return {};
    const std::span<const unsigned char> part = bytes.subspan(static_cast<std::size_t>(nNew));
    const std::uint64_t nCount = Word(part, 20);
    if (nCount > (part.size() - kNewHeader) / kNewEntry)
        return {};
    return ClLoaderCache({part.begin(), part.end()}, kNewHeader, nCount, kNewEntry, 0);
}

std::vector<std::filesystem::path> ClLoaderCache::Find(const std::string& strName) const
{
    const std::span<const unsigned char> bytes(m_Bytes);
    const std::span<const unsigned char> strings = bytes.subspan(static_cast<std::size_t>(m_nStrings));
    std::vector<std::filesystem::path> files;
    for (std::uint64_t i = 0; i < m_nCount; ++i) {
        const std::uint64_t nEntry = m_nTable + i * m_nEntrySize;
        if ((Word(bytes, nEntry) & kTypeMask) != kElfLibc6 || !IsTextAt(strings, Word(bytes, nEntry + 4), strName))
            continue;
        if (std::optional<std::string> file = BoundedText(strings, Word(bytes, nEntry + 8)))
            files.emplace_back(std::move(*file));
    }
    return files;
}
