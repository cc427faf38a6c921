// The sysfs backend of the USB layer on fake /sys trees in a temporary folder, seen through both
// walks, and a smoke run over this machine's own sysfs.

#include "UsbKindNames.h"
#include "foundation/TextConversion.h"
#include "platform/DeviceRegistry.h"
#include "platform/UsbHostAccess.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"
#include "usb/RawUsbNode.h"
#include "usb/UsbTreeNode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Bus 1: port 1 a device with strings, port 2 a hub (device without strings on its port 1, port 2
// empty), port 3 empty. Bus 2: two identical devices.
void BuildTwoBuses(const TempDir& dir)
{
    // The port counts given here (3 for usb1, 2 for 1-2) decide how many ports a walk looks at, so
    // they must stay above the occupied ports for empty ports to show up.
    AddSysfsUsbDevice(dir,
                      {"usb1", 0x1d6b, 0x0002, 3, "480", 1, "Linux xhci-hcd", "xHCI Host Controller", "0000:00:14.0"});
    AddSysfsUsbDevice(dir, {"1-1", 0x5A4D, 0x0013, 0, "480", 3, "Maker", "Scanner", "S-1"});
    AddSysfsUsbDevice(dir, {"1-2", 0x05e3, 0x0608, 2, "480", 4});
    // The name spells out the way to the device: bus 1, port 2, then port 1 of the hub that sits
    // there.
    AddSysfsUsbDevice(dir, {"1-2.1", 0x1234, 0x0001, 0, "12", 5});
    dir.WriteFile("sys/bus/usb/devices/1-1:1.0/bInterfaceClass", "ff\n"); // an interface, not a device
    AddSysfsUsbDevice(dir, {"usb2", 0x1d6b, 0x0003, 2, "5000", 1});
    // The twins share ids, product strings and even the serial "T", so only the folder names 2-1
    // and 2-2 can tell them apart.
    AddSysfsUsbDevice(dir, {"2-1", 0x1234, 0x0042, 0, "5000", 2, "Same", "Twin", "T"});
    AddSysfsUsbDevice(dir, {"2-2", 0x1234, 0x0042, 0, "5000", 3, "Same", "Twin", "T"});
    // Only 2-1 gets this attribute. The braced list keeps the zero bytes, where a plain string
    // literal would end at the first one. The casts are needed because values above 0x7F do not
    // fit a signed char, and a braced list refuses to narrow them.
    dir.WriteFile("sys/bus/usb/devices/2-1/bos_descriptors", std::string{5,
                                                                         15,
                                                                         25,
                                                                         0,
                                                                         1,
                                                                         20,
                                                                         16,
                                                                         4,
                                                                         0,
                                                                         0x44,
                                                                         0x33,
                                                                         0x22,
                                                                         0x11,
                                                                         0x66,
                                                                         0x55,
                                                                         static_cast<char>(0x88),
                                                                         0x77,
                                                                         static_cast<char>(0x99),
                                                                         static_cast<char>(0xAA),
                                                                         static_cast<char>(0xBB),
                                                                         static_cast<char>(0xCC),
                                                                         static_cast<char>(0xDD),
                                                                         static_cast<char>(0xEE),
                                                                         static_cast<char>(0xFF),
                                                                         0});
}

// Flattens a tree into one line per node, the parent before its children and siblings in list
// order. Comparing such lists therefore checks kind, path, order and nesting at once.
std::vector<std::string> Describe(const STUSBTreeNode& node)
{
    std::vector<std::string> lines;
    std::string line = std::string(KindName(node.GetKind())) + " " + node.m_strTreePath;
    if (!node.m_strDriverKeyName.empty())
        line += " key=" + node.m_strDriverKeyName;
    // Ids, strings and speed are printed for devices and nested hubs alone. Root hubs, controllers
    // and empty ports stay short, so the expected lists need no filler for them.
    if (node.GetKind() == eUSBDevice || node.GetKind() == eUSBHub)
        line += " id=" + LowerHex4(node.VendorId()) + ":" + LowerHex4(node.ProductId()) +
                " strings=" + node.m_strManufacturer + "|" + node.m_strProduct + "|" + node.m_strSerialNumber +
                " speed=" + std::to_string(node.m_ucSpeed);
    lines.push_back(line);
    // Depth first: the whole subtree of a child is appended before its next sibling, which is why
    // the device on the nested hub comes before the last port of the root hub.
    for (const auto& child : node.m_lstChildren) {
        const auto below = Describe(child);
        lines.insert(lines.end(), below.begin(), below.end());
    }
    return lines;
}

// Runs the walk that opens controllers by number (HCD0, HCD1) and compares the complete tree,
// empty ports included.
TEST(LinuxUsbBackend, NumberedWalkOverAFakeTree)
{
    TempDir dir;
    BuildTwoBuses(dir);
    const auto usb = CreateLinuxUsbHostAccess(dir.Path());
    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(*usb, root, true);

    // A nested hub's path continues its parent's with the port number and its own name, here "/2/"
    // and then the hub. A plain device adds the port number alone.
    const std::string rh1 = "HCD0/USB#ROOT_HUB#usb1";
    const std::string hub = rh1 + "/2/USB#VID_05E3&PID_0608#1-2";
    const std::string rh2 = "HCD1/USB#ROOT_HUB#usb2";
    // An empty port carries the bare path of its hub without a number, so "port " + hub is port 2
    // of 1-2 and "port " + rh1 is port 3 of usb1. The speeds follow the attribute texts: "12"
    // gives 1, "480" gives 2 and "5000" gives 3.
    const std::vector<std::string> expected = {
        "root ",
        "hc HCD0",
        "roothub " + rh1,
        "device " + rh1 + "/1 key=1-1 id=5a4d:0013 strings=Maker|Scanner|S-1 speed=2",
        "hub " + hub + " key=1-2 id=05e3:0608 strings=|| speed=2",
        "device " + hub + "/1 key=1-2.1 id=1234:0001 strings=|| speed=1",
        "port " + hub,
        "port " + rh1,
        "hc HCD1",
        "roothub " + rh2,
        "device " + rh2 + "/1 key=2-1 id=1234:0042 strings=Same|Twin|T speed=3",
        "device " + rh2 + "/2 key=2-2 id=1234:0042 strings=Same|Twin|T speed=3",
    };
    EXPECT_EQ(Describe(root), expected);
}

// Walks the same two buses through the registry listing. The host access and the registry must be
// built on the same folder, as the walk takes its data from both.
TEST(LinuxUsbBackend, RegistryListedWalkOverAFakeTree)
{
    TempDir dir;
    BuildTwoBuses(dir);
    const auto usb = CreateLinuxUsbHostAccess(dir.Path());
    const auto registry = CreateLinuxDeviceRegistry(dir.Path());
    STRawUSBNode root(eUSBRoot);
    EnumerateUSBTree(*usb, *registry, root);

    // Stops the test here if the count is wrong, because front() on an empty list is undefined.
    ASSERT_EQ(root.m_lstChildren.size(), 2u);
    // This walk names a controller after its bus folder, where the numbered walk would say HCD0.
    EXPECT_EQ(root.m_lstChildren.front().m_wstrTreePath, u"usb1");
    const STRawUSBNode scanner = root.FindByDriverKey(u"1-1");
    EXPECT_EQ(scanner.GetKind(), eUSBDevice);
    EXPECT_EQ(scanner.m_wstrProduct, u"Scanner");
    EXPECT_EQ(scanner.m_nSuperSpeed, 0);
    EXPECT_EQ(scanner.m_pContainerId, nullptr); // no "bos_descriptors" attribute
    const STRawUSBNode twin = root.FindByDriverKey(u"2-1");
    // The pointer is dereferenced on the next line, so a null must end the test first.
    ASSERT_NE(twin.m_pContainerId, nullptr);
    EXPECT_EQ(twin.m_pContainerId->ToString(), "{11223344-5566-7788-99AA-BBCCDDEEFF00}");
    EXPECT_EQ(root.FindByDriverKey(u"2-2").m_nSuperSpeed, 1);
    // Below the controller the path has the same form as in the numbered walk; only the first part
    // differs, "usb1" in place of "HCD0".
    EXPECT_EQ(root.FindByDriverKey(u"1-2").m_wstrTreePath, u"usb1/USB#ROOT_HUB#usb1/2/USB#VID_05E3&PID_0608#1-2");
}

// Bus numbers need not start at 1 nor follow each other, and a machine may have more than ten
// buses (an xHCI controller alone has two): every one is walked, in rising number.
TEST(LinuxUsbBackend, EveryBusIsWalkedInRisingOrder)
{
    TempDir dir;
    // The buses are created out of order, and the numbers are chosen so that sorting by text would
    // show: as text they run 1, 10, 11, 3, as numbers 1, 3, 10, 11.
    for (const int bus : {11, 3, 10, 1})
        AddSysfsUsbDevice(dir, {"usb" + std::to_string(bus), 0x1d6b, 0x0002, 1, "480", 1});
    AddSysfsUsbDevice(dir, {"11-1", 0x5A4D, 0x0032, 0, "12", 2, "Maker", "Scanner", "S-11"});
    const auto usb = CreateLinuxUsbHostAccess(dir.Path());

    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(*usb, root, false);
    std::vector<std::string> controllers;
    for (const auto& controller : root.m_lstChildren)
        controllers.push_back(controller.m_strName + " " + controller.m_lstChildren.front().m_strName);
    // The HCD number is the position in the sorted list, not the bus number: bus 3 is HCD1 and bus
    // 11 is HCD3.
    EXPECT_EQ(controllers, (std::vector<std::string>{"HCD0 USB#ROOT_HUB#usb1", "HCD1 USB#ROOT_HUB#usb3",
                                                     "HCD2 USB#ROOT_HUB#usb10", "HCD3 USB#ROOT_HUB#usb11"}));
    EXPECT_EQ(root.FindByDriverKey("11-1").m_strTreePath, "HCD3/USB#ROOT_HUB#usb11/1");
    std::uint32_t error = 0;
    // Four buses take the numbers 0 to 3, so HCD4 is the first that must not open.
    EXPECT_EQ(usb->Open(u"\\\\.\\HCD4", error), nullptr);

    const auto registry = CreateLinuxDeviceRegistry(dir.Path());
    STRawUSBNode rawRoot(eUSBRoot);
    EnumerateUSBTree(*usb, *registry, rawRoot);
    std::vector<std::u16string> rawControllers;
    for (const auto& controller : rawRoot.m_lstChildren)
        rawControllers.push_back(controller.m_wstrTreePath);
    // The registry walk has to arrive at the same order, though it shows the bus numbers
    // themselves.
    EXPECT_EQ(rawControllers, (std::vector<std::u16string>{u"usb1", u"usb3", u"usb10", u"usb11"}));
    EXPECT_EQ(rawRoot.FindByDriverKey(u"11-1").m_wstrSerialNumber, u"S-11");
}

// The kernel ends each string attribute with a line end; everything before it is the device's.
TEST(LinuxUsbBackend, DeviceStringsKeepTheirBlanks)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // Trailing, leading and doubled blanks and a carriage return must survive, so trimming white
    // space in general would fail here. The empty text must stay empty.
    for (const Case c :
         {Case{"Scanner  ", "Scanner  "}, Case{" Two  words ", " Two  words "}, Case{"CR\r", "CR\r"}, Case{"", ""}}) {
        TempDir dir;
        AddSysfsUsbDevice(dir, {"usb1", 0x1d6b, 0x0002, 1, "480", 1});
        // The same text serves as product and serial number, so one case covers both attributes.
        AddSysfsUsbDevice(dir, {"1-1", 0x1234, 0x0001, 0, "480", 2, "M", c.text, c.text});
        const auto usb = CreateLinuxUsbHostAccess(dir.Path());
        STUSBTreeNode root(eUSBRoot);
        EnumerateHostControllers(*usb, root, false);
        const STUSBTreeNode device = root.FindByDriverKey("1-1");
        EXPECT_EQ(device.m_strProduct, c.expected);
        EXPECT_EQ(device.m_strSerialNumber, c.expected);

        const auto registry = CreateLinuxDeviceRegistry(dir.Path());
        STRawUSBNode rawRoot(eUSBRoot);
        EnumerateUSBTree(*usb, *registry, rawRoot);
        // The registry walk holds UTF-16 strings; converting back to UTF-8 lets both walks share
        // one expected text.
        EXPECT_EQ(WideToUtf8(rawRoot.FindByDriverKey(u"1-1").m_wstrProduct), c.expected);
    }
}

TEST(LinuxUsbBackend, SpeedTextsMapOntoTheConnectionSpeeds)
{
    struct Case
    {
        const char* text;
        std::uint8_t speed;
        bool superSpeed;
    };
    // The faster rates 10000 and 20000 are reported as kSuper too. A text that is not one of the
    // known rates, the empty one included, falls back to kFull. "5000x" proves that the whole text
    // has to match and not just its leading digits.
    const Case cases[] = {
        {"1.5", UsbSpeed::kLow, false},      {"12", UsbSpeed::kFull, false},       {"480", UsbSpeed::kHigh, false},
        {"5000", UsbSpeed::kSuper, true},    {"10000", UsbSpeed::kSuper, true},    {"20000", UsbSpeed::kSuper, true},
        {"unknown", UsbSpeed::kFull, false}, {"53.3-480", UsbSpeed::kFull, false}, {"", UsbSpeed::kFull, false},
        {"5000x", UsbSpeed::kFull, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        AddSysfsUsbDevice(dir, {"usb1", 0x1d6b, 0x0002, 1, "480", 1});
        AddSysfsUsbDevice(dir, {"1-1", 0x1234, 0x0001, 0, c.text, 2});
        const auto usb = CreateLinuxUsbHostAccess(dir.Path());
        std::uint32_t error = 0;
        // The hub is opened directly by its device name, without a walk, so that the two port
        // queries can be checked on their own.
        const auto hub = usb->Open(u"\\\\.\\USB#ROOT_HUB#usb1", error);
        ASSERT_NE(hub, nullptr);
        UsbConnectionInfo info;
        // Ports count from 1, and port 1 is where 1-1 sits.
        ASSERT_EQ(hub->GetConnectionInfo(1, info), WinError::kSuccess);
        EXPECT_EQ(info.speed, c.speed) << c.text;
        // Starts with the opposite of the expected value, so a call that reports success without
        // writing the flag is caught.
        bool superSpeed = !c.superSpeed;
        ASSERT_EQ(hub->GetSuperSpeedFlag(1, superSpeed), WinError::kSuccess);
        EXPECT_EQ(superSpeed, c.superSpeed) << c.text;
    }
}

// Checks the registry without a walk: first a declared interface class, then the listing of the
// USB devices as a whole.
TEST(LinuxUsbBackend, RegistryListsDeclaredInterfaceClassesAndProperties)
{
    TempDir dir;
    BuildTwoBuses(dir);
    const DeviceGuid scannerClass = *DeviceGuid::Parse("{8A3B1C2D-0000-4000-8000-00000000ABCD}");
    // Declares that devices with ids 1234:0042 offer this interface class. Both twins match and
    // nothing else on the two buses does, so the set must hold exactly two devices.
    const auto registry = CreateLinuxDeviceRegistry(dir.Path(), {{scannerClass, {{0x1234, 0x0042}}}});

    std::uint32_t error = 0;
    const auto set = registry->GetClassDevs(scannerClass, {}, DeviceListFlags::kDeviceInterface, error);
    ASSERT_NE(set, nullptr);
    std::vector<std::string> paths;
    std::u16string path;
    // Indexes rise from 0 until the call stops succeeding, which is how the end of the set is
    // found.
    for (std::uint32_t i = 0; set->EnumDeviceInterface(std::nullopt, scannerClass, i, path) == WinError::kSuccess; ++i)
        paths.push_back(WideToUtf8(path));
    // The folder name stands between the ids and the class, so the paths of identical devices
    // still differ.
    EXPECT_EQ(paths, (std::vector<std::string>{"\\\\?\\USB#VID_1234&PID_0042#2-1#" + scannerClass.ToString(),
                                               "\\\\?\\USB#VID_1234&PID_0042#2-2#" + scannerClass.ToString()}));
    // Two devices have the indexes 0 and 1, so index 2 is the first past the end.
    EXPECT_EQ(set->EnumDeviceInfo(2), WinError::kNoMoreItems);

    std::u16string value;
    ASSERT_EQ(set->GetRegistryProperty(1, DeviceRegistryProperty::Driver, value), WinError::kSuccess);
    // The driver property is the folder name, the same text that the walks use as driver key.
    EXPECT_EQ(value, u"2-2");
    ASSERT_EQ(set->GetRegistryProperty(0, DeviceRegistryProperty::HardwareId, value), WinError::kSuccess);
    // The value holds two ids with a null between them, so the length must be given or the literal
    // would end at that null. It is 30 characters with the revision, 1 null and 21 without the
    // revision, 52 together.
    EXPECT_EQ(value, std::u16string(u"USB\\VID_1234&PID_0042&REV_0102\0USB\\VID_1234&PID_0042", 52));
    ASSERT_EQ(set->GetRegistryProperty(0, DeviceRegistryProperty::BaseContainerId, value), WinError::kSuccess);
    EXPECT_EQ(value, u"2-1"); // the physical device's name: two identical devices stay apart

    const auto all =
        registry->GetClassDevs({}, u"USB", DeviceListFlags::kAllClasses | DeviceListFlags::kPresent, error);
    ASSERT_NE(all, nullptr);
    std::uint32_t count = 0;
    // Leaves the loop at the first index that fails, so count ends up as the number of devices:
    // usb1, 1-1, 1-2, 1-2.1, usb2, 2-1 and 2-2.
    while (all->EnumDeviceInfo(count) == WinError::kSuccess)
        ++count;
    EXPECT_EQ(count, 7u); // the interface folder is not a device
    // Index 2 lies within the seven devices, so this error speaks of the property and not of the
    // index.
    ASSERT_EQ(all->GetRegistryProperty(2, DeviceRegistryProperty::FriendlyName, value), WinError::kInvalidData);
}

TEST(LinuxUsbBackend, DeviceEntriesThatAreLinksLikeTheKernelsAreFollowed)
{
    TempDir dir;
    AddSysfsUsbDevice(dir, {"usb1", 0x1d6b, 0x0002, 1, "480", 1});
    SysfsUsbDevice device{"1-1", 0x5A4D, 0x0032, 0, "12", 4};
    device.product = "Linked";
    AddSysfsUsbDevice(dir, device);
    const auto devices = dir.Path() / "sys/bus/usb/devices";
    const auto real = dir.Path() / "sys/devices/pci0000:00/usb1/1-1";
    // Only the parent is created, because the rename below puts the device folder itself in place.
    std::filesystem::create_directories(real.parent_path());
    std::filesystem::rename(devices / "1-1", real);
    // The link takes the name that the rename has just freed, so the order of these two steps
    // matters. The device can now be reached under its old name only by following the link.
    std::filesystem::create_directory_symlink(real, devices / "1-1");

    const auto usb = CreateLinuxUsbHostAccess(dir.Path());
    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(*usb, root, false);
    const STUSBTreeNode found = root.FindByDriverKey("1-1");
    EXPECT_EQ(found.GetKind(), eUSBDevice);
    EXPECT_EQ(found.m_strProduct, "Linked");
    EXPECT_EQ(found.ProductId(), 0x0032);
}

TEST(LinuxUsbBackend, PathsOutsideTheDevicesFolderDoNotOpen)
{
    TempDir dir;
    BuildTwoBuses(dir);
    const auto usb = CreateLinuxUsbHostAccess(dir.Path());
    // These are dot names that would lead out of the folder, a controller number past the two
    // buses, a number that is not one, a name without the device prefix, an empty name, and a real
    // hub name with a way upwards behind it.
    for (const std::u16string path : {u"\\\\.\\USB#x#..", u"\\\\.\\.", u"\\\\.\\HCD9", u"\\\\.\\HCDx", u"usb1",
                                      u"\\\\.\\", u"\\\\.\\USB#ROOT_HUB#usb1/../.."}) {
        // Set to 0 for each path, so the error code checked below must come from this very call.
        std::uint32_t error = 0;
        EXPECT_EQ(usb->Open(path, error), nullptr) << WideToUtf8(path);
        EXPECT_EQ(error, WinError::kFileNotFound);
    }
}

TEST(LinuxUsbBackend, HostileDescriptorFilesAreRejected)
{
    // Braces list the bytes themselves, while the parentheses in the last entry mean 18 zero
    // bytes; with braces that entry would be a string of two characters.
    const std::vector<std::string> hostile = {
        "",                                    // empty file
        std::string{40, 1, 0, 2, 0, 0, 0, 64}, // bLength beyond the data
        std::string(18, '\0'),                 // zero bLength
    };
    for (const auto& raw : hostile) {
        TempDir dir;
        AddSysfsUsbDevice(dir, {"usb1", 0x1d6b, 0x0002, 1, "480", 1});
        SysfsUsbDevice device{"1-1", 0x1234, 0x0001, 0, "480", 2, "M", "P", "S"};
        device.rawDescriptors = raw;
        AddSysfsUsbDevice(dir, device);
        const auto usb = CreateLinuxUsbHostAccess(dir.Path());
        STUSBTreeNode root(eUSBRoot);
        EnumerateHostControllers(*usb, root, false);
        // Steps from the root through the controller and the root hub to port 1, the only port,
        // where 1-1 sits.
        const STUSBTreeNode& node = root.m_lstChildren.front().m_lstChildren.front().m_lstChildren.front();
        // The device stays in the tree as a device, but its ids remain 0 and its product is empty,
        // although the tree was given 0x1234 and "P".
        EXPECT_EQ(node.GetKind(), eUSBDevice);
        EXPECT_EQ(node.VendorId(), 0);
        EXPECT_TRUE(node.m_strProduct.empty());
    }
}

TEST(LinuxUsbBackend, MachineWithoutUsbBusGivesEmptyTrees)
{
    // The folder stays empty, without even a sys directory. Both walks must treat this as a
    // machine with no controllers and not as a failure.
    TempDir dir;
    const auto usb = CreateLinuxUsbHostAccess(dir.Path());
    const auto registry = CreateLinuxDeviceRegistry(dir.Path());
    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(*usb, root, true);
    EXPECT_TRUE(root.m_lstChildren.empty());
    STRawUSBNode rawRoot(eUSBRoot);
    EnumerateUSBTree(*usb, *registry, rawRoot);
    EXPECT_TRUE(rawRoot.m_lstChildren.empty());
}

// Whatever this machine has (possibly no USB at all), the walks finish and every node sits where
// its kind belongs.
void CheckShape(const STUSBTreeNode& node)
{
    for (const auto& child : node.m_lstChildren) {
        // Compares addresses, so the tree has to be handed down by reference; a copied node would
        // no longer be the parent its children point to.
        EXPECT_EQ(child.m_pParent, &node);
        switch (node.GetKind()) {
            case eUSBRoot:
                EXPECT_EQ(child.GetKind(), eUSBHostController);
                // A controller is a wrapper around exactly one root hub.
                EXPECT_EQ(child.m_lstChildren.size(), 1u);
                break;
            case eUSBHostController:
                EXPECT_EQ(child.GetKind(), eUSBRootHub);
                break;
            case eUSBRootHub:
            case eUSBHub:
                EXPECT_TRUE(child.GetKind() == eUSBHub || child.GetKind() == eUSBDevice || child.GetKind() == eUSBPort);
                // The prefix test also accepts equal paths, which an empty port needs because it
                // carries its hub's path unchanged.
                EXPECT_TRUE(child.m_strTreePath.starts_with(node.m_strTreePath));
                break;
            // Devices and empty ports end a branch, so children below them are reported.
            default:
                ADD_FAILURE() << "a " << node.GetKind() << " node has children";
        }
        CheckShape(child);
    }
}

TEST(LinuxUsbBackend, SmokeRunOnThisMachine)
{
    // Without a folder argument the backend reads the system's own sysfs, so nothing here may
    // depend on which devices are found.
    const auto usb = CreateLinuxUsbHostAccess();
    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(*usb, root, true);
    CheckShape(root);

    const auto registry = CreateLinuxDeviceRegistry();
    STRawUSBNode rawRoot(eUSBRoot);
    EXPECT_NO_THROW(EnumerateUSBTree(*usb, *registry, rawRoot));
    // The numbered walk may find fewer controllers than the registry walk, but not more.
    EXPECT_LE(root.m_lstChildren.size(), rawRoot.m_lstChildren.size());
}

} // namespace
