// The HID interface over simulated HID devices: listing, report transfers with time-outs, the
// physical descriptor and the failure texts.

#include "ExceptionDetail.h"
#include "foundation/ErrorCodes.h"
#include "support/RunFixture.h"
#include "usb/WinHIDInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// Answers each command report {0, tag, ...} with {0, tag, 0xA5}.
class TagReply : public SimHidModel
{
public:
    // The tag comes back in byte 1, which lets a test tell whose reply it has read; a report too
    // short to hold a tag is answered with tag 0.
    std::vector<SimReport> OnOutputReport(std::span<const std::uint8_t> report) override
    {
        return {SimReport{0, report.size() > 1 ? report[1] : std::uint8_t{0}, 0xA5}};
    }
    std::optional<std::vector<std::uint8_t>> OnPhysicalDescriptor() override { return block; }

    // While this is unset the device has no physical descriptor to give, and a request for one
    // fails.
    std::optional<std::vector<std::uint8_t>> block;
};

class HidInterfaceTest : public testing::Test
{
protected:
    // All devices added here share the one model, so a change to it shows on each of them.
    std::shared_ptr<SimHidDevice> AddDevice(const std::string& path, std::uint16_t productId,
                                            std::optional<std::u16string> serial = u"SN-1")
    {
        auto device = std::make_shared<SimHidDevice>(model, HidAttributes{0x1234, productId, 0x0100}, serial);
        test.pUsb->AddHidDevice(path, device);
        return device;
    }

    // Returns the entry it opened, so that a test can open the same device again after a close or
    // through a second interface.
    STUSBDeviceEntry OpenFirst()
    {
        std::list<STUSBDeviceEntry> list;
        hid.Enumerate(list);
        EXPECT_FALSE(list.empty());
        hid.Open(list.front());
        return list.front();
    }

    // Returns the number of bytes read: 3 for a reply of TagReply, 0 when the time-out passes
    // first. The buffer is cleared before the read, so bytes of an earlier reply cannot pass for
    // this one's.
    std::uint32_t Command(std::uint8_t tag, std::int32_t timeoutMs = 5000)
    {
        const std::array<std::uint8_t, 65> report{0, tag};
        EXPECT_EQ(report.size(), hid.Write(report.data(), report.size(), timeoutMs));
        reply.fill(0);
        return hid.Read(reply.data(), reply.size(), timeoutMs);
    }

    // This is the test clock's own reading and not a difference from a start time, so expecting
    // 5000 after one time-out of 5000 ms relies on a clock that starts at zero and that nothing
    // else has moved.
    std::int64_t Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(test.pClock->Now().time_since_epoch()).count();
    }

    STTestPlatform test = MakeTestPlatform();
    std::shared_ptr<TagReply> model = std::make_shared<TagReply>();
    // Built from the platform in `test`, so it has to be declared after it: members are
    // initialised in the order of their declaration.
    ClWinHIDInterface hid{test.platform};
    std::array<std::uint8_t, 65> reply{};
};

TEST_F(HidInterfaceTest, ListsOpenableDevicesWithIdsAndSerialAfterWhatTheListHeld)
{
    const std::shared_ptr<SimHidDevice> devices[] = {
        AddDevice("/dev/hidraw0", 0x0032),
        AddDevice("/dev/hidraw1", 0x0001),
        AddDevice("/dev/hidraw2", 0x0002),
        AddDevice("/dev/hidraw3", 0x0033, std::nullopt),
        AddDevice("/dev/hidraw4", 0x0034, std::u16string(200, u'x')),
        AddDevice("/dev/hidraw5", 0x0035, std::u16string(u"AB\0CD", 5)),
    };
    // Both ways of being left out are covered: a device that refuses to be identified, and one
    // whose attributes are reported as not found. Neither ends the listing.
    devices[1]->refuseIdentify = WinError::kSharingViolation; // a keyboard the system holds
    devices[2]->failAttributes = WinError::kNotFound;

    // One entry is in the list beforehand, to show that Enumerate appends and does not clear.
    std::list<STUSBDeviceEntry> list(1);
    list.front().m_strDevicePath = "kept";
    hid.Enumerate(list);

    struct Expected
    {
        std::uint32_t index;
        const char* path;
        std::string serial;
        std::uint16_t productId;
    };
    // The indexes jump from 0 to 3 because the two devices left out still use up their positions.
    // A missing serial gives an empty text, one of 200 characters is cut to 126, and the one with
    // a null inside ends there, as "AB".
    const Expected expected[] = {{0, "/dev/hidraw0", "SN-1", 0x0032},
                                 {3, "/dev/hidraw3", "", 0x0033},
                                 {4, "/dev/hidraw4", std::string(126, 'x'), 0x0034},
                                 {5, "/dev/hidraw5", "AB", 0x0035}};
    ASSERT_EQ(5u, list.size());
    EXPECT_EQ("kept", list.front().m_strDevicePath);
    auto entry = std::next(list.begin());
    for (const auto& e : expected) {
        SCOPED_TRACE(e.path);
        EXPECT_EQ(e.index, entry->m_nIndex);
        EXPECT_EQ(e.path, entry->m_strDevicePath);
        EXPECT_EQ(e.serial, entry->m_strSerialNumber);
        EXPECT_EQ(0x1234, entry->m_usVendorId);
        EXPECT_EQ(e.productId, entry->m_usProductId);
        EXPECT_EQ((std::array<std::uint8_t, 18>{}), entry->m_DeviceDescriptor);
        EXPECT_TRUE(entry->m_strContainerId.empty());
        ++entry;
    }
    for (const auto& device : devices) {
        EXPECT_EQ(0, device->OpenSessions()); // every listing handle is closed again
        EXPECT_TRUE(device->Log().empty());   // and nothing was sent to any device
    }
}

TEST_F(HidInterfaceTest, ListingFailuresThrowTheirCallsText)
{
    struct Case
    {
        const char* name;
        void (*arm)(SimulatedUsb&, SimHidDevice&);
        const char* text;
    };
    // The number in brackets is the system error of the failing call. An attributes failure of
    // this kind ends the listing with an exception, whereas the not-found error in the test above
    // only drops the device.
    const Case cases[] = {
        {"attributes", [](SimulatedUsb&, SimHidDevice& d) { d.failAttributes = WinError::kGenFailure; },
         "HidD_GetAttributes (31)"},
        {"class listing", [](SimulatedUsb& u, SimHidDevice&) { u.failClassDevs = WinError::kNotEnoughMemory; },
         "SetupDiGetClassDevs (8)"},
        {"interface", [](SimulatedUsb& u, SimHidDevice&) { u.failEnumInterface = WinError::kInvalidData; },
         "SetupDiEnumDeviceInterfaces (13)"},
        {"detail", [](SimulatedUsb& u, SimHidDevice&) { u.RegistryDevices().back().failInterfaceDetail = 122; },
         "SetupDiGetDeviceInterfaceDetailW (122)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A platform for each case keeps a failure armed in one from reaching the next.
        STTestPlatform platform = MakeTestPlatform();
        auto device = std::make_shared<SimHidDevice>(model, HidAttributes{1, 2, 3});
        platform.pUsb->AddHidDevice("/dev/hidraw0", device);
        c.arm(*platform.pUsb, *device);
        ClWinHIDInterface interface(platform.platform);
        std::list<STUSBDeviceEntry> list;
        try {
            interface.Enumerate(list);
            ADD_FAILURE() << "no exception";
        } catch (const ClException& e) {
            EXPECT_EQ(QRK_ERROR_DEVICE_INTERNAL, e.GetErrorCode());
            EXPECT_EQ(c.text, ExceptionDetail(e));
        }
        // The handle used for identifying must be closed on the throwing path too.
        EXPECT_EQ(0, device->OpenSessions());
    }
}

TEST_F(HidInterfaceTest, TimedOutReplyIsDiscardedAndTheNextCommandGetsItsOwn)
{
    auto device = AddDevice("/dev/hidraw0", 0x0032);
    OpenFirst();
    // In clock time: command 1 goes out at 0 and its read gives up at 5000, while its reply is due
    // at 7000. Command 2 is answered at 5000. The sleep then moves the clock to 8000, past the
    // late reply, so command 3 would read tag 1 if old reports were not thrown away first.
    device->LateReplyTo(1, 7000ms);
    EXPECT_EQ(0u, Command(1));
    EXPECT_EQ(5000, Elapsed());
    EXPECT_EQ(3u, Command(2)); // its own reply, not the late one of command 1
    EXPECT_EQ(2, reply[1]);
    test.pClock->Sleep(3000ms); // the late reply arrives while nobody reads
    EXPECT_EQ(3u, Command(3));
    EXPECT_EQ(3, reply[1]);
    EXPECT_EQ(0u, device->QueuedReports());
}

TEST_F(HidInterfaceTest, NegativeTimeOutWaitsForTheReport)
{
    auto device = AddDevice("/dev/hidraw0", 0x0032);
    OpenFirst();
    // The 1 counts commands and is not a tag: the command sent below has tag 9 and is still the
    // one delayed.
    device->LateReplyTo(1, 30000ms);
    EXPECT_EQ(3u, Command(9, -1));
    EXPECT_EQ(9, reply[1]);
    EXPECT_EQ(30000, Elapsed());
}

TEST_F(HidInterfaceTest, OpenRefusedForAccessNamesTheNodeAndTheReadme)
{
    struct Case
    {
        std::uint32_t error;
        const char* text;
    };
    // Only the access error brings the node's path and the pointer to the README; a sharing
    // violation gives the bare call and number, since other permissions would not cure it.
    const Case cases[] = {
        {WinError::kAccessDenied, "CreateFile for HID Open function (5): /dev/bus/usb/001/004: Permission denied "
                                  "(see README, USB device access)"},
        {WinError::kSharingViolation, "CreateFile for HID Open function (32)"},
    };
    auto device = AddDevice("/dev/hidraw0", 0x0032);
    std::list<STUSBDeviceEntry> list;
    hid.Enumerate(list); // listing touches no node, so a refused node still lists
    ASSERT_EQ(1u, list.size());
    for (const auto& c : cases) {
        device->refuseOpen = c.error;
        try {
            hid.Open(list.front());
            ADD_FAILURE() << "no exception";
        } catch (const ClException& e) {
            EXPECT_EQ(QRK_ERROR_DEVICE_INTERNAL, e.GetErrorCode());
            EXPECT_EQ(c.text, ExceptionDetail(e));
        }
    }
}

TEST_F(HidInterfaceTest, TransferFailuresThrowTheirDirectionsCode)
{
    auto device = AddDevice("/dev/hidraw0", 0x0032);
    std::array<std::uint8_t, 65> buffer{};
    // A read without an open device throws, so it cannot be mistaken for a time-out, which returns
    // 0.
    EXPECT_THROW(hid.Read(buffer.data(), 65, 10), ClExZelmorix); // not open
    OpenFirst();
    // Both refusals are armed before either call; each is tied to its own direction, so the write
    // does not use up the one meant for the read.
    device->RefuseTransfer(SimTransfer::HidWrite, 1, WinError::kGenFailure);
    device->RefuseTransfer(SimTransfer::HidRead, 1, WinError::kDeviceNotConnected);
    try {
        hid.Write(buffer.data(), 65, 10);
        ADD_FAILURE() << "no exception";
    } catch (const ClExZelmorix& e) {
        EXPECT_EQ(QRK_ERROR_WRITE_FAIL, e.GetErrorCode());
    }
    try {
        hid.Read(buffer.data(), 65, 10);
        ADD_FAILURE() << "no exception";
    } catch (const ClExZelmorix& e) {
        EXPECT_EQ(QRK_ERROR_READ_FAIL, e.GetErrorCode());
    }
    try {
        hid.UnsupportedOperation();
        ADD_FAILURE() << "no exception";
    } catch (const ClExZelmorix& e) {
        EXPECT_EQ(QRK_ERROR_NOT_IMPLEMENTED, e.GetErrorCode());
    }
}

TEST_F(HidInterfaceTest, PhysicalDescriptorCountsOnlyWhenTheRequiredBytesArrive)
{
    auto device = AddDevice("/dev/hidraw0", 0x0032);
    std::vector<std::uint8_t> buffer(4096);
    EXPECT_FALSE(hid.GetPhysicalDescriptor(buffer.data(), 4096, 4096)); // not open
    OpenFirst();
    EXPECT_FALSE(hid.GetPhysicalDescriptor(buffer.data(), 4096, 4096)); // the device stalls the request
    model->block = std::vector<std::uint8_t>(4096, 0x5C);
    EXPECT_TRUE(hid.GetPhysicalDescriptor(buffer.data(), 4096, 4096));
    EXPECT_EQ(std::vector<std::uint8_t>(4096, 0x5C), buffer);
    // The 3 counts requests that reached the device: the stalled one, the complete one, then this.
    // The call made before opening never got there. With 4000 of the 4096 required bytes it fails,
    // and the request after it is whole again.
    device->ShortTransfer(SimTransfer::PhysicalDescriptor, 3, 4000);
    EXPECT_FALSE(hid.GetPhysicalDescriptor(buffer.data(), 4096, 4096));
    EXPECT_TRUE(hid.GetPhysicalDescriptor(buffer.data(), 4096, 4096));

    // A block the device ends early counts when it holds the bytes asked to be there.
    model->block = std::vector<std::uint8_t>(1024, 0x3A);
    // The last argument is the least number of bytes that must arrive, apart from the buffer size
    // before it. A block of 1024 meets 1024 exactly and misses 1025 by one.
    EXPECT_TRUE(hid.GetPhysicalDescriptor(buffer.data(), 4096, 1024));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 1024, [](std::uint8_t b) { return b == 0x3A; }));
    EXPECT_FALSE(hid.GetPhysicalDescriptor(buffer.data(), 4096, 1025));
}

TEST_F(HidInterfaceTest, CloseEndsTheSessionAndReopenStartsFresh)
{
    auto device = AddDevice("/dev/hidraw0", 0x0032);
    const STUSBDeviceEntry entry = OpenFirst();
    // The first command gets no answer, so the session is closed after a timed-out read; the
    // command after reopening must still get its own reply.
    device->NoReplyTo(1);
    EXPECT_EQ(0u, Command(1));
    EXPECT_EQ(1, device->OpenSessions());
    // Closing twice is allowed: the second call finds nothing open and the session count stays at
    // 0.
    hid.Close();
    hid.Close();
    EXPECT_EQ(0, device->OpenSessions());
    hid.Open(entry);
    EXPECT_EQ(3u, Command(2));
    EXPECT_EQ(2, reply[1]);
    {
        // A second interface may hold the same device open beside the first. It is never closed
        // explicitly, so the count falling back to 1 after the block shows that its destructor
        // ends its own session only.
        ClWinHIDInterface other(test.platform);
        other.Open(entry);
        EXPECT_EQ(2, device->OpenSessions());
    }
    EXPECT_EQ(1, device->OpenSessions());
}

TEST(HidInterface, PlatformWithoutUsbDeviceAccessFailsLikeAMissingLibrary)
{
    // A default-made Platform brings no USB access, and the constructor itself throws, so no
    // half-usable interface is left behind.
    Platform platform;
    EXPECT_THROW(ClWinHIDInterface{platform}, ClExDynamicLibraryLoadFail);
}

} // namespace
