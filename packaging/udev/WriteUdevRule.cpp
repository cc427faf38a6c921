// Writes the udev rule that gives the user at the local seat access to the scanners the program drives
// itself over USB, with the ids of the family table:  zx-write-udev-rule <rule file>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/DeviceFamilies.h"

namespace {

// The maker's ids first, then the others', each vendor's in product order.
std::vector<STUsbId> Ordered(std::vector<STUsbId> vIds)
{
    const auto key = [](const STUsbId& id) {
        return std::tuple(id.nVendorId != ZELMORIX_VID, id.nVendorId, id.nProductId);
    };
    std::ranges::sort(vIds, [&](const STUsbId& a, const STUsbId& b) { return key(a) < key(b); });
    vIds.erase(std::unique(vIds.begin(), vIds.end()), vIds.end());
    return vIds;
}

std::string Hex4(std::uint16_t nValue)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", nValue);
    return text;
}

std::string UsbDeviceLine(const STUsbId& id)
{
    return "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + Hex4(id.nVendorId) +
           "\", ATTR{idProduct}==\"" + Hex4(id.nProductId) + "\", TAG+=\"uaccess\"\n";
}

std::string HidrawLine(const STUsbId& id)
{
    return "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" + Hex4(id.nVendorId) + "\", ATTRS{idProduct}==\"" +
           Hex4(id.nProductId) + "\", TAG+=\"uaccess\"\n";
}

// "KM2, KM1, KM10": the families the predicate takes, in table order.
template <typename Predicate>
std::string FamilyNames(const Predicate& takes)
{
    std::string strNames;
    for (const STDeviceFamily& family : kDeviceFamilies) {
        if (takes(family))
            strNames += (strNames.empty() ? "" : ", ") + std::string(family.szName);
    }
    return strNames;
}

std::string RuleText()
{
    std::string strText =
        "# Gives the user at the local seat access to the scanners that the diagnostic tool drives directly\n"
        "# over USB (udev's \"uaccess\" tag, applied before 73-seat-late.rules). Install as\n"
        "# /etc/udev/rules.d/70-zelmorix-usb.rules, then: udevadm control --reload && udevadm trigger\n";

    // The bulk driver opens the devices listed under its interface classes.
    std::vector<STUsbId> vBulk;
    for (const auto& [guid, vIds] : GetFamilyInterfaceClasses()) {
        for (const auto& [nVendorId, nProductId] : vIds)
            vBulk.push_back({nVendorId, nProductId});
    }
    strText += "\n# " + FamilyNames([](const STDeviceFamily& family) { return family.pInterfaceClass != nullptr; }) +
               " scanners (bulk interface)\n";
    for (const STUsbId& id : Ordered(vBulk))
        strText += UsbDeviceLine(id);

    std::vector<STUsbId> vHid;
    for (const STDeviceFamily& family : kDeviceFamilies)
        vHid.insert(vHid.end(), family.hidScannerIds.begin(), family.hidScannerIds.end());
    vHid = Ordered(vHid);
    strText += "\n# " + FamilyNames([](const STDeviceFamily& family) { return family.hidScannerIds.size() > 0; }) +
               " scanners (HID): the USB device node for reports and the physical descriptor, and the hidraw node\n";
    for (const STUsbId& id : vHid)
        strText += UsbDeviceLine(id);
    for (const STUsbId& id : vHid)
        strText += HidrawLine(id);
    return strText;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::cerr << "usage: zx-write-udev-rule <rule file>" << std::endl;
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << RuleText();
    out.close();
    if (!out) {
        std::cerr << "zx-write-udev-rule: cannot write " << argv[1] << std::endl;
        return 1;
    }
    return 0;
}
