// The hub-driver queries answered from sysfs. Each bus is one host controller; its root device
// "usbN" is the root hub. Hubs are named "USB#VID_vvvv&PID_pppp#<device>" and root hubs
// "USB#ROOT_HUB#usbN" so that names carry the hub's ids; a name is opened by its last element.
// Strings and descriptors come from what the kernel cached, so a query never wakes a device; the
// BOS descriptor is available only where the kernel shows it ("bos_descriptors").

#include "platform/UsbHostAccess.h"

#include "platform/linux/UsbSysfs.h"

#include <algorithm>
#include <charconv>

namespace {

// The "descriptors" file opens with the device descriptor, so this length is also the offset of
// the first configuration.
constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::size_t kConfigurationHeaderLength = 9;
// A string descriptor gives its own length in one byte: 2 header bytes plus 2 * 126 makes 254,
// whereas 127 units would need 256 and wrap to 0.
constexpr std::size_t kMaxStringUnits = 126;

// Widens byte by byte without decoding, so it suits ASCII names only; device strings go through
// Utf8ToUtf16 instead.
std::u16string HostAccessAscii(std::string_view text)
{
    return {text.begin(), text.end()};
}

// One unit above 0x7F makes the whole result empty. DeviceOf finds no prefix in an empty path, so
// Open then reports kFileNotFound.
std::string Narrow(std::u16string_view text)
{
    std::string out;
    for (const char16_t unit : text) {
        if (unit > 0x7F)
            return {};
        out.push_back(static_cast<char>(unit));
    }
    return out;
}

// The whole text must be a number: "5000" and "10000" pass, while "1.5" stops at the dot and an
// empty text does not parse, so both give false.
bool IsSuperSpeed(std::string_view megabits)
{
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(megabits.data(), megabits.data() + megabits.size(), value);
    return ec == std::errc() && end == megabits.data() + megabits.size() && value >= 5000;
}

// A speed text the kernel adds later, or "unknown", counts as Full speed.
std::uint8_t SpeedFromSysfs(std::string_view megabits)
{
    if (megabits == "1.5")
        return UsbSpeed::kLow;
    if (megabits == "480")
        return UsbSpeed::kHigh;
    if (IsSuperSpeed(megabits))
        return UsbSpeed::kSuper;
    return UsbSpeed::kFull;
}

// Answers the queries for one hub. It stores only the hub's sysfs name and reads the files again
// on each call, so answers follow devices as they come and go. Queries about a connected child go
// through Child, which checks the port before building the child's name.
class LinuxHubHandle : public IHubHandle
{
public:
    LinuxHubHandle(std::shared_ptr<const UsbSysfs> sysfs, std::string device)
        : m_pSysfs(std::move(sysfs)), m_strDevice(std::move(device))
    {}

    // Only a bus's root device has this name, so an external hub such as "1-2" gets
    // kInvalidFunction. The name comes without the "\\.\" or "\\?\" prefix that Open requires.
    std::uint32_t GetRootHubName(std::u16string& name) override
    {
        if (!m_strDevice.starts_with("usb"))
            return WinError::kInvalidFunction;
        name = HostAccessAscii("USB#ROOT_HUB#" + m_strDevice);
        return WinError::kSuccess;
    }

    std::uint32_t GetPortCount(std::uint8_t& count) override
    {
        const auto ports = m_pSysfs->Number(m_strDevice, "maxchild", 10);
        if (!ports)
            return WinError::kInvalidFunction;
        // The count is capped because the result is one byte; ValidPort compares against the
        // uncapped number.
        count = static_cast<std::uint8_t>(std::min<unsigned long>(*ports, 255));
        return WinError::kSuccess;
    }

    // An empty port is a success here, with the cleared info as its answer, so a caller can walk
    // through the ports without treating gaps as errors. The queries that use Child answer
    // kDeviceNotConnected for the same port.
    std::uint32_t GetConnectionInfo(std::uint32_t port, UsbConnectionInfo& info) override
    {
        if (!ValidPort(port))
            return WinError::kInvalidParameter;
        // Cleared before the lookup, so that nothing from a previously queried port remains when
        // this one is empty.
        info = {};
        const std::string child = UsbSysfs::ChildName(m_strDevice, port);
        if (!m_pSysfs->Exists(child))
            return WinError::kSuccess;
        info.connectionStatus = kUsbDeviceConnected;
        info.speed = SpeedFromSysfs(m_pSysfs->Attribute(child, "speed").value_or(""));
        info.deviceIsHub = m_pSysfs->IsHub(child);
        info.deviceAddress = static_cast<std::uint16_t>(m_pSysfs->Number(child, "devnum", 10).value_or(0));
        return WinError::kSuccess;
    }

    std::uint32_t GetSuperSpeedFlag(std::uint32_t port, bool& superSpeedOrHigher) override
    {
        std::string child;
        if (const auto error = Child(port, child))
            return error;
        superSpeedOrHigher = IsSuperSpeed(m_pSysfs->Attribute(child, "speed").value_or(""));
        return WinError::kSuccess;
    }

    // The child's sysfs name, such as "1-2", serves as the key. It describes the place in the bus
    // topology, so another device plugged into the same port gets the same key.
    std::uint32_t GetDriverKeyName(std::uint32_t port, std::u16string& name) override
    {
        std::string child;
        if (const auto error = Child(port, child))
            return error;
        name = HostAccessAscii(child);
        return WinError::kSuccess;
    }

    std::uint32_t GetHubName(std::uint32_t port, std::u16string& name) override
    {
        std::string child;
        if (const auto error = Child(port, child))
            return error;
        if (!m_pSysfs->IsHub(child))
            return WinError::kInvalidParameter;
        // An id that cannot be read becomes 0000 rather than an error. The name still opens, since
        // DeviceOf uses only the part after the last '#'.
        const auto vendor = m_pSysfs->Number(child, "idVendor", 16).value_or(0);
        const auto product = m_pSysfs->Number(child, "idProduct", 16).value_or(0);
        name = HostAccessAscii("USB#VID_" + Hex4(vendor) + "&PID_" + Hex4(product) + "#" + child);
        return WinError::kSuccess;
    }

    std::uint32_t GetDescriptor(std::uint32_t port, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                std::uint16_t length, std::vector<std::uint8_t>& data) override
    {
        (void)language; // the kernel keeps one text per string, read in its first language
        std::string child;
        if (const auto error = Child(port, child))
            return error;
        std::vector<std::uint8_t> descriptor;
        // The types are those of the USB standard: 1 device, 2 configuration, 3 string, 15 BOS.
        // Any other type leaves the descriptor empty and so ends in kGenFailure, as does a missing
        // file or index.
        switch (type) {
            case 1:
                descriptor = DeviceDescriptor(child);
                break;
            case 2:
                descriptor = ConfigurationDescriptor(child, index);
                break;
            case 3:
                descriptor = StringDescriptor(child, index);
                break;
            case 15:
                descriptor = m_pSysfs->Binary(child, "bos_descriptors");
                break;
            default:
                break;
        }
        if (descriptor.empty())
            return WinError::kGenFailure; // what a stalled request answers
        // As in a USB control transfer, a longer descriptor is cut to the requested length and
        // still succeeds. Asking for 9 bytes of a 32-byte configuration returns its header, from
        // which the caller learns the full length.
        data.assign(descriptor.begin(), descriptor.begin() + std::min<std::size_t>(descriptor.size(), length));
        return WinError::kSuccess;
    }

private:
    // Ports count from 1. An unreadable "maxchild" counts as 0, which makes every port invalid.
    bool ValidPort(std::uint32_t port) const
    {
        return port >= 1 && port <= m_pSysfs->Number(m_strDevice, "maxchild", 10).value_or(0);
    }

    // Fills in the child's name and tells a port the hub lacks (kInvalidParameter) from an empty
    // one (kDeviceNotConnected). Callers test the result as a condition, so kSuccess has to be
    // zero.
    std::uint32_t Child(std::uint32_t port, std::string& child) const
    {
        if (!ValidPort(port))
            return WinError::kInvalidParameter;
        child = UsbSysfs::ChildName(m_strDevice, port);
        return m_pSysfs->Exists(child) ? WinError::kSuccess : WinError::kDeviceNotConnected;
    }

    std::vector<std::uint8_t> DeviceDescriptor(const std::string& child) const
    {
        auto bytes = m_pSysfs->Binary(child, "descriptors");
        // The minimum keeps resize from padding a short file with zeros; StringDescriptor relies
        // on the true size to notice an incomplete descriptor.
        bytes.resize(std::min(bytes.size(), kDeviceDescriptorLength));
        return bytes;
    }

    // Configuration `index` with its interfaces, as far as the file holds it.
    std::vector<std::uint8_t> ConfigurationDescriptor(const std::string& child, std::uint8_t index) const
    {
        const auto bytes = m_pSysfs->Binary(child, "descriptors");
        std::size_t offset = kDeviceDescriptorLength;
        // Configurations follow one another without an index, so each is stepped over by its total
        // length. With a first configuration of 32 bytes, index 1 starts at 18 + 32 = 50.
        for (std::uint8_t i = 0; offset + kConfigurationHeaderLength <= bytes.size(); ++i) {
            // Bytes 2 and 3 hold the total length, low byte first. Raising it to at least 9 makes
            // the offset advance even when the field is 0, so the loop ends.
            const std::size_t total =
                std::max<std::size_t>(bytes[offset + 2] | (bytes[offset + 3] << 8), kConfigurationHeaderLength);
            const std::size_t end = std::min(bytes.size(), offset + total);
            if (i == index)
                return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end)};
            offset = end;
        }
        return {};
    }

    // Builds the descriptor from the kernel's text instead of asking the device. Only the three
    // strings named by the device descriptor can be answered; any other index gives an empty
    // result.
    std::vector<std::uint8_t> StringDescriptor(const std::string& child, std::uint8_t index) const
    {
        static const char* const kAttributes[3] = {"manufacturer", "product", "serial"};
        const auto device = DeviceDescriptor(child);
        if (device.size() < kDeviceDescriptorLength)
            return {};
        // Index 0 asks for the language list, answered with the single language 0x0409 if at least
        // one string exists. It must be handled before the search below, where a 0 in the device
        // descriptor means that the string is absent.
        if (index == 0) {
            for (const char* attribute : kAttributes) {
                if (m_pSysfs->Attribute(child, attribute))
                    return {4, 3, 0x09, 0x04};
            }
            return {};
        }
        // Bytes 14, 15 and 16 hold the manufacturer, product and serial indexes, in the order of
        // kAttributes. If byte 15 is 2, a request for index 2 reads "product". Where fields share
        // an index, the first one decides.
        for (int i = 0; i < 3; ++i) {
            if (device[14 + i] != index)
                continue;
            const auto text = m_pSysfs->Attribute(child, kAttributes[i]);
            if (!text)
                return {};
            std::u16string units = Utf8ToUtf16(*text);
            units.resize(std::min(units.size(), kMaxStringUnits));
            // The units follow low byte first: "AB" becomes 6, 3, 0x41, 0, 0x42, 0.
            std::vector<std::uint8_t> descriptor = {static_cast<std::uint8_t>(2 + 2 * units.size()), 3};
            for (const char16_t unit : units) {
                descriptor.push_back(static_cast<std::uint8_t>(unit & 0xFF));
                descriptor.push_back(static_cast<std::uint8_t>(unit >> 8));
            }
            return descriptor;
        }
        return {};
    }

    std::shared_ptr<const UsbSysfs> m_pSysfs;
    std::string m_strDevice;
};

// Turns paths into hub handles. The sysfs reader is shared with them, so a handle stays usable
// after this object is gone.
class LinuxUsbHostAccess : public IUsbHostAccess
{
public:
    explicit LinuxUsbHostAccess(const std::filesystem::path& sysRoot) : m_pSysfs(std::make_shared<UsbSysfs>(sysRoot)) {}

    std::uint32_t HostControllerCount() override { return static_cast<std::uint32_t>(m_pSysfs->Buses().size()); }

    // Sets error on both outcomes. It checks only that the device exists, not that it is a hub;
    // for a device without "maxchild", GetPortCount then fails.
    std::unique_ptr<IHubHandle> Open(std::u16string_view path, std::uint32_t& error) override
    {
        const std::string device = DeviceOf(Narrow(path));
        if (device.empty() || !m_pSysfs->Exists(device)) {
            error = WinError::kFileNotFound;
            return nullptr;
        }
        error = WinError::kSuccess;
        return std::make_unique<LinuxHubHandle>(m_pSysfs, device);
    }

private:
    // "\\.\HCDn" is the bus at position n; any other path names its device in its last '#' element.
    std::string DeviceOf(std::string_view path) const
    {
        if (!path.starts_with("\\\\.\\") && !path.starts_with("\\\\?\\"))
            return {};
        // Both accepted prefixes are four characters long.
        path.remove_prefix(4);
        if (path.starts_with("HCD") && path.size() > 3) {
            std::size_t position = 0;
            const auto [end, ec] = std::from_chars(path.data() + 3, path.data() + path.size(), position);
            if (ec != std::errc() || end != path.data() + path.size())
                return {};
            // The number is a position in the ascending bus list, not a bus number: with buses 1
            // and 3, "HCD1" is "usb3". Positions can shift when a bus disappears.
            const std::vector<int> buses = m_pSysfs->Buses();
            return position < buses.size() ? "usb" + std::to_string(buses[position]) : std::string{};
        }
        const auto hash = path.rfind('#');
        const std::string_view device = hash == std::string_view::npos ? path : path.substr(hash + 1);
        // The name is joined to the devices folder later, so one that is not a single folder entry
        // is refused here.
        return UsbSysfs::IsSafeName(device) ? std::string(device) : std::string{};
    }

    std::shared_ptr<const UsbSysfs> m_pSysfs;
};

} // namespace

std::shared_ptr<IUsbHostAccess> CreateLinuxUsbHostAccess(const std::filesystem::path& sysRoot)
{
    return std::make_shared<LinuxUsbHostAccess>(sysRoot);
}
