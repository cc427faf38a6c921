#pragma once

// A simulated USB topology behind the platform interfaces: host controllers, hubs, ports and
// devices with raw descriptors, string descriptors, BOS and per-query failure switches.
//
//   SimulatedUsb usb;
//   SimUsbHub& root = usb.AddController(1, 4); // the controller of bus 1
//   root.Attach(2, SimUsbDevice::Make(0x1234, 0x0001, "Maker", "Product", "SN1"));
//   SimUsbHub& hub = root.AttachHub(3, 0x05E3, 0x0608, 4);
//   usb.AddHidDevice("/dev/hidraw0", hidDevice);                       // listed for the HID class
//   usb.AddBulkDevice(classGuid, path, bulkDevice, driverKey);        // listed for its class

#include "platform/Clock.h"
#include "platform/DeviceRegistry.h"
#include "platform/UsbDeviceIo.h"
#include "platform/UsbHostAccess.h"
#include "support/SimulatedUsbIo.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SimUsbHub;

// What a single query of the hub driver answers for one port.
struct SimPortFailures
{
    std::uint32_t connectionInfo = WinError::kSuccess;
    std::uint32_t driverKey = WinError::kSuccess;
    std::uint32_t hubName = WinError::kSuccess;
    std::uint32_t deviceDescriptor = WinError::kSuccess;
    std::uint32_t configurationDescriptor = WinError::kSuccess;
    std::uint32_t languages = WinError::kSuccess;
};

struct SimUsbDevice
{
    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> configurationDescriptor;
    // String descriptors as the device sends them, by index; index 0 is the language list.
    std::map<std::uint8_t, std::vector<std::uint8_t>> strings;
    std::vector<std::uint8_t> bos; // empty: the device has no BOS descriptor
    std::u16string driverKey;
    std::uint32_t connectionStatus = kUsbDeviceConnected;
    std::uint8_t speed = UsbSpeed::kHigh;
    std::uint16_t address = 0;
    std::optional<bool> superSpeed; // empty: the hub driver does not answer the query
    SimPortFailures fail;
    std::shared_ptr<SimUsbHub> hub; // set when the device is a hub

    // A device with US-English strings at indexes 1, 2, 3 (an empty text gets index 0).
    static SimUsbDevice Make(std::uint16_t vendorId, std::uint16_t productId, const std::string& manufacturer = {},
                             const std::string& product = {}, const std::string& serial = {});

    std::uint16_t VendorId() const;
    std::uint16_t ProductId() const;
    SimUsbDevice& WithRelease(std::uint16_t bcdDevice);
    SimUsbDevice& WithLanguages(const std::vector<std::uint16_t>& languages);
    // Adds a container-id capability (and a USB 2.0 extension before it) to the BOS descriptor.
    SimUsbDevice& WithContainerId(const DeviceGuid& containerId);

    static std::vector<std::uint8_t> StringDescriptor(const std::u16string& text);
};

struct SimUsbHub
{
    std::u16string name;
    std::vector<std::optional<SimUsbDevice>> ports; // ports[0] is port 1
    std::uint32_t failOpen = WinError::kSuccess;
    std::uint32_t failPortCount = WinError::kSuccess;

    SimUsbDevice& Attach(std::uint32_t port, SimUsbDevice device);
    // Attaches a hub device with `portCount` empty ports; its name carries the vendor and product id
    // the way hub drivers name hubs.
    SimUsbHub& AttachHub(std::uint32_t port, std::uint16_t vendorId, std::uint16_t productId, std::uint8_t portCount);
};

// The controller of one bus. Controllers answer "\\.\HCD<position>" and are listed by the registry
// in rising bus order, as the system's buses are.
struct SimHostController
{
    int bus = 0;
    std::u16string interfacePath; // listed by the registry for the host-controller class
    std::uint32_t failOpen = WinError::kSuccess;
    std::uint32_t failRootHubName = WinError::kSuccess;
    SimUsbHub rootHub;
};

struct SimDescriptorRequest
{
    std::uint32_t port;
    std::uint8_t type;
    std::uint8_t index;
    std::uint16_t language;
    std::uint16_t length;
};

// A device as the device manager lists it: registry properties (the size query and the read can
// each be made to fail), unified properties and the device interfaces it exposes.
struct SimRegistryDevice
{
    std::u16string enumerator = u"USB";
    std::map<DeviceRegistryProperty, std::u16string> properties;
    std::map<DeviceRegistryProperty, std::uint32_t> failPropertySize;
    std::map<DeviceRegistryProperty, std::uint32_t> failProperty;
    std::map<DeviceProperty, std::u16string> deviceProperties;
    std::vector<std::pair<DeviceGuid, std::u16string>> interfaces;
    std::uint32_t failInterfaceDetail = WinError::kSuccess;
};

class SimulatedUsb : public IUsbHostAccess, public IDeviceRegistry, public IUsbDeviceIo
{
public:
    SimulatedUsb();
    ~SimulatedUsb() override;

    // Adds the controller of `bus`; its root hub has `portCount` empty ports.
    SimUsbHub& AddController(int bus, std::uint8_t portCount);
    SimHostController& Controller(int bus);
    // Attaches the device to the first free port of the bus's root hub; the controller (4 ports) is
    // added when missing and the hub grows when every port is taken. Returns the attached device and
    // its port number.
    std::pair<SimUsbDevice&, std::uint32_t> AttachToFreePort(SimUsbDevice device, int bus = 1);

    std::uint32_t HostControllerCount() override;
    std::unique_ptr<IHubHandle> Open(std::u16string_view path, std::uint32_t& error) override;
    std::unique_ptr<IDeviceInfoSet> GetClassDevs(const DeviceGuid& interfaceClass, std::u16string_view enumerator,
                                                 std::uint32_t flags, std::uint32_t& error) override;

    std::unique_ptr<IHidDevice> OpenHid(std::string_view path, HidOpenMode mode, UsbOpenFailure& failure) override;
    std::unique_ptr<IBulkDevice> OpenBulk(std::string_view path, UsbOpenFailure& failure) override;

    // Devices of the registry listings other than the host controllers, in listing order.
    SimRegistryDevice& AddRegistryDevice(SimRegistryDevice device = {});
    std::list<SimRegistryDevice>& RegistryDevices() { return m_lstRegistry; }
    // A HID device listed for the HID class at `path` (enumerator "HID") and opened there.
    SimRegistryDevice& AddHidDevice(const std::string& path, std::shared_ptr<SimHidDevice> device);
    // A device listed for `interfaceClass` at `path` with its driver key and base container id.
    SimRegistryDevice& AddBulkDevice(const DeviceGuid& interfaceClass, const std::string& path,
                                     std::shared_ptr<SimBulkDevice> device, const std::u16string& driverKey,
                                     const std::u16string& containerId = {});
    // The clock of every simulated transport, present and future.
    void SetClock(std::shared_ptr<IClock> clock);

    // Failure switches of the registry listing.
    std::uint32_t failClassDevs = WinError::kSuccess;
    std::uint32_t failEnumInterface = WinError::kSuccess;
    std::uint32_t failEnumDeviceInfo = WinError::kSuccess; // registry listings only, not the controllers

    int OpenHandles() const { return *m_pOpenHandles; }
    const std::vector<SimDescriptorRequest>& Requests() const { return m_Requests; }

private:
    class Handle;
    class DeviceSet;
    class RegistrySet;
    SimUsbHub* FindHub(SimUsbHub& hub, std::u16string_view name);

    std::list<SimHostController> m_lstControllers; // rising bus order
    std::shared_ptr<int> m_pOpenHandles;
    std::vector<SimDescriptorRequest> m_Requests;
    std::list<SimRegistryDevice> m_lstRegistry;
    std::map<std::string, std::shared_ptr<SimHidDevice>> m_HidDevices;
    std::map<std::string, std::shared_ptr<SimBulkDevice>> m_BulkDevices;
    std::shared_ptr<IClock> m_pClock;
};
