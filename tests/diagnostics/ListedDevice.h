#pragma once

#include "diagnostics/ConnectedDevices.h"
#include "platform/DeviceFamilies.h"
#include "platform/ZelmorixIds.h"

// A device as the run's listing of the maker's devices gives it, of the type its ids say.
inline STConnectedDevice ListedDevice(STUsbId id, const char* szSerial)
{
    STConnectedDevice device;
    device.m_nVendorId = id.nVendorId;
    device.m_nProductId = id.nProductId;
    device.m_strSerial = szSerial;
    device.m_eType = GetDeviceType(id.nVendorId, id.nProductId);
    return device;
}
