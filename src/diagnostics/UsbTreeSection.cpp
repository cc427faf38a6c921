// The "USB Devicetree" report section: one table column per tree level below the root hubs.

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "usb/UsbTreeNode.h"

#include <algorithm>

namespace {

// Root hubs sit at depth 2 and are drawn in the first column.
constexpr int kFirstDrawnDepth = 2;

void BuildUSBTree(IUsbHostAccess* usb, STUSBTreeNode& root)
{
    root.m_eKind = eUSBRoot;
    if (usb)
        EnumerateHostControllers(*usb, root, true);
}

// Deepest level of a node other than an empty port in the subtree, the node counting as `depth`.
int GetUSBTreeDepth(const STUSBTreeNode& node, int depth)
{
    int deepest = depth;
    for (const auto& child : node.m_lstChildren) {
        if (child.GetKind() != eUSBPort)
            deepest = std::max(deepest, GetUSBTreeDepth(child, depth + 1));
    }
    return deepest;
}

// Up to four characters that follow the first `marker` in the path.
std::string IdAfter(const std::string& path, std::string_view marker)
{
    const auto at = path.find(marker);
    if (at == std::string::npos)
        return "????"; // a hub whose name could not be read has no path at all
    return path.substr(at + marker.size(), 4);
}

std::string NodeLabel(const STUSBTreeNode& node)
{
    switch (node.GetKind()) {
        case eUSBDevice: {
            std::string label = node.m_strManufacturer + " " + node.m_strProduct;
            if (!node.m_strSerialNumber.empty())
                label += "(" + node.m_strSerialNumber + ")";
            return label;
        }
        case eUSBRootHub:
            return "Root Hub";
        default:
            return "Hub (" + IdAfter(node.m_strDevicePath, "VID_") + ":" + IdAfter(node.m_strDevicePath, "PID_") + ")";
    }
}

} // namespace

int ClSystemDiagnostic::LogUSBDeviceTree()
{
    LogTitle("USB Devicetree");
    try {
        STUSBTreeNode root(eUSBRoot);
        BuildUSBTree(m_Platform.m_pUsbHostAccess.get(), root);
        LogUSBTreeNode(root, 0);
        return 0;
    } catch (const ClException& e) {
        LogError(e.what());
        return 1;
    }
}

void ClSystemDiagnostic::LogUSBTreeNode(const STUSBTreeNode& node, int nDepth)
{
    if (nDepth == 0) {
        m_nUSBTreeColumns = GetUSBTreeDepth(node, 0) - 1;
        m_Html << "<table style=\"font-size:8.25pt\" border=\"0\">\n";
    }
    const EUSBNodeKind kind = node.GetKind();
    if (kind == eUSBPort)
        return;

    if (kind == eUSBDevice || kind == eUSBRootHub || kind == eUSBHub) {
        const std::string label = NodeLabel(node);
        // Empty cells of a device row hold a blank, those of a hub row nothing.
        const char* const emptyCell = kind == eUSBDevice ? "<td> </td>" : "<td></td>";
        std::string row = kind == eUSBRootHub ? "<tr bgcolor=silver>" : "<tr >";
        std::string line;
        for (int column = 0; column < m_nUSBTreeColumns; ++column) {
            if (column == nDepth - kFirstDrawnDepth) {
                row += "<td>" + HtmlEscape(label) + "</td>";
                line += label;
            } else {
                row += emptyCell;
                line += "\t";
            }
        }
        m_Html << row << "</tr>";
        WriteText(line);
        if (kind != eUSBDevice)
            ShowLine(line);
    }

    for (const auto& child : node.m_lstChildren)
        LogUSBTreeNode(child, nDepth + 1);

    if (nDepth == 0)
        m_Html << "</table><br>\n";
}
