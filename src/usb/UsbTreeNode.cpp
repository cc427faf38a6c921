/*
 * Builds the topology tree top down: a controller is opened, its root hub is named and opened, and
 * the ports are queried, with hubs recursing into their own ports. Failures return false instead
 * of throwing; a controller without a usable root hub is dropped, while a failing port stays in
 * the tree as far as it was filled. AddChild copies nodes, so parent pointers are set in one pass
 * after the tree is complete.
 */
#include "usb/UsbTreeNode.h"

#include "foundation/TextConversion.h"
#include "platform/UsbHostAccess.h"
#include "usb/UsbDescriptorRequest.h"
#include "usb/UsbTreeSearch.h"

#include <memory>

namespace {

std::unique_ptr<IHubHandle> OpenUSBHandle(IUsbHostAccess& usb, const std::string& path)
{
    std::uint32_t error = WinError::kSuccess;
    return usb.Open(Utf8ToWide(path), error);
}

bool EnumerateHubPorts(IUsbHostAccess& usb, STUSBTreeNode& hub, bool bReadHubDescriptors);

// Manufacturer, product and serial strings in the device's first language (US English when it
// names none). A string that cannot be read stays empty.
void ReadDeviceStrings(IHubHandle& hub, std::uint32_t port, STUSBTreeNode& node)
{
    // Bytes 14, 15 and 16 of a device descriptor are the manufacturer, product and serial string
    // indexes; 0 means there is no such string.
    const std::uint8_t indexes[3] = {node.m_DeviceDescriptor[14], node.m_DeviceDescriptor[15],
                                     node.m_DeviceDescriptor[16]};
    if (indexes[0] == 0 && indexes[1] == 0 && indexes[2] == 0)
        return;

    std::uint8_t languages[259];
    // String index 0 returns the language list. A failed request leaves the buffer zeroed, so the
    // language reads as 0 and the fallback applies; bytes 09 04 give 0x0409.
    RequestPortDescriptor(hub, port, UsbDescriptorType::kString, 0, 0, languages);
    std::uint16_t language = static_cast<std::uint16_t>(languages[2] | (languages[3] << 8));
    if (language == 0)
        language = kUsbLanguageEnglishUS;

    if (node.m_DeviceDescriptor[0] == 0)
        return;
    std::string* const targets[3] = {&node.m_strManufacturer, &node.m_strProduct, &node.m_strSerialNumber};
    for (int i = 0; i < 3; ++i) {
        if (indexes[i] == 0)
            continue;
        std::uint8_t text[255];
        if (RequestPortDescriptor(hub, port, UsbDescriptorType::kString, indexes[i], language, text))
            *targets[i] = WideToUtf8(StringDescriptorText(text));
    }
}

// Fills the node in stages, so a false return leaves what was read so far: an empty port keeps
// kind eUSBPort, and a device whose descriptors fail keeps its kind and driver key.
bool GetPortConnectionInfo(IHubHandle& hub, std::uint32_t port, STUSBTreeNode& node, bool bReadHubDescriptors)
{
    UsbConnectionInfo info;
    if (hub.GetConnectionInfo(port, info) != WinError::kSuccess)
        return false;
    node.m_ucSpeed = 0;
    if (info.connectionStatus != kUsbDeviceConnected)
        return false;
    node.m_ucSpeed = info.speed;
    node.m_usDeviceAddress = info.deviceAddress;

    std::u16string driverKey;
    if (hub.GetDriverKeyName(port, driverKey) != WinError::kSuccess)
        return false;
    node.m_strDriverKeyName = WideToUtf8(driverKey);

    if (info.deviceIsHub) {
        node.m_eKind = eUSBHub;
        // Returns before the port number is added: a hub on port 2 ends up as parent/name here,
        // but as parent/2/name when hub descriptors are read.
        if (!bReadHubDescriptors)
            return true;
    } else {
        node.m_eKind = eUSBDevice;
    }
    node.m_strTreePath += "/" + std::to_string(port);

    if (!RequestPortDescriptor(hub, port, UsbDescriptorType::kDevice, 0, 0, node.m_DeviceDescriptor) ||
        !RequestPortDescriptor(hub, port, UsbDescriptorType::kConfiguration, 0, 0, node.m_ConfigurationDescriptor))
        return false;
    ReadDeviceStrings(hub, port, node);
    return true;
}

bool EnumeratePort(IUsbHostAccess& usb, IHubHandle& hub, std::uint32_t port, STUSBTreeNode& node,
                   bool bReadHubDescriptors)
{
    if (!GetPortConnectionInfo(hub, port, node, bReadHubDescriptors))
        return false;
    if (node.m_eKind != eUSBHub)
        return true;

    node.m_strName.clear();
    std::u16string name;
    if (hub.GetHubName(port, name) != WinError::kSuccess)
        return false;
    node.m_strName = WideToUtf8(name);
    node.m_strDevicePath = "\\\\.\\" + node.m_strName;
    node.m_strTreePath += "/" + node.m_strName;
    EnumerateHubPorts(usb, node, bReadHubDescriptors);
    return true;
}

bool EnumerateHubPorts(IUsbHostAccess& usb, STUSBTreeNode& hub, bool bReadHubDescriptors)
{
    const auto handle = OpenUSBHandle(usb, hub.m_strDevicePath);
    if (!handle)
        return false;
    std::uint8_t portCount = 0;
    if (handle->GetPortCount(portCount) != WinError::kSuccess)
        portCount = 0;
    // Ports count from 1. The result of EnumeratePort is ignored so that an empty or failing port
    // still gets its node.
    for (std::uint32_t port = 1; port <= portCount; ++port) {
        STUSBTreeNode node(eUSBPort);
        node.m_strTreePath = hub.m_strTreePath;
        EnumeratePort(usb, *handle, port, node, bReadHubDescriptors);
        hub.AddChild(node);
    }
    return true;
}

bool GetRootHub(IUsbHostAccess& usb, STUSBTreeNode& controller, bool bReadHubDescriptors)
{
    const auto handle = OpenUSBHandle(usb, controller.m_strDevicePath);
    if (!handle)
        return false;
    std::u16string name;
    if (handle->GetRootHubName(name) != WinError::kSuccess)
        return false;
    STUSBTreeNode rootHub(eUSBRootHub);
    rootHub.m_strName = WideToUtf8(name);
    rootHub.m_strDevicePath = "\\\\.\\" + rootHub.m_strName;
    rootHub.m_strTreePath = controller.m_strTreePath + "/" + rootHub.m_strName;
    if (!EnumerateHubPorts(usb, rootHub, bReadHubDescriptors))
        return false;
    controller.AddChild(rootHub);
    return true;
}

void SetParentLinks(STUSBTreeNode& node)
{
    for (auto& child : node.m_lstChildren) {
        child.m_pParent = &node;
        SetParentLinks(child);
    }
}

} // namespace

STUSBTreeNode STUSBTreeNode::FindByDriverKey(const std::string& key) const
{
    // The result is a copy whose parent pointer, like those of its children, still refers to the
    // searched tree, which must outlive their use. An empty key matches the first node without a
    // driver key, possibly this one.
    const auto* found = FindFirstByDriverKey(*this, key, &STUSBTreeNode::m_strDriverKeyName);
    return found ? *found : STUSBTreeNode(eUSBRoot);
}

void EnumerateHostControllers(IUsbHostAccess& usb, STUSBTreeNode& root, bool bReadHubDescriptors)
{
    const std::uint32_t count = usb.HostControllerCount();
    for (std::uint32_t n = 0; n < count; ++n) {
        STUSBTreeNode controller(eUSBHostController);
        controller.m_strName = "HCD" + std::to_string(n);
        controller.m_strDevicePath = "\\\\.\\" + controller.m_strName;
        controller.m_strTreePath = controller.m_strName;
        // A skipped controller keeps its number: if HCD1 fails, the children are HCD0 and HCD2.
        if (GetRootHub(usb, controller, bReadHubDescriptors))
            root.AddChild(controller);
    }
    // Top-level children now point at root itself, so root has to stay in place while the links
    // are used.
    SetParentLinks(root);
}
