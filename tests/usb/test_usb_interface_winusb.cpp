// The older layer's bulk-device access over a simulated topology and registry: the listing with
// its filter, parent containers and attached functions, and the pipe operations with their
// time-out rules and failures.

#include "foundation/TextConversion.h"
#include "support/RunFixture.h"
#include "usb/ScannerException.h"
#include "usb/USBInterfaceWinUSB.h"
#include "platform/ZelmorixIds.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

namespace {

using namespace std::string_view_literals;

// Drives USBInterfaceWinUSB against a simulated bus and registry that describe the same devices.
// Km10Rig builds both sides and ties them together by driver key: a topology node and a registry
// record belong to one device when their keys match. Enumerate turns this into a list of records,
// and the open-device fixture passes the first one to Open before it uses the pipes. Failures are
// armed in the simulator, then checked by the function name and code the exception carries.
const DeviceGuid kClass = *DeviceGuid::Parse("{EC0DB5FC-48F8-49F3-880B-EE51BD0DE8C6}");
const std::u16string kContainer = u"{C0C0C0C0-1111-2222-3333-444444444444}";
const std::u16string kHubContainer = u"{AAAAAAAA-1111-2222-3333-444444444444}";

// Answers a write with five bytes in two transfers of 3 and 2, so a test can tell a read that
// joins transfers from one that stops after the first.
class Answer : public SimBulkModel
{
public:
    std::vector<SimBulkReply> OnWrite(std::uint8_t, std::span<const std::uint8_t>) override
    {
        if (throwOnWrite)
            throw std::runtime_error("driver gone");
        return {{0x82, {1, 2, 3}}, {0x82, {4, 5}}};
    }
    bool throwOnWrite = false;
};

// Bus 1: port 3 a hub whose port 1 holds the KM10 that exposes the class.
struct Km10Rig
{
    Km10Rig()
    {
        // The root hub has three ports. The KM10's hub takes port 3, which leaves 1 and 2 free for
        // the devices of the filter test.
        SimUsbHub& root = test.pUsb->AddController(1, 3);
        SimUsbHub& hub = root.AttachHub(3, 0x05E3, 0x0608, 2);
        // ports is zero-based, so ports[2] is port 3. The key is kept to link the hub's registry
        // record to its node further down.
        hubKey = root.ports[2]->driverKey;
        SimUsbDevice& km10 =
            hub.Attach(1, SimUsbDevice::Make(ZELMORIX_VID, 0x0026, "Z", "KM10", "A1").WithRelease(0x0200));
        km10.driverKey = kmKey;
        device = std::make_shared<SimBulkDevice>(model);
        // This must remain the first registry record: several tests reach the KM10 through
        // RegistryDevices().front().
        SimRegistryDevice& km = test.pUsb->AddBulkDevice(kClass, "km-path", device, kmKey);
        km.deviceProperties = {{DeviceProperty::BusReportedDeviceDesc, u"KM10"},
                               {DeviceProperty::LocationInfo, u"Port_#0001.Hub_#0003"},
                               {DeviceProperty::ContainerId, kContainer}};
        km.properties[DeviceRegistryProperty::FriendlyName] = u"KM10 Scanner";
        // The sv suffix keeps the embedded nulls, which a plain literal would end at. A single
        // null separates entries and a double one ends the list, so the X behind it must not be
        // listed.
        km.properties[DeviceRegistryProperty::LocationPaths] =
            std::u16string(u"PCIROOT(0)#USB(3)#USB(1)\0SECOND\0\0X"sv);

        SimRegistryDevice hubRecord;
        // Without this key the hub's record could not be matched to its node, and the KM10's
        // parent container id is read from this record.
        hubRecord.properties[DeviceRegistryProperty::Driver] = hubKey;
        hubRecord.deviceProperties = {{DeviceProperty::BusReportedDeviceDesc, u"Hub"},
                                      {DeviceProperty::ContainerId, kHubContainer}};
        test.pUsb->AddRegistryDevice(hubRecord);
    }

    // A function of the KM10 device: no topology node, no interface of the class.
    SimRegistryDevice& AddFunction(const std::u16string& key, const std::u16string& locationPath)
    {
        SimRegistryDevice function;
        // An empty key leaves the Driver property out altogether, which differs from a property
        // with empty text.
        if (!key.empty())
            function.properties[DeviceRegistryProperty::Driver] = key;
        function.properties[DeviceRegistryProperty::FriendlyName] = key;
        // Two nulls: one ends the path, the other ends the list.
        function.properties[DeviceRegistryProperty::LocationPaths] = locationPath + std::u16string(2, u'\0');
        function.deviceProperties = {{DeviceProperty::BusReportedDeviceDesc, u"Function"},
                                     {DeviceProperty::ContainerId, kContainer}};
        return test.pUsb->AddRegistryDevice(function);
    }

    std::list<STUSBDeviceInfo> Enumerate()
    {
        USBInterfaceWinUSB usb(kClass, test.platform);
        std::list<STUSBDeviceInfo> list;
        usb.Enumerate(list);
        return list;
    }

    // These initialisers run before the constructor body, which already needs the platform, the
    // model and kmKey; device is filled in there.
    STTestPlatform test = MakeTestPlatform();
    std::shared_ptr<Answer> model = std::make_shared<Answer>();
    std::shared_ptr<SimBulkDevice> device;
    std::u16string hubKey;
    std::u16string kmKey = u"{36FC9E60-C465-11CF-8056-444553540000}\\0007";
};

class UsbInterfaceWinUsbTest : public testing::Test, public Km10Rig
{};

TEST_F(UsbInterfaceWinUsbTest, ListsTheClassDeviceWithItsPropertiesParentAndFunctions)
{
    // The path continues the KM10's own location, PCIROOT(0)#USB(3)#USB(1), which makes this
    // record a function of it.
    AddFunction(u"function-key", u"PCIROOT(0)#USB(3)#USB(1)#USBMI(0)");
    AddFunction(u"", u"PCIROOT(0)#USB(3)#USB(1)#USBMI(1)"); // no driver key: never listed
    AddFunction(u"elsewhere", u"PCIROOT(0)#USB(4)");        // not below the device's location

    const auto list = Enumerate();
    ASSERT_EQ(1u, list.size());
    const STUSBDeviceInfo& km = list.front();
    EXPECT_EQ(0, km.m_nIndex);
    EXPECT_EQ("km-path", km.m_strInterfacePath);
    EXPECT_EQ("WinUSB", km.m_strInterfaceType);
    // Properties are UTF-16 in the registry and UTF-8 in the record, hence the conversion of the
    // expected value.
    EXPECT_EQ(WideToUtf8(kmKey), km.m_strDriverKeyName);
    EXPECT_FALSE(km.m_strTreePath.empty());
    // Derived from the release number 0x0200 in the device descriptor.
    EXPECT_EQ("2.00", km.m_strVersion);
    EXPECT_EQ("A1", km.m_strSerialNumber);
    EXPECT_EQ(ZELMORIX_VID, km.m_usVendorId);
    EXPECT_EQ(0x0026, km.m_usProductId);
    EXPECT_EQ(UsbSpeed::kHigh, km.m_ucSpeed);
    EXPECT_EQ(18, km.m_DeviceDescriptor[0]);
    EXPECT_EQ(WideToUtf8(kContainer), km.m_strContainerId);
    // Comes from the hub the device is plugged into, not from the KM10's own record.
    EXPECT_EQ(WideToUtf8(kHubContainer), km.m_strParentContainerId);
    EXPECT_EQ("Port_#0001.Hub_#0003", km.m_strLocationInfo);
    EXPECT_EQ("KM10", km.m_strBusReportedDeviceDesc);
    EXPECT_EQ("KM10 Scanner", km.m_strFriendlyName);
    EXPECT_EQ((std::list<std::string>{"PCIROOT(0)#USB(3)#USB(1)", "SECOND"}), km.m_lstLocationPaths);
    ASSERT_EQ(1u, km.m_lstChildren.size());
    EXPECT_EQ("function-key", km.m_lstChildren.front().m_strFriendlyName);
}

TEST_F(UsbInterfaceWinUsbTest, FilterRemovesEveryRecordOfADeviceWithoutInterface)
{
    // A twin of the KM10 (same ids and serial) without an interface takes the KM10 with it; a
    // device with its own serial stays.
    SimUsbHub& root = test.pUsb->Controller(1).rootHub;
    root.Attach(1, SimUsbDevice::Make(ZELMORIX_VID, 0x0026, "Z", "KM10", "A1")).driverKey = u"twin-key";
    SimRegistryDevice twin;
    // The record has a driver key but no interface of the class. Since ids and serial equal the
    // KM10's, the filter removes both; serial B2 keeps the third device apart.
    twin.properties[DeviceRegistryProperty::Driver] = u"twin-key";
    test.pUsb->AddRegistryDevice(twin);
    root.Attach(2, SimUsbDevice::Make(ZELMORIX_VID, 0x0026, "Z", "KM10", "B2")).driverKey = u"other-key";
    test.pUsb->AddBulkDevice(kClass, "other-path", std::make_shared<SimBulkDevice>(model), u"other-key");

    const auto list = Enumerate();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("other-path", list.front().m_strInterfacePath);
    EXPECT_EQ("B2", list.front().m_strSerialNumber);
}

TEST_F(UsbInterfaceWinUsbTest, NothingOfTheClassListsNothing)
{
    // The KM10 stays in the topology and the registry; just its interface goes. Being plugged in
    // is therefore not enough to be listed.
    test.pUsb->RegistryDevices().front().interfaces.clear();
    EXPECT_TRUE(Enumerate().empty());
}

TEST_F(UsbInterfaceWinUsbTest, ListingFailuresNameTheirStep)
{
    struct Case
    {
        const char* name;
        std::function<void(SimulatedUsb&)> arm;
        std::int32_t code;
        const char* function;
    };
    // The code armed in the simulator must come out unchanged, with the function that met it.
    // Reading a property takes a size query and then the read itself, so the friendly name has a
    // case for either step.
    const Case cases[] = {
        {"device info", [](SimulatedUsb& u) { u.failEnumDeviceInfo = 8; }, 8, "USBInterfaceWinUSB::EnumAll"},
        {"friendly name size",
         [](SimulatedUsb& u) {
             u.RegistryDevices().front().failPropertySize[DeviceRegistryProperty::FriendlyName] = 31;
         },
         31, "USBInterfaceWinUSB::EnumAll"},
        {"friendly name read",
         [](SimulatedUsb& u) { u.RegistryDevices().front().failProperty[DeviceRegistryProperty::FriendlyName] = 31; },
         31, "USBInterfaceWinUSB::EnumAll"},
        {"interface", [](SimulatedUsb& u) { u.failEnumInterface = 87; }, 87, "USBInterfaceWinUSB::EnumInterfaces"},
        {"detail", [](SimulatedUsb& u) { u.RegistryDevices().front().failInterfaceDetail = 122; }, 122,
         "USBInterfaceWinUSB::EnumInterfaces"},
        {"class listing", [](SimulatedUsb& u) { u.failClassDevs = 13; }, 13, "USBInterfaceWinUSB::EnumInterfaces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig per case, because an armed failure stays set and would hide the next one.
        Km10Rig fresh;
        c.arm(*fresh.test.pUsb);
        try {
            fresh.Enumerate();
            ADD_FAILURE() << "no exception";
        } catch (const ScannerSystemError& e) {
            EXPECT_EQ(c.code, e.GetCode());
            EXPECT_EQ(c.function, e.GetFunction());
        }
    }
}

TEST(DeviceVersionText, HighByteDecimalLowByteTwoHexDigits)
{
    // The high byte is printed as an ordinary number and the low byte as two lower-case hex
    // digits: 0x1234 gives 0x12 = 18 and "34", so "18.34".
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x0105, "1.05"}, {0x021A, "2.1a"}, {0x0200, "2.00"}, {0x1234, "18.34"}, {0xFFFF, "255.ff"}};
    for (const auto& [bcd, text] : cases)
        EXPECT_EQ(text, DeviceVersionText(bcd));
}

class UsbInterfaceWinUsbOpen : public UsbInterfaceWinUsbTest
{
protected:
    // The base classes have built the rig and the member usb exists by the time this body runs.
    // The temporary list lives until Open returns.
    UsbInterfaceWinUsbOpen() { usb.Open(Enumerate().front()); }

    struct Thrown
    {
        std::string function;
        std::string message;
        std::int32_t code = 0;
    };
    // Turns the exception into values that can be compared. When nothing is thrown, the function
    // name reads "no exception" and the comparison fails with that text; other exception types
    // pass through and fail the test.
    static Thrown Catch(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const ScannerException& e) {
            return {e.GetFunction(), e.GetMessage(), e.GetCode()};
        }
        return {"no exception", {}, 0};
    }

    USBInterfaceWinUSB usb{kClass, test.platform};
    const std::uint8_t command = 0x51;
    std::array<std::uint8_t, 5> buffer{};
};

TEST_F(UsbInterfaceWinUsbOpen, ReadZeroMeansNoLimitAndSendZeroKeepsThePipesTimeOut)
{
    // The time-out that Open gives the pipe, before a transfer has changed it.
    EXPECT_EQ(5000u, device->PipeTimeout(0x82));
    EXPECT_EQ(1u, usb.Send(0x01, &command, 1, 0));
    EXPECT_EQ(5000u, device->PipeTimeout(0x01));
    // Read goes on until the requested five bytes are there, so it joins the transfers of 3 and 2.
    EXPECT_EQ(5u, usb.Read(0x82, buffer.data(), 5, 0)); // two transfers joined
    EXPECT_EQ((std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}), buffer);
    EXPECT_EQ(0u, device->PipeTimeout(0x82));
    // A second write queues another five bytes for the read below. Its positive time-out is stored
    // in the pipe, and the query at the end finds it again.
    EXPECT_EQ(1u, usb.Send(0x01, &command, 1, 700));
    EXPECT_EQ(700u, device->PipeTimeout(0x01));
    EXPECT_EQ(5u, usb.Read(0x82, buffer.data(), 5, -1));
    EXPECT_EQ(0u, device->PipeTimeout(0x82));
    // Both answers have been used up by now, so a read of zero bytes returns without waiting for
    // data.
    EXPECT_EQ(0u, usb.Read(0x82, buffer.data(), 0, 100));

    std::uint32_t timeout = 0;
    // Carries the size of the buffer in and the size of the value out.
    std::uint32_t size = 4;
    usb.GetPipePolicy(0x01, USBInterfaceWinUSB::kPipeTransferTimeout, size, &timeout);
    EXPECT_EQ(700u, timeout);
    EXPECT_EQ(4u, size);
}

TEST_F(UsbInterfaceWinUsbOpen, FailuresNameTheOperationAndCarryTheError)
{
    usb.Send(0x01, &command, 1, -1);
    // Takes the 3-byte transfer and leaves 4, 5 queued.
    EXPECT_EQ(3u, usb.ReadPipe(0x82, buffer.data(), 5)); // one transfer only

    struct Case
    {
        std::function<void()> arm;
        std::function<void()> call;
        const char* function;
        std::int32_t code;
    };
    // The ordinals are worked out when a case is armed, not when the table is built: Count + 1 is
    // the next transfer of that kind, however many went before. In the first case a transfer of
    // zero bytes makes Read fail with 121, the code of a time-out, instead of returning a short
    // count.
    const Case cases[] = {
        {[&] { device->ShortTransfer(SimTransfer::PipeRead, device->Count(SimTransfer::PipeRead) + 1, 0); },
         [&] { usb.Read(0x82, buffer.data(), 2, -1); }, "USBInterfaceWinUSB::Read", 121},
        {[&] { device->RefuseTransfer(SimTransfer::PipeRead, device->Count(SimTransfer::PipeRead) + 1, 31); },
         [&] { usb.ReadPipe(0x82, buffer.data(), 2); }, "USBInterfaceWinUSB::ReadPipe", 31},
        {[&] { device->RefuseTransfer(SimTransfer::PipeWrite, device->Count(SimTransfer::PipeWrite) + 1, 121); },
         [&] { usb.Send(0x01, &command, 1, -1); }, "USBInterfaceWinUSB::Send", 121},
        {[&] { device->failCall[SimBulkCall::ResetPipe] = 31; }, [&] { usb.ResetPipe(0x82); },
         "USBInterfaceWinUSB::ResetPipe", 31},
        {[] {}, [&] { usb.SetPipePolicy(0x82, 7, 1, &command); }, "USBInterfaceWinUSB::SetPipePolicy", 87},
        {[] {}, [&] { usb.ControlTransfer(0x40, 1, 0, 0, buffer.data(), 0); }, "USBInterfaceWinUSB::ControlTransfer",
         31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        c.arm();
        const Thrown thrown = Catch(c.call);
        EXPECT_EQ(c.function, thrown.function);
        EXPECT_EQ(c.code, thrown.code);
        EXPECT_FALSE(thrown.message.empty());
        // The ResetPipe failure is not tied to one transfer and would stay armed for the cases
        // after it.
        device->failCall.clear();
    }
    // The foreign exception comes out as a scanner exception with code 995, and its own text is
    // kept as the message.
    model->throwOnWrite = true;
    const Thrown aborted = Catch([&] { usb.Send(0x01, &command, 1, -1); });
    EXPECT_EQ("USBInterfaceWinUSB::Send", aborted.function);
    EXPECT_EQ("driver gone", aborted.message);
    EXPECT_EQ(995, aborted.code);
}

TEST_F(UsbInterfaceWinUsbTest, OpenFailuresCarryTheSystemErrorAndLeaveThePartsOpenUntilClose)
{
    const STUSBDeviceInfo record = Enumerate().front();
    USBInterfaceWinUSB usb(kClass, test.platform);
    device->refuseOpen = WinError::kAccessDenied;
    try {
        usb.Open(record);
        ADD_FAILURE() << "no exception";
    } catch (const ScannerSystemError& e) {
        EXPECT_EQ(5, e.GetCode());
        EXPECT_EQ("USBInterfaceWinUSB::Open", e.GetFunction());
    }
    device->refuseOpen = WinError::kSuccess;
    // Now the device itself opens and a later step of Open fails, so a session already exists when
    // the exception is thrown.
    device->failCall[SimBulkCall::QueryPipe] = 31;
    EXPECT_THROW(usb.Open(record), ScannerSystemError);
    // The failed Open does not clean up after itself; the session stays until Close is called.
    EXPECT_EQ(1, device->OpenSessions());
    usb.Close();
    // A second Close finds nothing open and must do no harm.
    usb.Close();
    EXPECT_EQ(0, device->OpenSessions());
}

TEST(UsbInterfaceWinUsb, PlatformWithoutUsbDeviceAccessFailsLikeAMissingLibrary)
{
    try {
        // An empty Platform offers no USB device access. The constructor itself reports this, with
        // 126, so no half-usable object comes into being.
        USBInterfaceWinUSB usb(kClass, Platform{});
        ADD_FAILURE() << "no exception";
    } catch (const ScannerSystemError& e) {
        EXPECT_EQ(126, e.GetCode());
        EXPECT_EQ("USBInterfaceWinUSB::USBInterfaceWinUSB", e.GetFunction());
    }
}

} // namespace
