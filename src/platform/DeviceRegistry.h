#pragma once

// Listing of devices and device interfaces with their properties, the way the USB layers ask the
// system's device manager for them. Answers carry Windows error numbers (platform/SystemError.h).

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/SystemError.h"

struct DeviceGuid
{
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const DeviceGuid&, const DeviceGuid&) = default;
    friend auto operator<=>(const DeviceGuid&, const DeviceGuid&) = default;

    // Builds from the 16 bytes of a GUID as stored (first three fields little-endian).
    static DeviceGuid FromBytes(const std::uint8_t* bytes);
    // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any letter case).
    static std::optional<DeviceGuid> Parse(std::string_view text);
    // Braced upper-case form, e.g. "{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}".
    std::string ToString() const;
};

// Interface class of the USB host controllers.
inline constexpr DeviceGuid kGuidDevInterfaceUsbHostController{
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};

// Interface class of HID devices.
inline constexpr DeviceGuid kGuidDevInterfaceHid{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Interface class of the maker's KM scanners.
inline constexpr DeviceGuid kGuidDevInterfaceKmScanner{
    0xEC0DB5FC, 0x48F8, 0x49F3, {0x88, 0x0B, 0xEE, 0x51, 0xBD, 0x0D, 0xE8, 0xC6}};

// Flags of a device listing (values of the SetupAPI DIGCF_ flags).
namespace DeviceListFlags {
inline constexpr std::uint32_t kPresent = 0x02;
inline constexpr std::uint32_t kAllClasses = 0x04;
inline constexpr std::uint32_t kDeviceInterface = 0x10;
} // namespace DeviceListFlags

// Registry properties of a device (SPDRP_ numbers).
enum class DeviceRegistryProperty : std::uint32_t
{
    DeviceDesc = 0,
    HardwareId = 1,
    Driver = 9,
    FriendlyName = 12,
    LocationPaths = 35,
    BaseContainerId = 36,
};

// Unified device properties (DEVPKEY_Device_*).
enum class DeviceProperty
{
    BusReportedDeviceDesc,
    LocationInfo,
    ContainerId,
};

// One listing of devices, alive until destroyed. Devices are addressed by their member index.
class IDeviceInfoSet
{
public:
    virtual ~IDeviceInfoSet() = default;

    // kSuccess while `index` names a device of the set, kNoMoreItems past the end.
    virtual std::uint32_t EnumDeviceInfo(std::uint32_t index) = 0;
    // Interface `member` of class `interfaceClass`, counted over the whole set (no `device`) or
    // within one device; `path` is the interface path to open. kNoMoreItems past the end.
    virtual std::uint32_t EnumDeviceInterface(std::optional<std::uint32_t> device, const DeviceGuid& interfaceClass,
                                              std::uint32_t member, std::u16string& path) = 0;
    // A registry property as text; multi-string values hold their strings separated by NUL
    // units. kInvalidData when the device has no such property.
    virtual std::uint32_t GetRegistryProperty(std::uint32_t device, DeviceRegistryProperty property,
                                              std::u16string& value) = 0;
    // kNotFound when the device has no such property. The container id comes as its braced text.
    virtual std::uint32_t GetDeviceProperty(std::uint32_t device, DeviceProperty property, std::u16string& value) = 0;

    // The first step of a two-step property read: the bytes the value needs, with its terminator,
    // answered as kInsufficientBuffer; any other answer is the failure of the query.
    virtual std::uint32_t GetRegistryPropertySize(std::uint32_t device, DeviceRegistryProperty property,
                                                  std::uint32_t& bytes);
    // The path of an interface that EnumDeviceInterface found, read as a step of its own.
    virtual std::uint32_t GetInterfaceDetail(std::optional<std::uint32_t> device, const DeviceGuid& interfaceClass,
                                             std::uint32_t member, std::u16string& path);
};

class IDeviceRegistry
{
public:
    virtual ~IDeviceRegistry() = default;

    // A listing of the devices of `interfaceClass` (with kDeviceInterface) or of every device of
    // the enumerator (with kAllClasses, class ignored). Null with `error` set on failure.
    virtual std::unique_ptr<IDeviceInfoSet> GetClassDevs(const DeviceGuid& interfaceClass,
                                                         std::u16string_view enumerator, std::uint32_t flags,
                                                         std::uint32_t& error) = 0;
};

// Devices of an interface class, by USB vendor and product id: Linux has no per-class interface
// registration, so the classes the program asks for are declared here.
using UsbInterfaceClassTable = std::map<DeviceGuid, std::vector<std::pair<std::uint16_t, std::uint16_t>>>;

// The Linux backend over /sys/bus/usb/devices below `sysRoot`. Host controllers are listed for
// kGuidDevInterfaceUsbHostController, hidraw nodes for kGuidDevInterfaceHid; other classes come
// from `classes`.
std::shared_ptr<IDeviceRegistry> CreateLinuxDeviceRegistry(const std::filesystem::path& sysRoot = "/",
                                                           UsbInterfaceClassTable classes = {});
