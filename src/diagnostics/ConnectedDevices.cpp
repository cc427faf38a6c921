// The "Connected USB Devices" report section and the device classification that gates the tests.

#include "diagnostics/ConnectedDevices.h"

#include "diagnostics/SystemDiagnostic.h"
#include "platform/ZelmorixIds.h"
#include "usb/UsbTreeNode.h"

#include <cstdio>

namespace {

// Product name shown for a device of the maker that reports none.
std::string FillInProduct(std::uint32_t productId)
{
    // Both QNS1 ids share one name; an id not listed gives an empty text, so the product column
    // stays blank.
    switch (productId) {
        case DeviceIds::kWN1.nProductId:
            return "ZELMORIX Fingerprint Scanner WN1";
        case DeviceIds::kQNS1.nProductId:
        case DeviceIds::kQNS1Light.nProductId:
            return "ZELMORIX Face PR Thermal";
        default:
            return {};
    }
}

std::string HexId(std::uint32_t vendorId, std::uint32_t productId)
{
    char text[32];
    // Pads to four digits without cutting: 0x12 and 0xab give "0012:00ab", and two full
    // eight-digit values still fit the buffer.
    std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
    return text;
}

// "%<width>s": right-aligned, never cut.
std::string AlignRight(const std::string& text, std::size_t width)
{
    // Five characters at width 8 get three spaces in front; 40 characters at width 32 come back
    // whole. The size test also keeps the unsigned subtraction from wrapping.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

void ClassifyDevice(const STUSBTreeNode& node, ConnectedDeviceList& list)
{
    // Roots, controllers and hubs only pass the walk on to their children. A device ends it:
    // nothing below a device node is visited.
    if (node.GetKind() != eUSBDevice) {
        for (const auto& child : node.m_lstChildren)
            ClassifyDevice(child, list);
        return;
    }
    STConnectedDevice device;
    device.m_nVendorId = node.VendorId();
    device.m_nProductId = node.ProductId();
    device.m_nDeviceRelease = node.DeviceRelease();
    device.m_strSerial = node.m_strSerialNumber;
    device.m_strManufacturer = node.m_strManufacturer;
    device.m_strProduct = node.m_strProduct;
    device.m_eType = GetDeviceType(node.VendorId(), node.ProductId());
    // Only the maker's vendor id gets fill-in texts, and only for empty fields; whatever the
    // device reports itself is kept.
    if (device.m_nVendorId == ZELMORIX_VID) {
        if (device.m_strManufacturer.empty())
            device.m_strManufacturer = kZelmorixCompanyName;
        if (device.m_strProduct.empty())
            device.m_strProduct = FillInProduct(device.m_nProductId);
    }
    list.push_back(std::move(device));
}

std::vector<STConnectedDevice> ClSystemDiagnostic::GetConnectedDevices()
{
    StartSectionTimer();
    LogTitle("Connected USB Devices");
    const ConnectedDeviceList vAll = ListUSBDevices();
    LogDeviceTable(vAll);

    LogTitle("Connected ZELMORIX Devices:");
    ConnectedDeviceList vMaker;
    for (const auto& device : vAll) {
        // The type decides here, not the vendor id: a device of the maker that GetDeviceType does
        // not know appears in the first table only and is not returned for testing.
        if (device.m_eType != eDeviceNone)
            vMaker.push_back(device);
    }
    if (!vMaker.empty())
        LogDeviceTable(vMaker);
    else
        LogError("No ZELMORIX Device found!");
    LogElapsedTime();
    return vMaker;
}

std::vector<STConnectedDevice> ClSystemDiagnostic::ListUSBDevices()
{
    STUSBTreeNode root(eUSBRoot);
    // Without USB host access the root keeps no children, so the walk below yields an empty list
    // and the caller logs that no device was found.
    if (m_Platform.m_pUsbHostAccess)
        EnumerateHostControllers(*m_Platform.m_pUsbHostAccess, root, false);
    ConnectedDeviceList vDevices;
    ClassifyDevice(root, vDevices);
    return vDevices;
}

// The leading :: picks the free function; without it this method would call itself without end.
void ClSystemDiagnostic::ClassifyDevice(const STUSBTreeNode& node, std::vector<STConnectedDevice>& vDevices)
{
    ::ClassifyDevice(node, vDevices);
}

// Writes each device twice, as an HTML table row and as a text line. The descriptor strings come
// from the device and are escaped for the HTML; the ids are only hex digits and a colon.
void ClSystemDiagnostic::LogDeviceTable(const std::vector<STConnectedDevice>& vDevices)
{
    m_Html
        << "<table style=\"font-size:8.25pt\" width=800>\n"
           "<tr bgcolor=silver><th>Manufacturer</th><th>Product</th><th>Device Descriptor</th><th>Serial</th></tr>\n";
    // Rows alternate from plain to silver, starting over with each table.
    bool bSilver = false;
    for (const auto& device : vDevices) {
        const std::string ids = HexId(device.m_nVendorId, device.m_nProductId);
        m_Html << "<tr " << (bSilver ? "bgcolor=silver" : "") << "><td>" << HtmlEscape(device.m_strManufacturer)
               << "</td><td>" << HtmlEscape(device.m_strProduct) << "</td><td>" << ids << "</td><td>"
               << HtmlEscape(device.m_strSerial) << "</td></tr>\n";
        WriteText(ids + " | " + AlignRight(device.m_strManufacturer, 32) + " | " + AlignRight(device.m_strProduct, 32) +
                  " | SN: " + AlignRight(device.m_strSerial, 16));
        bSilver = !bSilver;
    }
    m_Html << "</table><br>\n";
}
