#pragma once

// One enumerated device of the newer USB layer, passed around as the device handle by the scanner
// drivers and the raw-USB device tests. A plain value: copied freely, kept in std::list.

#include <array>
#include <cstdint>
#include <string>

struct STUSBDeviceEntry
{
    std::uint32_t m_nIndex = 0;    // member index at which the device was listed
    std::string m_strDevicePath;   // the argument of every Open
    std::string m_strSerialNumber; // the scanner drivers rewrite it into their display names
    std::array<std::uint8_t, 18> m_DeviceDescriptor{};
    std::array<std::uint8_t, 9> m_ConfigurationDescriptor{};
    std::uint16_t m_usVendorId = 0;
    std::uint16_t m_usProductId = 0;
    std::string m_strManufacturer;
    std::string m_strProduct;
    std::string m_strContainerId; // the device's base container id; empty when it has none
};

// The HID listing's name for the same record; its name text is m_strSerialNumber.
using STHIDDeviceInfo = STUSBDeviceEntry;
