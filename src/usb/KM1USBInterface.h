#pragma once

// The KM1's pipe transport: reads in whole chunks of the IN pipe, writes on the OUT pipe. Every
// transport failure leaves here as ClException -203 (read) or -202 (write).

#include "usb/WinUSBInterface.h"

#include <cstdint>
#include <vector>

class ClKM1USBInterface
{
public:
    // The usb interface is borrowed and must stay open while the transport is used.
    ClKM1USBInterface(ClUSBInterface* pUsbInterface, std::uint8_t inPipe, std::uint8_t outPipe,
                      std::uint32_t chunkSize);
    virtual ~ClKM1USBInterface() = default;

    ClKM1USBInterface(const ClKM1USBInterface&) = delete;
    ClKM1USBInterface& operator=(const ClKM1USBInterface&) = delete;

    // Whole chunks straight into the buffer; a remainder costs one more whole chunk of which only
    // the remainder is copied.
    void Read(void* buffer, std::uint32_t length);
    // One read of exactly `length` bytes into the buffer.
    void ReadDirect(void* buffer, std::uint32_t length);
    // Returns the bytes written.
    std::uint32_t Send(const void* buffer, std::uint32_t length);

private:
    void ReadPipe(void* buffer, std::uint32_t length);

    ClUSBInterface* m_pUsbInterface;
    std::uint8_t m_nInPipe;
    std::uint8_t m_nOutPipe;
    std::vector<std::uint8_t> m_Chunk;
};
