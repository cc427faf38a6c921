#pragma once

// The older topology walk: the numbered controllers "HCD0", "HCD1", ... the host offers, their root
// hubs and every hub port, with narrow texts. It throws nothing of its own; every failure narrows
// the tree.

#include <array>
#include <cstdint>
#include <list>
#include <string>

class IUsbHostAccess;

enum EUSBNodeKind : int
{
    eUSBRoot = 0,
    eUSBHostController = 1,
    eUSBRootHub = 2,
    eUSBHub = 3,
    eUSBDevice = 4,
    eUSBPort = 5,
};

struct STUSBTreeNode
{
    std::string m_strName;
    std::string m_strDevicePath;
    std::string m_strManufacturer;
    std::string m_strProduct;
    std::string m_strSerialNumber;
    std::string m_strDriverKeyName;
    std::string m_strTreePath;
    std::array<std::uint8_t, 18> m_DeviceDescriptor{};
    std::array<std::uint8_t, 9> m_ConfigurationDescriptor{};
    std::uint8_t m_ucSpeed = 0;
    const STUSBTreeNode* m_pParent = nullptr; // not owned; set only by EnumerateHostControllers
    std::uint16_t m_usDeviceAddress = 0;
    std::list<STUSBTreeNode> m_lstChildren;
    EUSBNodeKind m_eKind = eUSBRoot;

    explicit STUSBTreeNode(EUSBNodeKind kind = eUSBRoot) : m_eKind(kind) {}

    EUSBNodeKind GetKind() const { return m_eKind; }
    void AddChild(const STUSBTreeNode& node) { m_lstChildren.push_back(node); }

    // First node in pre-order whose driver key equals `key`; an empty root node when none does.
    STUSBTreeNode FindByDriverKey(const std::string& key) const;

    std::uint16_t VendorId() const { return ReadWord(8); }
    std::uint16_t ProductId() const { return ReadWord(10); }
    std::uint16_t DeviceRelease() const { return ReadWord(12); }

private:
    std::uint16_t ReadWord(std::size_t offset) const
    {
        return static_cast<std::uint16_t>(m_DeviceDescriptor[offset] | (m_DeviceDescriptor[offset + 1] << 8));
    }
};

// Appends one child per usable host controller to `root`, then links every node below it to its
// parent. Hubs get their descriptors and strings only with `bReadHubDescriptors`.
void EnumerateHostControllers(IUsbHostAccess& usb, STUSBTreeNode& root, bool bReadHubDescriptors);
