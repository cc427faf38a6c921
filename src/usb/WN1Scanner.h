#pragma once

// Drives one WN1 fingerprint scanner directly over HID: lists the scanners present, opens one,
// reads its versions, LED brightness, names and memory information and captures its image.

#include "foundation/FpImage.h"
#include "platform/Platform.h"
#include "usb/UsbDeviceEntry.h"
#include "usb/WN1USBProtocol.h"
#include "usb/WinHIDInterface.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ClWN1Scanner
{
public:
    // Replaces the list by the WN1 scanners present, each named "WN1 " + the text of its info block 0.
    // Any ClException ends the listing as ClException -61 carrying the caught message.
    static void EnumerateScanners(const Platform& platform, std::list<STUSBDeviceEntry>& list);
    static bool IsWN1(std::uint16_t nVendorId, std::uint16_t nProductId) noexcept;

    // Opens, identifies and arms the scanner; on failure the device is closed again and the
    // ClException passed on.
    ClWN1Scanner(const Platform& platform, const STUSBDeviceEntry& entry);
    virtual ~ClWN1Scanner();

    ClWN1Scanner(const ClWN1Scanner&) = delete;
    ClWN1Scanner& operator=(const ClWN1Scanner&) = delete;

    // The four numbers read at open, in the order the scanner sent them.
    void GetFirmwareVersion(std::int32_t& n1, std::int32_t& n2, std::int32_t& n3, std::int32_t& n4) const;
    // A null pointer throws ClExZelmorix -701.
    void GetImageSize(std::int32_t* pWidth, std::int32_t* pHeight) const;
    // Into a 256 x 360 image of unsigned 8-bit pixels with mode 0; anything else throws -44 and sends nothing.
    void CaptureImage(ClImage& image, std::int32_t nMode);
    std::uint8_t GetLEDBrightness();
    void GetProductName(std::string& strName);
    void GetSerialNumber(std::string& strSerial);
    // The vector becomes exactly 32 bytes: info block 2.
    void ReadMemoryInfo(std::vector<std::uint8_t>& vInfo);

private:
    void Close() noexcept;

    std::mutex m_Mutex;
    std::unique_ptr<ClWinHIDInterface> m_pInterface;
    std::unique_ptr<ClWN1USBProtocol> m_pProtocol;
    std::int32_t m_nWidth = ClWN1USBProtocol::kImageWidth;
    std::int32_t m_nHeight = ClWN1USBProtocol::kImageHeight;
    std::array<std::int32_t, 4> m_Versions{};
};
