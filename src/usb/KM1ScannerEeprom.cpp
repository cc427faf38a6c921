// The KM1's EEPROM and the calibration data block stored at its start.

#include "usb/KM1Scanner.h"

#include "foundation/CRC32.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kRecordSignature[8] = {'C', 'A', 'L', 0, 'G', 'E', 'O', 0};
constexpr std::uint8_t kInfoSignature[8] = {'N', 'F', 'O', 0, '0', '0', '1', 0};

// The EEPROM image read so far: [0, end) is valid; reads grow it in the block's stretches.
class EepromImage
{
public:
    EepromImage(ClKM1USBProtocol& protocol, std::uint32_t size, std::uint32_t first, std::uint32_t stretch)
        : m_Protocol(protocol), m_Bytes(size, 0), m_nStretch(stretch)
    {
        m_Protocol.ReadEEPROMRange(0, first, m_Bytes.data());
        m_nEnd = first;
    }

    // Reads on in stretches (capped at the EEPROM's end) until `upTo` bytes are valid; `upTo` lies
    // within the EEPROM.
    void ReachAt(std::uint64_t upTo)
    {
        if (upTo <= m_nEnd)
            return;
        std::uint64_t end = m_nEnd;
        while (end < upTo)
            end = std::min<std::uint64_t>(end + m_nStretch, m_Bytes.size());
        m_Protocol.ReadEEPROMRange(m_nEnd, static_cast<std::uint32_t>(end), m_Bytes.data());
        m_nEnd = static_cast<std::uint32_t>(end);
    }

    std::uint64_t Size() const { return m_Bytes.size(); }
    const std::uint8_t* At(std::uint64_t offset) const { return m_Bytes.data() + offset; }
    std::uint32_t Little(std::uint64_t offset, int bytes) const
    {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | m_Bytes[offset + static_cast<std::uint64_t>(i)];
        return value;
    }

private:
    ClKM1USBProtocol& m_Protocol;
    std::vector<std::uint8_t> m_Bytes;
    std::uint32_t m_nStretch;
    std::uint32_t m_nEnd = 0;
};

} // namespace

void ClKM1Scanner::ReadEEPROM(std::vector<std::uint8_t>& bytes)
{
    ClKM1USBProtocol& protocol = Protocol();
    // The device addresses 16 bits; a larger EEPROM (or none) fails before the vector is touched.
    if (m_nEepromSize == 0 || m_nEepromSize > 0xFFFF)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    if (bytes.size() < m_nEepromSize)
        bytes.resize(m_nEepromSize);
    protocol.ReadEEPROMRange(0, m_nEepromSize, bytes.data());
}

void ClKM1Scanner::ReadCalibrationData(std::vector<std::uint8_t>& calibration, std::vector<std::uint8_t>& info)
{
    ClKM1USBProtocol& protocol = Protocol();
    if (m_nEepromSize < kCalibrationHeaderBytes)
        throw ClException("EEPROM too small", QRK_ERROR_INTERNAL, true);
    EepromImage image(protocol, m_nEepromSize, kCalibrationHeaderBytes, kCalibrationStretch);

    if (*image.At(4) != 0 && std::memcmp(image.At(4), "001", 3) != 0)
        throw ClException("Unsupported EEPROM header version", QRK_ERROR_INTERNAL, true);

    // Lengths come from the device: all sums in 64 bits so that none wraps past its check.
    const std::uint64_t n = *image.At(20);
    const std::uint64_t recordAt = 25 + n;
    if (recordAt > image.Size())
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    const std::uint64_t recordLength = image.Little(21 + n, 4);
    const std::uint64_t recordEnd = recordAt + recordLength;
    if (recordEnd > image.Size())
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    image.ReachAt(recordEnd);
    if (std::memcmp(image.At(recordAt), kRecordSignature, sizeof kRecordSignature) != 0)
        throw ClException("Invalid calibration data signature", QRK_ERROR_UNEXPECTED_SIGNATURE, true);
    calibration.assign(image.At(recordAt), image.At(recordEnd));
    info.clear();

    const std::uint64_t infoAt = recordEnd + 4;
    if (infoAt > image.Size())
        return;
    image.ReachAt(infoAt);
    const std::uint16_t infoLength = static_cast<std::uint16_t>(image.Little(recordEnd, 2));
    const std::uint16_t check = static_cast<std::uint16_t>(image.Little(recordEnd + 2, 2));
    std::uint16_t crc = 0xFFFF;
    UpdateCrc16(crc, image.At(recordEnd), 2);
    if (crc != check)
        return;
    const std::uint64_t infoEnd = infoAt + infoLength;
    if (infoEnd > image.Size())
        throw ClExZelmorix(QRK_ERROR_CORRUPT_DATA);
    image.ReachAt(infoEnd);
    if (infoLength < sizeof kInfoSignature || std::memcmp(image.At(infoAt), kInfoSignature, 8) != 0)
        throw ClExZelmorix(QRK_ERROR_UNEXPECTED_SIGNATURE);
    info.assign(image.At(infoAt), image.At(infoEnd));
}
