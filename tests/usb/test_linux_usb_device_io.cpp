// The Linux USB device access on fake sysfs trees: HID and bulk listings that open no device node,
// refusals of paths that name no device, and a smoke open of this machine's first USB device.

#include "ExceptionDetail.h"
#include "foundation/ErrorCodes.h"
#include "platform/DeviceRegistry.h"
#include "platform/UsbDeviceIo.h"
#include "platform/UsbHostAccess.h"
#include "platform/linux/HidrawSysfs.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"
#include "usb/WinHIDInterface.h"
#include "usb/WinUSBInterface.h"
#include "platform/ZelmorixIds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Puts the registry, host access and device access on the same folder, so a device listed by one
// can be looked up by the others. The KM class is declared for the product ids 0x26 and 0x27 and
// so leaves out the keyboard.
Platform FakeSysfsPlatform(const TempDir& dir)
{
    Platform platform;
    platform.m_pDeviceRegistry = CreateLinuxDeviceRegistry(
        dir.Path(), {{kGuidDevInterfaceKmScanner, {{ZELMORIX_VID, 0x26}, {ZELMORIX_VID, 0x27}}}});
    platform.m_pUsbHostAccess = CreateLinuxUsbHostAccess(dir.Path());
    platform.m_pUsbDeviceIo = CreateLinuxUsbDeviceIo(dir.Path());
    return platform;
}

// Bus 1 with two identical scanners without serial strings (1-1, 1-2), a keyboard (1-3) and a
// KM device with a serial (1-4).
void BuildBus(const TempDir& dir)
{
    AddSysfsUsbDevice(dir, {"usb1", 0x1d6b, 0x0002, 4, "480", 1});
    // The entries for 1-1 and 1-2 differ in their folder name and the number at the end of the ids
    // and speed, not in product or strings. Tests rely on this to show that identical scanners are
    // kept apart.
    AddSysfsUsbDevice(dir, {"1-1", ZELMORIX_VID, 0x0026, 0, "480", 2, "ZELMORIX", "KM1"});
    AddSysfsUsbDevice(dir, {"1-2", ZELMORIX_VID, 0x0026, 0, "480", 3, "ZELMORIX", "KM1"});
    AddSysfsUsbDevice(dir, {"1-3", 0x046d, 0xc31c, 0, "1.5", 4, "Logi", "Keyboard"});
    AddSysfsUsbDevice(dir, {"1-4", ZELMORIX_VID, 0x0027, 0, "480", 5, "ZELMORIX", "KM1", "K-4"});
    for (const char* name : {"usb1", "1-1", "1-2", "1-3", "1-4"})
        dir.WriteFile(std::filesystem::path("sys/bus/usb/devices") / name / "busnum", "1\n");
}

TEST(LinuxUsbDeviceIo, HidListingReadsTheRecordsAndOpensNoNode)
{
    TempDir dir;
    BuildBus(dir);
    AddSysfsHidraw(dir, {"hidraw0", "1-3", 0, 0x046d, 0xc31c, std::nullopt});
    // The record says product 0x0032 while the USB device behind it says 0x0026. The listing must
    // show the record's id. Adding hidraw10 before hidraw2 also keeps creation order from passing
    // for sorted order.
    AddSysfsHidraw(dir, {"hidraw10", "1-1", 0, ZELMORIX_VID, 0x0032, std::nullopt});
    AddSysfsHidraw(dir, {"hidraw2", "1-2", 0, ZELMORIX_VID, 0x0032, std::nullopt});
    AddSysfsHidraw(dir, {"hidraw3", "", 0, 0x2D38, 0x07DA, "aa:bb:cc"}); // not on USB
    // A record without HID_ID has no ids to list. The next one has ids, but its name does not end
    // in a number.
    dir.WriteFile("sys/class/hidraw/hidraw4/device/uevent", "HID_NAME=broken\n");
    dir.WriteFile("sys/class/hidraw/hidrawX/device/uevent", "HID_ID=0003:00000001:00000002\n");

    ClWinHIDInterface hid(FakeSysfsPlatform(dir));
    std::list<STUSBDeviceEntry> list;
    hid.Enumerate(list);
    std::vector<std::string> seen;
    for (const auto& entry : list) {
        // Four hex digits, a colon, four digits and the closing null need 10 characters, so 16 are
        // enough.
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04X:%04X", entry.m_usVendorId, entry.m_usProductId);
        seen.push_back(std::to_string(entry.m_nIndex) + " " + entry.m_strDevicePath + " " + ids + " [" +
                       entry.m_strSerialNumber + "]");
    }
    char scanner[16];
    std::snprintf(scanner, sizeof scanner, "%04X:0032", ZELMORIX_VID);
    // Nodes are sorted by number, with hidraw2 before hidraw10. The unreadable hidraw4 is left out
    // but still uses up position 3, so hidraw10 has index 4. The hidraw3 record is listed with its
    // serial although it is not on USB.
    EXPECT_EQ((std::vector<std::string>{"0 /dev/hidraw0 046D:C31C []", std::string("1 /dev/hidraw2 ") + scanner + " []",
                                        "2 /dev/hidraw3 2D38:07DA [aa:bb:cc]",
                                        std::string("4 /dev/hidraw10 ") + scanner + " []"}),
              seen);
}

TEST(LinuxUsbDeviceIo, HidRecordsNameTheUsbDeviceAndInterfaceBehindTheNode)
{
    TempDir dir;
    BuildBus(dir);
    AddSysfsHidraw(dir, {"hidraw1", "1-2", 2, ZELMORIX_VID, 0x0032, "S"});
    AddSysfsHidraw(dir, {"hidraw3", "", 0, 0x2D38, 0x07DA, std::nullopt});
    const HidrawSysfs records(dir.Path());
    struct Case
    {
        const char* path;
        std::string usbDevice;
        int interfaceNumber;
    };
    // The full path and the bare node name lead to the same record. A node that is not on USB
    // gives an empty device name and -1 as interface number.
    const Case cases[] = {{"/dev/hidraw1", "1-2", 2}, {"hidraw1", "1-2", 2}, {"/dev/hidraw3", "", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto record = records.Read(c.path);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(c.usbDevice, record->usbDevice);
        EXPECT_EQ(c.interfaceNumber, record->interfaceNumber);
    }
    UsbOpenFailure failure;
    // The device access is a temporary that is gone after this statement, so the opened identity
    // must be usable without it.
    const auto identity = CreateLinuxUsbDeviceIo(dir.Path())->OpenHid("/dev/hidraw1", HidOpenMode::Identify, failure);
    ASSERT_NE(nullptr, identity);
    HidAttributes attributes;
    ASSERT_EQ(WinError::kSuccess, identity->Attributes(attributes));
    EXPECT_EQ(ZELMORIX_VID, attributes.vendorId);
    // The product id comes from the hidraw record, not from the USB device, which has 0x0026.
    EXPECT_EQ(0x0032, attributes.productId);
    EXPECT_EQ(0x0102, attributes.versionNumber); // the USB device's release
    std::u16string serial;
    ASSERT_EQ(WinError::kSuccess, identity->SerialNumber(serial));
    // This serial can only come from the record, because 1-2 was built without one.
    EXPECT_EQ(u"S", serial);
}

TEST(LinuxUsbDeviceIo, HidTransfersNeedAUsbDeviceThatIsStillThere)
{
    TempDir dir;
    BuildBus(dir);
    AddSysfsHidraw(dir, {"hidraw3", "", 0, 0x2D38, 0x07DA, std::nullopt});
    const auto io = CreateLinuxUsbDeviceIo(dir.Path());
    struct Case
    {
        const char* path;
        HidOpenMode mode;
        std::uint32_t error;
    };
    // The first node exists but has no USB device to transfer through, so it gets a different
    // error from the rest. The others have no record, lie outside /dev or are not hidraw nodes,
    // and count as not found.
    const Case cases[] = {
        {"/dev/hidraw3", HidOpenMode::ReadWrite, WinError::kNotSupported},
        {"/dev/hidraw7", HidOpenMode::Identify, WinError::kFileNotFound},
        {"/dev/../etc/hidraw1", HidOpenMode::Identify, WinError::kFileNotFound},
        {"/dev/sda", HidOpenMode::ReadWrite, WinError::kFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        UsbOpenFailure failure;
        EXPECT_EQ(nullptr, io->OpenHid(c.path, c.mode, failure));
        EXPECT_EQ(c.error, failure.error);
    }
    UsbOpenFailure failure;
    // The node refused for ReadWrite above opens for Identify, since reading its record needs no
    // USB device.
    const auto identity = io->OpenHid("/dev/hidraw3", HidOpenMode::Identify, failure);
    ASSERT_NE(nullptr, identity);
    std::u16string serial;
    EXPECT_EQ(WinError::kNotFound, identity->SerialNumber(serial));
    std::size_t moved = 0;
    std::uint8_t report[2] = {};
    // An identity handle answers questions about the device but refuses transfers.
    EXPECT_EQ(WinError::kInvalidFunction, identity->Write(report, 2, 10, moved));
}

TEST(LinuxUsbDeviceIo, KmClassListsIdenticalDevicesByPositionWithTheirDeviceNameAsContainer)
{
    TempDir dir;
    BuildBus(dir);
    ClWinUSBInterface km(kGuidDevInterfaceKmScanner, FakeSysfsPlatform(dir));
    std::list<STUSBDeviceEntry> list;
    km.Enumerate(list);
    // Five folders hold devices, but the root hub and the keyboard do not belong to the KM class.
    ASSERT_EQ(3u, list.size());
    std::vector<std::string> seen;
    for (const auto& entry : list)
        seen.push_back(std::to_string(entry.m_nIndex) + " " + entry.m_strContainerId + " " +
                       std::to_string(entry.m_usProductId) + " [" + entry.m_strSerialNumber + "] " +
                       entry.m_strProduct);
    // Product ids print in decimal: 0x26 is 38 and 0x27 is 39. The container is the folder name,
    // which keeps the two scanners without serials apart.
    EXPECT_EQ((std::vector<std::string>{"0 1-1 38 [] KM1", "1 1-2 38 [] KM1", "2 1-4 39 [K-4] KM1"}), seen);
    EXPECT_NE(list.front().m_strDevicePath, list.back().m_strDevicePath);
    // The folder name stands between # signs in the path, which is what ties the path to one
    // particular device.
    EXPECT_NE(std::string::npos, list.front().m_strDevicePath.find("#1-1#"));
}

TEST(LinuxUsbDeviceIo, BulkPathsThatNameNoDeviceAreNotFound)
{
    TempDir dir;
    BuildBus(dir);
    const auto io = CreateLinuxUsbDeviceIo(dir.Path());
    // An empty path, a device name that is not in the tree, a dot name in its place, and a path
    // that names the real 1-1 but lacks the closing class part.
    for (const char* path : {"", "\\\\?\\USB#VID_5A4D&PID_0026#9-9#{x}", "\\\\?\\USB#VID_5A4D&PID_0026#..#{x}",
                             "\\\\?\\USB#VID_5A4D&PID_0026#1-1"}) {
        SCOPED_TRACE(path);
        UsbOpenFailure failure;
        EXPECT_EQ(nullptr, io->OpenBulk(path, failure));
        EXPECT_EQ(WinError::kFileNotFound, failure.error);
    }
}

// Opens (and closes) the first USB device of this machine without claiming anything. Where the
// system refuses the node, the failure says which node it was.
TEST(LinuxUsbDeviceIo, OpensARealDeviceOrNamesTheRefusedNode)
{
    const std::filesystem::path devices = "/sys/bus/usb/devices";
    std::error_code ec;
    // The error code overloads make a missing folder lead to a skip instead of an exception. Both
    // folders are needed, one to find a name and one for the node to open.
    if (!std::filesystem::exists("/dev/bus/usb", ec) || !std::filesystem::exists(devices, ec))
        GTEST_SKIP() << "no USB bus on this machine";
    std::string name;
    for (const auto& entry : std::filesystem::directory_iterator(devices, ec)) {
        const std::string candidate = entry.path().filename().string();
        // Names with a colon are interfaces, and only entries with a busnum attribute are taken as
        // devices.
        if (candidate.find(':') == std::string::npos && std::filesystem::exists(entry.path() / "busnum"))
            name = candidate;
    }
    if (name.empty())
        GTEST_SKIP() << "no USB device on this machine";
    const auto io = CreateLinuxUsbDeviceIo();
    UsbOpenFailure failure;
    // The ids in the path are zeros that match no particular device, so the name alone has to lead
    // to the node.
    const auto device = io->OpenBulk("\\\\?\\USB#VID_0000&PID_0000#" + name + "#{smoke}", failure);
    if (device)
        return;
    // The device was just listed, so a refusal for lack of rights is the one failure accepted
    // here.
    EXPECT_EQ(WinError::kAccessDenied, failure.error) << name;
    EXPECT_TRUE(failure.node.starts_with("/dev/bus/usb/")) << failure.node;
}

} // namespace
