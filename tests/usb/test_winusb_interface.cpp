// The bulk-device interface of the newer USB layer over a simulated topology, registry and bulk
// transport: listing, opening, pipe time-outs, the read loop and every failure text.

#include "ExceptionDetail.h"
#include "foundation/ErrorCodes.h"
#include "foundation/TextConversion.h"
#include "support/RunFixture.h"
#include "support/Thrown.h"
#include "usb/WinUSBInterface.h"
#include "platform/ZelmorixIds.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

namespace {

// Used both to register the simulated device and to build the interface under test. If the two
// differed, the listing would come back empty.
const DeviceGuid kWinUsbClass = *DeviceGuid::Parse("{EC0DB5FC-48F8-49F3-880B-EE51BD0DE8C6}");

// Answers every write on 0x82 with the pieces it was told to send, and records control setups.
class PieceModel : public SimBulkModel
{
public:
    // Endpoint and payload are ignored. Each piece becomes a reply of its own, so a read that
    // spans several pieces meets short transfers and has to join them.
    std::vector<SimBulkReply> OnWrite(std::uint8_t, std::span<const std::uint8_t>) override
    {
        // Stands in for a driver that fails inside the transfer. The interface is expected to turn
        // this foreign exception into its own "WinUSB_WritePipe (995)".
        if (throwOnWrite)
            throw std::runtime_error("driver gone");
        std::vector<SimBulkReply> replies;
        for (const auto& piece : pieces)
            replies.push_back({0x82, piece});
        return replies;
    }
    std::uint32_t OnControl(const UsbSetupPacket& setup, std::vector<std::uint8_t>& data) override
    {
        setups.push_back(setup);
        // A request for 3 bytes is answered with 7, so a test can see whether the surplus reaches
        // the caller's buffer.
        data.assign(setup.length + 4u, 0x77); // offers more than asked
        return WinError::kSuccess;
    }

    // The default reply of four bytes is what the reset and vector tests read back. Tests that
    // need another split replace it before writing.
    std::vector<std::vector<std::uint8_t>> pieces{{1, 2, 3, 4}};
    std::vector<UsbSetupPacket> setups;
    bool throwOnWrite = false;
};

class WinUsbInterfaceTest : public testing::Test
{
protected:
    WinUsbInterfaceTest()
    {
        SimUsbHub& root = test.pUsb->AddController(1, 4);
        // The reference is kept because the device's driver key is needed for the registration
        // below.
        const SimUsbDevice& km = root.Attach(
            2, SimUsbDevice::Make(ZELMORIX_VID, 0x0026, "ZELMORIX", "KM1 Scanner", "K-77").WithRelease(0x0105));
        device = std::make_shared<SimBulkDevice>(model);
        // The driver key links the registry entry to the node in the topology. Serial number,
        // texts and descriptors are found through it.
        test.pUsb->AddBulkDevice(kWinUsbClass, "km-path", device, km.driverKey, u"{C0C0C0C0-0000-0000-0000-000000000001}");
        kmKey = km.driverKey;
    }

    // The count is an expectation, which does not stop the test, so an empty list has to be
    // handled here: a blank entry is returned instead of calling front() on nothing.
    STUSBDeviceEntry First()
    {
        std::list<STUSBDeviceEntry> list;
        usb.Enumerate(list);
        EXPECT_EQ(1u, list.size());
        return list.empty() ? STUSBDeviceEntry{} : list.front();
    }

    // The text of the ClException `action` throws, with its code.
    std::pair<std::int32_t, std::string> Thrown(const std::function<void()>& action)
    {
        // A call that throws nothing yields code 0 and "no exception", so a missing exception
        // shows up as an ordinary mismatch in the comparison.
        const auto thrown = zx_test::ThrownBy(action);
        return thrown ? std::pair(thrown.Code(), ExceptionDetail(*thrown)) : std::pair(0, std::string("no exception"));
    }

    // The order of the members matters. They are initialised from top to bottom, and usb at the
    // end is built from test.platform; destruction runs the other way, so usb goes before the
    // platform it was given.
    STTestPlatform test = MakeTestPlatform();
    std::shared_ptr<PieceModel> model = std::make_shared<PieceModel>();
    std::shared_ptr<SimBulkDevice> device;
    std::u16string kmKey;
    ClWinUSBInterface usb{kWinUsbClass, test.platform};
};

TEST_F(WinUsbInterfaceTest, ListsTheClassWithTopologyDataAndAppends)
{
    SimRegistryDevice stranger; // listed for the class but not found in the topology
    stranger.properties[DeviceRegistryProperty::Driver] = u"unknown-key";
    stranger.properties[DeviceRegistryProperty::DeviceDesc] = u"d";
    // The property is present but empty. An absent property is a different matter and can fail the
    // listing, as the "missing property" case below shows for the description.
    stranger.properties[DeviceRegistryProperty::BaseContainerId] = u"";
    stranger.interfaces.emplace_back(kWinUsbClass, u"stranger-path");
    test.pUsb->AddRegistryDevice(stranger);

    // Starts with one blank entry to prove that the listing appends. The scanner is therefore the
    // second element.
    std::list<STUSBDeviceEntry> list(1);
    usb.Enumerate(list);
    ASSERT_EQ(3u, list.size());
    const auto& km = *std::next(list.begin());
    // The index counts the devices found by this call, not the position in the list, so it is 0
    // for the second element.
    EXPECT_EQ(0u, km.m_nIndex);
    EXPECT_EQ("km-path", km.m_strDevicePath);
    EXPECT_EQ("K-77", km.m_strSerialNumber);
    EXPECT_EQ("ZELMORIX", km.m_strManufacturer);
    EXPECT_EQ("KM1 Scanner", km.m_strProduct);
    EXPECT_EQ(ZELMORIX_VID, km.m_usVendorId);
    EXPECT_EQ(0x0026, km.m_usProductId);
    EXPECT_EQ(18, km.m_DeviceDescriptor[0]);
    // Bytes 12 and 13 hold the release with the low byte first, so 0x0105 puts 0x05 here.
    EXPECT_EQ(0x05, km.m_DeviceDescriptor[12]);
    EXPECT_EQ(9, km.m_ConfigurationDescriptor[0]);
    EXPECT_EQ("{C0C0C0C0-0000-0000-0000-000000000001}", km.m_strContainerId);

    // A device without a match in the topology is still listed with its path and the next index.
    // Its ids, texts and descriptors stay empty or zero, and nothing is thrown.
    const auto& other = list.back();
    EXPECT_EQ(1u, other.m_nIndex);
    EXPECT_EQ("stranger-path", other.m_strDevicePath);
    EXPECT_TRUE(other.m_strSerialNumber.empty() && other.m_strManufacturer.empty() && other.m_strProduct.empty());
    EXPECT_EQ(0, other.m_usVendorId);
    EXPECT_EQ(0, other.m_usProductId);
    EXPECT_EQ((std::array<std::uint8_t, 18>{}), other.m_DeviceDescriptor);
    EXPECT_EQ((std::array<std::uint8_t, 9>{}), other.m_ConfigurationDescriptor);
}

TEST_F(WinUsbInterfaceTest, EmptyClassLeavesTheListAsItWas)
{
    // A well-formed class id under which nothing is registered. That is not an error: the call
    // returns normally and adds no entry.
    ClWinUSBInterface empty(*DeviceGuid::Parse("{00000000-0000-0000-0000-000000000001}"), test.platform);
    std::list<STUSBDeviceEntry> list(2);
    empty.Enumerate(list);
    EXPECT_EQ(2u, list.size());
}

TEST_F(WinUsbInterfaceTest, ListingFailuresThrowTheirCallsText)
{
    struct Case
    {
        const char* name;
        std::function<void(SimulatedUsb&)> arm;
        const char* text;
    };
    // The return type has to be spelled out. A lambda without it would return a copy, and the
    // fault would be armed on that copy and not on the registered device. back() is the device
    // added just before arm runs.
    const auto record = [](SimulatedUsb& u) -> SimRegistryDevice& { return u.RegistryDevices().back(); };
    // The number in brackets is the error armed in the same row, except for the missing property,
    // where 13 arises without any armed error. The texts are compared character by character,
    // spelling included.
    const Case cases[] = {
        {"class listing", [](SimulatedUsb& u) { u.failClassDevs = 8; }, "SetupDiGetClassDevs (8)"},
        {"device info", [](SimulatedUsb& u) { u.failEnumDeviceInfo = 13; }, "SetupDiEnumDeviceInfo (13)"},
        {"interface", [](SimulatedUsb& u) { u.failEnumInterface = 87; }, "SetupDiEnumDeviceInterfaces (87)"},
        {"detail", [&](SimulatedUsb& u) { record(u).failInterfaceDetail = 122; },
         "SetupDiGetDeviceInterfaceDetailW (122)"},
        {"container size",
         [&](SimulatedUsb& u) { record(u).failPropertySize[DeviceRegistryProperty::BaseContainerId] = 2; },
         "SetupDiGetDeviceRegestyProperty (2)"},
        {"missing property", [&](SimulatedUsb& u) { record(u).properties.erase(DeviceRegistryProperty::DeviceDesc); },
         "SetupDiGetDeviceRegestyProperty (13)"},
        {"driver read", [&](SimulatedUsb& u) { record(u).failProperty[DeviceRegistryProperty::Driver] = 31; },
         "SetupDiGetDeviceRegistryPropertyW (31)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has its own platform, so the faults of one row do not reach the next or the fixture's
        // topology.
        STTestPlatform platform = MakeTestPlatform();
        platform.pUsb->AddBulkDevice(kWinUsbClass, "p", std::make_shared<SimBulkDevice>(model), u"key", u"");
        c.arm(*platform.pUsb);
        ClWinUSBInterface interface(kWinUsbClass, platform.platform);
        std::list<STUSBDeviceEntry> list;
        EXPECT_EQ(std::make_pair(QRK_ERROR_DEVICE_INTERNAL, std::string(c.text)),
                  Thrown([&] { interface.Enumerate(list); }));
    }
}

TEST_F(WinUsbInterfaceTest, OpenGivesEveryPipeFiveSecondsAndAFailureKeepsWhatWasOpened)
{
    usb.Open(First());
    EXPECT_EQ(5000u, device->PipeTimeout(0x01));
    EXPECT_EQ(5000u, device->PipeTimeout(0x82));
    // Changes one pipe; the check on 0x01 below makes sure that the other keeps its five seconds.
    usb.SetTimeout(0x82, 250);
    EXPECT_EQ(250u, device->PipeTimeout(0x82));
    EXPECT_EQ(5000u, device->PipeTimeout(0x01));
    usb.Close();
    // The second call is deliberate: closing what is already closed must be harmless.
    usb.Close();
    EXPECT_EQ(0, device->OpenSessions());

    // Without endpoints there is no pipe to give a time-out, so the open has to succeed despite
    // the fault armed next.
    device->settings.endpoints.clear();
    device->failCall[SimBulkCall::SetPipeTimeout] = WinError::kGenFailure; // would fail if it were called
    usb.Open(First());
    EXPECT_EQ(1, device->OpenSessions());

    device->settings.endpoints = {0x01, 0x82};
    // The session from the open above has not been closed. The count below is still one and not
    // two, so opening again does not pile up sessions.
    device->failCall[SimBulkCall::Initialize] = WinError::kGenFailure;
    EXPECT_EQ(std::make_pair(QRK_ERROR_DEVICE_INTERNAL, std::string("WinUSB_Initialize")),
              Thrown([&] { usb.Open(First()); }));
    EXPECT_EQ(1, device->OpenSessions()); // released by Close, not by the failure
    usb.Close();
    EXPECT_EQ(0, device->OpenSessions());
}

TEST_F(WinUsbInterfaceTest, OpenFailuresThrowTheirStepsText)
{
    struct Case
    {
        std::function<void(SimBulkDevice&)> arm;
        const char* text;
    };
    // Two rows name WinUsb_QueryInterfaceSettings: the interface query adds "(31)" and the pipe
    // query does not, so the number is what separates them. Of the two refused opens, only the
    // denied one adds the device node and the hint.
    const Case cases[] = {
        {[](SimBulkDevice& d) { d.refuseOpen = WinError::kFileNotFound; }, "CreateFile for WinUSB Open function"},
        {[](SimBulkDevice& d) { d.refuseOpen = WinError::kAccessDenied; },
         "CreateFile for WinUSB Open function: /dev/bus/usb/001/004: Permission denied (see README, USB device "
         "access)"},
        {[](SimBulkDevice& d) { d.failCall[SimBulkCall::QuerySpeed] = 31; }, "WinUsb_QueryDeviceInformation"},
        {[](SimBulkDevice& d) { d.failCall[SimBulkCall::QueryInterface] = 31; }, "WinUsb_QueryInterfaceSettings (31)"},
        {[](SimBulkDevice& d) { d.failCall[SimBulkCall::QueryPipe] = 31; }, "WinUsb_QueryInterfaceSettings"},
        {[](SimBulkDevice& d) { d.failCall[SimBulkCall::SetPipeTimeout] = 31; },
         "WinUsb_SetPipePolicy PIPE_TRANSFER_TIMEOUT"},
    };
    // Taken once, before any fault is armed, so the loop exercises Open alone.
    const STUSBDeviceEntry entry = First();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Undoes what the previous row armed. A refusal left in place would stop Open at its first
        // step and hide the later ones.
        device->refuseOpen = WinError::kSuccess;
        device->failCall.clear();
        c.arm(*device);
        EXPECT_EQ(std::make_pair(QRK_ERROR_DEVICE_INTERNAL, std::string(c.text)), Thrown([&] { usb.Open(entry); }));
        // A failed Open keeps what it had already opened, so it has to be closed before the next
        // row.
        usb.Close();
    }
}

TEST_F(WinUsbInterfaceTest, ReadJoinsShortTransfersAndEndsOnTimeOutOrEmptyTransfer)
{
    usb.Open(First());
    const std::uint8_t command = 0x10;
    // The pieces of 2, 1 and 3 bytes add up to the 6 that are asked for, so the read has to go on
    // after two short transfers and stop exactly when the buffer is full.
    model->pieces = {{1, 2}, {3}, {4, 5, 6}};
    usb.WritePipe(0x01, &command, 1);
    std::array<std::uint8_t, 6> buffer{};
    EXPECT_EQ(6u, usb.ReadPipe(0x82, buffer.data(), 6));
    EXPECT_EQ((std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}), buffer);
    // All pieces have been consumed by now. A request for nothing still returns 0 and does not
    // wait for data or time out.
    EXPECT_EQ(0u, usb.ReadPipe(0x82, buffer.data(), 0));

    struct Case
    {
        const char* name;
        std::function<void()> arm;
        // The cancelled read is the one row that reports a disconnected device. Time-out, empty
        // transfer and stall share -62 and differ in their text at most.
        std::int32_t code;
        const char* text;
    };
    // Faults are aimed at a transfer by its number, and Count gives those made so far, so + 1
    // means the next one. The empty transfer uses + 2: the first read brings 2 of the 4 bytes, the
    // second brings none, and the result is reported like a time-out.
    const Case cases[] = {
        {"no reply", [&] { device->NoReplyTo(device->Count(SimTransfer::PipeWrite) + 1); }, -62,
         "WinUsb_ReadPipe (121)"},
        {"empty transfer mid-read",
         [&] { device->ShortTransfer(SimTransfer::PipeRead, device->Count(SimTransfer::PipeRead) + 2, 0); }, -62,
         "WinUsb_ReadPipe (121)"},
        {"cancelled",
         [&] {
             device->RefuseTransfer(SimTransfer::PipeRead, device->Count(SimTransfer::PipeRead) + 1,
                                    WinError::kOperationAborted);
         },
         QRK_ERROR_DEVICE_DISCONNECTED, "WinUsb_ReadPipe (995)"},
        {"stalled", [&] { device->StallTransfer(SimTransfer::PipeRead, device->Count(SimTransfer::PipeRead) + 1); },
         -62, "WinUsb_ReadPipe (31)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->pieces = {{1, 2}, {3, 4}};
        // Has to come before the write, because the "no reply" row counts on that write being the
        // next one.
        c.arm();
        usb.WritePipe(0x01, &command, 1);
        EXPECT_EQ(std::make_pair(c.code, std::string(c.text)), Thrown([&] { usb.ReadPipe(0x82, buffer.data(), 4); }));
        usb.ResetPipe(0x82); // clears the stall and what the failed read left behind
    }
}

TEST_F(WinUsbInterfaceTest, PipeCallsThrowTheirTextsWithTheError)
{
    const std::uint8_t byte = 0;
    std::array<std::uint8_t, 4> buffer{};
    struct Case
    {
        std::function<void()> arm;
        std::function<void()> call;
        const char* text;
    };
    // The throwing row must stay last. Its flag is not reset in the loop, so any write in a later
    // row would fail with 995 as well.
    const Case cases[] = {
        {[&] { device->failCall[SimBulkCall::SetPipeTimeout] = 87; }, [&] { usb.SetTimeout(0x82, 1); },
         "WinUsb_SetPipePolicy PIPE_TRANSFER_TIMEOUT (87)"},
        {[&] { device->failCall[SimBulkCall::ResetPipe] = 31; }, [&] { usb.ResetPipe(0x82); }, "WinUsb_ResetPipe (31)"},
        {[&] { device->RefuseTransfer(SimTransfer::Control, 1, 31); },
         [&] { usb.ControlTransfer(0xC0, 1, 2, 3, buffer.data(), 4); }, "WinUsb_ControlTransfer (31)"},
        {[&] { device->RefuseTransfer(SimTransfer::PipeWrite, 1, 121); }, [&] { usb.WritePipe(0x01, &byte, 1); },
         "WinUSB_WritePipe (121)"},
        {[&] { model->throwOnWrite = true; }, [&] { usb.WritePipe(0x01, &byte, 1); }, "WinUSB_WritePipe (995)"},
    };
    usb.Open(First());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.arm();
        EXPECT_EQ(std::make_pair(QRK_ERROR_DEVICE_INTERNAL, std::string(c.text)), Thrown(c.call));
        // Call faults stay armed until cleared. The transfer refusals need no clearing, since they
        // name the first transfer of their kind, which has been made by then.
        device->failCall.clear();
    }
    usb.Close();
    // After Close a pipe call must fail with an exception of its own. The 6 is the Windows error
    // for an invalid handle.
    EXPECT_EQ(std::make_pair(QRK_ERROR_DEVICE_INTERNAL, std::string("WinUsb_ResetPipe (6)")),
              Thrown([&] { usb.ResetPipe(0x82); }));
}

TEST_F(WinUsbInterfaceTest, ResetAbortsFlushesAndClearsTheHaltAndControlBuildsTheSetup)
{
    usb.Open(First());
    device->failCall[SimBulkCall::AbortPipe] = 31; // ignored, like the flush's result
    device->StallTransfer(SimTransfer::PipeRead, 1);
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_THROW(usb.ReadPipe(0x82, buffer.data(), 4), ClException);
    usb.ResetPipe(0x82);
    const auto& calls = device->Calls();
    // Stops the test here if there are fewer calls, because end() - 3 below would then point
    // before the start.
    ASSERT_GE(calls.size(), 3u);
    // Only the last three calls count, whatever was recorded before them. The abort is listed
    // although it was armed to fail, which shows that flush and reset follow regardless.
    EXPECT_EQ((std::vector<std::string>{"AbortPipe 0x82", "FlushPipe 0x82", "ResetPipe 0x82"}),
              std::vector<std::string>(calls.end() - 3, calls.end()));
    const std::uint8_t command = 1;
    usb.WritePipe(0x01, &command, 1);
    // Reading the four default bytes proves that the stall is gone and that the pipe is usable
    // again.
    EXPECT_EQ(4u, usb.ReadPipe(0x82, buffer.data(), 4));

    EXPECT_EQ(3u, usb.ControlTransfer(0xC1, 0x22, 0x3344, 0x0005, buffer.data(), 3));
    ASSERT_EQ(1u, model->setups.size());
    const auto& setup = model->setups[0];
    // Widening the fields to unsigned allows one comparison for the whole setup, in the order
    // type, request, value, index, length.
    EXPECT_EQ((std::array<unsigned, 5>{0xC1, 0x22, 0x3344, 0x0005, 3}),
              (std::array<unsigned, 5>{setup.requestType, setup.request, setup.value, setup.index, setup.length}));
    // The fourth byte is still the 4 from the bulk read above.
    EXPECT_EQ((std::array<std::uint8_t, 4>{0x77, 0x77, 0x77, 4}), buffer); // nothing past the asked length
}

TEST_F(WinUsbInterfaceTest, VectorFormsSizeTheReadAndRefuseAWriteBeyondTheVector)
{
    usb.Open(First());
    const std::vector<std::uint8_t> command{7, 7};
    // Asks for 3 bytes from a vector of 2 and must be refused, whereas a length equal to the size
    // is accepted on the next line.
    EXPECT_THROW(usb.Write(0x01, command, 3), ClExZelmorix);
    EXPECT_EQ(2u, usb.Write(0x01, command, 2));
    // Starts empty on purpose: Read has to size the vector itself to hold the 4 bytes.
    std::vector<std::uint8_t> reply;
    EXPECT_EQ(4u, usb.Read(0x82, reply, 4));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4}), reply);
}

} // namespace
