// The numbered-controller topology walk over simulated topologies: shapes, paths and every
// narrowing rule, plus hostile descriptors.

#include "UsbKindNames.h"
#include "support/SimulatedUsb.h"
#include "usb/UsbTreeNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One line per node in pre-order: kind, tree path and the texts and numbers that are set.
void TreeDescribe(const STUSBTreeNode& node, std::vector<std::string>& lines)
{
    // A node with an empty path still gets the separating space, which is why the root's line is
    // "root " and not "root".
    std::string line = std::string(KindName(node.GetKind())) + " " + node.m_strTreePath;
    if (!node.m_strName.empty())
        line += " name=" + node.m_strName;
    // One set text brings in all three, so an empty one shows as nothing between the bars: a lone
    // product "P" would give "strings=|P|".
    if (!node.m_strManufacturer.empty() || !node.m_strProduct.empty() || !node.m_strSerialNumber.empty())
        line += " strings=" + node.m_strManufacturer + "|" + node.m_strProduct + "|" + node.m_strSerialNumber;
    // Either value being set prints both. The hubs in the table rely on this: they have a speed
    // but no address and read "speed=2 addr=0".
    if (node.m_ucSpeed != 0 || node.m_usDeviceAddress != 0)
        line += " speed=" + std::to_string(node.m_ucSpeed) + " addr=" + std::to_string(node.m_usDeviceAddress);
    // The ids come out in decimal, so 0x1234 reads as 4660 in the expected lines, and 0x05E3 with
    // 0x0608 as 1507:1544.
    if (node.VendorId() != 0 || node.ProductId() != 0)
        line += " id=" + std::to_string(node.VendorId()) + ":" + std::to_string(node.ProductId());
    // A descriptor starts with its own length, so a non-zero first byte means that one was stored.
    // The remaining bytes are not compared here.
    if (node.m_ConfigurationDescriptor[0] != 0)
        line += " config";
    // Pushing before the recursion puts a parent ahead of its children. The expected lists depend
    // on this order and on siblings keeping their list order.
    lines.push_back(line);
    for (const auto& child : node.m_lstChildren)
        TreeDescribe(child, lines);
}

// Takes the simulator by reference so that the caller can still ask it for open handles after the
// walk. The tree itself dies here and only its text lines are returned.
std::vector<std::string> Walk(SimulatedUsb& usb, bool bReadHubDescriptors)
{
    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(usb, root, bReadHubDescriptors);
    std::vector<std::string> lines;
    TreeDescribe(root, lines);
    return lines;
}

// The vendor id is the same for all of these devices, so the product id and the port number in the
// path are what tell them apart in the expected lines.
SimUsbDevice TreeDevice(std::uint16_t pid, std::uint16_t address = 5)
{
    SimUsbDevice device = SimUsbDevice::Make(0x1234, pid, "Maker", "Prod", "SN");
    device.address = address;
    return device;
}

struct WalkCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // characters that googletest accepts there: letters, digits and underscores, no spaces or
    // dashes.
    const char* name;
    std::function<void(SimulatedUsb&)> build;
    // Changes the shape of the result as well as its detail. With true, a hub below the root hub
    // gains ids, "config" and its port number in the path, "/1/USB#VID..." in place of
    // "/USB#VID...".
    bool bReadHubDescriptors;
    // The whole list is compared, so a missing, extra or reordered node fails the case just as a
    // wrong text does.
    std::vector<std::string> expected;
};

// These strings must stay above kWalkCases. Objects at namespace scope in one source file are
// initialised in order of definition, and the table copies and joins them while it is being built.
const std::string kTreeRoot = "root ";
const std::string kHcd0 = "hc HCD0 name=HCD0";
const std::string kTreeRootHub0 = "roothub HCD0/USB#ROOT_HUB#usb0 name=USB#ROOT_HUB#usb0";
// The path without kind or name. An empty port repeats it unchanged, while a device on port 2
// appends "/2".
const std::string kTreeRh0 = "HCD0/USB#ROOT_HUB#usb0";

// The first failure rows stop the walk at successive steps: opening the controller, naming its
// root hub, opening that hub. All three leave just the root line, so a controller node appears
// only once its root hub could be opened.
const WalkCase kWalkCases[] = {
    {"NoController", [](SimulatedUsb&) {}, false, {kTreeRoot}},
    {"ControllerThatDoesNotOpen",
     [](SimulatedUsb& usb) {
         // The first argument is the bus number, which ends up in the "usb0" suffix of the root
         // hub's name. The second is the number of ports on that root hub.
         usb.AddController(0, 1);
         // Controller(0) is the controller, whereas AddController returns its root hub. The
         // failOpen here and the one in RootHubDoesNotOpen therefore refuse two different opens.
         usb.Controller(0).failOpen = WinError::kAccessDenied;
     },
     false,
     {kTreeRoot}},
    {"RootHubNameFails",
     [](SimulatedUsb& usb) {
         usb.AddController(0, 1);
         usb.Controller(0).failRootHubName = WinError::kGenFailure;
     },
     false,
     {kTreeRoot}},
    {"RootHubDoesNotOpen",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).failOpen = WinError::kAccessDenied; },
     false,
     {kTreeRoot}},
    {"EveryBusInRisingOrderNamedByPosition",
     [](SimulatedUsb& usb) {
         // Added as 2, 0, 11 and expected as 0, 2, 11, which also rules out a sort by text, where
         // 11 would come before 2. The HCD number is the position in that order, so bus 11 becomes
         // HCD2 while its hub keeps "usb11".
         usb.AddController(2, 0);
         usb.AddController(0, 0);
         usb.AddController(11, 1);
     },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "hc HCD1 name=HCD1", "roothub HCD1/USB#ROOT_HUB#usb2 name=USB#ROOT_HUB#usb2",
      "hc HCD2 name=HCD2", "roothub HCD2/USB#ROOT_HUB#usb11 name=USB#ROOT_HUB#usb11", "port HCD2/USB#ROOT_HUB#usb11"}},
    {"ControllerThatDoesNotOpenLeavesAGapInTheNames",
     [](SimulatedUsb& usb) {
         // Bus 3 holds the second position and uses up HCD1 although it yields no node, so bus 12
         // is still HCD2.
         usb.AddController(0, 0);
         usb.AddController(3, 0);
         usb.AddController(12, 0);
         usb.Controller(3).failOpen = WinError::kAccessDenied;
     },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "hc HCD2 name=HCD2", "roothub HCD2/USB#ROOT_HUB#usb12 name=USB#ROOT_HUB#usb12"}},
    {"EmptyPortsKeepTheHubPath",
     [](SimulatedUsb& usb) { usb.AddController(0, 2); },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "port " + kTreeRh0, "port " + kTreeRh0}},
    {"DeviceOnPortTwo",
     [](SimulatedUsb& usb) { usb.AddController(0, 2).Attach(2, TreeDevice(1)); },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "port " + kTreeRh0,
      "device " + kTreeRh0 + "/2 strings=Maker|Prod|SN speed=2 addr=5 id=4660:1 config"}},
    {"HubPortCountFails",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).failPortCount = WinError::kGenFailure; },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0}},
    {"HubOnHubWithoutHubDescriptors",
     [](SimulatedUsb& usb) {
         // Each level adds its port number to the hub's suffix: port 1 of bus 0 gives "usb0.1",
         // and port 2 of that hub gives "usb0.1.2". Port 1 of the first hub stays empty and so
         // yields the port line between the two hubs.
         auto& hub = usb.AddController(0, 1).AttachHub(1, 0x05E3, 0x0608, 2);
         hub.AttachHub(2, 0x05E3, 0x0610, 1).Attach(1, TreeDevice(7));
     },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0,
      "hub " + kTreeRh0 + "/USB#VID_05E3&PID_0608#usb0.1 name=USB#VID_05E3&PID_0608#usb0.1 speed=2 addr=0",
      "port " + kTreeRh0 + "/USB#VID_05E3&PID_0608#usb0.1",
      "hub " + kTreeRh0 +
          "/USB#VID_05E3&PID_0608#usb0.1/USB#VID_05E3&PID_0610#usb0.1.2 name=USB#VID_05E3&PID_0610#usb0.1.2"
          " speed=2 addr=0",
      "device " + kTreeRh0 +
          "/USB#VID_05E3&PID_0608#usb0.1/USB#VID_05E3&PID_0610#usb0.1.2/1 "
          "strings=Maker|Prod|SN speed=2 addr=5 id=4660:7 config"}},
    {"HubWithHubDescriptors",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).AttachHub(1, 0x05E3, 0x0608, 1); },
     true,
     {kTreeRoot, kHcd0, kTreeRootHub0,
      "hub " + kTreeRh0 +
          "/1/USB#VID_05E3&PID_0608#usb0.1 name=USB#VID_05E3&PID_0608#usb0.1 speed=2 addr=0 id=1507:1544 config",
      "port " + kTreeRh0 + "/1/USB#VID_05E3&PID_0608#usb0.1"}},
    {"HubNameFails",
     [](SimulatedUsb& usb) {
         // The hub has two ports, yet no port lines are expected: without a name the hub cannot be
         // opened, so its node stays childless and keeps the path of the hub above it.
         usb.AddController(0, 1).AttachHub(1, 0x05E3, 0x0608, 2);
         // The ports vector counts from zero while AttachHub counts from one, so ports[0] is the
         // hub attached to port 1.
         usb.Controller(0).rootHub.ports[0]->fail.hubName = WinError::kGenFailure;
     },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "hub " + kTreeRh0 + " speed=2 addr=0"}},
    {"ConnectionInfoFails",
     [](SimulatedUsb& usb) {
         // The expected line equals that of an empty port, with no speed or address, because both
         // come from the connection information.
         usb.AddController(0, 1).Attach(1, TreeDevice(1)).fail.connectionInfo = WinError::kGenFailure;
     },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "port " + kTreeRh0}},
    {"DeviceFailedEnumeration",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).Attach(1, TreeDevice(1)).connectionStatus = 2; },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "port " + kTreeRh0}},
    {"DriverKeyFailsLeavesAPortWithSpeedAndAddress",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).Attach(1, TreeDevice(1, 9)).fail.driverKey = WinError::kGenFailure; },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "port " + kTreeRh0 + " speed=2 addr=9"}},
    {"ConfigurationDescriptorFails",
     [](SimulatedUsb& usb) {
         // The ids survive, but the expected line has no strings either, so a failed configuration
         // read costs the texts too.
         usb.AddController(0, 1).Attach(1, TreeDevice(3)).fail.configurationDescriptor = WinError::kGenFailure;
     },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "device " + kTreeRh0 + "/1 speed=2 addr=5 id=4660:3"}},
    {"DeviceDescriptorFails",
     [](SimulatedUsb& usb) {
         // The node remains a device with its port in the path. Ids, strings and configuration are
         // all gone, and only what the connection information supplied is left.
         usb.AddController(0, 1).Attach(1, TreeDevice(3)).fail.deviceDescriptor = WinError::kGenFailure;
     },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "device " + kTreeRh0 + "/1 speed=2 addr=5"}},
    {"TwoIdenticalDevices",
     [](SimulatedUsb& usb) {
         // Both devices share ids, serial number and even the address, so nothing may be merged by
         // identity. Only the port at the end of the path differs.
         auto& root = usb.AddController(0, 2);
         root.Attach(1, TreeDevice(4));
         root.Attach(2, TreeDevice(4));
     },
     false,
     {kTreeRoot, kHcd0, kTreeRootHub0, "device " + kTreeRh0 + "/1 strings=Maker|Prod|SN speed=2 addr=5 id=4660:4 config",
      "device " + kTreeRh0 + "/2 strings=Maker|Prod|SN speed=2 addr=5 id=4660:4 config"}},
};

// Googletest finds this overload through the namespace of WalkCase, so it has to stay beside the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const WalkCase& c, std::ostream* out)
{
    *out << c.name;
}

class UsbTreeWalk : public testing::TestWithParam<WalkCase>
{};

TEST_P(UsbTreeWalk, BuildsTheExpectedTreeAndClosesEveryHandle)
{
    // A new simulator for each case keeps armed faults and handle counts from leaking into the
    // next one.
    SimulatedUsb usb;
    GetParam().build(usb);
    EXPECT_EQ(Walk(usb, GetParam().bReadHubDescriptors), GetParam().expected);
    // Checked after the walk, and for the failure rows too, where the walk breaks off with handles
    // already opened.
    EXPECT_EQ(usb.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Topologies, UsbTreeWalk, testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- strings ----------------------------------------------------------------------------------

struct StringCase
{
    const char* name;
    // Runs on a device whose texts are "Maker", "Prod" and "SN", so a row has to state only what
    // differs from that.
    std::function<void(SimUsbDevice&)> change;
    // Only the product is compared, because the rows that damage a string do so in strings[2], the
    // product's entry.
    std::string expectedProduct;
    // Three entries stand for manufacturer, product and serial number. They stay three when the
    // product is unusable, so one bad string must not stop the requests for the others.
    std::vector<std::uint16_t> expectedLanguagesAsked; // languages of the non-zero string requests
    // False for the one row that clears bytes 14, 15 and 16 of the device descriptor, the three
    // string indexes: with nothing to ask for, the language list is not needed either.
    bool languageListAsked;
};

// Lets a row spell out a string descriptor byte by byte: the claimed length, the type, which is 3
// for a string, then UTF-16 units with the low byte first.
std::vector<std::uint8_t> Raw(std::initializer_list<std::uint8_t> bytes)
{
    return bytes;
}

const StringCase kStringCases[] = {
    {"FirstListedLanguage",
     [](SimUsbDevice& d) {
         // US English is listed too, but second. The first entry wins for all three strings.
         d.WithLanguages({0x0407, 0x0409});
     },
     "Prod",
     {0x0407, 0x0407, 0x0407},
     true},
    {"EmptyLanguageListFallsBackToUsEnglish",
     [](SimUsbDevice& d) { d.WithLanguages({}); },
     "Prod",
     {0x0409, 0x0409, 0x0409},
     true},
    {"UnreadableLanguageListFallsBackToUsEnglish",
     [](SimUsbDevice& d) { d.fail.languages = WinError::kGenFailure; },
     "Prod",
     {0x0409, 0x0409, 0x0409},
     true},
    {"OddLengthDropsTheHalfUnit",
     [](SimUsbDevice& d) {
         // A length of 5 less the two header bytes leaves three: one whole unit, 'A', and half of
         // another, which is dropped.
         d.strings[2] = Raw({5, 3, 'A', 0, 'B'});
     },
     "A",
     {0x0409, 0x0409, 0x0409},
     true},
    {"LengthTwoIsEmpty",
     [](SimUsbDevice& d) {
         // Two bytes are just the header, so this is a valid descriptor with no text in it.
         d.strings[2] = Raw({2, 3});
     },
     "",
     {0x0409, 0x0409, 0x0409},
     true},
    {"MissingStringStaysEmpty", [](SimUsbDevice& d) { d.strings.erase(2); }, "", {0x0409, 0x0409, 0x0409}, true},
    {"BLengthBeyondTheDataIsRejected",
     [](SimUsbDevice& d) {
         // Claims 40 bytes where four exist. The readable 'A' must not be used either, so the
         // result is empty and not cut short.
         d.strings[2] = Raw({40, 3, 'A', 0});
     },
     "",
     {0x0409, 0x0409, 0x0409},
     true},
    {"ZeroBLengthIsRejected",
     [](SimUsbDevice& d) {
         // A length below the two header bytes is invalid, even though text follows.
         d.strings[2] = Raw({0, 3, 'A', 0});
     },
     "",
     {0x0409, 0x0409, 0x0409},
     true},
    {"WrongTypeIsRejected",
     [](SimUsbDevice& d) {
         // The length of 4 is right, so the type byte, 2 for a configuration, is the only reason
         // to refuse it.
         d.strings[2] = Raw({4, 2, 'A', 0});
     },
     "",
     {0x0409, 0x0409, 0x0409},
     true},
    {"NoStringIndexesMeansNoLanguageQuery",
     [](SimUsbDevice& d) { d.deviceDescriptor[14] = d.deviceDescriptor[15] = d.deviceDescriptor[16] = 0; },
     "",
     {},
     false},
};

void PrintTo(const StringCase& c, std::ostream* out)
{
    *out << c.name;
}

class UsbTreeWalkStrings : public testing::TestWithParam<StringCase>
{};

TEST_P(UsbTreeWalkStrings, ReadsStringsAsTheDeviceAllows)
{
    SimulatedUsb usb;
    SimUsbDevice device = SimUsbDevice::Make(0x1234, 1, "Maker", "Prod", "SN");
    GetParam().change(device);
    usb.AddController(0, 1).Attach(1, device);
    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(usb, root, false);

    // The three steps are controller, root hub and the node on port 1. They rely on the topology
    // above having exactly one of each.
    const STUSBTreeNode& node = root.m_lstChildren.front().m_lstChildren.front().m_lstChildren.front();
    // An assertion and not an expectation, since the string checks below mean nothing for a node
    // of another kind.
    ASSERT_EQ(node.GetKind(), eUSBDevice);
    EXPECT_EQ(node.m_strProduct, GetParam().expectedProduct);
    std::vector<std::uint16_t> languages;
    bool languageListAsked = false;
    // Type 3 requests are for strings, and index 0 among them asks for the list of languages. It
    // is kept apart because it is sent before any language has been chosen.
    for (const auto& request : usb.Requests()) {
        if (request.type == 3 && request.index == 0)
            languageListAsked = true;
        else if (request.type == 3)
            languages.push_back(request.language);
    }
    EXPECT_EQ(languages, GetParam().expectedLanguagesAsked);
    EXPECT_EQ(languageListAsked, GetParam().languageListAsked);
}

INSTANTIATE_TEST_SUITE_P(Strings, UsbTreeWalkStrings, testing::ValuesIn(kStringCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbTreeWalkDescriptors, HostileDeviceDescriptorsAreRejected)
{
    // The last entry has the full 18 bytes and the bytes 0x34, 0x12 where the vendor id belongs. A
    // reader that skipped the type check would report 0x1234 and fail below.
    const std::vector<std::vector<std::uint8_t>> hostile = {
        {},                                                             // nothing returned
        {18, 1, 0, 2},                                                  // bLength beyond the data
        {0, 1, 0, 2, 0, 0, 0, 64},                                      // zero bLength
        {1, 1},                                                         // bLength below 2
        {18, 2, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 1, 0, 0, 1, 1, 2, 3, 1}, // wrong type
    };
    for (const auto& descriptor : hostile) {
        SimulatedUsb usb;
        SimUsbDevice device = SimUsbDevice::Make(0x1234, 1, "Maker", "Prod", "SN");
        device.deviceDescriptor = descriptor;
        usb.AddController(0, 1).Attach(1, device);
        STUSBTreeNode root(eUSBRoot);
        EnumerateHostControllers(usb, root, false);
        // The node must still exist: a refused descriptor leaves the device in the tree without
        // its ids.
        const STUSBTreeNode& node = root.m_lstChildren.front().m_lstChildren.front().m_lstChildren.front();
        // The sizes 0, 4, 8, 2 and 18 all differ, so the printed size identifies the failing
        // entry.
        EXPECT_EQ(node.VendorId(), 0) << descriptor.size();
        EXPECT_TRUE(node.m_strManufacturer.empty());
    }
}

TEST(UsbTreeWalkDescriptors, AShortButConsistentDescriptorIsZeroPadded)
{
    SimulatedUsb usb;
    SimUsbDevice device = SimUsbDevice::Make(0x1234, 0x5678);
    // Both the data and its length byte become 12, which keeps the descriptor consistent. Vendor
    // and product occupy bytes 8 to 11 and survive, while the release at bytes 12 and 13 is cut
    // off and has to read as zero.
    device.deviceDescriptor.resize(12);
    device.deviceDescriptor[0] = 12;
    usb.AddController(0, 1).Attach(1, device);
    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(usb, root, false);
    const STUSBTreeNode& node = root.m_lstChildren.front().m_lstChildren.front().m_lstChildren.front();
    EXPECT_EQ(node.VendorId(), 0x1234);
    EXPECT_EQ(node.ProductId(), 0x5678);
    EXPECT_EQ(node.DeviceRelease(), 0);
}

// ---- links and look-up -------------------------------------------------------------------------

TEST(UsbTreeNode, ParentLinksPointIntoTheWalkedTreeAndCopiesKeepThem)
{
    SimulatedUsb usb;
    // AttachHub returns the new hub, so the chain puts the device below the hub and not below the
    // root hub.
    usb.AddController(0, 1).AttachHub(1, 0x05E3, 0x0608, 1).Attach(1, TreeDevice(1));
    STUSBTreeNode root(eUSBRoot);
    EnumerateHostControllers(usb, root, false);

    const STUSBTreeNode& controller = root.m_lstChildren.front();
    const STUSBTreeNode& rootHub = controller.m_lstChildren.front();
    const STUSBTreeNode& hub = rootHub.m_lstChildren.front();
    const STUSBTreeNode& device = hub.m_lstChildren.front();
    EXPECT_EQ(root.m_pParent, nullptr);
    // Compares addresses, so a node that was linked to a temporary and then moved into the tree
    // would fail here.
    EXPECT_EQ(controller.m_pParent, &root);
    EXPECT_EQ(rootHub.m_pParent, &controller);
    EXPECT_EQ(hub.m_pParent, &rootHub);
    EXPECT_EQ(device.m_pParent, &hub);

    // Copying takes the parent pointers over as they are. The children of the copy still point to
    // the original root, so those links are good only as long as the original tree lives.
    const STUSBTreeNode copy = root;
    EXPECT_EQ(copy.m_lstChildren.front().m_pParent, &root);
}

TEST(UsbTreeNode, FindByDriverKey)
{
    STUSBTreeNode root(eUSBRoot);
    STUSBTreeNode hub(eUSBHub);
    hub.m_strDriverKeyName = "key-hub";
    STUSBTreeNode first(eUSBDevice);
    first.m_strDriverKeyName = "shared";
    first.m_strProduct = "first";
    // The first "shared" device sits one level deeper than the second but in an earlier branch,
    // which makes the search order visible.
    hub.AddChild(first);
    root.AddChild(hub);
    STUSBTreeNode second(eUSBDevice);
    second.m_strDriverKeyName = "shared";
    second.m_strProduct = "second";
    root.AddChild(second);

    // For duplicate keys the first match in depth-first order wins. A search level by level would
    // return "second".
    EXPECT_EQ(root.FindByDriverKey("shared").m_strProduct, "first");
    EXPECT_EQ(root.FindByDriverKey("key-hub").GetKind(), eUSBHub);
    EXPECT_EQ(root.FindByDriverKey("key-hub").m_lstChildren.size(), 1u);

    // Keys are compared with case. A miss is reported as an empty node of the root kind, so a
    // caller has to look at the key or the content, not at the kind alone.
    const STUSBTreeNode none = root.FindByDriverKey("SHARED");
    EXPECT_EQ(none.GetKind(), eUSBRoot);
    EXPECT_TRUE(none.m_lstChildren.empty());
    EXPECT_TRUE(none.m_strDriverKeyName.empty());

    // An empty key matches the root itself, whose key is empty.
    EXPECT_EQ(root.FindByDriverKey("").m_lstChildren.size(), 2u);
}

} // namespace
