#pragma once

// HID access of the newer USB layer: lists the present HID devices with ids and serial numbers,
// opens one for report reads and writes with time-outs and reads its physical descriptor, the
// channel through which the WN1 scanner delivers its image.

#include "platform/Platform.h"
#include "usb/UsbDeviceEntry.h"

#include <cstdint>
#include <list>
#include <memory>

// The operations of a HID interface; holds nothing.
class ClHIDInterface
{
public:
    virtual ~ClHIDInterface() = default;

    virtual void Enumerate(std::list<STUSBDeviceEntry>& list) = 0;
    virtual void Open(const STUSBDeviceEntry& entry) = 0;
    virtual void Close() = 0;
    virtual std::uint32_t Read(void* buffer, std::uint32_t size, std::int32_t timeoutMs) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t size, std::int32_t timeoutMs) = 0;
    virtual void UnsupportedOperation() = 0;
    // Asks for `size` bytes; true when at least `required` of them arrived.
    virtual bool GetPhysicalDescriptor(void* buffer, std::uint32_t size, std::uint32_t required) = 0;
};

class ClWinHIDInterface : public ClHIDInterface
{
public:
    // Uses the platform's device registry and USB device access; a platform without them fails
    // like a system without the HID library (ClExDynamicLibraryLoadFail naming "hid.dll").
    explicit ClWinHIDInterface(const Platform& platform);
    ~ClWinHIDInterface() override;

    ClWinHIDInterface(const ClWinHIDInterface&) = delete;
    ClWinHIDInterface& operator=(const ClWinHIDInterface&) = delete;

    // Appends one entry per present HID device that can be opened; the list is not cleared.
    void Enumerate(std::list<STUSBDeviceEntry>& list) override;
    // Throws ClException -62 "CreateFile for HID Open function (<error>)" when the device cannot be opened.
    void Open(const STUSBDeviceEntry& entry) override;
    void Close() override;
    // One input report; 0 on time-out (the transfer ends with the call), a negative time-out waits
    // without limit. Other failures throw ClExZelmorix -203.
    std::uint32_t Read(void* buffer, std::uint32_t size, std::int32_t timeoutMs) override;
    // Discards the input reports that arrived unread, then writes one output report; 0 on
    // time-out. Other failures throw ClExZelmorix -202.
    std::uint32_t Write(const void* buffer, std::uint32_t size, std::int32_t timeoutMs) override;
    void UnsupportedOperation() override;
    // A device may end the block early; fewer than `required` bytes is no descriptor.
    bool GetPhysicalDescriptor(void* buffer, std::uint32_t size, std::uint32_t required) override;

private:
    std::shared_ptr<IDeviceRegistry> m_pRegistry;
    std::shared_ptr<IUsbDeviceIo> m_pDeviceIo;
    std::unique_ptr<IHidDevice> m_pDevice; // null while closed
};
