#pragma once

// Writes the attribute files the kernel shows for USB devices below /sys/bus/usb/devices of a
// fixture tree, for the sysfs backends of the USB layers.
//
//   TempDir dir;
//   AddSysfsUsbDevice(dir, {"usb1", 0x1d6b, 0x0002, 2, "480", 1});
//   AddSysfsUsbDevice(dir, {"1-2", 0x1234, 0x0001, 0, "12", 3, "Maker", "Product", "SN"});

#include <cstdint>
#include <optional>
#include <string>

#include "support/TempDir.h"

struct SysfsUsbDevice
{
    std::string name{}; // "usbN", "N-P", "N-P.Q"
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int maxchild = 0; // more than 0: a hub
    std::string speed = "480";
    int devnum = 2;
    std::optional<std::string> manufacturer{};
    std::optional<std::string> product{};
    std::optional<std::string> serial{};
    std::optional<std::string> rawDescriptors{}; // replaces the generated "descriptors" file
};

// Strings are written with the kernel's line end; each present string gets its index in the
// device descriptor (1 manufacturer, 2 product, 3 serial).
void AddSysfsUsbDevice(const TempDir& dir, const SysfsUsbDevice& device);

// The udev record of a hidraw node: sys/class/hidraw/<node>/device links to the HID device, which
// sits below interface `interfaceNumber` of USB device `usbDevice` (no USB device: another bus).
struct SysfsHidraw
{
    std::string node{}; // "hidrawN"
    std::string usbDevice{};
    int interfaceNumber = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::optional<std::string> serial{};
};
void AddSysfsHidraw(const TempDir& dir, const SysfsHidraw& hidraw);

// "%04x" of a number.
std::string LowerHex4(unsigned value);
