#pragma once

// Builds the 131072-byte calibration region of a QNS1 camera's flash: serial text, header with its
// CRC-16 and the body's CRC-32, resolution records, tables and the identity texts at the end. By
// default a valid version 3 image with 640 x 480 and 1920 x 1080; the knobs make it wrong on purpose.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct STQNS1Record
{
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    bool bEnded = true; // written with its end-of-record item
};

class QNS1FlashBuilder
{
public:
    static constexpr std::size_t kFlashSize = 0x20000;

    QNS1FlashBuilder& Serial(std::string strSerial);
    // Tag 1 or 2 (header checksum over 8 or 30 bytes); without the marker the version is the tag.
    QNS1FlashBuilder& Tag(std::uint32_t nTag);
    QNS1FlashBuilder& WithoutMarker();
    QNS1FlashBuilder& Version(std::uint8_t nVersion);
    QNS1FlashBuilder& Records(std::vector<STQNS1Record> vRecords);
    QNS1FlashBuilder& Tables(std::vector<std::uint32_t> v1, std::vector<std::uint32_t> v2,
                             std::vector<std::uint32_t> v3);
    // A body of exactly these bytes in place of records and tables.
    QNS1FlashBuilder& RawBody(std::vector<std::uint8_t> vBody);
    // The header claims this length, whatever the body holds.
    QNS1FlashBuilder& BodyLength(std::uint64_t nLength);
    QNS1FlashBuilder& BreakHeaderChecksum();
    QNS1FlashBuilder& BreakBodyChecksum();
    QNS1FlashBuilder& Identity(std::string strDeviceName, std::uint16_t nInfoValue, std::string strInfoText);

    std::vector<std::uint8_t> Build() const;
    std::vector<std::uint8_t> Body() const;
    static std::vector<std::uint8_t> Erased() { return std::vector<std::uint8_t>(kFlashSize, 0xFF); }

    // Bitwise references: CRC-16/CCITT-FALSE and the reflected CRC-32 (0xEDB88320).
    static std::uint16_t Crc16(const std::uint8_t* pData, std::size_t nCount);
    static std::uint32_t Crc32(const std::uint8_t* pData, std::size_t nCount);

private:
    std::string m_strSerial = "QNS1 AB123456";
    std::uint32_t m_nTag = 2;
    bool m_bMarker = true;
    std::uint8_t m_nVersion = 3;
    std::vector<STQNS1Record> m_vRecords{{640, 480, true}, {1920, 1080, true}};
    std::vector<std::uint32_t> m_vTable1{1, 2};
    std::vector<std::uint32_t> m_vTable2{3};
    std::vector<std::uint32_t> m_vTable3{4, 5, 6};
    std::optional<std::vector<std::uint8_t>> m_vRawBody;
    std::optional<std::uint64_t> m_nBodyLength;
    bool m_bBadHeaderChecksum = false;
    bool m_bBadBodyChecksum = false;
    std::optional<std::string> m_strDeviceName;
    std::uint16_t m_nInfoValue = 0xFFFF;
    std::optional<std::string> m_strInfoText;
};
