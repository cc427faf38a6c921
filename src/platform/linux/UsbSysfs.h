#pragma once

// Reading of /sys/bus/usb/devices below a root folder. Devices are named as the kernel names them:
// "usbN" for the root device of bus N, "N-P" for the device on port P of that root, "N-P.Q" below
// a hub; interfaces ("N-P:C.I") are not devices.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class UsbSysfs
{
public:
    explicit UsbSysfs(const std::filesystem::path& sysRoot);

    // Bus numbers of the "usbN" entries, rising.
    std::vector<int> Buses() const;
    // Every device entry (root devices included), in name order.
    std::vector<std::string> Devices() const;

    bool Exists(std::string_view device) const;
    // The attribute's text without the kernel's line end; nothing when missing or unreadable.
    std::optional<std::string> Attribute(std::string_view device, std::string_view name) const;
    std::optional<unsigned long> Number(std::string_view device, std::string_view name, int base) const;
    // A binary attribute: "descriptors" (device descriptor, then configuration descriptors) or
    // "bos_descriptors" (kernels that cache the BOS); empty when missing.
    std::vector<std::uint8_t> Binary(std::string_view device, std::string_view name) const;
    bool IsHub(std::string_view device) const;

    // The device on `port` of hub `device`: "usb1" port 2 -> "1-2", "1-2" port 3 -> "1-2.3".
    static std::string ChildName(std::string_view device, std::uint32_t port);
    // A device name that stays inside the devices folder.
    static bool IsSafeName(std::string_view device);

private:
    std::filesystem::path m_Devices;
};

// A whole sysfs file, at most 64 KiB of it; empty when it cannot be read.
std::string ReadSysfsFile(const std::filesystem::path& file);

// Orders "usb2" before "usb10" and "hidraw9" before "hidraw10".
bool NaturalLess(const std::string& a, const std::string& b);

// "%04X" of a number.
std::string Hex4(unsigned value);

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
