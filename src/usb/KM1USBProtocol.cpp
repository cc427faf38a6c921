/*
 * Turns each scanner request into a short command, whose first byte selects the operation, and
 * collects the answer through the transport. Commands and answers share one pair of pipes without
 * any tag, so a reply must be read in full before the next command, or later reads would receive
 * the wrong bytes. Short replies arrive as fixed-size blocks, and frames go straight into the
 * caller's memory. Versions and image sides are decoded from a device information block read
 * earlier, with no further traffic.
 */
#include "usb/KM1USBProtocol.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kMaxEepromEnd = 0xFFFF;

// High byte first: 0x0123 is stored as 0x01, 0x23.
void PutBigEndian(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

ClKM1USBProtocol::ClKM1USBProtocol(std::shared_ptr<ClKM1USBInterface> pTransport) : m_pTransport(std::move(pTransport))
{
    if (!m_pTransport)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
}

void ClKM1USBProtocol::ReadDeviceInfo(STKM1DeviceInfo& info)
{
    const std::uint8_t command = kReadDeviceInfo;
    m_pTransport->Send(&command, 1);
    m_pTransport->Read(info.bytes.data(), STKM1DeviceInfo::kSize);
}

void ClKM1USBProtocol::ReadReply(std::uint8_t command, void* buffer, std::uint32_t n)
{
    // Both checks come before the command is sent, so a refused call leaves no unread reply in the
    // pipe.
    if (n > kReplySize)
        throw ClException("Size exceeds allowed maximum chunk size", QRK_ERROR_INTERNAL, true);
    if (buffer == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    m_pTransport->Send(&command, 1);
    if (n == kReplySize) {
        m_pTransport->Read(buffer, kReplySize);
        return;
    }
    // The whole block is read even when fewer bytes are wanted, and the surplus is dropped here
    // rather than written past the caller's buffer.
    std::array<std::uint8_t, kReplySize> reply{};
    m_pTransport->Read(reply.data(), kReplySize);
    std::memcpy(buffer, reply.data(), n);
}

std::string ClKM1USBProtocol::ReadSerialNumber()
{
    const std::uint8_t command[] = {kReadSerialNumber, 0x00};
    m_pTransport->Send(command, sizeof command);
    std::array<std::uint8_t, kReplySize> reply{};
    m_pTransport->Read(reply.data(), kReplySize);
    // The result has eight characters whatever they are; zero bytes are kept, not treated as an
    // end.
    return std::string(reply.begin(), reply.begin() + 8);
}

void ClKM1USBProtocol::RequestImage(void* buffer, std::uint32_t size, std::uint8_t dose)
{
    const std::uint8_t command[] = {kRequestImage, dose};
    m_pTransport->Send(command, sizeof command);
    // The caller's buffer must hold `size` bytes, since the frame is read into it in one transfer
    // with no copy between.
    m_pTransport->ReadDirect(buffer, size);
}

void ClKM1USBProtocol::RequestImageDose0(void* buffer, std::uint32_t size)
{
    RequestImage(buffer, size, 0);
}

void ClKM1USBProtocol::RequestWindowImage(void* buffer, std::uint32_t size, std::uint8_t mode, std::uint8_t dose,
                                          std::uint16_t width, std::uint16_t height, std::uint16_t word1,
                                          std::uint16_t word2)
{
    // The first five bytes are fixed here, and the four words then fill offsets 5 to 12,
    // completing the 13 bytes.
    std::uint8_t command[13] = {kRequestWindow, dose, mode, 0x01, 0x00};
    PutBigEndian(command + 5, width);
    PutBigEndian(command + 7, height);
    PutBigEndian(command + 9, word1);
    PutBigEndian(command + 11, word2);
    m_pTransport->Send(command, sizeof command);
    m_pTransport->ReadDirect(buffer, size);
}

void ClKM1USBProtocol::SetLEDs(std::uint8_t a, std::uint8_t b)
{
    const std::uint8_t command[] = {kSetLeds, a, b};
    m_pTransport->Send(command, sizeof command);
}

std::uint32_t ClKM1USBProtocol::SendRaw(const void* buffer, std::uint32_t n)
{
    return m_pTransport->Send(buffer, n);
}

// `image` stands for EEPROM address 0, not for `start`: bytes land at their own offset, so the
// buffer must hold `end` bytes. This lets a caller extend an earlier read in place. If `start` is
// not below a valid `end`, nothing is sent.
void ClKM1USBProtocol::ReadEEPROMRange(std::uint32_t start, std::uint32_t end, std::uint8_t* image)
{
    if (image == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    if (end == 0 || end > kMaxEepromEnd)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    std::uint32_t length = kEepromChunk;
    std::array<std::uint8_t, kReplySize> reply{};
    for (std::uint32_t offset = start; offset < end; offset += length) {
        // Only the last piece is shortened, and the loop then advances by that shortened length,
        // landing exactly on `end`.
        length = std::min(length, end - offset);
        // The length travels in one byte and the offset low byte first, unlike the window
        // command's words: offset 1408 (0x0580) goes out as 0x80, 0x05.
        const std::uint8_t command[] = {kReadEeprom, static_cast<std::uint8_t>(length),
                                        static_cast<std::uint8_t>(offset & 0xFF),
                                        static_cast<std::uint8_t>(offset >> 8)};
        m_pTransport->Send(command, sizeof command);
        m_pTransport->Read(reply.data(), kReplySize);
        std::memcpy(image + offset, reply.data(), length);
    }
}

KM1Version ClKM1USBProtocol::GetVersion(const STKM1DeviceInfo& info, int which)
{
    const auto& b = info.bytes;
    switch (which) {
        case 0:
            return {b[STKM1DeviceInfo::kHardwareMajor], b[STKM1DeviceInfo::kHardwareMinor],
                    b[STKM1DeviceInfo::kHardwareBuild], 0};
        case 1:
            return {b[STKM1DeviceInfo::kFirmwareMajor], b[STKM1DeviceInfo::kFirmwareMinor],
                    b[STKM1DeviceInfo::kFirmwareBuild], 0};
        default:
            throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    }
}

void ClKM1USBProtocol::GetImageSides(const STKM1DeviceInfo& info, std::int32_t& width, std::int32_t& height)
{
    const std::int32_t first = info.Word(STKM1DeviceInfo::kFirstSide);
    const std::int32_t second = info.Word(STKM1DeviceInfo::kSecondSide);
    // Only the low two bits count: 5 gives 1 and swaps the sides, 6 gives 2 and leaves them.
    const int orientation = info.bytes[STKM1DeviceInfo::kOrientation] & 0x03;
    const bool swapped = orientation == 1 || orientation == 3;
    width = swapped ? second : first;
    height = swapped ? first : second;
}
