// The WN1 command protocol against a simulated WN1, byte for byte on the wire.

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "support/SimWN1Device.h"
#include "support/Thrown.h"
#include "usb/WN1USBProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh platform, simulated device and session. The members are built in
// declaration order, so the platform exists before the device is added to it and the session opens
// on both; they are torn down in reverse.
class WN1ProtocolTest : public testing::Test
{
protected:
    // Keeps only the write records, so reads and block transfers in the log do not shift the
    // indexes: element n is the nth report the protocol sent.
    std::vector<Bytes> Written() const
    {
        std::vector<Bytes> reports;
        for (const auto& record : wn1.hid->Log()) {
            if (record.kind == SimTransfer::HidWrite)
                reports.push_back(record.data);
        }
        return reports;
    }

    // Gives the error code of the exception the call throws, or 0 when it throws nothing, which
    // lets one comparison cover success as well.
    static std::int32_t Code(const std::function<void()>& call) { return zx_test::ThrownBy(call).Code(); }

    STTestPlatform test = MakeTestPlatform();
    SimWN1 wn1 = AddSimulatedWN1(test);
    SimWN1Session session{test, wn1};
    ClWN1USBProtocol& protocol = session.protocol;
};

TEST_F(WN1ProtocolTest, ReportsCarryTheChipIdOnlyAfterItWasRead)
{
    EXPECT_EQ(0x10, protocol.ReadRegister(28));
    protocol.ReadChipId();
    EXPECT_EQ(0x10, protocol.ReadRegister(28));

    const std::vector<Bytes> reports = Written();
    ASSERT_EQ(3u, reports.size());
    // A report is 65 bytes: byte 0 stays 0, bytes 1 to 6 hold the chip id, byte 8 the command and
    // byte 9 its argument. Here the id bytes are still 0, and register 28 shows as 0x1C.
    Bytes beforeChipId(65);
    beforeChipId[8] = 0x02;
    beforeChipId[9] = 0x1C;
    EXPECT_EQ(beforeChipId, reports[0]);
    // The chip id request is the exception to that layout: it has 0xFF in all 64 bytes after byte
    // 0.
    Bytes chipIdRequest(65, 0xFF);
    chipIdRequest[0] = 0;
    EXPECT_EQ(chipIdRequest, reports[1]);
    Bytes registerRead = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x02, 0x1C};
    registerRead.resize(65);
    EXPECT_EQ(registerRead, reports[2]);
    EXPECT_EQ((ClWN1USBProtocol::ChipId{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}), protocol.GetChipId());
    EXPECT_TRUE(wn1.model->Violations().empty());
}

TEST_F(WN1ProtocolTest, RepliesGiveTheirValues)
{
    protocol.ReadChipId();
    wn1.model->registers[5] = 0xC3;
    // 200 and 255 are above 127, so a byte widened as signed would show up as -56 or -1.
    wn1.model->versions = {9, 0, 200, 255};
    EXPECT_EQ(0xC3, protocol.ReadRegister(5));
    EXPECT_EQ(0x00, protocol.ReadRegister(6));
    std::int32_t v[4] = {-1, -1, -1, -1};
    protocol.ReadDeviceInfo(v[0], v[1], v[2], v[3]);
    EXPECT_EQ((std::vector<std::int32_t>{9, 0, 200, 255}), std::vector<std::int32_t>(v, v + 4));
    protocol.InitDevice();
    EXPECT_TRUE(wn1.model->Armed());
    EXPECT_TRUE(protocol.IsReady());
    // A release that got its reply returns the full report length; without a reply it returns 0,
    // as the missing-reply cases check.
    EXPECT_EQ(65u, protocol.ReleaseDevice());
    EXPECT_FALSE(wn1.model->Armed());
    EXPECT_FALSE(protocol.IsReady());

    for (std::uint32_t index = 0; index < 3; ++index) {
        // One guard byte more than the 56 requested, which is also the largest length
        // ReadInfoBlock accepts.
        Bytes block(57, 0x99);
        protocol.ReadInfoBlock(index, block.data(), 56);
        EXPECT_EQ(wn1.model->infoBlocks[index], Bytes(block.begin(), block.begin() + 56)) << index;
        EXPECT_EQ(0x99, block[56]); // nothing beyond n
    }
    // The calls in order: chip id, two register reads, versions, init, IsReady, release, IsReady
    // again, then 0x12, 0x14 and 0x21 for info blocks 0, 1 and 2.
    EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0x02, 0x02, 0x04, 0x08, 0x1A, 0x10, 0x1A, 0x12, 0x14, 0x21}),
              wn1.model->Commands());
    EXPECT_TRUE(wn1.model->Violations().empty());
}

TEST_F(WN1ProtocolTest, MissingRepliesKeepTheReportAsSent)
{
    struct Case
    {
        std::uint8_t code;
        std::function<void(ClWN1USBProtocol&)> check;
    };
    // Without a reply the values are taken from the request itself. The chip id therefore reads as
    // the 0xFF filling, and a register as 0 instead of its number 28. InitDevice needs a positive
    // answer, so there the same silence becomes an exception.
    const Case cases[] = {
        {0xFF,
         [](ClWN1USBProtocol& p) {
             p.ReadChipId();
             EXPECT_EQ((ClWN1USBProtocol::ChipId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), p.GetChipId());
         }},
        {0x02, [](ClWN1USBProtocol& p) { EXPECT_EQ(0, p.ReadRegister(28)); }},
        {0x1A, [](ClWN1USBProtocol& p) { EXPECT_FALSE(p.IsReady()); }},
        {0x08, [](ClWN1USBProtocol& p) { EXPECT_EQ(QRK_ERROR_WRITE_FAIL, Code([&] { p.InitDevice(); })); }},
        {0x10, [](ClWN1USBProtocol& p) { EXPECT_EQ(0u, p.ReleaseDevice()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        STTestPlatform platform = MakeTestPlatform();
        SimWN1 device = AddSimulatedWN1(platform);
        device.model->NoReplyTo(c.code);
        SimWN1Session session(platform, device);
        ClWN1USBProtocol& p = session.protocol;
        if (c.code == 0x1A)
            p.InitDevice(); // armed, so only the missing reply can make it not ready
        c.check(p);
    }
}

TEST_F(WN1ProtocolTest, UnacknowledgedInitAndBadArgumentsThrowBeforeOrAfterAsTheyShould)
{
    protocol.ReadChipId();
    wn1.model->initReply = 0x00;
    EXPECT_EQ(QRK_ERROR_WRITE_FAIL, Code([&] { protocol.InitDevice(); }));
    // Counted after the failed InitDevice, which does send its report. An unchanged count further
    // down proves that the argument checks come before any write.
    const std::size_t sent = Written().size();
    Bytes block(64);
    // Index 3 is one past the last block, and length 57 below is one past the maximum, although
    // the 64-byte buffer could hold it.
    EXPECT_EQ(QRK_ERROR_INVALID_PARAMETER, Code([&] { protocol.ReadInfoBlock(3, block.data(), 8); }));
    EXPECT_EQ(QRK_ERROR_INVALID_PARAMETER, Code([&] { protocol.ReadInfoBlock(0, block.data(), 57); }));
    EXPECT_EQ(sent, Written().size());
    EXPECT_EQ(QRK_ERROR_BAD_POINTER, Code([] { ClWN1USBProtocol none(nullptr); }));
}

TEST_F(WN1ProtocolTest, ImageRowsJoinTheSecondHalfAndTheFirst)
{
    protocol.ReadChipId();
    protocol.InitDevice();
    Bytes image(ClWN1USBProtocol::kImageBytes);
    protocol.ReadImage(image.data());

    // The halves as the blocks deliver them, put together independently of the driver.
    Bytes half[2];
    // Blocks 0 to 11 form the first half and 12 to 23 the second. The twelfth of each adds only
    // 1024 bytes: 11 * 4096 + 1024 = 46080, and two halves make the 92160 bytes of a 256 x 360
    // image.
    for (std::size_t k = 0; k < 24; ++k) {
        const Bytes block = SimWN1Device::Block(wn1.model->images[0], k);
        half[k / 12].insert(half[k / 12].end(), block.begin(), block.begin() + (k % 12 == 11 ? 1024 : 4096));
    }
    ASSERT_EQ(46080u, half[0].size());
    // Each 256-byte row starts with 128 bytes of the second half, followed by 128 of the first.
    // Row 0 is checked here and row 359 below, where 359 * 128 = 45952 is the offset within a
    // half.
    EXPECT_TRUE(std::equal(half[1].begin(), half[1].begin() + 128, image.begin()));
    EXPECT_TRUE(std::equal(half[0].begin(), half[0].begin() + 128, image.begin() + 128));
    EXPECT_TRUE(std::equal(half[1].begin() + 45952, half[1].end(), image.begin() + 359 * 256));
    EXPECT_TRUE(std::equal(half[0].begin() + 45952, half[0].end(), image.begin() + 359 * 256 + 128));
    EXPECT_EQ(wn1.model->images[0], image);

    // A second read on the same session has to deliver the device's next image, with nothing
    // carried over from the first.
    protocol.ReadImage(image.data());
    EXPECT_EQ(wn1.model->images[1], image);

    // IsReady, then the capture command with byte 9 = 1 and no reply read: only blocks follow it.
    const auto& log = wn1.hid->Log();
    const auto capture = std::find_if(log.begin(), log.end(), [](const SimTransferRecord& r) {
        return r.kind == SimTransfer::HidWrite && r.data[8] == 0x1E;
    });
    ASSERT_NE(log.end(), capture);
    Bytes expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x1E, 0x01};
    expected.resize(65);
    EXPECT_EQ(expected, capture->data);
    // The record directly before the capture is the read of the IsReady reply, so the IsReady
    // report itself lies two back.
    EXPECT_EQ(0x1A, std::prev(capture, 2)->data[8]);
    // The capture record plus its 24 blocks; without this check the loop below could run past the
    // end of the log.
    ASSERT_GE(log.end() - capture, 25);
    for (auto it = capture + 1; it != capture + 25; ++it) {
        EXPECT_EQ(SimTransfer::PhysicalDescriptor, it->kind);
        // The twelfth block of a half is also requested at full size, even though only 1024 of its
        // bytes are used.
        EXPECT_EQ(4096u, it->requested);
    }
    EXPECT_EQ(2u, wn1.model->Captures());
    EXPECT_TRUE(wn1.model->Violations().empty());
}

TEST_F(WN1ProtocolTest, ImageFaultsLeaveTheBufferUntouched)
{
    struct Case
    {
        const char* name;
        std::function<void(SimWN1&)> arm;
        std::int32_t code;
    };
    // FailBlock, ShortBlock and DisconnectAtBlock count from 0, while RefuseTransfer counts from 1
    // over the whole session: write 4 is the capture command, after chip id, InitDevice and
    // IsReady. The short lengths sit at the limits: 1023 is one too few for a twelfth block, and
    // 1024 is enough there but not for block 10.
    const Case cases[] = {
        {"not ready", [](SimWN1& d) { d.model->ready = false; }, QRK_ERROR_DEVICE_INTERNAL},
        {"no reply to IsReady", [](SimWN1& d) { d.model->NoReplyTo(0x1A); }, QRK_ERROR_DEVICE_INTERNAL},
        {"first block fails", [](SimWN1& d) { d.model->FailBlock(0); }, QRK_ERROR_READ_FAIL},
        {"last block of half 2 fails", [](SimWN1& d) { d.model->FailBlock(23); }, QRK_ERROR_READ_FAIL},
        {"short block", [](SimWN1& d) { d.model->ShortBlock(13, 4095); }, QRK_ERROR_READ_FAIL},
        {"last block of half 1 short of its image bytes", [](SimWN1& d) { d.model->ShortBlock(11, 1023); },
         QRK_ERROR_READ_FAIL},
        {"last block of half 2 short of its image bytes", [](SimWN1& d) { d.model->ShortBlock(23, 1000); },
         QRK_ERROR_READ_FAIL},
        {"whole block cut to the last block's length", [](SimWN1& d) { d.model->ShortBlock(10, 1024); },
         QRK_ERROR_READ_FAIL},
        {"refused block", [](SimWN1& d) { d.hid->RefuseTransfer(SimTransfer::PhysicalDescriptor, 5, 31); },
         QRK_ERROR_READ_FAIL},
        {"unplugged mid-image", [](SimWN1& d) { d.model->DisconnectAtBlock(7); }, QRK_ERROR_READ_FAIL},
        {"capture command refused", [](SimWN1& d) { d.hid->RefuseTransfer(SimTransfer::HidWrite, 4, 31); },
         QRK_ERROR_WRITE_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STTestPlatform platform = MakeTestPlatform();
        SimWN1 device = AddSimulatedWN1(platform);
        SimWN1Session session(platform, device);
        ClWN1USBProtocol& p = session.protocol;
        p.ReadChipId();
        p.InitDevice();
        // Armed only after the device is initialised, so that ReadImage is the first call to meet
        // the fault.
        c.arm(device);
        Bytes image(ClWN1USBProtocol::kImageBytes, 0x5A);
        EXPECT_EQ(c.code, Code([&] { p.ReadImage(image.data()); }));
        // The fill pattern must survive even a fault in block 23, so nothing may reach the
        // caller's buffer until the last block has arrived.
        EXPECT_EQ(Bytes(ClWN1USBProtocol::kImageBytes, 0x5A), image);
    }
}

TEST_F(WN1ProtocolTest, LastBlockOfEachHalfMayEndAfterTheBytesTheImageUses)
{
    struct Case
    {
        const char* name;
        bool shortLastBlocks;
    };
    const Case cases[] = {{"every block whole", false}, {"twelfth blocks of 1024 bytes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STTestPlatform platform = MakeTestPlatform();
        SimWN1 device = AddSimulatedWN1(platform);
        device.model->shortLastBlocks = c.shortLastBlocks;
        SimWN1Session session(platform, device);
        session.protocol.ReadChipId();
        session.protocol.InitDevice();
        // Reads all the model's images in one session, so a short twelfth block must not upset the
        // captures after it either.
        for (const Bytes& expected : device.model->images) {
            Bytes image(ClWN1USBProtocol::kImageBytes);
            ASSERT_EQ(0, Code([&] { session.protocol.ReadImage(image.data()); }));
            EXPECT_EQ(expected, image);
        }
        EXPECT_TRUE(device.model->Violations().empty());
    }
}

TEST_F(WN1ProtocolTest, LateReplyIsNotTakenForALaterCommand)
{
    protocol.ReadChipId();
    wn1.model->LateReplyTo(0x12, 6000ms);
    Bytes block(8, 0x99);
    protocol.ReadInfoBlock(0, block.data(), 8);
    // The request carries zeros after its command byte, and those are what the caller gets once
    // the wait for the reply is over.
    EXPECT_EQ(Bytes(8, 0), block); // the report as sent
    test.pClock->Sleep(2000ms);    // the late reply has arrived by now
    // Read twice because a stale report left in the queue would push each answer back by one: the
    // first read would take the late reply, and the second the first one's answer.
    EXPECT_EQ(0x10, protocol.ReadRegister(28));
    EXPECT_EQ(0x10, protocol.ReadRegister(28));
    EXPECT_TRUE(wn1.model->Violations().empty());
    EXPECT_EQ(0u, wn1.hid->QueuedReports());
}

} // namespace
