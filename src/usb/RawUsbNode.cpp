/*
 * Walks the USB topology from the host controllers down and copies what the ports report into a
 * tree of nodes. EnumerateUSBTree lists the controllers and starts the walks; WalkHostController
 * adds the root hub, and WalkHub and WalkRawPort then call each other for the hubs met below it. A
 * node is filled before it is copied into its parent's child list, since later changes to the
 * local node would not reach the tree. Failures below a root hub leave nodes with fewer details,
 * while a controller whose root hub cannot be opened is left out.
 */
#include "usb/RawUsbNode.h"

#include "platform/UsbHostAccess.h"
#include "usb/SetupApiWrapper.h"
#include "usb/UsbDescriptorRequest.h"
#include "usb/UsbTreeSearch.h"

#include <vector>

namespace {

constexpr std::size_t kContainerIdCapabilityLength = 20;
constexpr std::uint8_t kContainerIdCapability = 4;
constexpr std::uint16_t kBosHeaderLength = 5;

const std::u16string kDevicePathPrefix = u"\\\\.\\";

std::u16string ToWide(std::uint32_t number)
{
    const std::string digits = std::to_string(number);
    return {digits.begin(), digits.end()};
}

// A string descriptor whose length is odd is refused, unlike the older walk.
std::u16string GetRawStringDescriptor(IHubHandle& hub, std::uint32_t port, std::uint8_t index, std::uint16_t language)
{
    std::uint8_t data[255];
    if (!RequestPortDescriptor(hub, port, UsbDescriptorType::kString, index, language, data) || data[0] % 2 != 0)
        return {};
    return StringDescriptorText(data);
}

// The BOS descriptor whole, or empty when the device returns none or not exactly what it announced.
std::vector<std::uint8_t> GetBOSDescriptor(IHubHandle& hub, std::uint32_t port)
{
    std::vector<std::uint8_t> header;
    if (hub.GetDescriptor(port, UsbDescriptorType::kBos, 0, 0, kBosHeaderLength, header) != WinError::kSuccess ||
        header.size() != kBosHeaderLength)
        return {};
    // A header with 0x19 0x00 in bytes 2 and 3 announces 25 bytes: the 5-byte header and, for
    // example, one 20-byte container id capability.
    const auto totalLength = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
    if (totalLength <= 4)
        return {};
    std::vector<std::uint8_t> bos;
    if (hub.GetDescriptor(port, UsbDescriptorType::kBos, 0, 0, totalLength, bos) != WinError::kSuccess ||
        bos.size() != totalLength)
        return {};
    return bos;
}

// Steps from descriptor to descriptor by the length in the first byte, beginning with the BOS
// header itself. A zero length ends the walk, since the offset would no longer move. The size
// check keeps the id, which starts at byte 4 of the capability, inside the vector. With several
// matches the last one wins; with none, or with empty input, the result is null.
std::shared_ptr<DeviceGuid> ReadBOSContainerId(const std::vector<std::uint8_t>& bos)
{
    std::shared_ptr<DeviceGuid> containerId;
    std::size_t offset = 0;
    while (offset < bos.size() && bos[offset] != 0) {
        if (offset + kContainerIdCapabilityLength <= bos.size() &&
            bos[offset + 1] == UsbDescriptorType::kDeviceCapability && bos[offset + 2] == kContainerIdCapability)
            containerId = std::make_shared<DeviceGuid>(DeviceGuid::FromBytes(&bos[offset + 4]));
        offset += bos[offset];
    }
    return containerId;
}

// Fills the node step by step, so on false it keeps what was read up to then, and WalkHub adds it
// all the same. Container id, speed flag and driver key are optional: a failure there leaves the
// default and the filling goes on.
bool GetRawConnectionInfo(IHubHandle& hub, std::uint32_t port, STRawUSBNode& node)
{
    UsbConnectionInfo info;
    if (hub.GetConnectionInfo(port, info) != WinError::kSuccess || info.connectionStatus != kUsbDeviceConnected)
        return false;

    node.m_pContainerId = ReadBOSContainerId(GetBOSDescriptor(hub, port));

    bool superSpeed = false;
    if (hub.GetSuperSpeedFlag(port, superSpeed) == WinError::kSuccess)
        node.m_nSuperSpeed = superSpeed ? 1 : 0;

    std::u16string driverKey;
    if (hub.GetDriverKeyName(port, driverKey) == WinError::kSuccess)
        node.m_wstrDriverKeyName = driverKey;

    // Extended only for a connected device and before its descriptors are requested, so an empty
    // port keeps its hub's path while a device that refuses its descriptor still shows its port
    // number.
    node.m_wstrTreePath += u"/" + ToWide(port);
    if (!RequestPortDescriptor(hub, port, UsbDescriptorType::kDevice, 0, 0, node.m_DeviceDescriptor))
        return false;
    if (info.deviceIsHub) {
        node.SetKind(eUSBHub);
        return true;
    }
    node.SetKind(eUSBDevice);
    if (!RequestPortDescriptor(hub, port, UsbDescriptorType::kConfiguration, 0, 0, node.m_ConfigurationDescriptor))
        return false;

    std::uint8_t languages[259];
    RequestPortDescriptor(hub, port, UsbDescriptorType::kString, 0, 0, languages);
    const auto language = static_cast<std::uint16_t>(languages[2] | (languages[3] << 8));

    if (node.m_DeviceDescriptor[0] != 0) {
        std::u16string* const targets[3] = {&node.m_wstrManufacturer, &node.m_wstrProduct, &node.m_wstrSerialNumber};
        for (int i = 0; i < 3; ++i) {
            // Bytes 14, 15 and 16 hold the string indexes in the order of `targets`; index 0 means
            // the device has no such text.
            const std::uint8_t index = node.m_DeviceDescriptor[14 + i];
            if (index != 0)
                *targets[i] = GetRawStringDescriptor(hub, port, index, language);
        }
    }
    return true;
}

std::unique_ptr<IHubHandle> OpenNode(IUsbHostAccess& usb, const std::u16string& path)
{
    std::uint32_t error = WinError::kSuccess;
    return usb.Open(path, error);
}

bool WalkRawPort(IUsbHostAccess& usb, IHubHandle& hub, std::uint32_t port, STRawUSBNode& node)
{
    if (!GetRawConnectionInfo(hub, port, node))
        return false;
    if (node.GetKind() != eUSBHub)
        return true;
    node.m_wstrName.clear();
    std::u16string name;
    if (hub.GetHubName(port, name) != WinError::kSuccess)
        return false;
    node.m_wstrName = name;
    node.m_wstrDevicePath = kDevicePathPrefix + name;
    node.m_wstrTreePath += u"/" + name;
    // The result is not passed on: a hub that cannot be opened stays in the tree without children.
    node.WalkHub(usb);
    return true;
}

std::vector<std::u16string> ListHostControllers(IDeviceRegistry& registry)
{
    const SetupApiWrapper devices(registry, kGuidDevInterfaceUsbHostController, {},
                                  DeviceListFlags::kDeviceInterface | DeviceListFlags::kPresent);
    std::vector<std::u16string> paths;
    for (std::uint32_t member = 0;; ++member) {
        std::u16string path;
        const auto error =
            devices.Get().EnumDeviceInterface(std::nullopt, kGuidDevInterfaceUsbHostController, member, path);
        if (error == WinError::kNoMoreItems)
            break;
        if (error != WinError::kSuccess)
            ThrowRegistryError("SetupDiEnumDeviceInterfaces", error);
        paths.push_back(path);
    }
    return paths;
}

} // namespace

STRawUSBNode STRawUSBNode::FindByDriverKey(const std::u16string& key) const
{
    const auto* found = FindFirstByDriverKey(*this, key, &STRawUSBNode::m_wstrDriverKeyName);
    return found ? *found : STRawUSBNode(eUSBRoot);
}

bool STRawUSBNode::WalkHostController(IUsbHostAccess& usb)
{
    const auto handle = OpenNode(usb, m_wstrDevicePath);
    if (!handle)
        return false;
    std::u16string name;
    if (handle->GetRootHubName(name) != WinError::kSuccess)
        return false;
    STRawUSBNode rootHub(eUSBRootHub);
    rootHub.m_wstrName = name;
    rootHub.m_wstrDevicePath = kDevicePathPrefix + name;
    rootHub.m_wstrTreePath = m_wstrTreePath + u"/" + name;
    if (!rootHub.WalkHub(usb))
        return false;
    m_lstChildren.push_back(rootHub);
    return true;
}

bool STRawUSBNode::WalkHub(IUsbHostAccess& usb)
{
    const auto handle = OpenNode(usb, m_wstrDevicePath);
    if (!handle)
        return false;
    std::uint8_t portCount = 0;
    // An unreadable port count is taken as zero ports, so the hub still counts as walked and
    // WalkHostController does not discard the controller.
    if (handle->GetPortCount(portCount) != WinError::kSuccess)
        portCount = 0;
    for (std::uint32_t port = 1; port <= portCount; ++port) {
        STRawUSBNode node(eUSBPort);
        node.m_wstrTreePath = m_wstrTreePath;
        WalkRawPort(usb, *handle, port, node);
        m_lstChildren.push_back(node);
    }
    return true;
}

void EnumerateUSBTree(IUsbHostAccess& usb, IDeviceRegistry& registry, STRawUSBNode& root)
{
    for (const auto& path : ListHostControllers(registry)) {
        STRawUSBNode controller(eUSBHostController);
        controller.m_wstrDevicePath = path;
        controller.m_wstrTreePath = path.size() > 4 ? path.substr(4) : std::u16string{};
        if (controller.WalkHostController(usb))
            root.m_lstChildren.push_back(controller);
    }
}
