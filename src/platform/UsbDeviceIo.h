#pragma once

// Transfers to one opened USB device: HID reports (input, output and the physical descriptor) and
// the bulk pipes and control transfers of a vendor-class interface 0. Every call answers a Windows
// error number (WinError, 0 on success) and the bytes it really moved; nothing a device sends is
// trusted beyond the room the caller gave.
//
// Numbers the USB layers branch on: kSemTimeout (121) a transfer that did not complete in time,
// kDeviceNotConnected (1167) the device is gone, kGenFailure (31) a stalled pipe, kAccessDenied (5)
// the system refused the device node, kSharingViolation (32) a device the system holds for itself,
// kNotFound (1168) a device that has no such record.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemError.h"

struct HidAttributes
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
};

class IHidDevice
{
public:
    virtual ~IHidDevice() = default;

    // One output report, its report id in the first byte. A negative time-out waits without limit.
    // A transfer never outlives its call: on time-out it is cancelled and kSemTimeout answered.
    virtual std::uint32_t Write(const std::uint8_t* data, std::size_t size, std::int32_t timeoutMs,
                                std::size_t& written) = 0;
    // One input report into `data`, led by its report id (0 for devices without numbered reports).
    virtual std::uint32_t Read(std::uint8_t* data, std::size_t size, std::int32_t timeoutMs, std::size_t& read) = 0;
    // Drops the input reports that arrived and were not read yet.
    virtual std::uint32_t FlushInput() = 0;
    // The HID physical descriptor request; `got` bytes arrived, at most `size`.
    virtual std::uint32_t PhysicalDescriptor(std::uint8_t* data, std::size_t size, std::size_t& got) = 0;
    virtual std::uint32_t Attributes(HidAttributes& attributes) = 0;
    // The serial-number string; kNotFound when the device has none.
    virtual std::uint32_t SerialNumber(std::u16string& serial) = 0;
};

// An interface's alternate setting 0 as the device describes it.
struct UsbInterfaceSettings
{
    std::uint8_t interfaceNumber = 0;
    std::uint8_t interfaceClass = 0;
    std::vector<std::uint8_t> endpoints; // endpoint addresses in descriptor order (bNumEndpoints entries)
};

struct UsbPipeInfo
{
    std::uint8_t pipeId = 0; // endpoint address: 0x82 IN endpoint 2, 0x01 OUT endpoint 1
    std::uint8_t type = 0;   // 1 isochronous, 2 bulk, 3 interrupt
    std::uint16_t maximumPacketSize = 0;
};

struct UsbSetupPacket
{
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

class IBulkDevice
{
public:
    virtual ~IBulkDevice() = default;

    // Takes interface 0 of the opened device for this session.
    virtual std::uint32_t Initialize() = 0;
    // UsbSpeed value of the device.
    virtual std::uint32_t QuerySpeed(std::uint8_t& speed) = 0;
    virtual std::uint32_t QueryInterface0(UsbInterfaceSettings& settings) = 0;
    // Endpoint `index` of alternate setting 0 of interface 0.
    virtual std::uint32_t QueryPipe(std::uint8_t index, UsbPipeInfo& pipe) = 0;
    // Transfer time-out of one pipe, 0 meaning no limit.
    virtual std::uint32_t SetPipeTimeout(std::uint8_t pipeId, std::uint32_t timeoutMs) = 0;
    virtual std::uint32_t GetPipeTimeout(std::uint8_t pipeId, std::uint32_t& timeoutMs) = 0;
    // One transfer bounded by the pipe's time-out; `moved` counts what arrived or left, also when
    // the transfer failed part-way.
    virtual std::uint32_t ReadPipe(std::uint8_t pipeId, std::uint8_t* data, std::size_t size, std::size_t& moved) = 0;
    virtual std::uint32_t WritePipe(std::uint8_t pipeId, const std::uint8_t* data, std::size_t size,
                                    std::size_t& moved) = 0;
    // A control transfer on endpoint 0; the data stage has the direction of bit 7 of the request type.
    virtual std::uint32_t Control(const UsbSetupPacket& setup, std::uint8_t* data, std::size_t size,
                                  std::size_t& moved) = 0;
    virtual std::uint32_t AbortPipe(std::uint8_t pipeId) = 0;
    virtual std::uint32_t FlushPipe(std::uint8_t pipeId) = 0;
    // Clears a halt (stall) of the pipe.
    virtual std::uint32_t ResetPipe(std::uint8_t pipeId) = 0;
};

// Why an open failed. `node` names the device node the system refused, when one was involved.
struct UsbOpenFailure
{
    std::uint32_t error = WinError::kSuccess;
    std::string node;
};

enum class HidOpenMode
{
    Identify,  // attributes and serial number only; touches no device node where the system allows
    ReadWrite, // reports and the physical descriptor for the session
};

class IUsbDeviceIo
{
public:
    virtual ~IUsbDeviceIo() = default;

    // `path` is a HID interface path the device registry listed. Null with `failure` set on failure.
    virtual std::unique_ptr<IHidDevice> OpenHid(std::string_view path, HidOpenMode mode, UsbOpenFailure& failure) = 0;
    // `path` is an interface path the device registry listed for a vendor interface class.
    virtual std::unique_ptr<IBulkDevice> OpenBulk(std::string_view path, UsbOpenFailure& failure) = 0;
};

// The Linux backend: HID paths "/dev/hidrawN" are identified from sysfs below `sysRoot`; transfers
// go through libusb-1.0 on the USB device node.
std::shared_ptr<IUsbDeviceIo> CreateLinuxUsbDeviceIo(const std::filesystem::path& sysRoot = "/");
