/*
 * Builds a flash image in memory: a serial text, a 32-byte header at 32, a body of tagged items
 * from 64, and identity fields near the end. The setters only store values and return the builder,
 * so they chain in any order; Build lays everything out from them and can be called again.
 * Checksums are computed over the bytes as built and spoiled only on request, so a test can damage
 * one thing and leave the rest consistent.
 */
#include "support/QNS1FlashBuilder.h"

#include <algorithm>
#include <cstring>

namespace {

// Appends the value lowest byte first whatever the machine's order: a 32-bit 77 becomes 4D 00 00
// 00.
template <class T>
void Put(std::vector<std::uint8_t>& vBytes, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        vBytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// Overwrites in place and does not grow the vector, so nOffset + sizeof(T) must lie within it. T
// sets how many bytes are written.
template <class T>
void PutAt(std::vector<std::uint8_t>& vBytes, std::size_t nOffset, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        vBytes[nOffset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

// An item is one tag byte, a four-byte length, then the payload copied as it lies in memory. A
// length of 0 gives five bytes and never reads pPayload, which may then be null.
void PutItem(std::vector<std::uint8_t>& vBody, std::uint8_t nTag, const void* pPayload, std::uint32_t nLength)
{
    vBody.push_back(nTag);
    Put(vBody, nLength);
    const auto* pBytes = static_cast<const std::uint8_t*>(pPayload);
    vBody.insert(vBody.end(), pBytes, pBytes + nLength);
}

void PutTable(std::vector<std::uint8_t>& vBody, std::uint8_t nTag, const std::vector<std::uint32_t>& vTable)
{
    PutItem(vBody, nTag, vTable.data(), static_cast<std::uint32_t>(vTable.size() * 4));
}

// Clears the whole room first, so a short text ends in zeros; a text of nRoom characters or more
// is cut and has no terminator.
void PutText(std::vector<std::uint8_t>& vFlash, std::size_t nOffset, std::size_t nRoom, const std::string& strText)
{
    std::fill_n(vFlash.begin() + static_cast<std::ptrdiff_t>(nOffset), nRoom, 0);
    std::copy_n(strText.begin(), std::min(nRoom, strText.size()),
                vFlash.begin() + static_cast<std::ptrdiff_t>(nOffset));
}

} // namespace

QNS1FlashBuilder& QNS1FlashBuilder::Serial(std::string strSerial)
{
    m_strSerial = std::move(strSerial);
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::Tag(std::uint32_t nTag)
{
    m_nTag = nTag;
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::WithoutMarker()
{
    m_bMarker = false;
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::Version(std::uint8_t nVersion)
{
    m_nVersion = nVersion;
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::Records(std::vector<STQNS1Record> vRecords)
{
    m_vRecords = std::move(vRecords);
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::Tables(std::vector<std::uint32_t> v1, std::vector<std::uint32_t> v2,
                                           std::vector<std::uint32_t> v3)
{
    m_vTable1 = std::move(v1);
    m_vTable2 = std::move(v2);
    m_vTable3 = std::move(v3);
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::RawBody(std::vector<std::uint8_t> vBody)
{
    m_vRawBody = std::move(vBody);
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::BodyLength(std::uint64_t nLength)
{
    m_nBodyLength = nLength;
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::BreakHeaderChecksum()
{
    m_bBadHeaderChecksum = true;
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::BreakBodyChecksum()
{
    m_bBadBodyChecksum = true;
    return *this;
}

QNS1FlashBuilder& QNS1FlashBuilder::Identity(std::string strDeviceName, std::uint16_t nInfoValue,
                                             std::string strInfoText)
{
    m_strDeviceName = std::move(strDeviceName);
    m_nInfoValue = nInfoValue;
    m_strInfoText = std::move(strInfoText);
    return *this;
}

// A raw body replaces records and tables entirely, yet Build still gives it a matching length and
// checksum.
std::vector<std::uint8_t> QNS1FlashBuilder::Body() const
{
    if (m_vRawBody)
        return *m_vRawBody;
    std::vector<std::uint8_t> vBody;
    for (const STQNS1Record& record : m_vRecords) {
        PutItem(vBody, 0, &record.nWidth, 4);
        PutItem(vBody, 1, &record.nHeight, 4);
        for (std::uint8_t nTag = 20; nTag <= 26; ++nTag) {
            // Differs by tag and width, so a mixed-up coefficient shows: width 640 gives 642.0 for
            // tag 20 and 642.6 for tag 26.
            const double dCoefficient = record.nWidth + nTag / 10.0;
            PutItem(vBody, nTag, &dCoefficient, 8);
        }
        if (record.bEnded)
            PutItem(vBody, 255, nullptr, 0);
    }
    // The tables come after the records, so a record left open stays open at the end of the body.
    if (!m_vRecords.empty() && !m_vRecords.back().bEnded)
        return vBody;
    const std::uint16_t nShort = 4096;
    const std::uint32_t nValue = 77;
    PutItem(vBody, 50, &nShort, 2);
    PutItem(vBody, 51, &nValue, 4);
    // The tables go out in reverse: tag 52 carries the third, 54 the first.
    PutTable(vBody, 52, m_vTable3);
    PutTable(vBody, 53, m_vTable2);
    PutTable(vBody, 54, m_vTable1);
    return vBody;
}

std::vector<std::uint8_t> QNS1FlashBuilder::Build() const
{
    std::vector<std::uint8_t> vFlash = Erased();
    PutText(vFlash, 0, 32, m_strSerial);

    const std::vector<std::uint8_t> vBody = Body();
    std::vector<std::uint8_t> vHeader(32, 0);
    PutAt(vHeader, 0, m_nTag);
    // A length set by BodyLength changes this field alone; the body bytes and their checksum stay
    // those of the real body.
    PutAt(vHeader, 4, m_nBodyLength.value_or(vBody.size()));
    if (m_bMarker) {
        std::memcpy(vHeader.data() + 12, "VER", 3);
        vHeader[15] = m_nVersion;
    }
    const std::uint32_t nBodyCrc = Crc32(vBody.data(), vBody.size());
    PutAt(vHeader, 16, m_bBadBodyChecksum ? ~nBodyCrc : nBodyCrc);
    // Bytes the tag-1 checksum does not cover, so a wrong coverage shows.
    for (std::size_t i = 20; i < 30; ++i)
        vHeader[i] = static_cast<std::uint8_t>(0xA0 + i);
    // Taken after the other fields are in place, since for tags other than 1 it covers the body
    // checksum too. A broken body checksum therefore still sits under a valid header checksum.
    const std::uint16_t nHeaderCrc = Crc16(vHeader.data(), m_nTag == 1 ? 8 : 30);
    // Flipping two bits guarantees a value different from the right one.
    PutAt(vHeader, 30, static_cast<std::uint16_t>(m_bBadHeaderChecksum ? nHeaderCrc ^ 0x0101 : nHeaderCrc));
    std::copy(vHeader.begin(), vHeader.end(), vFlash.begin() + 32);
    // A body too long for the flash is cut here, while its length and checksum still describe all
    // of it.
    std::copy_n(vBody.begin(), std::min(vBody.size(), kFlashSize - 64), vFlash.begin() + 64);

    // Written after the body, so the identity fields win where a long body reaches them. Without a
    // device name or info text their places keep what was there; the info value is always written.
    if (m_strDeviceName)
        PutText(vFlash, 0x1FF80, 64, *m_strDeviceName);
    PutAt(vFlash, 0x1FFC0, m_nInfoValue);
    if (m_strInfoText)
        PutText(vFlash, 0x1FFE0, 32, *m_strInfoText);
    return vFlash;
}

// Bitwise CRC-16 with polynomial 0x1021, highest bit first, starting at 0xFFFF and without a final
// inversion.
std::uint16_t QNS1FlashBuilder::Crc16(const std::uint8_t* pData, std::size_t nCount)
{
    std::uint16_t nCrc = 0xFFFF;
    for (std::size_t i = 0; i < nCount; ++i) {
        nCrc ^= static_cast<std::uint16_t>(pData[i] << 8);
        for (int nBit = 0; nBit < 8; ++nBit)
            nCrc = static_cast<std::uint16_t>((nCrc & 0x8000) != 0 ? (nCrc << 1) ^ 0x1021 : nCrc << 1);
    }
    return nCrc;
}

// The common reflected CRC-32, lowest bit first, inverted at the end; an empty body gives 0.
std::uint32_t QNS1FlashBuilder::Crc32(const std::uint8_t* pData, std::size_t nCount)
{
    std::uint32_t nCrc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < nCount; ++i) {
        nCrc ^= pData[i];
        for (int nBit = 0; nBit < 8; ++nBit)
            nCrc = (nCrc & 1) != 0 ? (nCrc >> 1) ^ 0xEDB88320 : nCrc >> 1;
    }
    return ~nCrc;
}
