#pragma once

#include "support/SysfsUsbTree.h"

#include <string>
#include <vector>

// The fixed sysfs topology of the sysfs fuzz target: a root hub with a device and a hub, a device
// behind that hub, and a hidraw node of the first device. The input's pieces replace the files of
// SysfsFuzzFiles in order (an empty piece removes
// the file); the seed writer reads the same files back as laid out here.
inline void LayOutSysfsTopology(const TempDir& dir)
{
    AddSysfsUsbDevice(dir, {"usb1", 0x1d6b, 0x0002, 2, "480", 1});
    AddSysfsUsbDevice(dir, {"1-1", 0x5A4D, 0x0027, 0, "480", 2, "ZELMORIX", "ZELMORIX KM1", "KM1234"});
    AddSysfsUsbDevice(dir, {"1-2", 0x05E3, 0x0608, 2, "480", 3});
    AddSysfsUsbDevice(dir, {"1-2.1", 0x5A4D, 0x0032, 0, "12", 4, "ZELMORIX", std::nullopt, "WN1"});
    AddSysfsHidraw(dir, {"hidraw0", "1-2.1", 0, 0x5A4D, 0x0032, "WN1"});
}

inline std::vector<std::string> SysfsFuzzFiles()
{
    std::vector<std::string> files;
    for (const char* device : {"usb1", "1-1", "1-2", "1-2.1"})
        for (const char* attribute : {"descriptors", "maxchild", "speed", "idVendor", "product", "serial"})
            files.push_back(std::string("sys/bus/usb/devices/") + device + "/" + attribute);
    files.push_back("sys/bus/usb/devices/1-2.1/1-2.1:1.0/bInterfaceNumber");
    files.push_back("sys/bus/usb/devices/1-2.1/1-2.1:1.0/hidraw0-hid/uevent");
    return files;
}
