// The registry-listed topology walk (UTF-16 texts, container ids, SuperSpeed flag) over simulated
// topologies, with the points where it deliberately differs from the numbered-controller walk.

#include "UsbKindNames.h"
#include "foundation/Exception.h"
#include "foundation/TextConversion.h"
#include "support/SimulatedUsb.h"
#include "support/Thrown.h"
#include "usb/RawUsbNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Builds simulated USB topologies, walks them with EnumerateUSBTree and compares the resulting
// tree with the expected one. For the topology cases RawWalk fills a root node and RawDescribe
// flattens it, parent before children, into one text line per node; optional parts of a line
// appear when the node holds them, so an absent word is checked as strictly as a present one. The
// BOS, string and look-up tests inspect nodes directly, going down from root to controller, root
// hub and the device on its first port. Devices and faults must be set up before the walk starts.
void RawDescribe(const STRawUSBNode& node, std::vector<std::string>& lines)
{
    std::string line = std::string(KindName(node.GetKind())) + " " + WideToUtf8(node.m_wstrTreePath);
    if (!node.m_wstrDriverKeyName.empty())
        line += " key";
    if (!node.m_wstrManufacturer.empty() || !node.m_wstrProduct.empty() || !node.m_wstrSerialNumber.empty())
        line += " strings=" + WideToUtf8(node.m_wstrManufacturer) + "|" + WideToUtf8(node.m_wstrProduct) + "|" +
                WideToUtf8(node.m_wstrSerialNumber);
    // A filled descriptor starts with its own length, so a zero first byte marks one that was not
    // read.
    if (node.m_DeviceDescriptor[0] != 0)
        line += " device";
    if (node.m_ConfigurationDescriptor[0] != 0)
        line += " config";
    if (node.m_pContainerId)
        line += " container=" + node.m_pContainerId->ToString();
    // -1 is the unanswered state. Both real answers are printed, which keeps "ss=0" (answered no)
    // apart from no "ss" part at all.
    if (node.m_nSuperSpeed != -1)
        line += " ss=" + std::to_string(node.m_nSuperSpeed);
    lines.push_back(line);
    for (const auto& child : node.m_lstChildren)
        RawDescribe(child, lines);
}

// The same simulator is passed for both access arguments of the walk, so the registry listing and
// the device requests see one topology.
std::vector<std::string> RawWalk(SimulatedUsb& usb)
{
    STRawUSBNode root(eUSBRoot);
    EnumerateUSBTree(usb, usb, root);
    std::vector<std::string> lines;
    RawDescribe(root, lines);
    return lines;
}

// The devices differ in product id alone; the fixed strings give the "strings=Maker|Prod|SN" part
// of the expected lines.
SimUsbDevice Device(std::uint16_t pid)
{
    return SimUsbDevice::Make(0x1234, pid, "Maker", "Prod", "SN");
}

const DeviceGuid kContainerA = *DeviceGuid::Parse("{11111111-2222-3333-4444-555555555555}");
const DeviceGuid kContainerB = *DeviceGuid::Parse("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

struct RawCase
{
    const char* name;
    std::function<void(SimulatedUsb&)> build;
    std::vector<std::string> expected;
};

// The space at the end is real: the root has an empty tree path and RawDescribe puts a space
// between kind and path.
const std::string kRoot = "root ";
const std::string kHc0 = "hc PCI#SIMBUS0";
const std::string kRh0 = "PCI#SIMBUS0/USB#ROOT_HUB#usb0";
const std::string kRootHub0 = "roothub " + kRh0;

// This table must stay below the constants it uses. They are initialised at run time in the order
// they are written, and the expected lines join kRh0, kRootHub0 and the container ids while the
// table is being built.
const RawCase kRawCases[] = {
    {"NoController", [](SimulatedUsb&) {}, {kRoot}},
    {"ControllerThatDoesNotOpen",
     [](SimulatedUsb& usb) {
         usb.AddController(0, 1);
         // A controller that refuses to open leaves no node behind, not even an empty one, and the
         // walk goes on without an exception.
         usb.Controller(0).failOpen = WinError::kAccessDenied;
     },
     {kRoot}},
    {"EveryBusInRisingOrder",
     [](SimulatedUsb& usb) {
         // Added as 12, 0, 3 and expected as 0, 3, 12. This is numeric order: sorting the names as
         // text would put 12 before 3. Bus 0 alone has a port, and an empty port repeats its hub's
         // path without a port number.
         usb.AddController(12, 0);
         usb.AddController(0, 1);
         usb.AddController(3, 0);
     },
     {kRoot, kHc0, kRootHub0, "port " + kRh0, "hc PCI#SIMBUS3", "roothub PCI#SIMBUS3/USB#ROOT_HUB#usb3",
      "hc PCI#SIMBUS12", "roothub PCI#SIMBUS12/USB#ROOT_HUB#usb12"}},
    {"DeviceWithStrings",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).Attach(1, Device(1)); },
     {kRoot, kHc0, kRootHub0, "device " + kRh0 + "/1 key strings=Maker|Prod|SN device config"}},
    {"DriverKeyFailsStillGivesADevice",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).Attach(1, Device(1)).fail.driverKey = WinError::kGenFailure; },
     {kRoot, kHc0, kRootHub0, "device " + kRh0 + "/1 strings=Maker|Prod|SN device config"}},
    {"DeviceDescriptorFailsGivesAPortWithPortElement",
     [](SimulatedUsb& usb) {
         // Without a device descriptor the node falls back to a port. It still gets the "/1"
         // element and the driver key, unlike an empty port, which has neither.
         usb.AddController(0, 1).Attach(1, Device(1)).fail.deviceDescriptor = WinError::kGenFailure;
     },
     {kRoot, kHc0, kRootHub0, "port " + kRh0 + "/1 key"}},
    {"ConfigurationDescriptorFailsGivesADeviceWithoutStrings",
     [](SimulatedUsb& usb) {
         // The device descriptor is still read, so the node stays a device, but the strings are
         // missing together with the configuration.
         usb.AddController(0, 1).Attach(1, Device(1)).fail.configurationDescriptor = WinError::kGenFailure;
     },
     {kRoot, kHc0, kRootHub0, "device " + kRh0 + "/1 key device"}},
    {"HubOnHubCarriesOnlyTheDeviceDescriptor",
     [](SimulatedUsb& usb) {
         // Two hubs in a chain, the inner one with a single empty port. Each level adds its port
         // number and hub name to the path, and the last expected line is that empty port under
         // the inner hub's path.
         auto& hub = usb.AddController(0, 1).AttachHub(1, 0x05E3, 0x0608, 1);
         hub.AttachHub(1, 0x05E3, 0x0610, 1);
     },
     {kRoot, kHc0, kRootHub0, "hub " + kRh0 + "/1/USB#VID_05E3&PID_0608#usb0.1 key device",
      "hub " + kRh0 + "/1/USB#VID_05E3&PID_0608#usb0.1/1/USB#VID_05E3&PID_0610#usb0.1.1 key device",
      "port " + kRh0 + "/1/USB#VID_05E3&PID_0608#usb0.1/1/USB#VID_05E3&PID_0610#usb0.1.1"}},
    {"HubNameFails",
     [](SimulatedUsb& usb) {
         usb.AddController(0, 1).AttachHub(1, 0x05E3, 0x0608, 1);
         // ports is zero-based, so ports[0] is port 1. With no name the walk cannot go below the
         // hub: its path ends at "/1" and its one port yields no line.
         usb.Controller(0).rootHub.ports[0]->fail.hubName = WinError::kGenFailure;
     },
     {kRoot, kHc0, kRootHub0, "hub " + kRh0 + "/1 key device"}},
    {"SuperSpeedAnswered",
     [](SimulatedUsb& usb) {
         // One device answers yes and one no, giving ss=1 and ss=0. The other cases leave the
         // question unanswered and expect no "ss" part.
         auto& root = usb.AddController(0, 2);
         root.Attach(1, Device(1)).superSpeed = true;
         root.Attach(2, Device(2)).superSpeed = false;
     },
     {kRoot, kHc0, kRootHub0, "device " + kRh0 + "/1 key strings=Maker|Prod|SN device config ss=1",
      "device " + kRh0 + "/2 key strings=Maker|Prod|SN device config ss=0"}},
    {"ContainerId",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).Attach(1, Device(1)).WithContainerId(kContainerA); },
     {kRoot, kHc0, kRootHub0,
      "device " + kRh0 + "/1 key strings=Maker|Prod|SN device config container=" + kContainerA.ToString()}},
    {"TwoContainerIdsTheLastWins",
     [](SimulatedUsb& usb) {
         // Both capabilities are well formed, so a later container id replaces an earlier one; the
         // expected text is that of kContainerB.
         usb.AddController(0, 1).Attach(1, Device(1)).WithContainerId(kContainerA).WithContainerId(kContainerB);
     },
     {kRoot, kHc0, kRootHub0,
      "device " + kRh0 + "/1 key strings=Maker|Prod|SN device config container=" + kContainerB.ToString()}},
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RawCase& c, std::ostream* out)
{
    *out << c.name;
}

class RawUsbWalk : public testing::TestWithParam<RawCase>
{};

TEST_P(RawUsbWalk, BuildsTheExpectedTreeAndClosesEveryHandle)
{
    SimulatedUsb usb;
    GetParam().build(usb);
    EXPECT_EQ(RawWalk(usb), GetParam().expected);
    // Checked after failing walks too, so an error path that leaves a hub or controller open is
    // caught here.
    EXPECT_EQ(usb.OpenHandles(), 0);
}

// The case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Topologies, RawUsbWalk, testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- BOS descriptors -----------------------------------------------------------------------------

std::vector<std::uint8_t> ContainerCapability(std::uint8_t bLength, std::uint8_t fill)
{
    std::vector<std::uint8_t> capability(20, fill);
    capability[0] = bLength;
    capability[1] = 16;
    capability[2] = 4;
    capability[3] = 0;
    return capability;
}

// Puts the five-byte BOS header in front of the parts. totalAdjust falsifies the announced total
// without touching the data: one 20-byte capability gives 25 bytes, and an adjustment of 8
// announces 33.
std::vector<std::uint8_t> Bos(const std::vector<std::vector<std::uint8_t>>& parts, int totalAdjust = 0)
{
    std::vector<std::uint8_t> bos = {5, 15, 0, 0, static_cast<std::uint8_t>(parts.size())};
    for (const auto& part : parts)
        bos.insert(bos.end(), part.begin(), part.end());
    const auto total = static_cast<std::uint16_t>(static_cast<int>(bos.size()) + totalAdjust);
    // The total length is little-endian, low byte first: 25 is stored as 25, 0.
    bos[2] = static_cast<std::uint8_t>(total & 0xFF);
    bos[3] = static_cast<std::uint8_t>(total >> 8);
    return bos;
}

struct BosCase
{
    const char* name;
    std::vector<std::uint8_t> bos;
    bool expectContainer;
};

// The malformed entries differ in where the walk has to stop. A descriptor of length 0 cannot
// advance the position, so the valid capability behind it is not reached. In the cut case the data
// is 5 + 3 + 20 = 28 bytes but 27 are announced, so the capability starting at offset 8 ends one
// byte too late and is ignored. In the last case a descriptor claims 200 bytes where 4 remain.
const BosCase kBosCases[] = {
    {"NoBos", {}, false},
    {"Valid", Bos({ContainerCapability(20, 0x42)}), true},
    {"TotalLengthFourIsIgnored", {5, 15, 4, 0, 0}, false},
    {"HeaderShorterThanFive", {4, 15, 4, 0}, false},
    {"FewerBytesThanAnnounced", Bos({ContainerCapability(20, 0x42)}, 8), false},
    {"ZeroLengthDescriptorEndsTheWalk", Bos({{0, 16, 2, 0}, ContainerCapability(20, 0x42)}), false},
    {"CapabilityCutByTotalLength", Bos({{3, 16, 2}, ContainerCapability(20, 0x42)}, -1), false},
    {"CapabilityBLengthBeyondTheEndStopsTheWalk", Bos({{200, 16, 2, 0}}), false},
};

void PrintTo(const BosCase& c, std::ostream* out)
{
    *out << c.name;
}

class RawUsbWalkBos : public testing::TestWithParam<BosCase>
{};

TEST_P(RawUsbWalkBos, ReadsTheContainerIdOnlyFromWholeDescriptors)
{
    SimulatedUsb usb;
    usb.AddController(0, 1).Attach(1, Device(1)).bos = GetParam().bos;
    STRawUSBNode root(eUSBRoot);
    EnumerateUSBTree(usb, usb, root);
    // The device sits on the only port of the only controller, so taking the first child at each
    // level leads to it.
    const STRawUSBNode& device = root.m_lstChildren.front().m_lstChildren.front().m_lstChildren.front();
    ASSERT_EQ(device.GetKind(), eUSBDevice);
    // Compared as a truth value, so an unexpected container id fails as well as a missing one.
    // ASSERT stops the test before the pointer is used below.
    ASSERT_EQ(device.m_pContainerId != nullptr, GetParam().expectContainer);
    if (GetParam().expectContainer) {
        // All 16 id bytes are 0x42, so the text does not depend on the byte order of the GUID
        // fields.
        EXPECT_EQ(device.m_pContainerId->ToString(), "{42424242-4242-4242-4242-424242424242}");
    }
}

INSTANTIATE_TEST_SUITE_P(Bos, RawUsbWalkBos, testing::ValuesIn(kBosCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- strings -----------------------------------------------------------------------------------

TEST(RawUsbWalkStrings, LanguageAndLengthRules)
{
    struct Case
    {
        const char* name;
        std::function<void(SimUsbDevice&)> change;
        std::u16string expectedProduct;
        // The language id that string requests must carry. Cases that leave the language list
        // alone expect 0x0409, the simulated device's default.
        std::uint16_t expectedLanguage;
    };
    const Case cases[] = {
        {"listed language", [](SimUsbDevice& d) { d.WithLanguages({0x0407}); }, u"Prod", 0x0407},
        {"unreadable list asks language 0", [](SimUsbDevice& d) { d.fail.languages = WinError::kGenFailure; }, u"Prod",
         0},
        {"empty list asks language 0", [](SimUsbDevice& d) { d.WithLanguages({}); }, u"Prod", 0},
        {"odd length is empty",
         [](SimUsbDevice& d) {
             // Entry 2 is the product string. Five bytes leave three after the header, which is
             // not a whole number of UTF-16 units, so the text is dropped rather than cut to "A".
             d.strings[2] = {5, 3, 'A', 0, 'B'};
         },
         u"", 0x0409},
        {"length two is empty",
         [](SimUsbDevice& d) {
             // The two header bytes alone: a valid descriptor without text.
             d.strings[2] = {2, 3};
         },
         u"", 0x0409},
        {"bLength beyond the data",
         [](SimUsbDevice& d) {
             // Eight bytes are claimed and four are there. The text is dropped as a whole,
             // although one character could be read.
             d.strings[2] = {8, 3, 'A', 0};
         },
         u"", 0x0409},
        {"non-ASCII text", [](SimUsbDevice& d) { d.strings[2] = SimUsbDevice::StringDescriptor(u"\u00C4\u20AC"); },
         u"\u00C4\u20AC", 0x0409},
    };
    for (const auto& c : cases) {
        SimulatedUsb usb;
        SimUsbDevice device = Device(1);
        c.change(device);
        usb.AddController(0, 1).Attach(1, device);
        STRawUSBNode root(eUSBRoot);
        EnumerateUSBTree(usb, usb, root);
        const STRawUSBNode& node = root.m_lstChildren.front().m_lstChildren.front().m_lstChildren.front();
        EXPECT_EQ(node.m_wstrProduct, c.expectedProduct) << c.name;
        for (const auto& request : usb.Requests()) {
            // Type 3 is a string descriptor; requests for other descriptors carry no language
            // worth checking.
            if (request.type != 3)
                continue;
            // Index 0 is the language list itself and is asked for with language 0, because no
            // language is known yet. Requests for real strings use the language chosen from that
            // list, or 0 when there was none.
            const std::uint16_t expected = request.index == 0 ? 0 : c.expectedLanguage;
            EXPECT_EQ(request.language, expected) << c.name;
        }
    }
}

// ---- registry failures and look-up ------------------------------------------------------------

TEST(RawUsbWalkRegistry, ListingFailuresThrowWithTheCallAndErrorNumber)
{
    // Returns the message so that the caller can check its end. The text "no exception" makes that
    // check fail readably when the walk does not throw.
    const auto messageOf = [](SimulatedUsb& usb) -> std::string {
        STRawUSBNode root(eUSBRoot);
        const auto thrown = zx_test::ThrownBy([&] { EnumerateUSBTree(usb, usb, root); });
        if (!thrown)
            return "no exception";
        EXPECT_EQ(thrown.Code(), -62);
        return thrown.Message();
    };
    SimulatedUsb refused;
    refused.failClassDevs = WinError::kAccessDenied;
    const std::string refusedText = messageOf(refused);
    // The message ends with the name of the failed call and the decimal error number, on a line of
    // its own; text before it is left open.
    EXPECT_TRUE(refusedText.ends_with("\nSetupDiGetClassDevs (5)")) << refusedText;

    SimulatedUsb broken;
    broken.AddController(0, 1);
    broken.failEnumInterface = WinError::kGenFailure;
    const std::string brokenText = messageOf(broken);
    EXPECT_TRUE(brokenText.ends_with("\nSetupDiEnumDeviceInterfaces (31)")) << brokenText;
}

TEST(RawUsbNode, FindByDriverKeyAndSharedContainerId)
{
    SimulatedUsb usb;
    auto& rootHub = usb.AddController(0, 2);
    rootHub.Attach(1, Device(1)).WithContainerId(kContainerA).driverKey = u"dev-1";
    rootHub.Attach(2, Device(2)).driverKey = u"dev-2";
    STRawUSBNode root(eUSBRoot);
    EnumerateUSBTree(usb, usb, root);

    // The result is held as a copy of the node, so what it shares with the tree has to be checked
    // separately.
    const STRawUSBNode first = root.FindByDriverKey(u"dev-1");
    ASSERT_EQ(first.GetKind(), eUSBDevice);
    const STRawUSBNode& original = root.m_lstChildren.front().m_lstChildren.front().m_lstChildren.front();
    // Compares addresses, not values: the copy points to the same container id object as the node
    // in the tree.
    EXPECT_EQ(first.m_pContainerId.get(), original.m_pContainerId.get());
    // Byte 10 of a device descriptor is the low byte of the product id, which Device(2) sets to 2.
    EXPECT_EQ(root.FindByDriverKey(u"dev-2").m_DeviceDescriptor[10], 2);

    // An unknown key does not throw. It gives an empty node of the root kind, so callers must look
    // at the kind before they use the result.
    const STRawUSBNode none = root.FindByDriverKey(u"dev-3");
    EXPECT_EQ(none.GetKind(), eUSBRoot);
    EXPECT_TRUE(none.m_lstChildren.empty());
    EXPECT_EQ(none.m_nSuperSpeed, -1);
    EXPECT_EQ(none.m_pContainerId, nullptr);
}

} // namespace
