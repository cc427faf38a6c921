#pragma once

// The bulk-device access of the older scanner library: lists the USB devices that expose one
// device interface class, enriched with the device manager's properties and the older topology
// walk, and opens one of them to move data over its pipes. Failures throw ScannerSystemError
// (with the system error number) or OperationAborted, naming the throwing operation.

#include "platform/Platform.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

struct STUSBTreeNode;

// One listed device.
struct STUSBDeviceInfo
{
    std::int32_t m_nIndex = -1;     // member index in the listing of every present USB device
    std::string m_strInterfacePath; // path of the class's interface; empty when the device has none
    std::string m_strTreePath;      // of the matching topology node; empty when none matches
    std::string m_strInterfaceType; // "WinUSB"
    std::string m_strDriverKeyName;
    std::string m_strVersion; // bcdDevice as "<high byte decimal>.<low byte, two hex digits>"
    std::string m_strSerialNumber;
    std::array<std::uint8_t, 18> m_DeviceDescriptor{};
    std::array<std::uint8_t, 9> m_ConfigurationDescriptor{};
    std::uint8_t m_ucSpeed = 0;
    std::uint16_t m_usVendorId = 0;
    std::uint16_t m_usProductId = 0;
    std::string m_strContainerId;       // braced upper-case GUID text
    std::string m_strParentContainerId; // container id of the record of the parent device
    std::string m_strLocationInfo;
    std::string m_strBusReportedDeviceDesc;
    std::string m_strFriendlyName;
    std::list<std::string> m_lstLocationPaths;
    std::uint16_t m_usDeviceAddress = 0;
    std::list<STUSBDeviceInfo> m_lstChildren; // functions of this device

    // Same vendor id, product id, serial number and interface type.
    bool IsSameDevice(const STUSBDeviceInfo& other) const;
};

// "2.1a" for 0x021A: the high byte in decimal, the low byte as two lower-case hex digits.
std::string DeviceVersionText(std::uint16_t bcdDevice);

class USBInterface
{
public:
    virtual ~USBInterface() = default;

    virtual void Enumerate(std::list<STUSBDeviceInfo>& list) = 0;
    virtual void Open(const STUSBDeviceInfo& device) = 0;
    virtual void Close() = 0;
    virtual std::uint32_t Read(std::uint8_t pipe, void* buffer, std::uint32_t length, std::int32_t timeoutMs) = 0;
    virtual std::uint32_t Send(std::uint8_t pipe, const void* buffer, std::uint32_t length, std::int32_t timeoutMs) = 0;
    virtual void ResetPipe(std::uint8_t pipe) = 0;
    virtual std::uint32_t ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                          std::uint16_t index, void* buffer, std::uint32_t length) = 0;
    virtual std::uint32_t ReadPipe(std::uint8_t pipe, void* buffer, std::uint32_t length) = 0;
};

class USBInterfaceWinUSB : public USBInterface
{
public:
    static constexpr std::uint32_t kPipeTransferTimeout = 3; // the pipe policy of the transfer time-out
    static constexpr std::uint32_t kOpenPipeTimeoutMs = 5000;

    // A platform without USB device access fails as a missing WinUSB library does (error 126).
    USBInterfaceWinUSB(const DeviceGuid& interfaceClass, const Platform& platform);
    ~USBInterfaceWinUSB() override;

    USBInterfaceWinUSB(const USBInterfaceWinUSB&) = delete;
    USBInterfaceWinUSB& operator=(const USBInterfaceWinUSB&) = delete;

    // Appends the present devices of the class, each with the functions that belong to it.
    void Enumerate(std::list<STUSBDeviceInfo>& list) override;
    void Open(const STUSBDeviceInfo& device) override;
    void Close() override;
    // Time-out 0 or more is set on the pipe first (0: no limit); reads until `length` bytes arrived.
    std::uint32_t Read(std::uint8_t pipe, void* buffer, std::uint32_t length, std::int32_t timeoutMs) override;
    // Only a time-out above 0 is set first; one transfer of the whole buffer.
    std::uint32_t Send(std::uint8_t pipe, const void* buffer, std::uint32_t length, std::int32_t timeoutMs) override;
    void ResetPipe(std::uint8_t pipe) override;
    std::uint32_t ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, void* buffer, std::uint32_t length) override;
    // One transfer; returns the bytes read.
    std::uint32_t ReadPipe(std::uint8_t pipe, void* buffer, std::uint32_t length) override;
    // The transfer time-out (policy 3, a 4-byte value) is the only pipe policy this system keeps;
    // any other fails with error 87.
    virtual void SetPipePolicy(std::uint8_t pipe, std::uint32_t policyType, std::uint32_t valueLength,
                               const void* value);
    virtual void GetPipePolicy(std::uint8_t pipe, std::uint32_t policyType, std::uint32_t& valueLength, void* value);

private:
    void EnumAll(std::list<STUSBDeviceInfo>& list, const STUSBTreeNode& tree);
    void EnumInterfaces(std::list<STUSBDeviceInfo>& list);
    static void LinkParentContainers(std::list<STUSBDeviceInfo>& list, const STUSBTreeNode& tree);
    static void AttachChildDevices(std::list<STUSBDeviceInfo>& list);
    static void DropDevicesWithoutInterface(std::list<STUSBDeviceInfo>& list);

    DeviceGuid m_Guid;
    std::shared_ptr<IDeviceRegistry> m_pRegistry;
    std::shared_ptr<IUsbHostAccess> m_pHostAccess;
    std::shared_ptr<IUsbDeviceIo> m_pDeviceIo;
    std::unique_ptr<IBulkDevice> m_pDevice; // null while closed
};
