/*
 * Assembles an ELF image in memory from named sections, for either word size and byte order.
 * Section only queues names and contents; Build lays out a zeroed header, the contents in the
 * order added, the name table and then the section table, and fills in the header last, when the
 * offsets are known. Put does the byte-order work for every multi-byte number, and is public along
 * with the field offsets so that a test can overwrite header fields in the finished image.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Writes an ELF file image with the given sections (plus the null section and the name table).
class ClElfBuilder
{
public:
    ClElfBuilder(bool b64, bool bLittle) : m_b64(b64), m_bLittle(bLittle) {}

    ClElfBuilder& Section(std::string strName, std::string strContent)
    {
        m_sections.emplace_back(std::move(strName), std::move(strContent));
        return *this;
    }

    std::vector<unsigned char> Build() const
    {
        const std::size_t nHeader = m_b64 ? 64 : 52;
        const std::size_t nEntry = m_b64 ? 64 : 40;
        std::vector<unsigned char> image(nHeader, 0);

        // The leading NUL makes name offset 0 the empty name, which the null section uses.
        // Sections ".a" and ".bc" then get name offsets 1 and 4.
        std::string strNames(1, '\0');
        std::vector<std::pair<std::size_t, std::size_t>> placed; // offset, size
        std::vector<std::size_t> nameOffsets;
        for (const auto& [strName, strContent] : m_sections) {
            nameOffsets.push_back(strNames.size());
            strNames += strName + '\0';
            placed.emplace_back(image.size(), strContent.size());
            image.insert(image.end(), strContent.begin(), strContent.end());
        }
        const std::size_t nNamesName = strNames.size();
        // The table holds its own name too, so this must be added before its bytes are copied into
        // the image.
        strNames += std::string(".shstrtab") + '\0';
        const std::size_t nNamesOffset = image.size();
        image.insert(image.end(), strNames.begin(), strNames.end());

        const std::size_t nTable = image.size();
        const std::size_t nCount = m_sections.size() + 2;
        // Growing with zeros leaves entry 0 as the null section, which is why the given sections
        // start at entry i + 1. Contents are packed without padding, so the table may begin at an
        // unaligned offset.
        image.resize(nTable + nCount * nEntry, 0);
        for (std::size_t i = 0; i < m_sections.size(); ++i) {
            WriteEntry(image, nTable + (i + 1) * nEntry, nameOffsets[i], placed[i].first, placed[i].second);
        }
        WriteEntry(image, nTable + (nCount - 1) * nEntry, nNamesName, nNamesOffset, strNames.size());

        const unsigned char ident[] = {0x7F,
                                       'E',
                                       'L',
                                       'F',
                                       static_cast<unsigned char>(m_b64 ? 2 : 1),
                                       static_cast<unsigned char>(m_bLittle ? 1 : 2),
                                       1};
        std::copy(std::begin(ident), std::end(ident), image.begin());
        Put(image, 16, 2, 3); // shared object
        Put(image, m_b64 ? 0x28 : 0x20, m_b64 ? 8 : 4, nTable);
        Put(image, m_b64 ? 0x3A : 0x2E, 2, nEntry);
        Put(image, m_b64 ? 0x3C : 0x30, 2, nCount);
        // Index of the name table's entry, which is the last one.
        Put(image, m_b64 ? 0x3E : 0x32, 2, nCount - 1);
        return image;
    }

    // Offsets of the header fields a test may corrupt.
    std::size_t SectionTableField() const { return m_b64 ? 0x28 : 0x20; }
    std::size_t CountField() const { return m_b64 ? 0x3C : 0x30; }
    std::size_t WordSize() const { return m_b64 ? 8 : 4; }

    // Writes the low nBytes of nValue in the chosen byte order; the image must already reach
    // nOffset + nBytes. The value 3 in two bytes at offset 16 puts the 3 in byte 16 when
    // little-endian and in byte 17 when big-endian.
    void Put(std::vector<unsigned char>& image, std::size_t nOffset, std::size_t nBytes, std::uint64_t nValue) const
    {
        for (std::size_t i = 0; i < nBytes; ++i) {
            const std::size_t nIndex = m_bLittle ? i : nBytes - 1 - i;
            image[nOffset + nIndex] = static_cast<unsigned char>(nValue >> (8 * i));
        }
    }

private:
    void WriteEntry(std::vector<unsigned char>& image, std::size_t nAt, std::size_t nName, std::size_t nOffset,
                    std::size_t nSize) const
    {
        Put(image, nAt, 4, nName);
        Put(image, nAt + 4, 4, 1);
        // Address-sized fields before these two are wider in the 64-bit layout, so both the
        // positions and the widths differ.
        Put(image, nAt + (m_b64 ? 0x18 : 0x10), m_b64 ? 8 : 4, nOffset);
        Put(image, nAt + (m_b64 ? 0x20 : 0x14), m_b64 ? 8 : 4, nSize);
    }

    bool m_b64;
    bool m_bLittle;
    std::vector<std::pair<std::string, std::string>> m_sections;
};
