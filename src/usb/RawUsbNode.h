#pragma once

// The newer topology walk: controllers listed by the device registry, texts kept in UTF-16, and
// per device its container id and SuperSpeed flag. It differs from the older walk on purpose
// (driver key failures, hub paths, string language and length rules).

#include "platform/DeviceRegistry.h"
#include "usb/UsbTreeNode.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

class IHubHandle;
class IUsbHostAccess;

struct STRawUSBNode
{
    std::list<STRawUSBNode> m_lstChildren;
    std::u16string m_wstrDriverKeyName;
    std::u16string m_wstrSerialNumber;
    std::u16string m_wstrProduct;
    std::u16string m_wstrManufacturer;
    std::array<std::uint8_t, 18> m_DeviceDescriptor{};
    std::array<std::uint8_t, 9> m_ConfigurationDescriptor{};
    std::shared_ptr<DeviceGuid> m_pContainerId; // shared between copies
    std::u16string m_wstrName;
    std::u16string m_wstrDevicePath;
    std::u16string m_wstrTreePath;
    std::int32_t m_nSuperSpeed = -1;
    EUSBNodeKind m_eKind = eUSBRoot;

    explicit STRawUSBNode(EUSBNodeKind kind = eUSBRoot) : m_eKind(kind) {}

    EUSBNodeKind GetKind() const { return m_eKind; }
    void SetKind(EUSBNodeKind kind) { m_eKind = kind; }

    // First node in pre-order whose driver key equals `key`; a new root node when none does.
    STRawUSBNode FindByDriverKey(const std::u16string& key) const;

    // Walk steps; each reports success and narrows the tree on failure.
    bool WalkHostController(IUsbHostAccess& usb);
    bool WalkHub(IUsbHostAccess& usb);
};

// Appends one child per usable host controller to `root`. Throws ClException (-62) when the
// registry cannot list the controllers.
void EnumerateUSBTree(IUsbHostAccess& usb, IDeviceRegistry& registry, STRawUSBNode& root);
