#pragma once

// A bounded reader of an ELF file (32/64-bit, either byte order): its header, program headers and
// sections. Every size and offset the file gives is checked against the file before it is used;
// nothing is read past its end, and no table larger than the format's own limits is held.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct STElfSegment
{
    std::uint32_t nType = 0;
    std::uint64_t nOffset = 0;
    std::uint64_t nAddress = 0;
    std::uint64_t nFileSize = 0;
};

class ClElfReader
{
public:
    static constexpr std::uint32_t kLoadSegment = 1;
    static constexpr std::uint32_t kDynamicSegment = 2;

    explicit ClElfReader(const std::filesystem::path& path);
    ~ClElfReader();
    ClElfReader(const ClElfReader&) = delete;
    ClElfReader& operator=(const ClElfReader&) = delete;

    bool Opened() const { return m_nFile >= 0; }
    // What the path names when it is neither a regular file nor a folder ("a FIFO", "a character
    // device"...): such a file is not opened, or not read when it turned into one; empty otherwise.
    const std::string& SpecialType() const { return m_strSpecialType; }
    // errno of an open or read that failed; 0 when none failed (a file shorter than a header is not a
    // read failure).
    int Error() const { return m_nError; }
    std::uint64_t FileSize() const { return m_nFileSize; }
    // The magic number, a known class and byte order, and the whole header in the file.
    bool IsElf() const { return m_bElf; }
    bool HasMagic() const { return m_bMagic; }
    bool Is64() const { return m_b64; }
    bool IsLittle() const { return m_bLittle; }
    std::uint16_t Machine() const { return m_nMachine; }
    std::uint64_t HeaderSize() const { return m_b64 ? 64 : 52; }

    // Where the program header table ends (saturated at the largest value).
    std::uint64_t ProgramTableEnd() const;
    // The program headers; none when the table does not lie whole in the file or its entries have
    // another size than the format's.
    std::optional<std::vector<STElfSegment>> Segments();
    // The bytes of the first section named strName; none when it is missing, malformed or larger than nLimit.
    std::optional<std::vector<unsigned char>> Section(const std::string& strName, std::uint64_t nLimit);
    // nCount bytes at nOffset, all inside the file; false otherwise.
    bool ReadAt(std::uint64_t nOffset, unsigned char* pBuffer, std::size_t nCount);
    // An unsigned field of nBytes bytes in the file's byte order.
    std::uint64_t Get(const unsigned char* p, int nBytes) const;

private:
    std::optional<std::vector<unsigned char>> SectionBytes(std::uint64_t nIndex, std::uint64_t nLimit);

    int m_nFile = -1;
    int m_nError = 0;
    std::string m_strSpecialType;
    std::uint64_t m_nFileSize = 0;
    bool m_bMagic = false;
    bool m_bElf = false;
    bool m_b64 = false;
    bool m_bLittle = true;
    std::uint16_t m_nMachine = 0;
    std::uint64_t m_nSectionOffset = 0;
    std::uint64_t m_nEntrySize = 0;
    std::uint64_t m_nSectionCount = 0;
    std::uint64_t m_nNameIndex = 0;
    std::uint64_t m_nProgramOffset = 0;
    std::uint64_t m_nProgramEntrySize = 0;
    std::uint64_t m_nProgramCount = 0;
};

// a + b, or the largest value when the sum does not fit.
std::uint64_t SaturatedAdd(std::uint64_t a, std::uint64_t b);
