#pragma once

// Bulk-device access of the newer USB layer for the devices of one vendor interface class: lists
// them with their descriptors and strings, opens one and moves data over its pipes and control
// transfers.

#include "platform/Platform.h"
#include "usb/UsbDeviceEntry.h"

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// The operations of a bulk-device interface; holds nothing.
class ClUSBInterface
{
public:
    virtual ~ClUSBInterface() = default;

    virtual void Enumerate(std::list<STUSBDeviceEntry>& list) = 0;
    virtual void Open(const STUSBDeviceEntry& entry) = 0;
    virtual void Close() = 0;
    virtual std::uint32_t Read(std::uint8_t pipe, void* buffer, std::uint32_t length) = 0;
    virtual std::uint32_t Write(std::uint8_t pipe, const void* buffer, std::uint32_t length) = 0;
    virtual std::uint32_t Read(std::uint8_t pipe, std::vector<std::uint8_t>& buffer, std::uint32_t length) = 0;
    virtual std::uint32_t Write(std::uint8_t pipe, const std::vector<std::uint8_t>& buffer, std::uint32_t length) = 0;
    virtual void ResetPipe(std::uint8_t pipe) = 0;
    virtual void SetTimeout(std::uint8_t pipe, std::uint32_t timeoutMs) = 0;
    virtual std::uint32_t ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                          std::uint16_t index, void* buffer, std::uint32_t length) = 0;
    virtual std::uint32_t WritePipe(std::uint8_t pipe, const void* buffer, std::uint32_t length) = 0;
    virtual std::uint32_t ReadPipe(std::uint8_t pipe, void* buffer, std::uint32_t length) = 0;
};

// Every failure throws ClException -62 (a cancelled read -60) with the failing step's text.
class ClWinUSBInterface : public ClUSBInterface
{
public:
    // Every pipe of interface 0 gets this transfer time-out at Open.
    static constexpr std::uint32_t kOpenPipeTimeoutMs = 5000;

    // A platform without USB device access fails like a system without the WinUSB library
    // (ClExDynamicLibraryLoadFail naming "winusb.dll").
    ClWinUSBInterface(const DeviceGuid& interfaceClass, const Platform& platform);
    ~ClWinUSBInterface() override;

    ClWinUSBInterface(const ClWinUSBInterface&) = delete;
    ClWinUSBInterface& operator=(const ClWinUSBInterface&) = delete;

    // Appends one entry per present device of the class; the list is not cleared.
    void Enumerate(std::list<STUSBDeviceEntry>& list) override;
    // Opens the device and sets the time-out of every pipe of interface 0. What a failure leaves
    // open stays open until Close.
    void Open(const STUSBDeviceEntry& entry) override;
    void Close() override;
    std::uint32_t Read(std::uint8_t pipe, void* buffer, std::uint32_t length) override;
    std::uint32_t Write(std::uint8_t pipe, const void* buffer, std::uint32_t length) override;
    // The vector forms size `buffer` to `length` for a read; a write of more bytes than the
    // vector holds throws ClExZelmorix -44.
    std::uint32_t Read(std::uint8_t pipe, std::vector<std::uint8_t>& buffer, std::uint32_t length) override;
    std::uint32_t Write(std::uint8_t pipe, const std::vector<std::uint8_t>& buffer, std::uint32_t length) override;
    // Aborts and flushes the pipe (neither may fail), then clears its halt.
    void ResetPipe(std::uint8_t pipe) override;
    void SetTimeout(std::uint8_t pipe, std::uint32_t timeoutMs) override;
    // The length goes into the setup packet's 16-bit length and bounds the data stage.
    std::uint32_t ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, void* buffer, std::uint32_t length) override;
    // One transfer of the whole buffer; returns the bytes written.
    std::uint32_t WritePipe(std::uint8_t pipe, const void* buffer, std::uint32_t length) override;
    // Reads until `length` bytes have arrived; a transfer that brings nothing ends it as a time-out.
    std::uint32_t ReadPipe(std::uint8_t pipe, void* buffer, std::uint32_t length) override;

    // Why the last Open could not open the device node (kSuccess when it could).
    const UsbOpenFailure& LastOpenFailure() const { return m_LastOpenFailure; }

private:
    DeviceGuid m_Guid;
    std::shared_ptr<IDeviceRegistry> m_pRegistry;
    std::shared_ptr<IUsbHostAccess> m_pHostAccess;
    std::shared_ptr<IUsbDeviceIo> m_pDeviceIo;
    std::unique_ptr<IBulkDevice> m_pDevice; // null while closed
    UsbOpenFailure m_LastOpenFailure;
};
