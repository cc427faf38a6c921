#include "platform/ElfSections.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

constexpr std::uint64_t kMaxSectionSize = 16u << 20;
constexpr std::uint64_t kMaxNameTableSize = 1u << 20;
// 65535 entries of the 64-bit size: every table the header fields can describe with standard entries.
constexpr std::uint64_t kMaxSectionTableSize = 0xFFFFu * 0x40u;

class ClElfReader
{
public:
    explicit ClElfReader(const std::filesystem::path& path) : m_in(path, std::ios::binary)
    {
        if (!m_in) {
            return;
        }
        m_in.seekg(0, std::ios::end);
        const std::streamoff nSize = m_in.tellg();
        m_nFileSize = nSize > 0 ? static_cast<std::uint64_t>(nSize) : 0;
        std::array<unsigned char, 64> header{};
        if (!ReadAt(0, header.data(), header.size())) {
            return;
        }
        if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
            return;
        }
        m_b64 = header[4] == 2;
        m_bLittle = header[5] == 1;
        if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2)) {
            return;
        }
        m_bElf = true;
        const unsigned char* p = header.data();
        m_nSectionOffset = m_b64 ? Get(p + 0x28, 8) : Get(p + 0x20, 4);
        m_nEntrySize = Get(p + (m_b64 ? 0x3A : 0x2E), 2);
        m_nSectionCount = Get(p + (m_b64 ? 0x3C : 0x30), 2);
        m_nNameIndex = Get(p + (m_b64 ? 0x3E : 0x32), 2);
        m_nProgramOffset = m_b64 ? Get(p + 0x20, 8) : Get(p + 0x1C, 4);
        m_nProgramEntrySize = Get(p + (m_b64 ? 0x36 : 0x2A), 2);
        m_nProgramCount = Get(p + (m_b64 ? 0x38 : 0x2C), 2);
    }

    bool IsElf() const { return m_bElf; }

    // The dynamic loader maps every loadable segment from the file; one reaching past the end of
    // the file faults when its missing pages are touched.
    bool LoadSegmentsInFile()
    {
        constexpr std::uint64_t kLoadSegment = 1;
        const std::uint64_t nMinEntry = m_b64 ? 0x38 : 0x20;
        if (!m_bElf || m_nProgramEntrySize < nMinEntry || m_nProgramOffset > m_nFileSize ||
            m_nProgramCount * m_nProgramEntrySize > m_nFileSize - m_nProgramOffset) {
            return false;
        }
        std::vector<unsigned char> table(static_cast<std::size_t>(m_nProgramCount * m_nProgramEntrySize));
        if (!table.empty() && !ReadAt(m_nProgramOffset, table.data(), table.size())) {
            return false;
        }
        for (std::uint64_t i = 0; i < m_nProgramCount; ++i) {
            const unsigned char* pEntry = table.data() + i * m_nProgramEntrySize;
            if (Get(pEntry, 4) != kLoadSegment) {
                continue;
            }
            const std::uint64_t nOffset = m_b64 ? Get(pEntry + 0x08, 8) : Get(pEntry + 0x04, 4);
            const std::uint64_t nFileSize = m_b64 ? Get(pEntry + 0x20, 8) : Get(pEntry + 0x10, 4);
            if (nOffset > m_nFileSize || nFileSize > m_nFileSize - nOffset) {
                return false;
            }
        }
        return true;
    }

    std::optional<std::vector<unsigned char>> Section(const std::string& strName)
    {
        const std::uint64_t nMinEntry = m_b64 ? 0x40 : 0x28;
        if (!m_bElf || m_nSectionCount == 0 || m_nEntrySize < nMinEntry || m_nNameIndex >= m_nSectionCount ||
            m_nSectionOffset > m_nFileSize || m_nSectionCount * m_nEntrySize > m_nFileSize - m_nSectionOffset ||
            m_nSectionCount * m_nEntrySize > kMaxSectionTableSize) {
            return std::nullopt;
        }
        const auto names = SectionBytes(m_nNameIndex, kMaxNameTableSize);
        if (!names) {
            return std::nullopt;
        }
        // The header table is read once; together with the bounded name table and the comparison
        // below, the work per file stays linear in what is read, whatever the names contain.
        std::vector<unsigned char> table(static_cast<std::size_t>(m_nSectionCount * m_nEntrySize));
        if (!ReadAt(m_nSectionOffset, table.data(), table.size())) {
            return std::nullopt;
        }
        for (std::uint64_t i = 0; i < m_nSectionCount; ++i) {
            const std::uint64_t nNameOffset = Get(table.data() + i * m_nEntrySize, 4);
            if (NameIs(*names, nNameOffset, strName)) {
                return SectionBytes(i, kMaxSectionSize);
            }
        }
        return std::nullopt;
    }

private:
    // True when the name table holds strName followed by its NUL at nOffset; a name that runs
    // to the end of the table without a NUL matches nothing.
    static bool NameIs(const std::vector<unsigned char>& names, std::uint64_t nOffset, const std::string& strName)
    {
        if (nOffset >= names.size() || names.size() - nOffset <= strName.size()) {
            return false;
        }
        const unsigned char* pName = names.data() + nOffset;
        return names[nOffset + strName.size()] == 0 && std::memcmp(pName, strName.data(), strName.size()) == 0;
    }

    std::optional<std::vector<unsigned char>> SectionBytes(std::uint64_t nIndex, std::uint64_t nLimit)
    {
        std::array<unsigned char, 0x40> entry{};
        const std::size_t nEntry = m_b64 ? 0x40 : 0x28;
        if (!ReadAt(m_nSectionOffset + nIndex * m_nEntrySize, entry.data(), nEntry)) {
            return std::nullopt;
        }
        const std::uint64_t nOffset = m_b64 ? Get(&entry[0x18], 8) : Get(&entry[0x10], 4);
        const std::uint64_t nSize = m_b64 ? Get(&entry[0x20], 8) : Get(&entry[0x14], 4);
        if (nSize > nLimit || nOffset > m_nFileSize || nSize > m_nFileSize - nOffset) {
            return std::nullopt;
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(nSize));
        if (nSize != 0 && !ReadAt(nOffset, bytes.data(), bytes.size())) {
            return std::nullopt;
        }
        return bytes;
    }

    bool ReadAt(std::uint64_t nOffset, unsigned char* pBuffer, std::size_t nCount)
    {
        if (nOffset > m_nFileSize || nCount > m_nFileSize - nOffset) {
            return false;
        }
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(nOffset));
        m_in.read(reinterpret_cast<char*>(pBuffer), static_cast<std::streamsize>(nCount));
        return static_cast<std::size_t>(m_in.gcount()) == nCount;
    }

    std::uint64_t Get(const unsigned char* p, int nBytes) const
    {
        std::uint64_t nValue = 0;
        for (int i = 0; i < nBytes; ++i) {
            const int nIndex = m_bLittle ? nBytes - 1 - i : i;
            nValue = (nValue << 8) | p[nIndex];
        }
        return nValue;
    }

    std::ifstream m_in;
    std::uint64_t m_nFileSize = 0;
    bool m_bElf = false;
    bool m_b64 = false;
    bool m_bLittle = true;
    std::uint64_t m_nSectionOffset = 0;
    std::uint64_t m_nEntrySize = 0;
    std::uint64_t m_nSectionCount = 0;
    std::uint64_t m_nNameIndex = 0;
    std::uint64_t m_nProgramOffset = 0;
    std::uint64_t m_nProgramEntrySize = 0;
    std::uint64_t m_nProgramCount = 0;
};

} // namespace

bool IsElfFile(const std::filesystem::path& path)
{
    return ClElfReader(path).IsElf();
}

bool IsLoadableElfFile(const std::filesystem::path& path)
{
    return ClElfReader(path).LoadSegmentsInFile();
}

std::optional<std::vector<unsigned char>> ReadElfSection(const std::filesystem::path& path,
                                                         const std::string& strSection)
{
    return ClElfReader(path).Section(strSection);
}
