// The device listing answered from sysfs. Host controllers are the buses ("\\?\usbN"); a device of
// a declared interface class has the interface path "\\?\USB#VID_vvvv&PID_pppp#<device>#<class>";
// the driver key of a device is its sysfs name, as the hub queries report it, and so is its base
// container id. HID devices are the hidraw nodes, listed with their paths "/dev/hidrawN".

#include "platform/DeviceRegistry.h"

#include "platform/linux/HidrawSysfs.h"
#include "platform/linux/UsbSysfs.h"

#include <algorithm>

namespace {

// Widens char by char, which is right for ASCII only; product strings may hold more and go through
// Utf8ToUtf16 in Text.
std::u16string Ascii(std::string_view text)
{
    return {text.begin(), text.end()};
}

// One entry of a set. Its position in the vector is the device index that callers pass back.
struct ListedDevice
{
    std::string name;
    std::u16string interfacePath; // empty when the device exposes no interface of the class
};

// The list is fixed when the set is built, so indexes stay valid for its whole life; properties
// are asked of m_pSysfs at each call.
class LinuxDeviceInfoSet : public IDeviceInfoSet
{
public:
    LinuxDeviceInfoSet(std::shared_ptr<const UsbSysfs> sysfs, DeviceGuid interfaceClass,
                       std::vector<ListedDevice> devices)
        : m_pSysfs(std::move(sysfs)), m_Class(interfaceClass), m_Devices(std::move(devices))
    {}

    // Only tells whether the index exists. Callers count up from 0 until kNoMoreItems, which an
    // empty set answers at once.
    std::uint32_t EnumDeviceInfo(std::uint32_t index) override
    {
        return index < m_Devices.size() ? WinError::kSuccess : WinError::kNoMoreItems;
    }

    // The member index counts matching interfaces, not devices. With paths none, A and B and no
    // device given, member 1 skips the first, passes A and returns B. With a device given only
    // member 0 can match, since an entry holds one path. On failure path is left as it was.
    std::uint32_t EnumDeviceInterface(std::optional<std::uint32_t> device, const DeviceGuid& interfaceClass,
                                      std::uint32_t member, std::u16string& path) override
    {
        // The paths were built for the class the set was asked for, so another class finds
        // nothing.
        if (interfaceClass != m_Class)
            return WinError::kNoMoreItems;
        std::uint32_t seen = 0;
        for (std::uint32_t i = 0; i < m_Devices.size(); ++i) {
            if ((device && *device != i) || m_Devices[i].interfacePath.empty())
                continue;
            if (seen++ == member) {
                path = m_Devices[i].interfacePath;
                return WinError::kSuccess;
            }
        }
        return WinError::kNoMoreItems;
    }

    std::uint32_t GetRegistryProperty(std::uint32_t device, DeviceRegistryProperty property,
                                      std::u16string& value) override
    {
        if (device >= m_Devices.size())
            return WinError::kInvalidParameter;
        const std::string& name = m_Devices[device].name;
        switch (property) {
            case DeviceRegistryProperty::Driver:
                value = Ascii(name);
                return WinError::kSuccess;
            case DeviceRegistryProperty::BaseContainerId:
                value = Ascii(name);
                return WinError::kSuccess;
            case DeviceRegistryProperty::DeviceDesc:
                // Every device has a description; one without a product string has an empty one.
                if (Text(name, "product", value) != WinError::kSuccess)
                    value.clear();
                return WinError::kSuccess;
            case DeviceRegistryProperty::FriendlyName:
                // Unlike the description above, a missing product string is an error here, so a
                // caller can tell it from an empty one.
                return Text(name, "product", value);
            case DeviceRegistryProperty::HardwareId: {
                const auto vendor = m_pSysfs->Number(name, "idVendor", 16);
                const auto product = m_pSysfs->Number(name, "idProduct", 16);
                if (!vendor || !product)
                    return WinError::kInvalidData;
                const std::string ids = "USB\\VID_" + Hex4(*vendor) + "&PID_" + Hex4(*product);
                // A missing release number counts as 0, whereas a missing vendor or product id
                // fails the request.
                const auto release = m_pSysfs->Number(name, "bcdDevice", 16).value_or(0);
                // Two ids, the more specific first, separated by a NUL: ids 1234 and 5678 with
                // release 0100 give "USB\VID_1234&PID_5678&REV_0100", NUL,
                // "USB\VID_1234&PID_5678". No NUL follows the last one.
                value = Ascii(ids + "&REV_" + Hex4(release));
                value.push_back(u'\0');
                value += Ascii(ids);
                return WinError::kSuccess;
            }
            default:
                return WinError::kInvalidData;
        }
    }

    std::uint32_t GetDeviceProperty(std::uint32_t device, DeviceProperty property, std::u16string& value) override
    {
        if (device >= m_Devices.size())
            return WinError::kInvalidParameter;
        // Text reports a missing string as kInvalidData; this query turns that into kNotFound.
        if (property == DeviceProperty::BusReportedDeviceDesc)
            return Text(m_Devices[device].name, "product", value) == WinError::kSuccess ? WinError::kSuccess
                                                                                        : WinError::kNotFound;
        return WinError::kNotFound;
    }

private:
    // Leaves value untouched on failure, so a caller that wants an empty text must clear it.
    std::uint32_t Text(const std::string& device, std::string_view attribute, std::u16string& value) const
    {
        const auto text = m_pSysfs->Attribute(device, attribute);
        if (!text)
            return WinError::kInvalidData;
        value = Utf8ToUtf16(*text);
        return WinError::kSuccess;
    }

    // Shared with the registry, so a set can outlive the registry that made it.
    std::shared_ptr<const UsbSysfs> m_pSysfs;
    DeviceGuid m_Class;
    std::vector<ListedDevice> m_Devices;
};

// Keeps no device list of its own: each GetClassDevs call builds a new set from the sysfs readers.
class LinuxDeviceRegistry : public IDeviceRegistry
{
public:
    LinuxDeviceRegistry(const std::filesystem::path& sysRoot, UsbInterfaceClassTable classes)
        : m_pSysfs(std::make_shared<UsbSysfs>(sysRoot)), m_Hidraw(sysRoot), m_Classes(std::move(classes))
    {}

    // The all-classes flag is tested first and overrides the class. Null comes back only for a
    // refused enumerator; a class nobody declared gives an empty set and success.
    std::unique_ptr<IDeviceInfoSet> GetClassDevs(const DeviceGuid& interfaceClass, std::u16string_view enumerator,
                                                 std::uint32_t flags, std::uint32_t& error) override
    {
        error = WinError::kSuccess;
        std::vector<ListedDevice> devices;
        if ((flags & DeviceListFlags::kAllClasses) != 0) {
            // Only the exact text "USB", or none at all, is accepted. The enumerator is not looked
            // at for the other kinds of listing.
            if (!enumerator.empty() && enumerator != u"USB") {
                error = WinError::kInvalidData;
                return nullptr;
            }
            // The empty path makes EnumDeviceInterface find nothing in such a set; it serves for
            // properties only.
            for (const auto& name : m_pSysfs->Devices())
                devices.push_back({name, {}});
        } else if (interfaceClass == kGuidDevInterfaceUsbHostController) {
            for (const int bus : m_pSysfs->Buses()) {
                const std::string name = "usb" + std::to_string(bus);
                devices.push_back({name, Ascii("\\\\?\\" + name)});
            }
        } else if (interfaceClass == kGuidDevInterfaceHid) {
            for (const auto& node : m_Hidraw.Nodes())
                devices.push_back({node, Ascii("/dev/" + node)});
        } else if (const auto it = m_Classes.find(interfaceClass); it != m_Classes.end()) {
            for (const auto& name : m_pSysfs->Devices()) {
                const auto vendor = m_pSysfs->Number(name, "idVendor", 16);
                const auto product = m_pSysfs->Number(name, "idProduct", 16);
                // The usbN entries stand for the buses and are listed as host controllers instead.
                // A device without both ids cannot be matched to a class.
                if (!vendor || !product || name.starts_with("usb"))
                    continue;
                // A device belongs to the class when its vendor and product pair is among those
                // declared for it.
                const bool listed = std::any_of(it->second.begin(), it->second.end(), [&](const auto& ids) {
                    return ids.first == *vendor && ids.second == *product;
                });
                if (listed)
                    devices.push_back({name, Ascii("\\\\?\\USB#VID_" + Hex4(*vendor) + "&PID_" + Hex4(*product) + "#" +
                                                   name + "#" + interfaceClass.ToString())});
            }
        }
        return std::make_unique<LinuxDeviceInfoSet>(m_pSysfs, interfaceClass, std::move(devices));
    }

private:
    std::shared_ptr<const UsbSysfs> m_pSysfs;
    HidrawSysfs m_Hidraw;
    UsbInterfaceClassTable m_Classes;
};

} // namespace

// The same root goes to the USB and the hidraw reader, so both listings come from one tree.
std::shared_ptr<IDeviceRegistry> CreateLinuxDeviceRegistry(const std::filesystem::path& sysRoot,
                                                           UsbInterfaceClassTable classes)
{
    return std::make_shared<LinuxDeviceRegistry>(sysRoot, std::move(classes));
}
