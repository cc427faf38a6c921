#pragma once

// The KM1's command layer: one write per command on the OUT pipe, replies read as 512-byte blocks
// or as raw frames; and the 512-byte device information block the scanner describes itself with.

#include "usb/KM1USBInterface.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The information block as the scanner sends it; 16-bit values are most significant byte first.
struct STKM1DeviceInfo
{
    static constexpr std::size_t kSize = 512;
    static constexpr std::size_t kFirmwareMinor = 0, kFirmwareMajor = 1, kHardwareMinor = 2, kHardwareMajor = 3;
    static constexpr std::size_t kFirstSide = 4, kSecondSide = 6, kOrientation = 8, kFlags = 9;
    static constexpr std::size_t kHasLeds = 19, kModelCode = 23, kHasControlBytes = 24, kRequiredFlag = 25;
    static constexpr std::size_t kEepromKiB = 26, kHardwareBuild = 30, kFirmwareBuild = 31, kSecondMemoryKiB = 32;

    std::array<std::uint8_t, kSize> bytes{};

    bool HasControlBytes() const { return bytes[kHasControlBytes] != 0; }
    std::uint8_t ModelCode() const { return bytes[kModelCode]; }
    std::uint16_t Word(std::size_t offset) const
    {
        return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
    }
};

// {major, minor, build, 0}
using KM1Version = std::array<std::int32_t, 4>;

class ClKM1USBProtocol
{
public:
    static constexpr std::uint32_t kReplySize = 512;
    static constexpr std::uint8_t kReadDeviceInfo = 0xE0;
    static constexpr std::uint8_t kReadSerialNumber = 0x98;
    static constexpr std::uint8_t kRequestImage = 0x6B;
    static constexpr std::uint8_t kRequestWindow = 0x37;
    static constexpr std::uint8_t kSetLeds = 0xDD;
    static constexpr std::uint8_t kReadEeprom = 0x9C;
    static constexpr std::uint8_t kReadControlBytes = 0x50;
    static constexpr std::uint8_t kWriteControlBytes = 0x40;
    static constexpr std::uint8_t kEepromChunk = 64;

    explicit ClKM1USBProtocol(std::shared_ptr<ClKM1USBInterface> pTransport);
    virtual ~ClKM1USBProtocol() = default;

    void ReadDeviceInfo(STKM1DeviceInfo& info);
    // The first n (at most 512) bytes of the 512-byte reply to a one-byte command.
    void ReadReply(std::uint8_t command, void* buffer, std::uint32_t n);
    // The first 8 bytes of the reply as they are, zero bytes included.
    std::string ReadSerialNumber();
    void RequestImage(void* buffer, std::uint32_t size, std::uint8_t dose);
    void RequestImageDose0(void* buffer, std::uint32_t size);
    void RequestWindowImage(void* buffer, std::uint32_t size, std::uint8_t mode, std::uint8_t dose, std::uint16_t width,
                            std::uint16_t height, std::uint16_t word1, std::uint16_t word2);
    void SetLEDs(std::uint8_t a, std::uint8_t b);
    std::uint32_t SendRaw(const void* buffer, std::uint32_t n);
    // EEPROM bytes [start, end) to the same offsets of `image`. The device addresses 16 bits: an end
    // of 0 or above 65535 throws -44 before anything is sent.
    void ReadEEPROMRange(std::uint32_t start, std::uint32_t end, std::uint8_t* image);

    // which 0: hardware {[3], [2], [30], 0}; 1: firmware {[1], [0], [31], 0}; else -44.
    static KM1Version GetVersion(const STKM1DeviceInfo& info, int which);
    // Orientation 1 or 3 makes the second side the width.
    static void GetImageSides(const STKM1DeviceInfo& info, std::int32_t& width, std::int32_t& height);

private:
    std::shared_ptr<ClKM1USBInterface> m_pTransport;
};
