#pragma once

// The records udev keeps for hidraw nodes below /sys/class/hidraw: the HID ids and serial text of
// the device behind each node and, for USB devices, the USB device and interface it belongs to.
// Nothing here opens a device node.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HidrawRecord
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;    // HID_UNIQ; empty when the device has none
    std::string usbDevice; // sysfs name of the USB device ("1-2"); empty for other buses
    int interfaceNumber = -1;
};

class HidrawSysfs
{
public:
    explicit HidrawSysfs(const std::filesystem::path& sysRoot);

    // "hidraw0", "hidraw1", ... in number order.
    std::vector<std::string> Nodes() const;
    // The record of "hidrawN" or of its path "/dev/hidrawN"; nothing for other names or missing records.
    std::optional<HidrawRecord> Read(std::string_view nodeOrPath) const;

    // "hidrawN" of "/dev/hidrawN" or "hidrawN"; empty for anything else.
    static std::string NodeName(std::string_view nodeOrPath);

private:
    std::filesystem::path m_Class;
};
