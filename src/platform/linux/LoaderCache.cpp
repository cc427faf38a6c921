#include "platform/linux/LoaderCache.h"

#include <algorithm>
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

// The extension directory behind the current format's header: its magic, and the section that
// lists the glibc-hwcaps subfolder names.
constexpr std::uint64_t kExtensionField = 32;
constexpr std::uint32_t kExtensionMagic = static_cast<std::uint32_t>(-358342284);
constexpr std::uint32_t kHwcapsSection = 1;
constexpr std::uint64_t kMaxHwcapsNames = 1024;

// Capability marks of an entry: a glibc-hwcaps entry carries this bit, an ISA level in bits 32 to
// 41 and its subfolder's index in the low half; the older marks are bits of the loader's names,
// its platforms and tls.
constexpr std::uint64_t kHwcapsBit = std::uint64_t{1} << 62;
constexpr std::uint64_t kIsaLevelMask = 0x3FF;
constexpr std::uint64_t kTlsBit = std::uint64_t{1} << 63;

#if defined(__x86_64__) && defined(__LP64__)
// Only entries for a 64-bit x86 library of the C library; the others are for other loaders.
constexpr bool IsForThisLoader(std::uint32_t nFlags) { return nFlags == 0x0303; }
constexpr bool IsDefaultEntry(std::uint32_t nFlags) { return nFlags == 0x0303; }
constexpr std::uint64_t kPlatformBits = std::uint64_t{0xF} << 48;
#else
constexpr bool IsForThisLoader(std::uint32_t nFlags) { return nFlags == 1 || nFlags == 3; }
constexpr bool IsDefaultEntry(std::uint32_t nFlags) { return nFlags == 3; }
constexpr std::uint64_t kPlatformBits = 0;
#endif

// The byte order the cache says it was written in: 0 unsaid, 2 little, 3 big.
constexpr std::uint8_t kLittleEndian = 2;
constexpr std::uint8_t kBigEndian = 3;

std::uint64_t Word64(std::span<const unsigned char> bytes, std::uint64_t nOffset)
{
    std::uint64_t nValue = 0;
    std::memcpy(&nValue, bytes.data() + nOffset, sizeof nValue);
    return nValue;
}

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

// The string offsets of the glibc-hwcaps subfolder names, as the loader takes them from the
// extension at nExtension: none when the directory or the section lies outside the file or is misaligned.
std::vector<std::uint32_t> HwcapsNames(std::span<const unsigned char> bytes, std::uint64_t nExtension)
{
    if (nExtension == 0 || nExtension % 4 != 0 || nExtension > bytes.size() || bytes.size() - nExtension < 8 ||
        Word(bytes, nExtension) != kExtensionMagic)
        return {};
    const std::uint64_t nSections = Word(bytes, nExtension + 4);
    if (nSections > (bytes.size() - nExtension - 8) / 16)
        return {};
    std::vector<std::uint32_t> vNames;
    for (std::uint64_t i = 0; i < nSections; ++i) {
        const std::uint64_t nSection = nExtension + 8 + i * 16;
        const std::uint64_t nOffset = Word(bytes, nSection + 8);
        const std::uint64_t nSize = Word(bytes, nSection + 12);
        if (nOffset + nSize > bytes.size())
            return {};
        if (Word(bytes, nSection) != kHwcapsSection)
            continue;
        vNames.clear();
        if (nSize == 0 || nOffset % 4 != 0 || nSize % 4 != 0)
            continue;
        for (std::uint64_t n = 0; n < nSize / 4 && n < kMaxHwcapsNames; ++n)
            vNames.push_back(Word(bytes, nOffset + n * 4));
    }
    return vNames;
}

} // namespace

ClLoaderCache::ClLoaderCache(std::vector<unsigned char> bytes, std::uint64_t nTable, std::uint64_t nCount,
                             std::uint64_t nEntrySize, std::uint64_t nStrings)
    : m_Bytes(std::move(bytes)), m_nTable(nTable), m_nCount(nCount), m_nEntrySize(nEntrySize), m_nStrings(nStrings)
{
    if (m_nEntrySize == kNewEntry)
        m_vHwcapsNames = HwcapsNames(m_Bytes, Word(m_Bytes, m_nStrings + kExtensionField));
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
    const std::uint64_t nCount = Word(bytes, nNew + 20);
    if (nCount > (bytes.size() - nNew - kNewHeader) / kNewEntry)
        return {};
    return ClLoaderCache({bytes.begin(), bytes.end()}, nNew + kNewHeader, nCount, kNewEntry, nNew);
}

std::vector<STCachedLibrary> ClLoaderCache::Entries(const std::string& strName) const
{
    const std::span<const unsigned char> bytes(m_Bytes);
    const std::span<const unsigned char> strings = bytes.subspan(static_cast<std::size_t>(m_nStrings));
    std::vector<STCachedLibrary> entries;
    for (std::uint64_t i = 0; i < m_nCount; ++i) {
        const std::uint64_t nEntry = m_nTable + i * m_nEntrySize;
        if (!IsTextAt(strings, Word(bytes, nEntry + 4), strName)) {
            // The table is sorted by name: the entries of one name stand together.
            if (!entries.empty())
                break;
            continue;
        }
        STCachedLibrary entry;
        entry.nFlags = Word(bytes, nEntry);
        if (m_nEntrySize == kNewEntry)
            entry.hwcap = Word64(bytes, nEntry + 16);
        // An entry whose file lies outside the cache stays in the list, with no file: the loader skips it.
        entry.file = BoundedText(strings, Word(bytes, nEntry + 8)).value_or("");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::uint32_t ClLoaderCache::HwcapsPriority(std::uint32_t nIndex, const STLoaderPlatform& platform) const
{
    // The loader merges the cache's sorted names with its own supported ones, sorted by name; a name
    // the merge passes by unmatched gets no priority, as there.
    std::vector<std::pair<std::string, std::uint32_t>> supported;
    for (std::size_t n = 0; n < platform.vHwcapsNames.size(); ++n)
        supported.emplace_back(platform.vHwcapsNames[n], static_cast<std::uint32_t>(n + 1));
    std::sort(supported.begin(), supported.end());
    auto right = supported.begin();
    for (std::size_t nLeft = 0; nLeft < m_vHwcapsNames.size() && right != supported.end();) {
        const std::optional<std::string> name = BoundedText(m_Bytes, m_vHwcapsNames[nLeft]);
        const int nCompare = name ? name->compare(right->first) : -1;
        if (nCompare > 0) {
            ++right;
            continue;
        }
        if (nLeft == nIndex)
            return nCompare == 0 ? right->second : 0;
        if (nCompare == 0)
            ++right;
        ++nLeft;
    }
    return 0;
}

std::optional<std::filesystem::path> ClLoaderCache::Find(const std::string& strName,
                                                          const STLoaderPlatform& platform) const
{
    const std::uint64_t nExclude = ~(platform.nHwcap | kPlatformBits | kTlsBit);
    const std::uint64_t nPlatformMark = platform.platformBit ? std::uint64_t{1} << *platform.platformBit : ~0ull;
    std::optional<std::filesystem::path> best;
    std::uint32_t nBestPriority = 0;
    for (const STCachedLibrary& entry : Entries(strName)) {
        if (!IsForThisLoader(entry.nFlags) || entry.file.empty())
            continue;
        bool bHwcaps = false;
        if (entry.hwcap) {
            const std::uint64_t nHwcap = *entry.hwcap;
            bHwcaps = ((nHwcap >> 32) & ~kIsaLevelMask) == (kHwcapsBit >> 32);
            const std::uint64_t nIsaLevel = (nHwcap >> 32) & kIsaLevelMask;
            if (bHwcaps && (nIsaLevel >= 32 || (platform.nIsaLevels & (1u << nIsaLevel)) == 0))
                continue;
            // The glibc-hwcaps entries come first; once past them, the best of them stands.
            if (!bHwcaps && best)
                break;
            if (!bHwcaps && (nHwcap & nExclude) != 0)
                continue;
            if ((nHwcap & kPlatformBits) != 0 && (nHwcap & kPlatformBits) != nPlatformMark)
                continue;
            if (bHwcaps) {
                const std::uint32_t nPriority = HwcapsPriority(static_cast<std::uint32_t>(nHwcap), platform);
                if (nPriority == 0 || (best && nPriority >= nBestPriority))
                    continue;
                nBestPriority = nPriority;
            }
        }
        best = entry.file;
        if (!bHwcaps && IsDefaultEntry(entry.nFlags))
            break;
    }
    return best;
}
