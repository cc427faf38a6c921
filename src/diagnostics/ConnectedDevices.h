#pragma once

// Classification of USB devices by vendor and product id: the gate of every device test.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DeviceFamilies.h"

struct STUSBTreeNode;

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

// Appends a record for `node` when it is a device, otherwise for every device below it, in walk
// order. Devices of the maker without manufacturer or product get the fill-in texts.
void ClassifyDevice(const STUSBTreeNode& node, ConnectedDeviceList& list);
