/*
 * Builds sysfs entries under a temporary folder. For a USB device the same values go out as text
 * attributes and as a binary descriptors file, so both agree unless rawDescriptors replaces the
 * latter. For a hidraw node a uevent file is written below its owner, and a class link then leads
 * to it; the attributes of a USB owner come from a separate AddSysfsUsbDevice call with the same
 * name.
 */
#include "support/SysfsUsbTree.h"

#include <cstdio>
#include <filesystem>

std::string LowerHex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

void AddSysfsUsbDevice(const TempDir& dir, const SysfsUsbDevice& d)
{
    const std::filesystem::path base = std::filesystem::path("sys/bus/usb/devices") / d.name;
    dir.WriteFile(base / "idVendor", LowerHex4(d.vendorId) + "\n");
    dir.WriteFile(base / "idProduct", LowerHex4(d.productId) + "\n");
    dir.WriteFile(base / "bcdDevice", "0102\n");
    dir.WriteFile(base / "bDeviceClass", d.maxchild > 0 ? "09\n" : "00\n");
    dir.WriteFile(base / "maxchild", std::to_string(d.maxchild) + "\n");
    dir.WriteFile(base / "speed", d.speed + "\n");
    dir.WriteFile(base / "devnum", std::to_string(d.devnum) + "\n");
    const std::optional<std::string>* texts[3] = {&d.manufacturer, &d.product, &d.serial};
    const char* files[3] = {"manufacturer", "product", "serial"};
    // The 18-byte device descriptor stores 16-bit fields low byte first: 2, 1 is 0x0102, as in
    // bcdDevice. The brace list keeps the zero bytes, where a C string would end.
    std::string descriptors = {18,
                               1,
                               0,
                               2,
                               static_cast<char>(d.maxchild > 0 ? 9 : 0),
                               0,
                               0,
                               64,
                               static_cast<char>(d.vendorId & 0xFF),
                               static_cast<char>(d.vendorId >> 8),
                               static_cast<char>(d.productId & 0xFF),
                               static_cast<char>(d.productId >> 8),
                               2,
                               1,
                               0,
                               0,
                               0,
                               1};
    for (int i = 0; i < 3; ++i) {
        if (*texts[i]) {
            dir.WriteFile(base / files[i], **texts[i] + "\n");
            // Bytes 14 to 16 hold the string indices; a missing string keeps 0, which means none.
            // With only a serial, byte 16 becomes 3.
            descriptors[14 + i] = static_cast<char>(i + 1);
        }
    }
    // The total length 18 covers these 9 bytes and the 9 of the interface descriptor below, so it
    // must change if either grows.
    descriptors += std::string{9, 2, 18, 0, 1, 1, 0, static_cast<char>(0x80), 50};
    descriptors += std::string{9, 4, 0, 0, 1, static_cast<char>(0xFF), 0, 0, 0};
    dir.WriteFile(base / "descriptors", d.rawDescriptors.value_or(descriptors));
}

void AddSysfsHidraw(const TempDir& dir, const SysfsHidraw& h)
{
    const std::filesystem::path owner = h.usbDevice.empty()
                                            ? std::filesystem::path("sys/devices/virtual/bluetooth")
                                            : std::filesystem::path("sys/bus/usb/devices") / h.usbDevice /
                                                  (h.usbDevice + ":1." + std::to_string(h.interfaceNumber));
    if (!h.usbDevice.empty())
        dir.WriteFile(owner / "bInterfaceNumber", "0" + std::to_string(h.interfaceNumber) + "\n");
    char id[32];
    // Bus 3 is USB and 5 Bluetooth: vendor 0x1234 with product 1 on USB gives
    // 0003:00001234:00000001.
    std::snprintf(id, sizeof id, "%04X:%08X:%08X", h.usbDevice.empty() ? 5u : 3u, h.vendorId & 0xFFFFu,
                  h.productId & 0xFFFFu);
    std::string uevent = std::string("DRIVER=hid-generic\nHID_ID=") + id + "\nHID_NAME=Test\n";
    if (h.serial)
        uevent += "HID_UNIQ=" + *h.serial + "\n";
    const std::filesystem::path hid = owner / (h.node + "-hid");
    dir.WriteFile(hid / "uevent", uevent);
    const std::filesystem::path link = dir.Path() / "sys/class/hidraw" / h.node;
    std::filesystem::create_directories(link);
    // This throws if the link exists, so a node name can be added just once per tree.
    std::filesystem::create_directory_symlink(dir.Path() / hid, link / "device");
}
