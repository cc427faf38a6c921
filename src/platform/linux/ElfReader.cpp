/*
 * Reads the headers, program segments and named sections of an ELF file of either word size and
 * byte order. The constructor opens the file, decodes the header and records how far it got;
 * Segments and Section then work from those fields and give nothing if the header was incomplete.
 * File contents come in through ReadAt, which keeps to the size found at opening, and numbers are
 * decoded by Get. Offsets and sizes from the file are checked against that size before memory is
 * set aside for them.
 */
#include "platform/linux/ElfReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Bounds the memory taken for section names, whatever size the file claims: 1048576 bytes.
constexpr std::uint64_t kMaxNameTableSize = 1u << 20;
// 65535 entries of the 64-bit size: every table the header fields can describe with standard entries.
constexpr std::uint64_t kMaxSectionTableSize = 0xFFFFu * 0x40u;

// True when the name table holds strName followed by its NUL at nOffset; a name that runs to the end
// of the table without a NUL matches nothing.
bool NameIs(const std::vector<unsigned char>& names, std::uint64_t nOffset, const std::string& strName)
{
    // Testing the offset first keeps the subtraction from wrapping, and <= reserves the byte for
    // the NUL. In a table of 10 bytes, offset 5 leaves 5: a name of 4 can match, a name of 5
    // cannot.
    if (nOffset >= names.size() || names.size() - nOffset <= strName.size()) {
        return false;
    }
    const unsigned char* pName = names.data() + nOffset;
    return names[nOffset + strName.size()] == 0 && std::memcmp(pName, strName.data(), strName.size()) == 0;
}

// The kind of a file that is neither regular nor a folder, in words; empty for those two.
std::string SpecialFileType(mode_t nMode)
{
    switch (nMode & S_IFMT) {
        case S_IFREG:
        case S_IFDIR:
            return {};
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "a special file";
    }
}

} // namespace

// A sum too large for 64 bits becomes the maximum, so a later comparison with the file size fails
// instead of passing on a small wrapped value.
std::uint64_t SaturatedAdd(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

ClElfReader::ClElfReader(const std::filesystem::path& path)
{
    // Opening a FIFO waits for a writer, and a device may block or never end its data: only regular
    // files and folders are opened, without waiting, and checked again once open.
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
        m_nError = errno;
        return;
    }
    m_strSpecialType = SpecialFileType(info.st_mode);
    if (!m_strSpecialType.empty()) {
        return;
    }
    // The path may lead to another file since the stat, so O_NONBLOCK keeps the open from waiting
    // on a FIFO and fstat judges what was really opened.
    m_nFile = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_nFile < 0 || fstat(m_nFile, &info) != 0) {
        // Saved before close, which may change errno.
        m_nError = errno;
        if (m_nFile >= 0)
            close(m_nFile);
        m_nFile = -1;
        return;
    }
    m_strSpecialType = SpecialFileType(info.st_mode);
    if (!m_strSpecialType.empty()) {
        close(m_nFile);
        m_nFile = -1;
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        m_nError = EISDIR;
        return;
    }
    m_nFileSize = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    std::array<unsigned char, 64> header{};
    // A file shorter than 64 bytes is read as far as it goes, and the rest of the array stays
    // zero.
    const std::size_t nHeader = m_nFileSize < header.size() ? static_cast<std::size_t>(m_nFileSize) : header.size();
    if (!ReadAt(0, header.data(), nHeader)) {
        return;
    }
    m_bMagic = nHeader >= 4 && header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
    // Byte 4 gives the word size (1 for 32 bits, 2 for 64) and byte 5 the byte order (1 for
    // little-endian, 2 for big). m_bMagic stays true on this return, so a file that starts as ELF
    // but ends early differs from one that is no ELF at all.
    if (!m_bMagic || nHeader < 6 || (header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2)) {
        return;
    }
    // Both must be set before the fields below are decoded: the offsets depend on m_b64, and Get
    // goes by m_bLittle.
    m_b64 = header[4] == 2;
    m_bLittle = header[5] == 1;
    if (nHeader < HeaderSize()) {
        return;
    }
    m_bElf = true;
    const unsigned char* p = header.data();
    m_nMachine = static_cast<std::uint16_t>(Get(p + 0x12, 2));
    m_nSectionOffset = m_b64 ? Get(p + 0x28, 8) : Get(p + 0x20, 4);
    m_nEntrySize = Get(p + (m_b64 ? 0x3A : 0x2E), 2);
    m_nSectionCount = Get(p + (m_b64 ? 0x3C : 0x30), 2);
    m_nNameIndex = Get(p + (m_b64 ? 0x3E : 0x32), 2);
    m_nProgramOffset = m_b64 ? Get(p + 0x20, 8) : Get(p + 0x1C, 4);
    m_nProgramEntrySize = Get(p + (m_b64 ? 0x36 : 0x2A), 2);
    m_nProgramCount = Get(p + (m_b64 ? 0x38 : 0x2C), 2);
}

ClElfReader::~ClElfReader()
{
    if (m_nFile >= 0) {
        close(m_nFile);
    }
}

std::uint64_t ClElfReader::ProgramTableEnd() const
{
    // Count and entry size are 16-bit fields, so their product fits easily; only adding the 64-bit
    // offset could overflow.
    return SaturatedAdd(m_nProgramOffset, m_nProgramCount * m_nProgramEntrySize);
}

// Nothing means an unusable table; a count of zero with the standard entry size gives an empty
// list instead.
std::optional<std::vector<STElfSegment>> ClElfReader::Segments()
{
    const std::uint64_t nEntry = m_b64 ? 0x38 : 0x20;
    if (!m_bElf || m_nProgramEntrySize != nEntry || ProgramTableEnd() > m_nFileSize) {
        return std::nullopt;
    }
    std::vector<unsigned char> table(static_cast<std::size_t>(m_nProgramCount * nEntry));
    if (!table.empty() && !ReadAt(m_nProgramOffset, table.data(), table.size())) {
        return std::nullopt;
    }
    std::vector<STElfSegment> segments(static_cast<std::size_t>(m_nProgramCount));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const unsigned char* pEntry = table.data() + i * nEntry;
        STElfSegment& segment = segments[i];
        segment.nType = static_cast<std::uint32_t>(Get(pEntry, 4));
        // The 64-bit entry has its flags right after the type, so its offset field starts at 8,
        // not 4.
        segment.nOffset = m_b64 ? Get(pEntry + 0x08, 8) : Get(pEntry + 0x04, 4);
        segment.nAddress = m_b64 ? Get(pEntry + 0x10, 8) : Get(pEntry + 0x08, 4);
        segment.nFileSize = m_b64 ? Get(pEntry + 0x20, 8) : Get(pEntry + 0x10, 4);
    }
    return segments;
}

// Returns the first section of that name. If that one is larger than nLimit or lies outside the
// file, the result is nothing and no later section of the same name is tried.
std::optional<std::vector<unsigned char>> ClElfReader::Section(const std::string& strName, std::uint64_t nLimit)
{
    const std::uint64_t nMinEntry = m_b64 ? 0x40 : 0x28;
    // Entries may be larger than the standard size, so the table is walked in steps of
    // m_nEntrySize. The offset is compared before it is subtracted, which keeps the remaining size
    // from wrapping.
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
    // above, the work per file stays linear in what is read, whatever the names contain.
    std::vector<unsigned char> table(static_cast<std::size_t>(m_nSectionCount * m_nEntrySize));
    if (!ReadAt(m_nSectionOffset, table.data(), table.size())) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < m_nSectionCount; ++i) {
        const std::uint64_t nNameOffset = Get(table.data() + i * m_nEntrySize, 4);
        if (NameIs(*names, nNameOffset, strName)) {
            return SectionBytes(i, nLimit);
        }
    }
    return std::nullopt;
}

// nIndex must be below m_nSectionCount, as both calls in Section ensure. An empty section gives an
// empty vector, not a failure.
std::optional<std::vector<unsigned char>> ClElfReader::SectionBytes(std::uint64_t nIndex, std::uint64_t nLimit)
{
    std::array<unsigned char, 0x40> entry{};
    const std::size_t nEntry = m_b64 ? 0x40 : 0x28;
    if (!ReadAt(m_nSectionOffset + nIndex * m_nEntrySize, entry.data(), nEntry)) {
        return std::nullopt;
    }
    const std::uint64_t nOffset = m_b64 ? Get(&entry[0x18], 8) : Get(&entry[0x10], 4);
    const std::uint64_t nSize = m_b64 ? Get(&entry[0x20], 8) : Get(&entry[0x14], 4);
    // Compares with the space left instead of adding, since offset plus size could wrap. In a file
    // of 1000 bytes, offset 900 allows size 100 and refuses 101.
    if (nSize > nLimit || nOffset > m_nFileSize || nSize > m_nFileSize - nOffset) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(nSize));
    if (nSize != 0 && !ReadAt(nOffset, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

// Fills the buffer completely or returns false. A read that fails sets m_nError; a range outside
// the file, or an end met early because the file shrank, leaves it alone.
bool ClElfReader::ReadAt(std::uint64_t nOffset, unsigned char* pBuffer, std::size_t nCount)
{
    if (m_nFile < 0 || nOffset > m_nFileSize || nCount > m_nFileSize - nOffset) {
        return false;
    }
    std::size_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t nRead = pread(m_nFile, pBuffer + nDone, nCount - nDone, static_cast<off_t>(nOffset + nDone));
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead < 0) {
            m_nError = errno;
        }
        if (nRead <= 0) {
            return false;
        }
        nDone += static_cast<std::size_t>(nRead);
    }
    return true;
}

// Takes the most significant byte first in either order. Little-endian 34 12 is read from index 1
// down to 0 and gives 0x1234. Up to 8 bytes fit the result.
std::uint64_t ClElfReader::Get(const unsigned char* p, int nBytes) const
{
    std::uint64_t nValue = 0;
    for (int i = 0; i < nBytes; ++i) {
        const int nIndex = m_bLittle ? nBytes - 1 - i : i;
        nValue = (nValue << 8) | p[nIndex];
    }
    return nValue;
}
