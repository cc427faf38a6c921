#pragma once

// Classification of USB devices by vendor and product id: the gate of every device test.

#include <cstdint>
#include <string>
#include <vector>

struct STUSBTreeNode;

enum EDeviceType : int
{
    eDeviceNone = 0,
    eDeviceUnknown = 1,
    eDeviceKM1 = 2,
    eDeviceKM1Gen2 = 3,
    eDeviceKM2 = 4,
    eDevicePID25 = 5,
    eDevicePR10 = 6,
    eDeviceKM10 = 7,
    eDeviceYU1 = 8,
    eDeviceTarn3 = 9,
    eDeviceWN1 = 10,
    eDeviceWN10 = 11,
    eDeviceWN1Plus = 12,
    eDeviceQNS1 = 13,
    eDeviceQNS1Light = 14,
    eDeviceHB1 = 15,
    eDeviceWN10Variant = 16,
    eDeviceFernwick = 17,
};

struct STConnectedDevice
{
    std::uint32_t m_nVendorId = 0;
    std::uint32_t m_nProductId = 0;
    std::uint32_t m_nDeviceRelease = 0;
    std::string m_strSerial;
    std::string m_strManufacturer;
    std::string m_strProduct;
    EDeviceType m_eType = eDeviceNone;
};

using ConnectedDeviceList = std::vector<STConnectedDevice>;

// The device-type code of a vendor and product id.
EDeviceType GetDeviceType(std::uint16_t vendorId, std::uint16_t productId);

// Appends a record for `node` when it is a device, otherwise for every device below it, in walk
// order. Devices of the maker without manufacturer or product get the fill-in texts.
void ClassifyDevice(const STUSBTreeNode& node, ConnectedDeviceList& list);
