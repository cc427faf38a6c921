#pragma once

// Access to USB host controllers and hubs: the facts a topology walk asks of the hub driver
// (root hub name, port count, per-port connection data, driver key, descriptors). Every query
// answers a Windows-numbered error code (0 on success) so that the walks branch exactly as they
// would on the hub driver's IOCTLs; the Linux backend maps its own failures onto these numbers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Windows error numbers the USB layer produces or branches on.
namespace UsbError {
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kInvalidFunction = 1;
inline constexpr std::int32_t kFileNotFound = 2;
inline constexpr std::int32_t kAccessDenied = 5;
inline constexpr std::int32_t kInvalidData = 13;
inline constexpr std::int32_t kGenFailure = 31;
inline constexpr std::int32_t kNotSupported = 50;
inline constexpr std::int32_t kInvalidParameter = 87;
inline constexpr std::int32_t kSemTimeout = 121;
inline constexpr std::int32_t kInsufficientBuffer = 122;
inline constexpr std::int32_t kNoMoreItems = 259;
inline constexpr std::int32_t kOperationAborted = 995;
inline constexpr std::int32_t kDeviceNotConnected = 1167;
inline constexpr std::int32_t kNotFound = 1168;
}  // namespace UsbError

// USB_DEVICE_SPEED values as the connection information reports them.
namespace UsbSpeed {
inline constexpr std::uint8_t kLow = 0;
inline constexpr std::uint8_t kFull = 1;
inline constexpr std::uint8_t kHigh = 2;
inline constexpr std::uint8_t kSuper = 3;
}  // namespace UsbSpeed

// The fixed part of a port's connection information.
struct UsbConnectionInfo {
    std::uint32_t connectionStatus = 0;  // 0 no device, 1 device connected, other values: failed device
    std::uint8_t speed = 0;              // UsbSpeed value
    bool deviceIsHub = false;
    std::uint16_t deviceAddress = 0;
};

inline constexpr std::uint32_t kUsbDeviceConnected = 1;

// One open host controller, root hub or hub. A controller answers GetRootHubName; a hub answers
// the port queries. A query the node cannot answer fails with kInvalidFunction.
class IHubHandle {
public:
    virtual ~IHubHandle() = default;

    virtual std::int32_t GetRootHubName(std::u16string& name) = 0;
    virtual std::int32_t GetPortCount(std::uint8_t& count) = 0;
    virtual std::int32_t GetConnectionInfo(std::uint32_t port, UsbConnectionInfo& info) = 0;
    // The "operates at SuperSpeed or higher" flag of the newer connection query; hub drivers
    // without that query answer kNotSupported.
    virtual std::int32_t GetSuperSpeedFlag(std::uint32_t port, bool& superSpeedOrHigher) = 0;
    virtual std::int32_t GetDriverKeyName(std::uint32_t port, std::u16string& name) = 0;
    // Name of the hub attached to the port.
    virtual std::int32_t GetHubName(std::uint32_t port, std::u16string& name) = 0;
    // A GET_DESCRIPTOR request to the device on the port. `data` receives exactly the bytes the
    // device returned (at most `length`); callers validate them, nothing here is trusted.
    virtual std::int32_t GetDescriptor(std::uint32_t port, std::uint8_t type, std::uint8_t index,
                                       std::uint16_t language, std::uint16_t length,
                                       std::vector<std::uint8_t>& data) = 0;
};

class IUsbHostAccess {
public:
    virtual ~IUsbHostAccess() = default;

    // Opens a controller ("\\.\HCDn" or a path the device registry listed for the host-controller
    // interface class) or a hub ("\\.\" + a root hub or hub name). Null with `error` set on failure.
    virtual std::unique_ptr<IHubHandle> Open(std::u16string_view path, std::int32_t& error) = 0;
};

// The Linux backend: reads /sys/bus/usb/devices below `sysRoot` (normally "/").
std::shared_ptr<IUsbHostAccess> CreateLinuxUsbHostAccess(const std::filesystem::path& sysRoot = "/");
