// Which devices of the KM1 class the listing keeps, under which display names, in which order, and
// what it does with devices it has to ask and cannot.

#include "Km1Fixture.h"
#include "foundation/ErrorCodes.h"
#include "platform/ZelmorixIds.h"

namespace {

// The case names below give the values as 0 for kAll, 19 (0x13) for kGen1 and 39 (0x27) for kGen2,
// so the two generation filters equal the product ids the units are built with.
constexpr std::uint32_t kAll = ClKM1Scanner::kAllKM1;
constexpr std::uint32_t kGen1 = ClKM1Scanner::kFirstGeneration;
constexpr std::uint32_t kGen2 = ClKM1Scanner::kSecondGeneration;

// Fields not set here keep their defaults from SimKM1Options. Model code 13 is what the cases call
// the third revision; 4 is the second and 1 the first.
SimKM1Options Unit(std::uint16_t vendorId, std::uint16_t productId, std::string serial, std::uint8_t model = 13)
{
    SimKM1Options options;
    options.vendorId = vendorId;
    options.productId = productId;
    options.usbSerial = std::move(serial);
    options.identity.modelCode = model;
    return options;
}

// The serial has the accepted form, KM and eight digits, so a case that passes another product or
// manufacturer text is dropped for that text alone.
SimKM1Options SensorVendorUnit(std::string product = "ZELMORIX KM1", std::string manufacturer = "Zelmorix GmbH")
{
    SimKM1Options options = Unit(0x1491, 0x9860, "KM12345678");
    options.product = std::move(product);
    options.manufacturer = std::move(manufacturer);
    return options;
}

// One simulated unit and one call of the listing. With a single unit present, the result is either
// an empty list or exactly one entry.
struct ListingCase
{
    // Also becomes the test name after the suite below has replaced blanks and punctuation, so two
    // names must differ in more than those characters.
    const char* name;
    SimKM1Options unit;
    std::uint32_t filter;
    // In the rows below, legacy admits units under the sensor vendor's ids and GX1 serials of the
    // first two revisions. loose admits a KM serial with fewer than eight digits, but only
    // together with filter 39; with filter 0 the same unit is dropped.
    bool legacy, loose;
    std::string listed; // empty: dropped
    int opens;          // sessions the listing opened on the device
};

// The opens column shows which units the ids and the serial cannot settle. Product 0x27 is judged
// without a session, while product 0x13 is opened once for its model code unless the serial starts
// with KM2 or the filter already excludes it.
std::vector<ListingCase> ListingCases()
{
    const std::uint16_t vid = ZELMORIX_VID;
    // Names are built in two ways. A KM prefix is cut and replaced, so KM12345678 becomes "KM1
    // 12345678" and KM2-ABC becomes "GX1 2-ABC". A GX1 serial gets a blank after its third
    // character and keeps its case, so gx12345678 becomes "gx1 2345678".
    return {
        {"second generation", Unit(vid, 0x27, "km12345678"), kAll, true, false, "KM1 12345678", 0},
        {"second generation, filter 39", Unit(vid, 0x27, "KM12345678"), kGen2, false, false, "KM1 12345678", 0},
        {"short serial, strict", Unit(vid, 0x27, "KM123"), kGen2, true, false, "", 0},
        {"short serial, loose", Unit(vid, 0x27, "KM123"), kGen2, true, true, "KM1 123", 0},
        {"short serial, filter 0", Unit(vid, 0x27, "KM123"), kAll, true, true, "", 0},
        {"other serial, loose", Unit(vid, 0x27, "XY12345678"), kGen2, true, true, "", 0},
        {"sensor vendor, legacy", SensorVendorUnit(), kAll, true, false, "KM1 12345678", 0},
        {"sensor vendor, legacy, filter 39", SensorVendorUnit(), kGen2, true, false, "KM1 12345678", 0},
        {"sensor vendor, legacy, loose", SensorVendorUnit(), kGen2, true, true, "KM1 12345678", 0},
        {"sensor vendor, no legacy", SensorVendorUnit(), kAll, false, false, "", 0},
        {"sensor vendor, foreign product", SensorVendorUnit("Other KM1"), kAll, true, false, "", 0},
        {"sensor vendor, foreign maker", SensorVendorUnit("ZELMORIX KM1", "Other"), kAll, true, false, "", 0},
        {"KM2 serial", Unit(vid, 0x13, "KM2-ABC", 4), kAll, false, false, "GX1 2-ABC", 0},
        {"KM2 serial, filter 19", Unit(vid, 0x13, "km2-ABC", 4), kGen1, false, false, "GX1 2-ABC", 0},
        {"third revision as GX1", Unit(vid, 0x13, "KM87654321"), kAll, false, false, "GX1 87654321", 1},
        {"third revision, short serial", Unit(vid, 0x13, "KM8765"), kAll, true, false, "", 1},
        {"second revision, GX1 serial, legacy", Unit(vid, 0x13, "GX12345678", 4), kAll, true, false, "GX1 2345678", 1},
        {"first revision, GX1 serial, legacy", Unit(vid, 0x13, "gx12345678", 1), kGen1, true, false, "gx1 2345678", 1},
        {"second revision, GX1 serial", Unit(vid, 0x13, "GX12345678", 4), kAll, false, false, "", 1},
        {"third revision, GX1 serial", Unit(vid, 0x13, "GX12345678"), kAll, true, false, "", 1},
        {"second revision, KM serial", Unit(vid, 0x13, "KM87654321", 4), kAll, true, false, "", 1},
        {"first generation, filter 39", Unit(vid, 0x13, "KM2-ABC", 4), kGen2, true, true, "", 0},
        {"second generation, filter 19", Unit(vid, 0x27, "KM12345678"), kGen1, true, false, "", 0},
        {"other product", Unit(vid, 0x26, "KM12345678"), kAll, true, true, "", 0},
        {"filter 7", Unit(vid, 0x26, "km12345678"), 7, true, false, "km12345678", 0},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListingCase. Failure output then shows the case name instead of a dump of the object's bytes.
void PrintTo(const ListingCase& c, std::ostream* os)
{
    *os << c.name;
}

class Km1ListingTest : public Km1Test, public testing::WithParamInterface<ListingCase>
{};

TEST_P(Km1ListingTest, KeepsAndRenamesByIdsSerialAndModel)
{
    const ListingCase& c = GetParam();
    Add(c.unit);
    // The default entry put in beforehand exposes a listing that appends: a dropped unit would
    // then leave one entry and a kept unit two.
    std::list<STUSBDeviceEntry> list{STUSBDeviceEntry{}}; // cleared first
    ClKM1Scanner scanner(test.platform);
    scanner.EnumerateScanners(list, c.filter, c.legacy, c.loose);

    // This has to be an ASSERT, because list.front() further down is undefined on an empty list.
    ASSERT_EQ(c.listed.empty() ? 0u : 1u, list.size());
    // Opens() counts sessions ever started and OpenSessions() those still running, so the pair
    // shows that a unit opened for its model code was closed again, whether it was kept or
    // dropped.
    EXPECT_EQ(c.opens, km1.bulk->Opens());
    EXPECT_EQ(0, km1.bulk->OpenSessions());
    if (c.listed.empty())
        return;
    EXPECT_EQ(c.listed, list.front().m_strSerialNumber);
    // Renaming changes the serial and may change the ids, but the path must remain the one the
    // unit was added with.
    EXPECT_EQ(km1.path, list.front().m_strDevicePath);
    if (c.filter != 7) { // the listing turns every kept entry into a native one
        EXPECT_EQ(ZELMORIX_VID, list.front().m_usVendorId);
        EXPECT_NE(0x9860, list.front().m_usProductId);
    }
}

INSTANTIATE_TEST_SUITE_P(Units, Km1ListingTest, testing::ValuesIn(ListingCases()), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores in a parameter name. The cast
    // matters because isalnum is undefined for negative char values.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

class Km1ListingFaultTest : public Km1Test
{
protected:
    // Filter 0 with legacy on and loose off. Exceptions of the listing pass through, which lets
    // the tests below wrap the call in Thrown.
    std::list<STUSBDeviceEntry> List()
    {
        std::list<STUSBDeviceEntry> list;
        ClKM1Scanner scanner(test.platform);
        scanner.EnumerateScanners(list, kAll, true, false);
        return list;
    }
};

// The serial KM87654321 under product 0x13 forces the listing to open the unit, so each fault
// strikes at some stage of asking for the model code. The listing must go on without an exception,
// leave the unit out and hold no session.
TEST_F(Km1ListingFaultTest, FirstGenerationUnitsThatCannotBeAskedAreDroppedAndClosed)
{
    struct Case
    {
        const char* name;
        std::function<void(SimKM1&)> fault;
    };
    const Case cases[] = {
        {"open refused", [](SimKM1& u) { u.bulk->refuseOpen = WinError::kSharingViolation; }},
        {"no answer", [](SimKM1& u) { u.bulk->NoReplyTo(1); }},
        {"stalled block read", [](SimKM1& u) { u.bulk->StallTransfer(SimTransfer::PipeRead, 2); }}, // 1: the drain
        {"refused command",
         [](SimKM1& u) { u.bulk->RefuseTransfer(SimTransfer::PipeWrite, 1, WinError::kGenFailure); }},
        {"unplugged", [](SimKM1& u) { u.bulk->Disconnect(); }},
        {"pipe setup fails", [](SimKM1& u) { u.bulk->failCall[SimBulkCall::ResetPipe] = WinError::kGenFailure; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A platform of its own for each case keeps a fault, and the transfer numbers it counts
        // by, from reaching the next case.
        STTestPlatform fresh = MakeTestPlatform();
        SimKM1 unit = AddSimulatedKM1(fresh, Unit(ZELMORIX_VID, 0x13, "KM87654321"));
        c.fault(unit);
        std::list<STUSBDeviceEntry> list;
        ClKM1Scanner scanner(fresh.platform);
        EXPECT_NO_THROW(scanner.EnumerateScanners(list, kAll, true, false));
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(0, unit.bulk->OpenSessions());
    }
}

// Access denied is treated differently from the sharing violation above: it ends the whole listing
// with an exception. The node is set so that the text can show which file lacks permission.
TEST_F(Km1ListingFaultTest, ANodeRefusedForAccessFailsTheListingNamingTheNode)
{
    Add(Unit(ZELMORIX_VID, 0x13, "KM87654321"));
    km1.bulk->refuseOpen = WinError::kAccessDenied;
    km1.bulk->node = "/dev/bus/usb/003/007";
    EXPECT_EQ(std::make_pair(QRK_ERROR_DEVICE_OPEN_FAIL,
                             std::string("Failed to enum devices: /dev/bus/usb/003/007: Permission denied (see README, "
                                         "USB device access)")),
              Thrown([&] { List(); }));
}

// Here the enumeration of the device class itself fails, before any single unit is looked at, so
// the text ends without a node.
TEST_F(Km1ListingFaultTest, AFailedClassListingFailsAsTheListing)
{
    Add();
    test.pUsb->failClassDevs = WinError::kGenFailure;
    EXPECT_EQ(std::make_pair(QRK_ERROR_DEVICE_OPEN_FAIL, std::string("Failed to enum devices")),
              Thrown([&] { List(); }));
}

TEST_F(Km1ListingFaultTest, WithoutAnyBusTheListIsEmpty)
{
    std::list<STUSBDeviceEntry> list;
    EXPECT_NO_THROW(list = List());
    EXPECT_TRUE(list.empty());
}

TEST_F(Km1ListingFaultTest, TheListIsSortedByteWiseShorterPrefixFirstAndStable)
{
    // Added in an order that is not the sorted one. The path identifies a unit after its serial
    // has been renamed, and p3 and p6 share a serial to show that equal names keep the order of
    // adding.
    const std::pair<const char*, const char*> units[] = {
        {"p1", "KM12345679"}, {"p2", "KM1234"},     {"p3", "KM12345678"}, {"p4", "km12345678"},
        {"p5", "Km2-AB"},     {"p6", "KM12345678"}, {"p7", "KM2-A"},
    };
    for (const auto& [path, serial] : units) {
        SimKM1Options options = Unit(ZELMORIX_VID, 0x27, serial);
        options.path = path;
        AddSimulatedKM1(test, options);
    }
    const auto paths = [](const std::list<STUSBDeviceEntry>& list) {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& entry : list)
            result.emplace_back(entry.m_strDevicePath, entry.m_strSerialNumber);
        return result;
    };

    std::list<STUSBDeviceEntry> list;
    ClKM1Scanner scanner(test.platform);
    // Filter 7 leaves the serials as reported, so this checks the order on raw bytes. Upper case
    // sorts before lower case, which puts KM2-A before Km2-AB and km12345678 last, and KM1234
    // precedes the longer serials it is a prefix of.
    scanner.EnumerateScanners(list, 7, false, false);
    using Row = std::pair<std::string, std::string>;
    EXPECT_EQ((std::vector<Row>{{"p2", "KM1234"},
                                {"p3", "KM12345678"},
                                {"p6", "KM12345678"},
                                {"p1", "KM12345679"},
                                {"p7", "KM2-A"},
                                {"p5", "Km2-AB"},
                                {"p4", "km12345678"}}),
              paths(list));

    // The order follows the display names, not the raw serials. p4 was last above, but is now
    // called "KM1 12345678" like p3 and p6 and stands between them in the order of adding. The
    // reused list also shows that old entries are cleared.
    scanner.EnumerateScanners(list, kGen2, false, true);
    EXPECT_EQ((std::vector<Row>{{"p2", "KM1 1234"},
                                {"p3", "KM1 12345678"},
                                {"p4", "KM1 12345678"},
                                {"p6", "KM1 12345678"},
                                {"p1", "KM1 12345679"},
                                {"p7", "KM1 2-A"},
                                {"p5", "KM1 2-AB"}}),
              paths(list));
}

// The product is given in lower case and the maker in upper case, so the match must ignore case.
// IsKM1Gen2 changes the entry in place when it returns true.
TEST(Km1Gen2Check, RewritesOnlyTheMakersUnitUnderTheSensorVendorsIds)
{
    STUSBDeviceEntry entry;
    entry.m_usVendorId = 0x1491;
    entry.m_usProductId = 0x9860;
    entry.m_strSerialNumber = "KM12345678";
    entry.m_strProduct = "zelmorix sensor";
    entry.m_strManufacturer = "ZELMORIX";
    STUSBDeviceEntry other = entry;
    // Copied before the first call rewrites entry, so it still carries the sensor vendor's ids. It
    // has nine digits instead of eight, and a refused entry must come back unchanged.
    other.m_strSerialNumber = "KM123456789";

    EXPECT_TRUE(ClKM1Scanner::IsKM1Gen2(entry));
    EXPECT_EQ("KM1 12345678", entry.m_strSerialNumber);
    EXPECT_EQ(ZELMORIX_VID, entry.m_usVendorId);
    EXPECT_EQ(0x27, entry.m_usProductId);
    EXPECT_FALSE(ClKM1Scanner::IsKM1Gen2(entry)) << "a rewritten entry no longer has the sensor vendor's ids";
    EXPECT_FALSE(ClKM1Scanner::IsKM1Gen2(other));
    EXPECT_EQ("KM123456789", other.m_strSerialNumber);
    EXPECT_EQ(0x1491, other.m_usVendorId);
}

} // namespace
