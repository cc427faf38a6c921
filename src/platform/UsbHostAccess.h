#pragma once

// Access to USB host controllers and hubs: the facts a topology walk asks of the hub driver
// (root hub name, port count, per-port connection data, driver key, descriptors). Every query
// answers a Windows error number (WinError, 0 on success) so that the walks branch exactly as
// they would on the hub driver's answers; the Linux backend maps its own failures onto them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemError.h"

// USB_DEVICE_SPEED values as the connection information reports them.
namespace UsbSpeed {
inline constexpr std::uint8_t kLow = 0;
inline constexpr std::uint8_t kFull = 1;
inline constexpr std::uint8_t kHigh = 2;
inline constexpr std::uint8_t kSuper = 3;
} // namespace UsbSpeed

// The fixed part of a port's connection information.
struct UsbConnectionInfo
{
    std::uint32_t connectionStatus = 0; // 0 no device, 1 device connected, other values: failed device
    std::uint8_t speed = 0;             // UsbSpeed value
    bool deviceIsHub = false;
    std::uint16_t deviceAddress = 0;
};

inline constexpr std::uint32_t kUsbDeviceConnected = 1;

// One open host controller, root hub or hub. A controller answers GetRootHubName; a hub answers
// the port queries. A query the node cannot answer fails with kInvalidFunction.
class IHubHandle
{
public:
    virtual ~IHubHandle() = default;

    virtual std::uint32_t GetRootHubName(std::u16string& name) = 0;
    virtual std::uint32_t GetPortCount(std::uint8_t& count) = 0;
    virtual std::uint32_t GetConnectionInfo(std::uint32_t port, UsbConnectionInfo& info) = 0;
    // The "operates at SuperSpeed or higher" flag of the newer connection query; hub drivers
    // without that query answer kNotSupported.
    virtual std::uint32_t GetSuperSpeedFlag(std::uint32_t port, bool& superSpeedOrHigher) = 0;
    virtual std::uint32_t GetDriverKeyName(std::uint32_t port, std::u16string& name) = 0;
    // Name of the hub attached to the port.
    virtual std::uint32_t GetHubName(std::uint32_t port, std::u16string& name) = 0;
    // A GET_DESCRIPTOR request to the device on the port. `data` receives exactly the bytes the
    // device returned (at most `length`); callers validate them, nothing here is trusted.
    virtual std::uint32_t GetDescriptor(std::uint32_t port, std::uint8_t type, std::uint8_t index,
                                        std::uint16_t language, std::uint16_t length,
                                        std::vector<std::uint8_t>& data) = 0;
};

class IUsbHostAccess
{
public:
    virtual ~IUsbHostAccess() = default;

    // How many controllers answer the numbered names "\\.\HCD0" up to "\\.\HCD<count - 1>". A walk
    // tries each of them; one that does not open is skipped.
    virtual std::uint32_t HostControllerCount() = 0;
    // Opens a controller ("\\.\HCDn" or a path the device registry listed for the host-controller
    // interface class) or a hub ("\\.\" + a root hub or hub name). Null with `error` set on failure.
    virtual std::unique_ptr<IHubHandle> Open(std::u16string_view path, std::uint32_t& error) = 0;
};

// The Linux backend: reads /sys/bus/usb/devices below `sysRoot` (normally "/"). Each bus is one
// controller; "\\.\HCDn" is the bus at position n in rising bus-number order, so every bus is
// reached, whatever its number and however the numbers are spaced.
std::shared_ptr<IUsbHostAccess> CreateLinuxUsbHostAccess(const std::filesystem::path& sysRoot = "/");
