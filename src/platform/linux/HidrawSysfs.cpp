/*
 * Reads from sysfs what is known about hidraw nodes. Both listing and reading go through
 * NodeName(), so only "hidraw" followed by digits is joined to the class folder. Read() takes the
 * ids and serial from the uevent text, then climbs from the device's real folder to its USB
 * interface. A missing or malformed id gives no record, while a failed USB lookup only leaves
 * those fields at their defaults.
 */
#include "platform/linux/HidrawSysfs.h"

#include "platform/linux/UsbSysfs.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The value of KEY= in a uevent text; nothing when the key is absent.
std::optional<std::string> UeventValue(const std::string& uevent, std::string_view key)
{
    std::size_t start = 0;
    while (start < uevent.size()) {
        // The last line may lack a newline; find() then returns npos, which min() turns into the
        // end of the text.
        const std::size_t end = std::min(uevent.find('\n', start), uevent.size());
        const std::string_view line(uevent.data() + start, end - start);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// The whole text must be hexadecimal: "1f" gives 31, while "", "1g" and "0x1f" give nothing.
std::optional<unsigned long> Hex(std::string_view text)
{
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

HidrawSysfs::HidrawSysfs(const fs::path& sysRoot) : m_Class(sysRoot / "sys" / "class" / "hidraw") {}

std::string HidrawSysfs::NodeName(std::string_view nodeOrPath)
{
    if (nodeOrPath.starts_with("/dev/"))
        nodeOrPath.remove_prefix(5);
    constexpr std::string_view prefix = "hidraw";
    // The limit of 16 characters leaves room for ten digits after the prefix.
    if (nodeOrPath.size() <= prefix.size() || !nodeOrPath.starts_with(prefix) || nodeOrPath.size() > 16)
        return {};
    const bool digits =
        std::all_of(nodeOrPath.begin() + prefix.size(), nodeOrPath.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? std::string(nodeOrPath) : std::string();
}

std::vector<std::string> HidrawSysfs::Nodes() const
{
    std::vector<std::string> names;
    std::error_code ec;
    // Errors end the loop instead of throwing, so a missing class folder gives an empty list.
    for (fs::directory_iterator it(m_Class, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (NodeName(name) == name)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

std::optional<HidrawRecord> HidrawSysfs::Read(std::string_view nodeOrPath) const
{
    const std::string node = NodeName(nodeOrPath);
    if (node.empty())
        return std::nullopt;
    const fs::path device = m_Class / node / "device";
    const std::string uevent = ReadSysfsFile(device / "uevent");
    // HID_ID=<bus>:<vendor>:<product>, each in hexadecimal ("0003:00005A4D:00000032").
    const auto id = UeventValue(uevent, "HID_ID");
    if (!id)
        return std::nullopt;
    const auto first = id->find(':');
    // Without a first colon, npos is passed on as it is; npos + 1 would wrap to 0 and search from
    // the start.
    const auto second = id->find(':', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return std::nullopt;
    const auto vendor = Hex(std::string_view(*id).substr(first + 1, second - first - 1));
    const auto product = Hex(std::string_view(*id).substr(second + 1));
    if (!vendor || !product)
        return std::nullopt;

    HidrawRecord record;
    // Only the low 16 bits are kept: "00005A4D" becomes 0x5A4D.
    record.vendorId = static_cast<std::uint16_t>(*vendor);
    record.productId = static_cast<std::uint16_t>(*product);
    record.serial = UeventValue(uevent, "HID_UNIQ").value_or(std::string());
    // A USB HID device sits below its interface ("1-2:1.0"), which sits below the USB device.
    std::error_code ec;
    // The class entry is reached through links; parent_path() works on the text alone, so the path
    // has to be resolved before climbing.
    const fs::path hid = fs::canonical(device, ec);
    if (!ec) {
        const fs::path usbInterface = hid.parent_path();
        const std::string interfaceName = usbInterface.filename().string();
        const auto colon = interfaceName.find(':');
        const std::string number = ReadSysfsFile(usbInterface / "bInterfaceNumber");
        // The newline is cut off because Hex() refuses trailing characters.
        const auto value = Hex(number.substr(0, number.find('\n')));
        // For "1-2:1.0" the part before the colon must equal the name of the folder above, "1-2";
        // otherwise the parent isn't taken for a USB interface.
        if (colon != std::string::npos && value &&
            interfaceName.substr(0, colon) == usbInterface.parent_path().filename().string()) {
            record.usbDevice = interfaceName.substr(0, colon);
            record.interfaceNumber = static_cast<int>(*value);
        }
    }
    return record;
}
