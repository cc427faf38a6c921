// The USB tree and connected-devices sections over simulated topologies, the classification table
// and a whole run whose gates see the maker's devices.

#include "diagnostics/ConnectedDevices.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/TestSequence.h"
#include "platform/UsbHostAccess.h"
#include "support/RunFixture.h"
#include "support/SimulatedUsb.h"
#include "support/SysfsUsbTree.h"
#include "support/TempDir.h"
#include "test_section_fixture.h"
#include "platform/ZelmorixIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Puts a simulated USB host behind the section fixture's platform. A test first shapes the
// topology through pUsb, then calls f.Report(), and compares what the section wrote to Html() and
// Text().
struct UsbSectionFixture : SectionFixture
{
    // Members are initialised before this body runs, so pUsb already holds the simulation although
    // it is declared further down.
    UsbSectionFixture() { platform.m_pUsbHostAccess = pUsb; }

    // The test and the platform share this one object, so controllers attached or removed after
    // construction are seen by the next section call.
    std::shared_ptr<SimulatedUsb> pUsb = std::make_shared<SimulatedUsb>();
};

const std::string kTreeTable = "<table style=\"font-size:8.25pt\" border=\"0\">\n";
const std::string kTableEnd = "</table><br>\n";

// ---- USB tree section ------------------------------------------------------------------------

TEST(UsbTreeSection, NoControllerGivesAnEmptyTable)
{
    UsbSectionFixture f;
    EXPECT_EQ(f.Report().LogUSBDeviceTree(), 0);
    // With no controller the table is still opened and closed, with no row between. The text
    // output has only the title, as table markup goes to the HTML alone.
    EXPECT_EQ(f.Html(), TitleHtml("USB Devicetree") + kTreeTable + kTableEnd);
    EXPECT_EQ(f.Text(), TitleText("USB Devicetree"));
}

TEST(UsbTreeSection, MissingUsbServiceGivesAnEmptyTable)
{
    // The base fixture is used directly, so this test puts no simulated host into the platform.
    // The outcome must be the same as with a host that has no controller: return value 0 and an
    // empty table.
    SectionFixture f;
    EXPECT_EQ(f.Report().LogUSBDeviceTree(), 0);
    EXPECT_EQ(f.Html(), TitleHtml("USB Devicetree") + kTreeTable + kTableEnd);
}

// One topology with its expected output. rows is only the part between the table's opening and its
// end, and lines only the part after the title; the test adds the frame around both.
struct TreeCase
{
    // Becomes the suffix of the GoogleTest test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    // Runs in the test body on a new fixture's simulation, so no case sees the devices of another.
    std::function<void(SimulatedUsb&)> build;
    std::string rows;
    std::string lines;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* out)
{
    *out << c.name;
}

// The ids are fixed because a plain device's label in the tree is built from its texts alone:
// manufacturer, a space, product, then the serial in brackets if there is one. With no texts at
// all, the joining space remains.
SimUsbDevice Labelled(const std::string& manufacturer, const std::string& product, const std::string& serial)
{
    return SimUsbDevice::Make(0x1234, 0x0001, manufacturer, product, serial);
}

// Each row has as many cells as the deepest occupied level of the whole tree, the root hub being
// the first. One device on a root port gives two columns, so the root row gets one empty cell
// after its label. Cells before a device hold a space and cells before a hub are empty; in the
// text both become bare tabs. Empty ports add neither rows nor columns.
const TreeCase kTreeCases[] = {
    {"DeviceOnPortTwo", [](SimulatedUsb& usb) { usb.AddController(0, 2).Attach(2, Labelled("Maker", "Prod", "SN1")); },
     "<tr bgcolor=silver><td>Root Hub</td><td></td></tr><tr ><td> </td><td>Maker Prod(SN1)</td></tr>",
     "Root Hub\t\n\tMaker Prod(SN1)\n"},
    {"WithoutSerial", [](SimulatedUsb& usb) { usb.AddController(0, 1).Attach(1, Labelled("Maker", "Prod", "")); },
     "<tr bgcolor=silver><td>Root Hub</td><td></td></tr><tr ><td> </td><td>Maker Prod</td></tr>",
     "Root Hub\t\n\tMaker Prod\n"},
    {"WithoutStrings", [](SimulatedUsb& usb) { usb.AddController(0, 1).Attach(1, Labelled("", "", "")); },
     "<tr bgcolor=silver><td>Root Hub</td><td></td></tr><tr ><td> </td><td> </td></tr>", "Root Hub\t\n\t \n"},
    {"EmptyPortsAddNoDepth", [](SimulatedUsb& usb) { usb.AddController(0, 4); },
     "<tr bgcolor=silver><td>Root Hub</td></tr>", "Root Hub\n"},
    {"HubLabelFromItsPath",
     [](SimulatedUsb& usb) {
         // The reference matters: a copy would take the devices and leave the simulation
         // unchanged. The device behind the hub makes three columns, and the hub's subtree is
         // written before the device on root port 2, so rows follow the ports depth first.
         auto& root = usb.AddController(0, 2);
         root.AttachHub(1, 0x05E3, 0x0608, 2).Attach(2, Labelled("A", "B", ""));
         root.Attach(2, Labelled("C", "D", "E"));
     },
     "<tr bgcolor=silver><td>Root Hub</td><td></td><td></td></tr>"
     "<tr ><td></td><td>Hub (05E3:0608)</td><td></td></tr>"
     "<tr ><td> </td><td> </td><td>A B</td></tr>"
     "<tr ><td> </td><td>C D(E)</td><td> </td></tr>",
     "Root Hub\t\t\n\tHub (05E3:0608)\t\n\t\tA B\n\tC D(E)\t\n"},
    {"HubWithoutName",
     [](SimulatedUsb& usb) {
         usb.AddController(0, 1).AttachHub(1, 0x05E3, 0x0608, 1);
         // Port 1 is index 0. When the hub's name cannot be read its ids are unknown, yet the hub
         // keeps its row, with question marks for ids. The expected literals are split before the
         // closing bracket because two question marks followed by it form a trigraph.
         usb.Controller(0).rootHub.ports[0]->fail.hubName = WinError::kGenFailure;
     },
     "<tr bgcolor=silver><td>Root Hub</td><td></td></tr><tr ><td></td><td>Hub (????:????"
     ")</td></tr>",
     "Root Hub\t\n\tHub (????:????"
     ")\n"},
    {"TwoControllers",
     [](SimulatedUsb& usb) {
         // Controllers 0 and 3 leave a gap, which must not end the listing. The width is common to
         // all controllers: the first root hub has nothing attached but still gets the empty
         // second cell that the device on the other one calls for.
         usb.AddController(0, 1);
         usb.AddController(3, 1).Attach(1, Labelled("M", "P", ""));
     },
     "<tr bgcolor=silver><td>Root Hub</td><td></td></tr>"
     "<tr bgcolor=silver><td>Root Hub</td><td></td></tr><tr ><td> </td><td>M P</td></tr>",
     "Root Hub\t\nRoot Hub\t\n\tM P\n"},
    {"DeviceTextsAreEscapedInTheHtmlOnly",
     [](SimulatedUsb& usb) { usb.AddController(0, 1).Attach(1, Labelled("<b>A&B</b>", "\"q\"", "")); },
     "<tr bgcolor=silver><td>Root Hub</td><td></td></tr>"
     "<tr ><td> </td><td>&lt;b&gt;A&amp;B&lt;/b&gt; &quot;q&quot;</td></tr>",
     "Root Hub\t\n\t<b>A&B</b> \"q\"\n"},
};

class UsbTreeSectionLayout : public testing::TestWithParam<TreeCase>
{};

TEST_P(UsbTreeSectionLayout, RowsAndTextLines)
{
    UsbSectionFixture f;
    // The topology has to be complete before the section runs, as the section reads it during the
    // call.
    GetParam().build(*f.pUsb);
    EXPECT_EQ(f.Report().LogUSBDeviceTree(), 0);
    EXPECT_EQ(f.Html(), TitleHtml("USB Devicetree") + kTreeTable + GetParam().rows + kTableEnd);
    EXPECT_EQ(f.Text(), TitleText("USB Devicetree") + GetParam().lines);
}

// Names each test after its case instead of its index, so a failure points to the topology and a
// single case can be filtered by name.
INSTANTIATE_TEST_SUITE_P(Trees, UsbTreeSectionLayout, testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbTreeSection, SecondRunOverAShallowerTreeUsesFewerColumns)
{
    UsbSectionFixture f;
    // The first run has three levels: root hub, hub and device.
    f.pUsb->AddController(0, 1).AttachHub(1, 0x05E3, 0x0608, 1).Attach(1, Labelled("A", "B", ""));
    f.Report().LogUSBDeviceTree();
    // Detaches the hub and with it the device behind it, which leaves a root hub with an empty
    // port.
    f.pUsb->Controller(0).rootHub.ports[0].reset();
    // The HTML of both runs gathers in one output, so the end of the first run is noted to compare
    // the second on its own.
    const std::size_t firstEnd = f.Html().size();
    f.Report().LogUSBDeviceTree();
    // The root row must now have a single cell. A depth carried over from the first run would add
    // two empty cells after the label.
    EXPECT_EQ(f.Html().substr(firstEnd),
              TitleHtml("USB Devicetree") + kTreeTable + "<tr bgcolor=silver><td>Root Hub</td></tr>" + kTableEnd);
}

// ---- classification --------------------------------------------------------------------------

TEST(DeviceClassification, EveryListedIdAndItsNeighbours)
{
    struct Case
    {
        std::uint16_t vendorId;
        std::uint16_t productId;
        EDeviceType type;
    };
    // Vendor and product are matched as a pair: 0x07DA is a WN1 under 0x2D38 but eDeviceUnknown
    // under ZELMORIX_VID, and 0x0013 is a KM1 under ZELMORIX_VID but eDeviceNone under 0x1491. A
    // new id belongs here together with its neighbours, so that a match that is too wide shows up.
    const Case cases[] = {
        {ZELMORIX_VID, 0x0013, eDeviceKM1},
        {ZELMORIX_VID, 0x0027, eDeviceKM1Gen2},
        {0x1491, 0x9860, eDeviceKM1Gen2},
        {ZELMORIX_VID, 0x0012, eDeviceKM2},
        {ZELMORIX_VID, 0x0025, eDevicePID25},
        {ZELMORIX_VID, 0x0011, eDevicePR10},
        {ZELMORIX_VID, 0x0026, eDeviceKM10},
        {ZELMORIX_VID, 0x0031, eDeviceYU1},
        {0x17B9, 0x0501, eDeviceTarn3},
        {ZELMORIX_VID, 0x0032, eDeviceWN1},
        {0x2D38, 0x07DA, eDeviceWN1},
        {ZELMORIX_VID, 0x0034, eDeviceWN10},
        {ZELMORIX_VID, 0x0035, eDeviceWN1Plus},
        {ZELMORIX_VID, 0x0100, eDeviceQNS1},
        {ZELMORIX_VID, 0x0101, eDeviceQNS1Light},
        {ZELMORIX_VID, 0x0072, eDeviceHB1},
        {ZELMORIX_VID, 0x0036, eDeviceWN10Variant},
        {0x152A, 0x85C0, eDeviceFernwick},
        {0x152A, 0x8880, eDeviceFernwick},
        // Any other product of the maker is one of its devices; other vendors' neighbours are not.
        {ZELMORIX_VID, 0x0099, eDeviceUnknown},
        {ZELMORIX_VID, 0x0000, eDeviceUnknown},
        {ZELMORIX_VID, 0x9860, eDeviceUnknown},
        {0x1491, 0x9861, eDeviceNone},
        {0x1491, 0x0013, eDeviceNone},
        {0x17B9, 0x0500, eDeviceNone},
        {0x152A, 0x85C1, eDeviceNone},
        {0x152A, 0x0032, eDeviceNone},
        {0x2D38, 0x0032, eDeviceNone},
        {0x2D38, 0x07DB, eDeviceNone},
        {0x2D38, 0x07D9, eDeviceNone},
        {ZELMORIX_VID, 0x07DA, eDeviceUnknown},
        {0x1234, 0x0013, eDeviceNone},
        {static_cast<std::uint16_t>(ZELMORIX_VID + 1), 0x0013, eDeviceNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetDeviceType(c.vendorId, c.productId), c.type) << std::hex << c.vendorId << ":" << c.productId;
}

// ---- connected devices section ----------------------------------------------------------------

const std::string kDeviceTable = "<table style=\"font-size:8.25pt\" width=800>\n"
                                 "<tr bgcolor=silver><th>Manufacturer</th><th>Product</th><th>Device "
                                 "Descriptor</th><th>Serial</th></tr>\n";

// Gives lower-case digits with leading zeros, so 0x32 becomes "0032". The device tables use this
// form, while hub labels in the tree use upper case. The buffer holds seven digits and the
// terminator, more than a 16-bit id needs.
std::string Hex4(std::uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Right-aligns by putting spaces in front, so "K" at width 16 gets 15 of them. Longer text comes
// back whole, and testing the size first also keeps the unsigned subtraction from wrapping round.
std::string Pad(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Builds the expected text line of one device. The widths 32, 32 and 16 are minimums, so the
// columns line up only while the texts fit.
std::string TextLine(std::uint32_t vid, std::uint32_t pid, const std::string& manufacturer, const std::string& product,
                     const std::string& serial)
{
    return Hex4(vid) + ":" + Hex4(pid) + " | " + Pad(manufacturer, 32) + " | " + Pad(product, 32) +
           " | SN: " + Pad(serial, 16) + "\n";
}

TEST(ConnectedDevicesSection, NoDeviceAtAll)
{
    UsbSectionFixture f;
    EXPECT_TRUE(f.Report().GetConnectedDevices().empty());
    // The first table is written with its heading row even when empty, whereas the maker's table
    // is replaced by the error message.
    EXPECT_EQ(f.Html(), TitleHtml("Connected USB Devices") + kDeviceTable + kTableEnd +
                            TitleHtml("Connected ZELMORIX Devices:") +
                            "<b><font color=red>ERROR: No ZELMORIX Device found!</font></b><br>\n" + kElapsedHtml);
    EXPECT_EQ(f.Text(), TitleText("Connected USB Devices") + TitleText("Connected ZELMORIX Devices:") +
                            "ERROR: No ZELMORIX Device found!\n" + kElapsedText);
}

TEST(ConnectedDevicesSection, BothTablesWithFillInsAndAlternatingRows)
{
    UsbSectionFixture f;
    auto& root = f.pUsb->AddController(0, 6);
    root.Attach(1, SimUsbDevice::Make(0x046D, 0xC077, "Logi", "Mouse", ""));
    // Reports no manufacturer or product, so both are filled in; the release number is set to
    // check that it reaches the returned list.
    root.Attach(2, SimUsbDevice::Make(ZELMORIX_VID, 0x0032, "", "", "W-1").WithRelease(0x0210));
    root.Attach(3, SimUsbDevice::Make(0x1491, 0x9860));
    // One product id away from the device on port 3, so it belongs in the first table but not in
    // the maker's.
    root.Attach(4, SimUsbDevice::Make(0x1491, 0x9861, "Sensor", "", ""));
    root.Attach(5, SimUsbDevice::Make(ZELMORIX_VID, 0x0013, "", "", "K"));
    // The hub has the same ids as the device behind it, yet only the device may be listed.
    // Counting the hub would give five entries instead of four.
    root.AttachHub(6, ZELMORIX_VID, 0x0099, 1).Attach(1, SimUsbDevice::Make(ZELMORIX_VID, 0x0099, "Z", "Own", ""));

    const ConnectedDeviceList devices = f.Report().GetConnectedDevices();

    // Stops the test here on a wrong count, since the checks below index up to devices[3]. Of the
    // six devices attached, the mouse and the sensor are left out.
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].m_eType, eDeviceWN1);
    EXPECT_EQ(devices[0].m_nDeviceRelease, 0x0210u);
    EXPECT_EQ(devices[0].m_strManufacturer, kZelmorixCompanyName);
    EXPECT_EQ(devices[0].m_strProduct, "ZELMORIX Fingerprint Scanner WN1");
    EXPECT_EQ(devices[1].m_eType, eDeviceKM1Gen2);
    // A device of the maker under another vendor's id gets no manufacturer filled in.
    EXPECT_EQ(devices[1].m_strManufacturer, "");
    EXPECT_EQ(devices[2].m_eType, eDeviceKM1);
    // The manufacturer is filled in for this id but the product is not, so an empty product can
    // remain under the maker's own vendor id.
    EXPECT_EQ(devices[2].m_strProduct, "");
    EXPECT_EQ(devices[3].m_eType, eDeviceUnknown);

    // These row strings leave out the opening tr tag, because the shading depends on the row's
    // place and the same device stands at different places in the two tables.
    const std::string wn1 = "<td>ZELMORIX</td><td>ZELMORIX Fingerprint Scanner WN1</td><td>" + Hex4(ZELMORIX_VID) +
                            ":0032</td><td>W-1</td></tr>\n";
    const std::string gen2 = "<td></td><td></td><td>1491:9860</td><td></td></tr>\n";
    const std::string km1 = "<td>ZELMORIX</td><td></td><td>" + Hex4(ZELMORIX_VID) + ":0013</td><td>K</td></tr>\n";
    const std::string own = "<td>Z</td><td>Own</td><td>" + Hex4(ZELMORIX_VID) + ":0099</td><td></td></tr>\n";
    // Shading starts plain and alternates. The KM1 Gen2 is third here and so plain, but second in
    // the maker's table and so silver: each table counts its own rows.
    const std::string all = kDeviceTable + "<tr ><td>Logi</td><td>Mouse</td><td>046d:c077</td><td></td></tr>\n" +
                            "<tr bgcolor=silver>" + wn1 + "<tr >" + gen2 +
                            "<tr bgcolor=silver><td>Sensor</td><td></td><td>1491:9861</td><td></td></tr>\n" + "<tr >" +
                            km1 + "<tr bgcolor=silver>" + own + kTableEnd;
    const std::string maker = kDeviceTable + "<tr >" + wn1 + "<tr bgcolor=silver>" + gen2 + "<tr >" + km1 +
                              "<tr bgcolor=silver>" + own + kTableEnd;
    EXPECT_EQ(f.Html(), TitleHtml("Connected USB Devices") + all + TitleHtml("Connected ZELMORIX Devices:") + maker +
                            kElapsedHtml);

    const std::string makerLines =
        TextLine(ZELMORIX_VID, 0x0032, "ZELMORIX", "ZELMORIX Fingerprint Scanner WN1", "W-1") +
        TextLine(0x1491, 0x9860, "", "", "") + TextLine(ZELMORIX_VID, 0x0013, "ZELMORIX", "", "K") +
        TextLine(ZELMORIX_VID, 0x0099, "Z", "Own", "");
    const std::string allLines = TextLine(0x046D, 0xC077, "Logi", "Mouse", "") +
                                 TextLine(ZELMORIX_VID, 0x0032, "ZELMORIX", "ZELMORIX Fingerprint Scanner WN1", "W-1") +
                                 TextLine(0x1491, 0x9860, "", "", "") + TextLine(0x1491, 0x9861, "Sensor", "", "") +
                                 TextLine(ZELMORIX_VID, 0x0013, "ZELMORIX", "", "K") +
                                 TextLine(ZELMORIX_VID, 0x0099, "Z", "Own", "");
    EXPECT_EQ(f.Text(), TitleText("Connected USB Devices") + allLines + TitleText("Connected ZELMORIX Devices:") +
                            makerLines + kElapsedText);
}

// The WN1's second id is another maker's: the scanner is one of the maker's devices, but its texts are
// shown as it reported them, as for the other vendors' ids.
TEST(ConnectedDevicesSection, AWN1UnderItsSecondIdIsListedWithTheTextsItReported)
{
    UsbSectionFixture f;
    auto& root = f.pUsb->AddController(0, 2);
    // Joins the second vendor id with the product id the WN1 has under ZELMORIX_VID. That pair is
    // not listed, so this device must stay out of the result.
    root.Attach(1, SimUsbDevice::Make(0x2D38, 0x0032, "", "", "X-1"));
    root.Attach(2, SimUsbDevice::Make(0x2D38, 0x07DA, "", "", "W-2"));

    const ConnectedDeviceList devices = f.Report().GetConnectedDevices();

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].m_eType, eDeviceWN1);
    EXPECT_EQ(devices[0].m_strManufacturer, "");
    EXPECT_EQ(devices[0].m_strProduct, "");
    // The row is plain because the scanner is first in the maker's table, although it is second in
    // the table of all devices.
    const std::string wn1 = "<tr ><td></td><td></td><td>2d38:07da</td><td>W-2</td></tr>\n";
    // Only the end of the output is compared, from the maker's title on; the table of all devices
    // before it is not checked here.
    EXPECT_TRUE(
        f.Html().ends_with(TitleHtml("Connected ZELMORIX Devices:") + kDeviceTable + wn1 + kTableEnd + kElapsedHtml))
        << f.Html();
    EXPECT_TRUE(f.Text().ends_with(TitleText("Connected ZELMORIX Devices:") + TextLine(0x2D38, 0x07DA, "", "", "W-2") +
                                   kElapsedText))
        << f.Text();
}

TEST(ConnectedDevicesSection, TextLineFieldsAreNeverCut)
{
    UsbSectionFixture f;
    // 40 characters exceed the product field's 32, and the 20-character serial exceeds its 16.
    // Both must appear in full, while the short manufacturer is still padded.
    const std::string longProduct(40, 'p');
    f.pUsb->AddController(0, 1).Attach(
        1, SimUsbDevice::Make(ZELMORIX_VID, 0x0100, "", longProduct, "12345678901234567890"));
    f.Report().GetConnectedDevices();
    EXPECT_NE(f.Text().find(Hex4(ZELMORIX_VID) + ":0100 | " + Pad("ZELMORIX", 32) + " | " + longProduct +
                            " | SN: 12345678901234567890\n"),
              std::string::npos)
        << f.Text();
}

TEST(ConnectedDevicesSection, ReportedTextsAreKeptAndEscapedInTheHtml)
{
    UsbSectionFixture f;
    auto& root = f.pUsb->AddController(0, 3);
    // The three texts bring angle brackets, quotes and an ampersand. The returned list and the
    // text output keep them as reported, and only the HTML replaces them.
    root.Attach(1, SimUsbDevice::Make(ZELMORIX_VID, 0x0032, "Acme <i>", "My \"WN1\"", "a&b"));
    root.Attach(2, SimUsbDevice::Make(ZELMORIX_VID, 0x0101, "", "", ""));
    root.Attach(3, SimUsbDevice::Make(ZELMORIX_VID, 0x0101, "", "", ""));

    const ConnectedDeviceList devices = f.Report().GetConnectedDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].m_strProduct, "My \"WN1\"");
    EXPECT_EQ(devices[1].m_strProduct, "ZELMORIX Face PR Thermal");
    EXPECT_EQ(devices[2].m_eType, eDeviceQNS1Light); // two identical devices, both listed
    EXPECT_NE(f.Html().find("<td>Acme &lt;i&gt;</td><td>My &quot;WN1&quot;</td>"), std::string::npos);
    EXPECT_NE(f.Html().find("<td>a&amp;b</td>"), std::string::npos);
    // Searches the whole HTML, so an unescaped copy in either of the two tables would fail the
    // test.
    EXPECT_EQ(f.Html().find("<i>"), std::string::npos);
    EXPECT_NE(f.Text().find("Acme <i> | " + Pad("My \"WN1\"", 32) + " | SN: " + Pad("a&b", 16)), std::string::npos);
}

// ---- the run's gates ----------------------------------------------------------------------------

void AttachKm1AndQns1(SimulatedUsb& usb)
{
    // The two scanners sit at different depths, one on a root port and one behind another vendor's
    // hub, so a search that stops at the root ports would find only the KM1. Port 2 stays empty.
    auto& root = usb.AddController(0, 3);
    root.Attach(1, SimUsbDevice::Make(ZELMORIX_VID, 0x0013, "ZELMORIX", "KM1 Scanner", "KM1-0001"));
    root.AttachHub(3, 0x05E3, 0x0608, 2).Attach(2, SimUsbDevice::Make(ZELMORIX_VID, 0x0100, "", "", "QNS-7"));
}

TEST(UsbGates, KM1AndQNS1OpenTheirFamiliesOnly)
{
    UsbSectionFixture f;
    AttachKm1AndQns1(*f.pUsb);
    const STFamilyFlags flags = GetFamilyFlags(f.Report().GetConnectedDevices());
    EXPECT_TRUE(flags.Has(EDeviceFamily::eKM1));
    EXPECT_TRUE(flags.Has(EDeviceFamily::eQNS1));
    EXPECT_FALSE(flags.bLight);
    // Together with the two checks above, a count of two proves that no other family is set.
    EXPECT_EQ(flags.families.count(), 2u);

    // With every library probe reported as successful, no step can drop out for a missing library,
    // and the family flags alone decide the selection.
    const LibraryProbeResults allProbes = [] {
        LibraryProbeResults probes{};
        std::fill(probes.begin(), probes.end(), true);
        return probes;
    }();
    std::vector<std::string> selected;
    for (const auto* step : SelectDeviceTests(flags, allProbes))
        selected.push_back(step->szMessage);
    EXPECT_NE(std::find(selected.begin(), selected.end(), "Testing scanner: KM1 / GX1"), selected.end());
    EXPECT_NE(std::find(selected.begin(), selected.end(), "Testing QNS1"), selected.end());
    EXPECT_EQ(std::find(selected.begin(), selected.end(), "Testing scanner: WN1"), selected.end());
}

TEST(UsbGates, WholeRunListsTheDevicesAndPassesTheCountStep)
{
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    const auto usb = std::make_shared<SimulatedUsb>();
    AttachKm1AndQns1(*usb);
    // The USB host is set before the platform is handed to ClDiagnostics, so the run works with
    // the simulated tree from its start.
    test.platform.m_pUsbHostAccess = usb;
    RecordingRunner runner;

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    const auto reported = [&](const std::string& message) { return runner.ResultOf(message); };
    EXPECT_EQ(reported("Get USB device tree"), eDiagPassed);
    // The step's message itself contains the count, so a wrong number would leave this message
    // without a result. The hub between the root and the QNS1 is not counted.
    EXPECT_EQ(reported("Connected ZELMORIX devices: 2"), eDiagPassed);

    const std::string html = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_NE(
        html.find("<td>ZELMORIX</td><td>KM1 Scanner</td><td>" + Hex4(ZELMORIX_VID) + ":0013</td><td>KM1-0001</td>"),
        std::string::npos);
    EXPECT_NE(html.find("<td>ZELMORIX</td><td>ZELMORIX Face PR Thermal</td><td>" + Hex4(ZELMORIX_VID) +
                        ":0100</td><td>QNS-7</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td>Hub (05E3:0608)</td>"), std::string::npos);
    const std::string log = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    // One leading tab stands for one level below the root hub, where the KM1 is attached.
    EXPECT_NE(log.find("\tZELMORIX KM1 Scanner(KM1-0001)"), std::string::npos);
}

// The machine's own buses through the sysfs backends: bus numbers with a gap and a bus above ten,
// the maker's device on bus 11 behind a hub.
TEST(UsbGates, WholeRunOverSysfsSeesADeviceOnBusEleven)
{
    // Declared before the diagnostics object, so the directory the backends read from is removed
    // only after that object is gone.
    TempDir sys;
    AddSysfsUsbDevice(sys, {"usb1", 0x1d6b, 0x0002, 1, "480", 1});
    AddSysfsUsbDevice(sys, {"1-1", 0x046D, 0xC077, 0, "12", 2, "Logi", "Mouse"});
    AddSysfsUsbDevice(sys, {"usb3", 0x1d6b, 0x0003, 2, "5000", 1});
    AddSysfsUsbDevice(sys, {"usb11", 0x1d6b, 0x0002, 2, "480", 1});
    AddSysfsUsbDevice(sys, {"11-2", 0x05E3, 0x0608, 4, "480", 2});
    // In sysfs names the number before the dash is the bus and the rest is the port path: bus 11,
    // root port 2, then port 3 of the hub there.
    AddSysfsUsbDevice(sys, {"11-2.3", ZELMORIX_VID, 0x0031, 0, "480", 3, "ZELMORIX", "YU1", "Y-11"});

    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    // Both backends are given the same directory, so the USB tree and the device registry describe
    // the same set of devices.
    test.platform.m_pUsbHostAccess = CreateLinuxUsbHostAccess(sys.Path());
    test.platform.m_pDeviceRegistry = CreateLinuxDeviceRegistry(sys.Path());
    RecordingRunner runner;
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    // Looks only for the presence of a message and not for its result: this test is about the gate
    // opening, not about how the scanner's test ends.
    const auto reported = [&](const std::string& message) {
        return std::any_of(runner.vReports.begin(), runner.vReports.end(),
                           [&](const auto& report) { return report.first == message; });
    };
    EXPECT_TRUE(reported("Connected ZELMORIX devices: 1"));
    EXPECT_TRUE(reported("Testing scanner: YU1")); // the gate opened for the device on bus 11
    EXPECT_FALSE(reported("Testing scanner: Tarn3"));

    const std::string html = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    // The device on bus 11 is two levels below its root hub, so all three root rows are three
    // cells wide, including those of the buses with less attached.
    const std::string rootHub = "<tr bgcolor=silver><td>Root Hub</td><td></td><td></td></tr>";
    std::size_t at = 0;
    for (int bus = 0; bus < 3; ++bus) {
        at = html.find(rootHub, at);
        ASSERT_NE(at, std::string::npos) << "root hub " << bus;
        // Steps past the start of the match, so the next search finds the following root hub and
        // not the same one again.
        ++at;
    }
    // The search starts at the third root hub, so it succeeds only if bus 11 comes last. Ordered
    // as text, "usb11" would stand before "usb3", and the hub and its device would lie before this
    // point.
    const std::size_t hub = html.find("<tr ><td></td><td>Hub (05E3:0608)</td><td></td></tr>", at);
    const std::size_t device = html.find("<tr ><td> </td><td> </td><td>ZELMORIX YU1(Y-11)</td></tr>", at);
    EXPECT_NE(hub, std::string::npos);
    EXPECT_NE(device, std::string::npos);
    EXPECT_LT(hub, device);

    const std::string row = "<td>ZELMORIX</td><td>YU1</td><td>" + Hex4(ZELMORIX_VID) + ":0031</td><td>Y-11</td>";
    // The first occurrence must come before the maker's title, in the table of all devices; the
    // later search from the title on must find the row a second time.
    const std::size_t allTable = html.find(row);
    ASSERT_NE(allTable, std::string::npos);
    const std::size_t makerTitle = html.find("Connected ZELMORIX Devices:");
    ASSERT_NE(makerTitle, std::string::npos);
    EXPECT_LT(allTable, makerTitle);
    EXPECT_NE(html.find(row, makerTitle), std::string::npos);
    EXPECT_NE(html.find("<td>Logi</td><td>Mouse</td><td>046d:c077</td>"), std::string::npos);

    const std::string log = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    // Two tabs: the device is two levels below the root hub, behind the hub on port 2.
    EXPECT_NE(log.find("\t\tZELMORIX YU1(Y-11)"), std::string::npos);
}

} // namespace
