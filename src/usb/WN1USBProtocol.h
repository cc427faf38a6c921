#pragma once

// The WN1 scanner's command protocol over HID: one 65-byte output report per command, most
// answered by one 65-byte input report; the image comes through the physical-descriptor request.

#include "usb/WinHIDInterface.h"

#include <array>
#include <cstddef>
#include <cstdint>

class ClWN1USBProtocol
{
public:
    static constexpr std::size_t kReportSize = 65;
    static constexpr std::size_t kChipIdSize = 6;
    static constexpr std::size_t kMaxInfoBytes = 56;
    static constexpr std::int32_t kImageWidth = 256;
    static constexpr std::int32_t kImageHeight = 360;
    static constexpr std::size_t kImageBytes = static_cast<std::size_t>(kImageWidth) * kImageHeight;
    // The image arrives as two halves, each in twelve physical-descriptor blocks, the last one
    // used for its first 1024 bytes only.
    static constexpr std::size_t kHalfBytes = kImageBytes / 2;
    static constexpr std::size_t kBlockBytes = 4096;
    static constexpr std::size_t kBlocksPerHalf = (kHalfBytes + kBlockBytes - 1) / kBlockBytes;

    // Command codes, in byte 8 of the report.
    static constexpr std::uint8_t kReadRegister = 0x02;
    static constexpr std::uint8_t kReadDeviceInfo = 0x04;
    static constexpr std::uint8_t kInitDevice = 0x08;
    static constexpr std::uint8_t kReleaseDevice = 0x10;
    static constexpr std::uint8_t kInfoBlockCodes[3] = {0x12, 0x14, 0x21};
    static constexpr std::uint8_t kIsReady = 0x1A;
    static constexpr std::uint8_t kReadImage = 0x1E;

    using ChipId = std::array<std::uint8_t, kChipIdSize>;

    // Borrows the interface; a null one throws ClExZelmorix -701.
    explicit ClWN1USBProtocol(ClHIDInterface* pInterface);
    virtual ~ClWN1USBProtocol() = default;

    ClWN1USBProtocol(const ClWN1USBProtocol&) = delete;
    ClWN1USBProtocol& operator=(const ClWN1USBProtocol&) = delete;

    // A missing reply reads as chip id FF FF FF FF FF FF.
    void ReadChipId();
    // A missing reply reads as 0.
    std::uint8_t ReadRegister(std::uint8_t nRegister);
    void ReadDeviceInfo(std::int32_t& n1, std::int32_t& n2, std::int32_t& n3, std::int32_t& n4);
    // Throws ClExZelmorix -202 unless the scanner acknowledges with 0xFF.
    void InitDevice();
    // The byte count of the reply's read (0 when none came).
    std::uint32_t ReleaseDevice();
    // Copies n reply bytes of info block 0, 1 or 2; another index or n above 56 throws -44 before
    // anything is sent.
    void ReadInfoBlock(std::uint32_t nIndex, std::uint8_t* pBuffer, std::uint32_t n);
    bool IsReady();
    // Fills kImageBytes bytes, rows of kImageWidth. Not ready: -62. A failed block, or one shorter
    // than the bytes the image takes from it: -203, and the buffer is left as it was.
    void ReadImage(std::uint8_t* pBuffer);

    const ChipId& GetChipId() const noexcept { return m_ChipId; }

private:
    using Report = std::array<std::uint8_t, kReportSize>;

    Report NewReport(std::uint8_t nCode) const;
    void Send(const Report& report);
    std::uint32_t Exchange(Report& report);
    void ReadHalf(std::uint8_t* pHalf, std::uint8_t* pBlock);

    ClHIDInterface* m_pInterface;
    ChipId m_ChipId{};
};
