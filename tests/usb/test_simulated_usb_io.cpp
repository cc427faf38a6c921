// The simulated transports themselves: the device simulators of the scanner drivers stand on their
// timing and fault schedule, so these are checked on their own.

#include "support/FakeClock.h"
#include "support/SimulatedUsb.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Answers every output report with one input report that repeats its second byte.
class TagEcho : public SimHidModel
{
public:
    // The answer is a zero byte followed by the tag. A report shorter than two bytes gets tag 0
    // instead of a read past its end.
    std::vector<SimReport> OnOutputReport(std::span<const std::uint8_t> report) override
    {
        return {SimReport{0, report.size() > 1 ? report[1] : std::uint8_t{0}}};
    }
};

// Every write is answered on 0x82 with its bytes reversed, in one transfer.
class Reverser : public SimBulkModel
{
public:
    // The reply depends on the bytes that really arrived: 1, 2, 3 comes back as 3, 2, 1, while a
    // write cut to one byte comes back as that byte.
    std::vector<SimBulkReply> OnWrite(std::uint8_t, std::span<const std::uint8_t> data) override
    {
        return {{0x82, std::vector<std::uint8_t>(data.rbegin(), data.rend())}};
    }
};

// A simulated HID device with one open session and a virtual clock. Time-outs of several seconds
// pass without real waiting, and the elapsed time can be compared exactly.
struct HidRig
{
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    SimulatedUsb usb;
    std::shared_ptr<SimHidDevice> device =
        std::make_shared<SimHidDevice>(std::make_shared<TagEcho>(), HidAttributes{0x1234, 0x0032, 1});
    std::unique_ptr<IHidDevice> session;

    HidRig()
    {
        usb.SetClock(clock);
        usb.AddHidDevice("/dev/hidraw3", device);
        UsbOpenFailure failure;
        // This session stays open as long as the rig, so it counts in OpenSessions beside those a
        // test opens.
        session = usb.OpenHid("/dev/hidraw3", HidOpenMode::ReadWrite, failure);
    }

    // Sends a command tagged `tag`; the tag the reply carried, or -1 on time-out.
    int Command(std::uint8_t tag, std::int32_t timeoutMs = 5000)
    {
        // Byte 0 is the report number and byte 1 the tag, the byte TagEcho repeats.
        const std::array<std::uint8_t, 2> report{0, tag};
        std::size_t moved = 0;
        EXPECT_EQ(WinError::kSuccess, session->Write(report.data(), report.size(), timeoutMs, moved));
        std::array<std::uint8_t, 8> reply{};
        const auto error = session->Read(reply.data(), reply.size(), timeoutMs, moved);
        return error == WinError::kSuccess ? reply[1] : -1;
    }

    // Virtual milliseconds since the clock's epoch. The tests compare this with absolute values,
    // which relies on a new FakeClock starting at zero.
    std::int64_t Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now().time_since_epoch()).count();
    }
};

TEST(SimulatedHid, LateReplyTimesOutAndLaterStaysBehindTheNextCommandsOwn)
{
    HidRig rig;
    // The reply to the first command is due at 6000 ms, but Command waits 5000 ms. The read
    // therefore gives up while the reply is still on its way.
    rig.device->LateReplyTo(1, 6000ms);
    EXPECT_EQ(-1, rig.Command(7));
    EXPECT_EQ(5000, rig.Elapsed()); // the read waited out its time-out in virtual time
    EXPECT_EQ(8, rig.Command(8));   // the reply to command 2 is there at once
    // The report still queued is the late one with tag 7, which did not hold up the reply to the
    // second command.
    EXPECT_EQ(1u, rig.device->QueuedReports());
    rig.clock->Sleep(1000ms); // the late reply arrives ...
    EXPECT_EQ(WinError::kSuccess, rig.session->FlushInput());
    EXPECT_EQ(0u, rig.device->QueuedReports()); // ... and a flush drops it
    // Getting 9 shows that the stale tag 7 was really gone and was not taken for the answer to
    // this command.
    EXPECT_EQ(9, rig.Command(9));
}

TEST(SimulatedHid, WaitWithoutLimitEndsWhenTheReplyArrives)
{
    HidRig rig;
    rig.device->LateReplyTo(1, 12000ms);
    // A time-out of -1 means no limit. The clock must stop at exactly 12000 ms, when the reply
    // arrives, not at some later polling step.
    EXPECT_EQ(4, rig.Command(4, -1));
    EXPECT_EQ(12000, rig.Elapsed());
}

TEST(SimulatedHid, OpenRefusalsNameTheNodeOnlyForAccess)
{
    HidRig rig;
    // The two refusals are independent: refuseOpen blocks the read-write mode, while the same
    // device still opens for identification below.
    rig.device->refuseOpen = WinError::kAccessDenied;
    UsbOpenFailure failure;
    EXPECT_EQ(nullptr, rig.usb.OpenHid("/dev/hidraw3", HidOpenMode::ReadWrite, failure));
    EXPECT_EQ(WinError::kAccessDenied, failure.error);
    EXPECT_EQ("/dev/bus/usb/001/004", failure.node);
    EXPECT_NE(nullptr, rig.usb.OpenHid("/dev/hidraw3", HidOpenMode::Identify, failure));
    rig.device->refuseIdentify = WinError::kSharingViolation;
    EXPECT_EQ(nullptr, rig.usb.OpenHid("/dev/hidraw3", HidOpenMode::Identify, failure));
    EXPECT_EQ(WinError::kSharingViolation, failure.error);
    // The same failure object held a node name from the first refusal, so an empty name here shows
    // that old details do not survive into a later failure.
    EXPECT_TRUE(failure.node.empty());
    EXPECT_EQ(nullptr, rig.usb.OpenHid("/dev/hidraw9", HidOpenMode::Identify, failure));
    EXPECT_EQ(WinError::kFileNotFound, failure.error);
}

// Four threads with a session each share one device and its queue. A thread may pick up a reply
// meant for another, so the tags are not compared; the test balances the totals instead.
TEST(SimulatedHidThreads, ThreadsSharingOneDeviceLoseNoReport)
{
    HidRig rig;
    constexpr int kThreads = 4;
    constexpr int kCommands = 300;
    std::vector<int> answered(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            UsbOpenFailure failure;
            auto session = rig.usb.OpenHid("/dev/hidraw3", HidOpenMode::ReadWrite, failure);
            for (int i = 0; i < kCommands; ++i) {
                const std::array<std::uint8_t, 2> report{0, static_cast<std::uint8_t>(t)};
                std::array<std::uint8_t, 4> reply{};
                std::size_t moved = 0;
                // The time-out of 0 keeps a thread from waiting for a reply that another one has
                // already taken.
                session->Write(report.data(), report.size(), 0, moved);
                if (session->Read(reply.data(), reply.size(), 0, moved) == WinError::kSuccess)
                    ++answered[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Each thread counted in its own element, so the counters need no lock; they are added up
    // after the joins.
    int total = 0;
    for (const int count : answered)
        total += count;
    // The 4 * 300 = 1200 replies must either have been read or still be queued. A lost or doubled
    // report breaks the sum.
    EXPECT_EQ(kThreads * kCommands, total + static_cast<int>(rig.device->QueuedReports()));
    // One write and one read per command make 2400 entries, because a read that finds nothing is
    // logged too.
    EXPECT_EQ(static_cast<std::size_t>(2 * kThreads * kCommands), rig.device->Log().size());
    EXPECT_EQ(1, rig.device->OpenSessions()); // the rig's own
}

struct BulkRig
{
    SimulatedUsb usb;
    std::shared_ptr<SimBulkDevice> device = std::make_shared<SimBulkDevice>(std::make_shared<Reverser>());
    std::unique_ptr<IBulkDevice> session;

    BulkRig()
    {
        usb.AddBulkDevice(DeviceGuid{1, 2, 3, {}}, "bulk0", device, u"1-2");
        UsbOpenFailure failure;
        session = usb.OpenBulk("bulk0", failure);
        // The limit of 100 ms matters for the late-reply case, whose delay of 101 ms lies just
        // beyond it.
        session->SetPipeTimeout(0x82, 100);
    }

    // Writes three bytes; then reads up to 8 bytes. Returns the read's error and fills `got`.
    std::uint32_t Exchange(std::vector<std::uint8_t>& got)
    {
        const std::array<std::uint8_t, 3> out{1, 2, 3};
        std::size_t moved = 0;
        session->WritePipe(0x01, out.data(), out.size(), moved);
        // The filler shows up in the result if the read reports more bytes than it delivered. A
        // failed read must set moved to zero, or the count of the write before it would remain and
        // leave filler in got.
        got.assign(8, 0xEE);
        const auto error = session->ReadPipe(0x82, got.data(), got.size(), moved);
        got.resize(moved);
        return error;
    }
};

TEST(SimulatedBulk, TransferFaultsActOnTheScheduledTransferOnly)
{
    struct Case
    {
        const char* name;
        void (*arm)(SimBulkDevice&);
        std::uint32_t firstError;
        std::vector<std::uint8_t> firstData;
    };
    // The numbers are the ordinal of the transfer of that kind and, for short transfers, the bytes
    // let through. A short write of 1 passes just the first byte to the model, so the reply is
    // {1}; a short read of 2 cuts the reply {3, 2, 1} to {3, 2}.
    const Case cases[] = {
        {"plain", [](SimBulkDevice&) {}, WinError::kSuccess, {3, 2, 1}},
        {"short read", [](SimBulkDevice& d) { d.ShortTransfer(SimTransfer::PipeRead, 1, 2); }, 0, {3, 2}},
        {"zero-length read", [](SimBulkDevice& d) { d.ShortTransfer(SimTransfer::PipeRead, 1, 0); }, 0, {}},
        {"short write", [](SimBulkDevice& d) { d.ShortTransfer(SimTransfer::PipeWrite, 1, 1); }, 0, {1}},
        {"refused read",
         [](SimBulkDevice& d) { d.RefuseTransfer(SimTransfer::PipeRead, 1, WinError::kOperationAborted); },
         WinError::kOperationAborted,
         {}},
        {"no reply", [](SimBulkDevice& d) { d.NoReplyTo(1); }, WinError::kSemTimeout, {}},
        {"late reply", [](SimBulkDevice& d) { d.LateReplyTo(1, 101ms); }, WinError::kSemTimeout, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig;
        c.arm(*rig.device);
        std::vector<std::uint8_t> got;
        EXPECT_EQ(c.firstError, rig.Exchange(got));
        EXPECT_EQ(c.firstData, got);
        // Drops what the faulty exchange may have left, such as a late reply or the rest of a
        // short read, so that the second exchange starts from an empty pipe.
        rig.session->FlushPipe(0x82);
        rig.session->ResetPipe(0x82);
        std::vector<std::uint8_t> second;
        EXPECT_EQ(WinError::kSuccess, rig.Exchange(second));
        EXPECT_EQ((std::vector<std::uint8_t>{3, 2, 1}), second);
    }
}

TEST(SimulatedBulk, StallHoldsUntilResetAndDisconnectEndsEverything)
{
    BulkRig rig;
    rig.device->StallTransfer(SimTransfer::PipeRead, 1);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(WinError::kGenFailure, rig.Exchange(got));
    // The fault was armed for one read, but the stall remains on the pipe and the second read
    // fails as well.
    EXPECT_EQ(WinError::kGenFailure, rig.Exchange(got));
    EXPECT_EQ(WinError::kSuccess, rig.session->ResetPipe(0x82));
    EXPECT_EQ(WinError::kSuccess, rig.Exchange(got));
    EXPECT_EQ((std::vector<std::uint8_t>{3, 2, 1}), got); // replies queued during the stall stay queued

    // The log already holds the transfers made so far, so adding 1 allows exactly one more: the
    // write inside Exchange.
    rig.device->DisconnectAfter(rig.device->Log().size() + 1);
    EXPECT_EQ(WinError::kDeviceNotConnected, rig.Exchange(got)); // the write was the last transfer
    std::uint8_t speed = 0;
    // Being unplugged is not limited to transfers: queries on the open session and a new open
    // report the same error.
    EXPECT_EQ(WinError::kDeviceNotConnected, rig.session->QuerySpeed(speed));
    UsbOpenFailure failure;
    EXPECT_EQ(nullptr, rig.usb.OpenBulk("bulk0", failure));
    EXPECT_EQ(WinError::kDeviceNotConnected, failure.error);
}

TEST(SimulatedBulk, ReplyInSeveralTransfersIsReadPieceByPiece)
{
    class Pieces : public SimBulkModel
    {
    public:
        std::vector<SimBulkReply> OnWrite(std::uint8_t, std::span<const std::uint8_t>) override
        {
            return {{0x82, {1, 2, 3}}, {0x82, {4, 5}}};
        }
    };
    SimulatedUsb usb;
    auto device = std::make_shared<SimBulkDevice>(std::make_shared<Pieces>());
    usb.AddBulkDevice(DeviceGuid{}, "b", device, u"k");
    UsbOpenFailure failure;
    auto session = usb.OpenBulk("b", failure);
    std::size_t moved = 0;
    const std::uint8_t command = 0x42;
    session->WritePipe(0x01, &command, 1, moved);
    std::array<std::uint8_t, 8> buffer{};
    // Asks for 2 of the 3 bytes in the first piece. The third byte is kept for the next read,
    // which gets it alone although it asks for 6.
    EXPECT_EQ(WinError::kSuccess, session->ReadPipe(0x82, buffer.data(), 2, moved));
    EXPECT_EQ(2u, moved);
    EXPECT_EQ(WinError::kSuccess, session->ReadPipe(0x82, buffer.data() + 2, 6, moved));
    EXPECT_EQ(1u, moved); // a transfer ends with the device's piece
    EXPECT_EQ(WinError::kSuccess, session->ReadPipe(0x82, buffer.data() + 3, 5, moved));
    EXPECT_EQ(2u, moved);
    EXPECT_EQ((std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 0, 0, 0}), buffer);
    // One write and three reads. ASSERT guards the indexing below.
    ASSERT_EQ(4u, device->Log().size());
    EXPECT_EQ(SimTransfer::PipeWrite, device->Log()[0].kind);
    EXPECT_EQ(std::vector<std::uint8_t>{0x42}, device->Log()[0].data);
}

} // namespace
