/*
 * Stands in for the Windows calls that list and open USB controllers, hubs and devices, answering
 * from a tree and a registry list held in memory. A test builds that state through the Add and
 * Attach methods; Open then returns a handle on a controller or hub, and GetClassDevs a set over
 * controllers or registry records. Handles and registry sets point into the owner's state, so
 * later edits show through them and the owner must outlive their use. Failure codes a test stores
 * beside the data are returned in place of it. HID and bulk devices are kept by path and share the
 * owner's clock.
 */
#include "support/SimulatedUsb.h"

#include "foundation/TextConversion.h"
#include "support/FakeClock.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// Low byte first, as USB descriptors store words: 0x0409 becomes 09 04. The vector must already
// reach offset + 1; nothing is grown here.
void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::u16string Hex4(std::uint16_t value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return Utf8ToWide(text);
}

// The part of a hub name that tells the hubs apart.
std::u16string NameSuffix(const std::u16string& name)
{
    // "USB#ROOT_HUB#usb1" gives "usb1"; a name without '#' is used whole.
    const auto hash = name.rfind(u'#');
    return hash == std::u16string::npos ? name : name.substr(hash + 1);
}

} // namespace

// ---- SimUsbDevice ----------------------------------------------------------------------------

SimUsbDevice SimUsbDevice::Make(std::uint16_t vendorId, std::uint16_t productId, const std::string& manufacturer,
                                const std::string& product, const std::string& serial)
{
    SimUsbDevice device;
    // 18-byte device descriptor: USB 2.00, 64-byte control packets, release 1.00, one
    // configuration. The zeros at 8 to 11 and 14 to 16 are filled in below.
    device.deviceDescriptor = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 1};
    PutWord(device.deviceDescriptor, 8, vendorId);
    PutWord(device.deviceDescriptor, 10, productId);
    device.configurationDescriptor = {9, 2, 25, 0, 1, 1, 0, 0x80, 50};
    const std::string* texts[3] = {&manufacturer, &product, &serial};
    for (std::uint8_t i = 0; i < 3; ++i) {
        // Index 0 in the descriptor means no string. The others keep fixed numbers, so without a
        // product the serial is still string 3, not 2.
        if (texts[i]->empty())
            continue;
        device.deviceDescriptor[14 + i] = static_cast<std::uint8_t>(i + 1);
        device.strings[static_cast<std::uint8_t>(i + 1)] = StringDescriptor(Utf8ToWide(*texts[i]));
    }
    if (!device.strings.empty())
        device.WithLanguages({0x0409});
    device.driverKey = u"{36FC9E60-C465-11CF-8056-444553540000}\\" + Hex4(vendorId) + Hex4(productId);
    return device;
}

// Decoded from the descriptor bytes, so a test that edits those changes the id too. at() throws on
// a descriptor cut before these bytes.
std::uint16_t SimUsbDevice::VendorId() const
{
    return static_cast<std::uint16_t>(deviceDescriptor.at(8) | (deviceDescriptor.at(9) << 8));
}

std::uint16_t SimUsbDevice::ProductId() const
{
    return static_cast<std::uint16_t>(deviceDescriptor.at(10) | (deviceDescriptor.at(11) << 8));
}

SimUsbDevice& SimUsbDevice::WithRelease(std::uint16_t bcdDevice)
{
    PutWord(deviceDescriptor, 12, bcdDevice);
    return *this;
}

// Replaces string 0. One language, 0x0409, gives the four bytes 04 03 09 04.
SimUsbDevice& SimUsbDevice::WithLanguages(const std::vector<std::uint16_t>& languages)
{
    std::vector<std::uint8_t> descriptor(2 + 2 * languages.size());
    descriptor[0] = static_cast<std::uint8_t>(descriptor.size());
    descriptor[1] = 3;
    for (std::size_t i = 0; i < languages.size(); ++i)
        PutWord(descriptor, 2 + 2 * i, languages[i]);
    strings[0] = descriptor;
    return *this;
}

SimUsbDevice& SimUsbDevice::WithContainerId(const DeviceGuid& containerId)
{
    if (bos.empty())
        bos = {5, 15, 5, 0, 0, /* USB 2.0 extension */ 7, 16, 2, 0x02, 0, 0, 0};
    // Container ID capability: length 20, descriptor type 16, capability type 4. Byte 3 is
    // reserved and stays 0.
    std::vector<std::uint8_t> capability(20, 0);
    capability[0] = 20;
    capability[1] = 16;
    capability[2] = 4;
    // The first three GUID fields go in low byte first, the last eight bytes in their own order:
    // data1 0x11223344 becomes 44 33 22 11.
    capability[4] = static_cast<std::uint8_t>(containerId.data1);
    capability[5] = static_cast<std::uint8_t>(containerId.data1 >> 8);
    capability[6] = static_cast<std::uint8_t>(containerId.data1 >> 16);
    capability[7] = static_cast<std::uint8_t>(containerId.data1 >> 24);
    PutWord(capability, 8, containerId.data2);
    PutWord(capability, 10, containerId.data3);
    std::copy(containerId.data4.begin(), containerId.data4.end(), capability.begin() + 12);
    bos.insert(bos.end(), capability.begin(), capability.end());
    // Taken after the append so that it covers the new capability: 12 + 20 = 32 bytes when the
    // block started out empty.
    PutWord(bos, 2, static_cast<std::uint16_t>(bos.size()));
    bos[4] = static_cast<std::uint8_t>(bos[4] + 1);
    return *this;
}

std::vector<std::uint8_t> SimUsbDevice::StringDescriptor(const std::u16string& text)
{
    // The length byte must hold 2 + 2 * units: 126 units make 254, while 127 would make 256 and
    // wrap to 0. Longer text is cut.
    const std::size_t units = std::min<std::size_t>(text.size(), 126);
    std::vector<std::uint8_t> descriptor(2 + 2 * units);
    descriptor[0] = static_cast<std::uint8_t>(descriptor.size());
    descriptor[1] = 3;
    for (std::size_t i = 0; i < units; ++i)
        PutWord(descriptor, 2 + 2 * i, static_cast<std::uint16_t>(text[i]));
    return descriptor;
}

// ---- SimUsbHub -------------------------------------------------------------------------------

SimUsbDevice& SimUsbHub::Attach(std::uint32_t port, SimUsbDevice device)
{
    // Ports count from 1 as in the hub requests; 0 is refused before the subtraction below could
    // wrap.
    if (port == 0 || port > ports.size())
        throw std::out_of_range("simulated hub has no such port");
    return ports[port - 1].emplace(std::move(device));
}

// Builds a hub as a device that owns a SimUsbHub and plugs it in. The returned reference is to the
// object behind the shared pointer, so moving the device into its port doesn't disturb it.
SimUsbHub& SimUsbHub::AttachHub(std::uint32_t port, std::uint16_t vendorId, std::uint16_t productId,
                                std::uint8_t portCount)
{
    SimUsbDevice device = SimUsbDevice::Make(vendorId, productId);
    device.deviceDescriptor[4] = 9; // hub class
    device.hub = std::make_shared<SimUsbHub>();
    // The suffix grows with the path: port 2 of "...#usb1" gives "#usb1.2", and port 3 below that
    // "#usb1.2.3". Two hubs with the same ids thus differ in name, which FindHub relies on to
    // return the right one.
    device.hub->name = u"USB#VID_" + Hex4(vendorId) + u"&PID_" + Hex4(productId) + u"#" + NameSuffix(name) + u"." +
                       Utf8ToWide(std::to_string(port));
    device.hub->ports.resize(portCount);
    device.driverKey += u"#" + device.hub->name;
    return *Attach(port, std::move(device)).hub;
}

// ---- handles ---------------------------------------------------------------------------------

class SimulatedUsb::Handle : public IHubHandle
{
public:
    // Open sets one of the two pointers and leaves the other null. A controller handle answers
    // GetRootHubName and refuses the port requests; a hub handle does the reverse.
    Handle(SimulatedUsb& owner, SimHostController* controller, SimUsbHub* hub)
        : m_Owner(owner), m_pCounter(owner.m_pOpenHandles), m_pController(controller), m_pHub(hub)
    {
        ++*m_pCounter;
    }
    // The counter is shared, not reached through m_Owner, so a handle can still be destroyed after
    // its owner.
    ~Handle() override { --*m_pCounter; }

    std::uint32_t GetRootHubName(std::u16string& name) override
    {
        if (!m_pController)
            return WinError::kInvalidFunction;
        if (m_pController->failRootHubName != WinError::kSuccess)
            return m_pController->failRootHubName;
        name = m_pController->rootHub.name;
        return WinError::kSuccess;
    }

    std::uint32_t GetPortCount(std::uint8_t& count) override
    {
        if (!m_pHub)
            return WinError::kInvalidFunction;
        if (m_pHub->failPortCount != WinError::kSuccess)
            return m_pHub->failPortCount;
        count = static_cast<std::uint8_t>(m_pHub->ports.size());
        return WinError::kSuccess;
    }

    std::uint32_t GetConnectionInfo(std::uint32_t port, UsbConnectionInfo& info) override
    {
        if (!ValidPort(port))
            return WinError::kInvalidParameter;
        const auto* device = Device(port);
        // An empty port is a success with default values, not an error. Clearing first also means
        // a failing device leaves no stale data behind.
        info = {};
        if (!device)
            return WinError::kSuccess;
        if (device->fail.connectionInfo != WinError::kSuccess)
            return device->fail.connectionInfo;
        info.connectionStatus = device->connectionStatus;
        info.speed = device->speed;
        info.deviceIsHub = device->hub != nullptr;
        info.deviceAddress = device->address;
        return WinError::kSuccess;
    }

    std::uint32_t GetSuperSpeedFlag(std::uint32_t port, bool& superSpeedOrHigher) override
    {
        const auto* device = Device(port);
        if (!device)
            return WinError::kDeviceNotConnected;
        if (!device->superSpeed)
            return WinError::kNotSupported;
        superSpeedOrHigher = *device->superSpeed;
        return WinError::kSuccess;
    }

    std::uint32_t GetDriverKeyName(std::uint32_t port, std::u16string& name) override
    {
        const auto* device = Device(port);
        if (!device)
            return WinError::kDeviceNotConnected;
        if (device->fail.driverKey != WinError::kSuccess)
            return device->fail.driverKey;
        name = device->driverKey;
        return WinError::kSuccess;
    }

    std::uint32_t GetHubName(std::uint32_t port, std::u16string& name) override
    {
        const auto* device = Device(port);
        // An empty port and a device that is no hub give the same code here, unlike
        // GetDriverKeyName, which reports an empty port as not connected.
        if (!device || !device->hub)
            return WinError::kInvalidParameter;
        if (device->fail.hubName != WinError::kSuccess)
            return device->fail.hubName;
        name = device->hub->name;
        return WinError::kSuccess;
    }

    std::uint32_t GetDescriptor(std::uint32_t port, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                                std::uint16_t length, std::vector<std::uint8_t>& data) override
    {
        // Logged before the port is checked, so requests that fail or go to an empty port are
        // recorded too.
        m_Owner.m_Requests.push_back({port, type, index, language, length});
        const auto* device = Device(port);
        if (!device)
            return WinError::kDeviceNotConnected;
        const std::vector<std::uint8_t>* source = nullptr;
        std::uint32_t failure = WinError::kSuccess;
        switch (type) {
            case 1:
                source = &device->deviceDescriptor;
                failure = device->fail.deviceDescriptor;
                break;
            case 2:
                source = &device->configurationDescriptor;
                failure = device->fail.configurationDescriptor;
                break;
            case 3: {
                // Looked up by index alone: the language is logged but doesn't select a text. A
                // stored failure applies to the language table, index 0.
                const auto it = device->strings.find(index);
                source = it == device->strings.end() ? nullptr : &it->second;
                failure = index == 0 ? device->fail.languages : WinError::kSuccess;
                break;
            }
            case 15:
                source = device->bos.empty() ? nullptr : &device->bos;
                break;
            default:
                break;
        }
        if (failure != WinError::kSuccess)
            return failure;
        if (!source)
            return WinError::kGenFailure; // the device stalls the request
        // Cut to the length asked for, as a device does: 9 bytes asked of an 18-byte descriptor
        // return 9, and 255 return 18.
        data.assign(source->begin(), source->begin() + std::min<std::size_t>(source->size(), length));
        return WinError::kSuccess;
    }

private:
    // False for a controller handle, whose hub is null, so the port methods need no check of their
    // own for that.
    bool ValidPort(std::uint32_t port) const { return m_pHub && port >= 1 && port <= m_pHub->ports.size(); }

    const SimUsbDevice* Device(std::uint32_t port) const
    {
        if (!ValidPort(port) || !m_pHub->ports[port - 1])
            return nullptr;
        return &*m_pHub->ports[port - 1];
    }

    SimulatedUsb& m_Owner;
    std::shared_ptr<int> m_pCounter;
    SimHostController* m_pController;
    SimUsbHub* m_pHub;
};

// The list of host controllers. Paths are copied, so a controller added later doesn't appear in an
// existing set. A controller has exactly one interface here, which lets a device index double as
// an interface index.
class SimulatedUsb::DeviceSet : public IDeviceInfoSet
{
public:
    DeviceSet(std::vector<std::u16string> paths, std::uint32_t failEnum)
        : m_Paths(std::move(paths)), m_nFailEnum(failEnum)
    {}

    std::uint32_t EnumDeviceInfo(std::uint32_t index) override
    {
        return index < m_Paths.size() ? WinError::kSuccess : WinError::kNoMoreItems;
    }

    std::uint32_t EnumDeviceInterface(std::optional<std::uint32_t> device, const DeviceGuid& interfaceClass,
                                      std::uint32_t member, std::u16string& path) override
    {
        if (m_nFailEnum != WinError::kSuccess)
            return m_nFailEnum;
        if (interfaceClass != kGuidDevInterfaceUsbHostController)
            return WinError::kNoMoreItems;
        const std::uint32_t index = device ? *device + member : member;
        // With two controllers, device 1 member 0 and no device member 1 both mean path 1. A
        // member above 0 within a device is refused, or device 0 member 1 would yield the second
        // controller's path.
        if (index >= m_Paths.size() || (device && member > 0))
            return WinError::kNoMoreItems;
        path = m_Paths[index];
        return WinError::kSuccess;
    }

    std::uint32_t GetRegistryProperty(std::uint32_t, DeviceRegistryProperty, std::u16string&) override
    {
        return WinError::kInvalidData;
    }

    std::uint32_t GetDeviceProperty(std::uint32_t, DeviceProperty, std::u16string&) override
    {
        return WinError::kNotFound;
    }

private:
    std::vector<std::u16string> m_Paths;
    std::uint32_t m_nFailEnum;
};

// Registry records seen through pointers, so property edits made after the set was created are
// visible. Which records belong is fixed when GetClassDevs builds it.
class SimulatedUsb::RegistrySet : public IDeviceInfoSet
{
public:
    RegistrySet(std::vector<SimRegistryDevice*> devices, std::uint32_t failEnumInfo, std::uint32_t failEnumInterface)
        : m_Devices(std::move(devices)), m_nFailEnumInfo(failEnumInfo), m_nFailEnumInterface(failEnumInterface)
    {}

    std::uint32_t EnumDeviceInfo(std::uint32_t index) override
    {
        if (m_nFailEnumInfo != WinError::kSuccess)
            return m_nFailEnumInfo;
        return index < m_Devices.size() ? WinError::kSuccess : WinError::kNoMoreItems;
    }

    std::uint32_t EnumDeviceInterface(std::optional<std::uint32_t> device, const DeviceGuid& interfaceClass,
                                      std::uint32_t member, std::u16string& path) override
    {
        if (m_nFailEnumInterface != WinError::kSuccess)
            return m_nFailEnumInterface;
        const auto* found = Find(device, interfaceClass, member);
        if (!found)
            return WinError::kNoMoreItems;
        path = found->second;
        return WinError::kSuccess;
    }

    std::uint32_t GetInterfaceDetail(std::optional<std::uint32_t> device, const DeviceGuid& interfaceClass,
                                     std::uint32_t member, std::u16string& path) override
    {
        const SimRegistryDevice* owner = nullptr;
        const auto* found = Find(device, interfaceClass, member, &owner);
        if (!found)
            return WinError::kNoMoreItems;
        // A failure of the detail step belongs to the record that owns the interface, so one
        // device can fail while the enumeration and the others go on.
        if (owner->failInterfaceDetail != WinError::kSuccess)
            return owner->failInterfaceDetail;
        path = found->second;
        return WinError::kSuccess;
    }

    std::uint32_t GetRegistryPropertySize(std::uint32_t device, DeviceRegistryProperty property,
                                          std::uint32_t& bytes) override
    {
        if (device >= m_Devices.size())
            return WinError::kInvalidParameter;
        const auto& record = *m_Devices[device];
        if (const auto failure = record.failPropertySize.find(property); failure != record.failPropertySize.end())
            return failure->second;
        const auto it = record.properties.find(property);
        if (it == record.properties.end())
            return WinError::kInvalidData;
        // Mimics the Windows size query, where the insufficient-buffer code is the good outcome.
        // The size is in bytes with the terminator: "HID" needs (3 + 1) * 2 = 8.
        bytes = static_cast<std::uint32_t>((it->second.size() + 1) * sizeof(char16_t));
        return WinError::kInsufficientBuffer;
    }

    std::uint32_t GetRegistryProperty(std::uint32_t device, DeviceRegistryProperty property,
                                      std::u16string& value) override
    {
        if (device >= m_Devices.size())
            return WinError::kInvalidParameter;
        const auto& record = *m_Devices[device];
        if (const auto failure = record.failProperty.find(property); failure != record.failProperty.end())
            return failure->second;
        const auto it = record.properties.find(property);
        if (it == record.properties.end())
            return WinError::kInvalidData;
        value = it->second;
        return WinError::kSuccess;
    }

    std::uint32_t GetDeviceProperty(std::uint32_t device, DeviceProperty property, std::u16string& value) override
    {
        if (device >= m_Devices.size())
            return WinError::kInvalidParameter;
        const auto& properties = m_Devices[device]->deviceProperties;
        const auto it = properties.find(property);
        if (it == properties.end())
            return WinError::kNotFound;
        value = it->second;
        return WinError::kSuccess;
    }

private:
    // Interface `member` of the class, within one device or counted over the whole set.
    const std::pair<DeviceGuid, std::u16string>* Find(std::optional<std::uint32_t> device,
                                                      const DeviceGuid& interfaceClass, std::uint32_t member,
                                                      const SimRegistryDevice** owner = nullptr) const
    {
        std::uint32_t seen = 0;
        for (std::uint32_t i = 0; i < m_Devices.size(); ++i) {
            if (device && *device != i)
                continue;
            for (const auto& entry : m_Devices[i]->interfaces) {
                // The class test comes first, so `seen` counts matching interfaces alone. If
                // device 0 has one match and device 1 has two, member 2 over the whole set is the
                // same interface as member 1 within device 1.
                if (entry.first == interfaceClass && seen++ == member) {
                    if (owner)
                        *owner = m_Devices[i];
                    return &entry;
                }
            }
        }
        return nullptr;
    }

    std::vector<SimRegistryDevice*> m_Devices;
    std::uint32_t m_nFailEnumInfo;
    std::uint32_t m_nFailEnumInterface;
};

// ---- SimulatedUsb ----------------------------------------------------------------------------

SimulatedUsb::SimulatedUsb() : m_pOpenHandles(std::make_shared<int>(0)), m_pClock(std::make_shared<FakeClock>()) {}

SimulatedUsb::~SimulatedUsb() = default;

SimUsbHub& SimulatedUsb::AddController(int bus, std::uint8_t portCount)
{
    // First controller with this bus number or a higher one. Inserting before it keeps the list
    // sorted by bus, and the position in that list is the number Open matches in "HCD" paths:
    // adding bus 2 between 1 and 3 moves bus 3 from HCD1 to HCD2.
    const auto next = std::find_if(m_lstControllers.begin(), m_lstControllers.end(),
                                   [bus](const SimHostController& controller) { return controller.bus >= bus; });
    if (next != m_lstControllers.end() && next->bus == bus)
        throw std::invalid_argument("simulated bus added twice");
    auto& controller = *m_lstControllers.emplace(next);
    controller.bus = bus;
    const std::u16string n = Utf8ToWide(std::to_string(bus));
    controller.interfacePath = u"\\\\?\\PCI#SIMBUS" + n;
    controller.rootHub.name = u"USB#ROOT_HUB#usb" + n;
    controller.rootHub.ports.resize(portCount);
    return controller.rootHub;
}

std::pair<SimUsbDevice&, std::uint32_t> SimulatedUsb::AttachToFreePort(SimUsbDevice device, int bus)
{
    const auto controller = std::find_if(m_lstControllers.begin(), m_lstControllers.end(),
                                         [bus](const SimHostController& c) { return c.bus == bus; });
    // A bus not yet present is created with four root ports, so a test need not call AddController
    // first.
    SimUsbHub& root = controller != m_lstControllers.end() ? controller->rootHub : AddController(bus, 4);
    auto port = std::find_if(root.ports.begin(), root.ports.end(), [](const auto& p) { return !p; });
    // A full root hub grows by one port, so attaching doesn't fail for lack of room.
    if (port == root.ports.end())
        port = root.ports.emplace(root.ports.end());
    const auto number = static_cast<std::uint32_t>(port - root.ports.begin()) + 1;
    return {root.Attach(number, std::move(device)), number};
}

// Unlike AttachToFreePort, doesn't create a missing bus but throws.
SimHostController& SimulatedUsb::Controller(int bus)
{
    for (auto& controller : m_lstControllers) {
        if (controller.bus == bus)
            return controller;
    }
    throw std::out_of_range("no simulated controller for that bus");
}

std::uint32_t SimulatedUsb::HostControllerCount()
{
    return static_cast<std::uint32_t>(m_lstControllers.size());
}

// Depth-first search from `hub` down through the hubs on its ports; returns the live object, not a
// copy, or null when no name matches.
SimUsbHub* SimulatedUsb::FindHub(SimUsbHub& hub, std::u16string_view name)
{
    if (hub.name == name)
        return &hub;
    for (auto& port : hub.ports) {
        if (port && port->hub) {
            if (auto* found = FindHub(*port->hub, name))
                return found;
        }
    }
    return nullptr;
}

std::unique_ptr<IHubHandle> SimulatedUsb::Open(std::u16string_view path, std::uint32_t& error)
{
    const std::u16string_view prefix = u"\\\\.\\";
    std::uint32_t position = 0;
    for (auto& controller : m_lstControllers) {
        // Counts up for each controller passed, as it's evaluated before the comparison with the
        // interface path. The first controller is HCD0 even when its bus number is 1.
        const bool byNumber = path == u"\\\\.\\HCD" + Utf8ToWide(std::to_string(position++));
        if (byNumber || path == controller.interfacePath) {
            error = controller.failOpen;
            return error == WinError::kSuccess ? std::make_unique<Handle>(*this, &controller, nullptr) : nullptr;
        }
        // Hubs are opened by name behind this prefix. An "HCD" path beyond the last controller
        // also comes through here and, matching no hub name, ends as file not found.
        if (path.starts_with(prefix)) {
            if (auto* hub = FindHub(controller.rootHub, path.substr(prefix.size()))) {
                error = hub->failOpen;
                return error == WinError::kSuccess ? std::make_unique<Handle>(*this, nullptr, hub) : nullptr;
            }
        }
    }
    error = WinError::kFileNotFound;
    return nullptr;
}

std::unique_ptr<IDeviceInfoSet> SimulatedUsb::GetClassDevs(const DeviceGuid& interfaceClass,
                                                           std::u16string_view enumerator, std::uint32_t flags,
                                                           std::uint32_t& error)
{
    error = failClassDevs;
    if (error != WinError::kSuccess)
        return nullptr;
    // Controllers come from the tree when their class is asked for directly; other queries are
    // answered from the registry records.
    if (interfaceClass != kGuidDevInterfaceUsbHostController || (flags & DeviceListFlags::kAllClasses) != 0) {
        std::vector<SimRegistryDevice*> devices;
        for (auto& device : m_lstRegistry) {
            // With kAllClasses the enumerator filters and an empty one lets every record through,
            // the class being ignored. Without it the class filters and the enumerator is ignored.
            const bool listed = (flags & DeviceListFlags::kAllClasses) != 0
                                    ? enumerator.empty() || device.enumerator == enumerator
                                    : std::any_of(device.interfaces.begin(), device.interfaces.end(),
                                                  [&](const auto& entry) { return entry.first == interfaceClass; });
            if (listed)
                devices.push_back(&device);
        }
        return std::make_unique<RegistrySet>(std::move(devices), failEnumDeviceInfo, failEnumInterface);
    }
    std::vector<std::u16string> paths;
    for (const auto& controller : m_lstControllers)
        paths.push_back(controller.interfacePath);
    return std::make_unique<DeviceSet>(std::move(paths), failEnumInterface);
}

SimRegistryDevice& SimulatedUsb::AddRegistryDevice(SimRegistryDevice device)
{
    return m_lstRegistry.emplace_back(std::move(device));
}

SimRegistryDevice& SimulatedUsb::AddHidDevice(const std::string& path, std::shared_ptr<SimHidDevice> device)
{
    device->SetClock(m_pClock);
    // A second device on the same path takes over the opening, while the earlier registry record
    // stays listed beside the new one.
    m_HidDevices[path] = std::move(device);
    SimRegistryDevice record;
    record.enumerator = u"HID";
    record.interfaces.emplace_back(kGuidDevInterfaceHid, Utf8ToWide(path));
    return AddRegistryDevice(std::move(record));
}

SimRegistryDevice& SimulatedUsb::AddBulkDevice(const DeviceGuid& interfaceClass, const std::string& path,
                                               std::shared_ptr<SimBulkDevice> device, const std::u16string& driverKey,
                                               const std::u16string& containerId)
{
    device->SetClock(m_pClock);
    m_BulkDevices[path] = std::move(device);
    SimRegistryDevice record;
    // GetDriverKeyName reports a tree device's driverKey; passing the same text here lets a caller
    // pair the two.
    record.properties[DeviceRegistryProperty::Driver] = driverKey;
    record.properties[DeviceRegistryProperty::DeviceDesc] = u"WinUSB Device";
    record.properties[DeviceRegistryProperty::BaseContainerId] = containerId;
    record.interfaces.emplace_back(interfaceClass, Utf8ToWide(path));
    return AddRegistryDevice(std::move(record));
}

void SimulatedUsb::SetClock(std::shared_ptr<IClock> clock)
{
    // Stored for devices added later, then handed to those already present, so the order of
    // SetClock and the Add calls doesn't matter.
    m_pClock = std::move(clock);
    for (auto& entry : m_HidDevices)
        entry.second->SetClock(m_pClock);
    for (auto& entry : m_BulkDevices)
        entry.second->SetClock(m_pClock);
}

std::unique_ptr<IHidDevice> SimulatedUsb::OpenHid(std::string_view path, HidOpenMode mode, UsbOpenFailure& failure)
{
    const auto it = m_HidDevices.find(std::string(path));
    if (it == m_HidDevices.end()) {
        failure = {WinError::kFileNotFound, {}};
        return nullptr;
    }
    return it->second->Open(mode, failure);
}

std::unique_ptr<IBulkDevice> SimulatedUsb::OpenBulk(std::string_view path, UsbOpenFailure& failure)
{
    // Bulk devices have a map of their own, so a path added just as a HID device isn't found here.
    const auto it = m_BulkDevices.find(std::string(path));
    if (it == m_BulkDevices.end()) {
        failure = {WinError::kFileNotFound, {}};
        return nullptr;
    }
    return it->second->Open(failure);
}
