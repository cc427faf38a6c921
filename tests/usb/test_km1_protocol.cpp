// The KM1 pipe transport and command layer against a simulated KM1: chunked reads, the bytes of
// every command, EEPROM ranges and how transport failures reach the caller.

#include "Km1Fixture.h"
#include "foundation/ErrorCodes.h"
#include "usb/KM1USBProtocol.h"

#include <numeric>

namespace {

// A simulated KM1 with the transport and protocol on its opened interface.
struct Km1Link
{
    // Runs after the members below are constructed. The transport therefore already points to usb
    // while it is still closed, and the first transfer may come only after this Open.
    Km1Link() { usb.Open(ListedEntry(test, km1.path)); }

    // The requested sizes of the IN-pipe reads, in order.
    std::vector<std::size_t> InReads() const
    {
        std::vector<std::size_t> sizes;
        for (const auto& record : km1.bulk->Log())
            if (record.kind == SimTransfer::PipeRead)
                sizes.push_back(record.requested);
        return sizes;
    }

    // The order of these members matters. The unit is added to test, usb is built on
    // test.platform, and transport keeps a pointer to usb. Destruction runs in reverse, so
    // protocol and transport are gone before the interface they use.
    STTestPlatform test = MakeTestPlatform();
    SimKM1 km1 = AddSimulatedKM1(test);
    ClWinUSBInterface usb{ClKM1Scanner::InterfaceClass(), test.platform};
    // Reads go to pipe 0x82 and writes to 0x01; in USB, bit 7 of an endpoint address marks the
    // direction towards the host. 512 is the chunk size by which Read rounds up its requests.
    std::shared_ptr<ClKM1USBInterface> transport = std::make_shared<ClKM1USBInterface>(&usb, 0x82, 0x01, 512);
    ClKM1USBProtocol protocol{transport};
};

class Km1ProtocolTest : public testing::Test, protected Km1Link
{};

// Read requests full chunks even for a small remainder. For 1100 bytes it asks three times for 512
// and copies 512, 512 and 76 bytes.
TEST_F(Km1ProtocolTest, ReadsWholeChunksAndCopiesOnlyTheRemainder)
{
    struct Case
    {
        std::uint32_t length;
        std::vector<std::size_t> reads;
    };
    for (const Case& c : {Case{512, {512}}, Case{7, {512}}, Case{1100, {512, 512, 512}}}) {
        SCOPED_TRACE(c.length);
        // The device supplies full chunks, so there are surplus bytes that Read has to drop: 505
        // of them for length 7. The values count up from 1 and wrap after 255.
        std::vector<std::uint8_t> sent(512 * c.reads.size());
        std::iota(sent.begin(), sent.end(), std::uint8_t{1});
        // The log keeps growing over the cases, so only reads recorded after this point belong to
        // the current one.
        const std::size_t before = InReads().size();
        km1.bulk->Inject(0x82, sent);
        // The 16 extra bytes of 0xAB stand guard behind the requested length. A Read that put its
        // last full chunk straight into the caller's buffer would overwrite them.
        std::vector<std::uint8_t> buffer(c.length + 16, 0xAB);
        transport->Read(buffer.data(), c.length);

        const auto reads = InReads();
        EXPECT_EQ(c.reads, std::vector<std::size_t>(reads.begin() + static_cast<std::ptrdiff_t>(before), reads.end()));
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.length, sent.begin()));
        EXPECT_EQ(std::vector<std::uint8_t>(16, 0xAB),
                  std::vector<std::uint8_t>(buffer.begin() + c.length, buffer.end()))
            << "bytes beyond the length were written";
        // The surplus of the last chunk must have been taken from the pipe as well, or the next
        // reply would begin with it.
        EXPECT_EQ(0u, km1.bulk->QueuedTransfers());
    }
}

TEST_F(Km1ProtocolTest, CommandBytesAreExactOnTheWire)
{
    // 400 is 0x0190 and 500 is 0x01F4. Their two bytes differ, so the expected 0x01 0x90 and 0x01
    // 0xF4 prove that the sides are sent high byte first.
    const auto [width, height] = std::pair<std::uint16_t, std::uint16_t>{400, 500};
    std::vector<std::uint8_t> frame(std::size_t{width} * height);
    // The command does not follow the argument order: 7 is passed after 0x81 but comes before it
    // on the wire.
    protocol.RequestWindowImage(frame.data(), static_cast<std::uint32_t>(frame.size()), 0x81, 7, width, height, 0, 0);
    protocol.RequestImage(frame.data(), 40 * 30, 60);
    protocol.RequestImageDose0(frame.data(), 40 * 30);
    protocol.SetLEDs(0x80, 0x00);
    const std::uint8_t raw[] = {0x40, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(8u, protocol.SendRaw(raw, sizeof raw));

    const std::vector<std::vector<std::uint8_t>> expected = {
        {0x37, 0x07, 0x81, 0x01, 0x00, 0x01, 0x90, 0x01, 0xF4, 0x00, 0x00, 0x00, 0x00},
        {0x6B, 60},
        {0x6B, 0x00},
        {0xDD, 0x80, 0x00},
        {0x40, 1, 2, 3, 4, 5, 6, 7},
    };
    EXPECT_EQ(expected, km1.model->Commands());
    // All three image requests write to the start of the same buffer. The first 1200 bytes must
    // therefore hold the last frame, the one requested with 0x00.
    EXPECT_EQ(SimKM1Device::Frame(40, 30, 0), std::vector<std::uint8_t>(frame.begin(), frame.begin() + 40 * 30));
    EXPECT_TRUE(km1.model->Violations().empty());
}

TEST_F(Km1ProtocolTest, EepromRangesGoInChunksOf64WithTheOffsetLowByteFirst)
{
    std::vector<std::uint8_t> content(4096);
    // i * 3 alone would repeat every 256 bytes. Adding i / 256 makes the blocks of 256 differ, so
    // a read with a wrong high offset byte is noticed.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 3 + i / 256);
    km1.model->eeprom = content;
    struct Case
    {
        std::uint32_t start, end;
        std::size_t commands;
        std::vector<std::uint8_t> last; // the last command sent
    };
    // A range takes one command per started 64 bytes. 0 to 1408 gives 22, the last at 1344 =
    // 0x0540, sent as 0x40 0x05. 960 to 1000 needs a single command for 40 bytes at 0x03C0, and
    // 500 to 500 sends nothing.
    for (const Case& c : {Case{0, 1408, 22, {0x9C, 64, 0x40, 0x05}}, Case{1408, 2432, 16, {0x9C, 64, 0x40, 0x09}},
                          Case{960, 1000, 1, {0x9C, 40, 0xC0, 0x03}}, Case{500, 500, 0, {}}}) {
        SCOPED_TRACE(c.start);
        const std::size_t before = km1.model->Commands().size();
        std::vector<std::uint8_t> image(4096, 0);
        // The data lands at its EEPROM offset within the buffer, not at the buffer's start, so the
        // caller's memory has to reach up to the end of the range.
        protocol.ReadEEPROMRange(c.start, c.end, image.data());
        EXPECT_EQ(c.commands, km1.model->Commands().size() - before);
        if (c.commands > 0) {
            EXPECT_EQ(c.last, km1.model->Commands().back());
        }
        for (std::size_t i = 0; i < image.size(); ++i) {
            // Bytes outside the range must still be the zeros the buffer was filled with, which
            // catches a chunk stored too early, too late or too long.
            const bool inside = i >= c.start && i < c.end;
            ASSERT_EQ(inside ? content[i] : 0, image[i]) << i;
        }
    }
}

// An end of 0 is refused, although the empty range 500 to 500 above is accepted. 0x10000 no longer
// fits the two offset bytes of the command, and 513 is one more than the chunk size.
TEST_F(Km1ProtocolTest, RejectedArgumentsSendNothing)
{
    std::vector<std::uint8_t> buffer(600);
    const std::vector<std::pair<std::function<void()>, std::int32_t>> cases = {
        {[&] { protocol.ReadEEPROMRange(0, 0, buffer.data()); }, QRK_ERROR_INVALID_PARAMETER},
        {[&] { protocol.ReadEEPROMRange(0, 0x10000, buffer.data()); }, QRK_ERROR_INVALID_PARAMETER},
        {[&] { protocol.ReadEEPROMRange(0, 64, nullptr); }, QRK_ERROR_BAD_POINTER},
        {[&] { protocol.ReadReply(0x50, buffer.data(), 513); }, QRK_ERROR_INTERNAL},
        {[&] { transport->Read(nullptr, 4); }, QRK_ERROR_BAD_POINTER},
        {[&] { transport->ReadDirect(nullptr, 4); }, QRK_ERROR_BAD_POINTER},
        {[&] { ClKM1USBInterface(nullptr, 0x82, 0x01, 512); }, QRK_ERROR_BAD_POINTER},
        {[&] { ClKM1USBProtocol(nullptr); }, QRK_ERROR_BAD_POINTER},
    };
    for (const auto& [action, code] : cases)
        EXPECT_EQ(code, Thrown(action).first);
    // Index 3 is the ReadReply entry with 513 bytes, so a new entry placed before it would shift
    // this check to another call.
    EXPECT_EQ("Size exceeds allowed maximum chunk size", Thrown(cases[3].first).second);
    // Arguments are checked before anything is written. A command sent first would leave a reply
    // in the pipe that nobody reads.
    EXPECT_TRUE(km1.model->Commands().empty());
}

TEST_F(Km1ProtocolTest, RepliesAreCutToTheirFields)
{
    // The serial contains zero bytes, so the length 8 is needed or the string would end after
    // "12". The literal is split because "\0" followed directly by 5 would be read as a longer
    // octal escape.
    km1.model->serial = std::string("12\0\0"
                                    "5678",
                                    8);
    EXPECT_EQ(std::string("12\0\0"
                          "5678",
                          8),
              protocol.ReadSerialNumber());

    std::array<std::uint8_t, 9> control{};
    control.fill(0x77);
    // Seven of the nine bytes are requested, so the last two must keep their 0x77.
    protocol.ReadReply(0x50, control.data(), 7);
    EXPECT_EQ((std::array<std::uint8_t, 9>{0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x77, 0x77}), control);

    STKM1DeviceInfo info;
    protocol.ReadDeviceInfo(info);
    EXPECT_EQ(km1.model->InfoBlock(), std::vector<std::uint8_t>(info.bytes.begin(), info.bytes.end()));
    EXPECT_EQ((std::vector<std::vector<std::uint8_t>>{{0x98, 0x00}, {0x50}, {0xE0}}), km1.model->Commands());
}

TEST(Km1DeviceInfo, VersionsAndSidesComeFromTheirBytes)
{
    STKM1DeviceInfo info;
    // Every version byte has its own value, so a mixed-up offset shows. Version 0 is taken from
    // bytes 3, 2 and 30, version 1 from bytes 1, 0 and 31. Bytes 4 to 7 hold the sides 400 and
    // 500, high byte first.
    const std::pair<std::size_t, std::uint8_t> fields[] = {{0, 11},  {1, 12},   {2, 21},   {3, 22},   {30, 23},
                                                           {31, 13}, {4, 0x01}, {5, 0x90}, {6, 0x01}, {7, 0xF4}};
    for (const auto& [offset, value] : fields)
        info.bytes[offset] = value;
    EXPECT_EQ((KM1Version{22, 21, 23, 0}), ClKM1USBProtocol::GetVersion(info, 0));
    EXPECT_EQ((KM1Version{12, 11, 13, 0}), ClKM1USBProtocol::GetVersion(info, 1));
    for (const int which : {-1, 2})
        EXPECT_THROW(ClKM1USBProtocol::GetVersion(info, which), ClExZelmorix);

    struct Case
    {
        std::uint8_t orientation;
        std::int32_t width, height;
    };
    // Only bits 0-1 are the orientation.
    for (const Case& c : {Case{0, 400, 500}, Case{1, 500, 400}, Case{2, 400, 500}, Case{3, 500, 400},
                          Case{0xFD, 500, 400}, Case{0xFC, 400, 500}}) {
        // Orientations 1 and 3 swap the sides. 0xFD has the low bits 01 and swaps, while 0xFC has
        // 00 and does not.
        info.bytes[8] = c.orientation;
        std::int32_t width = 0, height = 0;
        ClKM1USBProtocol::GetImageSides(info, width, height);
        EXPECT_EQ(std::make_pair(c.width, c.height), std::make_pair(width, height)) << int(c.orientation);
    }
}

TEST(Km1Protocol, TransportFailuresBecomeReadAndWriteFailures)
{
    struct Case
    {
        const char* name;
        std::function<void(Km1Link&)> fault;
        std::int32_t code;
        std::string text;
    };
    // The expected text grows from the outside in: what failed for the caller, the kind of error,
    // then the WinUSB call with its error number. A late reply and one that is too short both end
    // with 121.
    const Case cases[] = {
        {"late reply", [](Km1Link& t) { t.km1.model->latency = std::chrono::milliseconds(5001); }, QRK_ERROR_READ_FAIL,
         "Failed to read the data.\nInternal device error\nWinUsb_ReadPipe (121)"},
        {"refused write",
         [](Km1Link& t) { t.km1.bulk->RefuseTransfer(SimTransfer::PipeWrite, 1, WinError::kGenFailure); },
         QRK_ERROR_WRITE_FAIL, "Failed to write the data.\nInternal device error\nWinUSB_WritePipe (31)"},
        {"stall", [](Km1Link& t) { t.km1.bulk->StallTransfer(SimTransfer::PipeRead, 1); }, QRK_ERROR_READ_FAIL,
         "Failed to read the data.\nInternal device error\nWinUsb_ReadPipe (31)"},
        {"disconnect after the command", [](Km1Link& t) { t.km1.bulk->DisconnectAfter(1); }, QRK_ERROR_READ_FAIL,
         "Failed to read the data.\nInternal device error\nWinUsb_ReadPipe (1167)"},
        {"short reply", [](Km1Link& t) { t.km1.bulk->ShortTransfer(SimTransfer::PipeRead, 1, 0); }, QRK_ERROR_READ_FAIL,
         "Failed to read the data.\nInternal device error\nWinUsb_ReadPipe (121)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The faults count transfers from 1. On a new link the write and the read of
        // ReadDeviceInfo are the first ones, so the numbers hit exactly them.
        Km1Link fresh;
        c.fault(fresh);
        STKM1DeviceInfo info;
        EXPECT_EQ(std::make_pair(c.code, c.text), ThrownMessage([&] { fresh.protocol.ReadDeviceInfo(info); }));
    }
}

TEST(Km1Protocol, OtherFailuresOfTheInterfaceGetTheirOwnText)
{
    class Throwing : public ClUSBInterface
    {
    public:
        void Enumerate(std::list<STUSBDeviceEntry>&) override {}
        void Open(const STUSBDeviceEntry&) override {}
        void Close() override {}
        // bad_alloc is a std::exception and the 42 thrown by Write is not, yet both must end in
        // the same "(...)" text under the usual read or write code. The text of the original
        // exception is not passed on.
        std::uint32_t Read(std::uint8_t, void*, std::uint32_t) override { throw std::bad_alloc(); }
        std::uint32_t Write(std::uint8_t, const void*, std::uint32_t) override { throw 42; }
        std::uint32_t Read(std::uint8_t, std::vector<std::uint8_t>&, std::uint32_t) override { return 0; }
        std::uint32_t Write(std::uint8_t, const std::vector<std::uint8_t>&, std::uint32_t) override { return 0; }
        void ResetPipe(std::uint8_t) override {}
        void SetTimeout(std::uint8_t, std::uint32_t) override {}
        std::uint32_t ControlTransfer(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, void*,
                                      std::uint32_t) override
        {
            return 0;
        }
        std::uint32_t WritePipe(std::uint8_t, const void*, std::uint32_t) override { return 0; }
        std::uint32_t ReadPipe(std::uint8_t, void*, std::uint32_t) override { return 0; }
    } throwing;
    // Keeps a plain pointer to throwing, which is declared earlier and therefore outlives it.
    ClKM1USBInterface broken(&throwing, 0x82, 0x01, 512);
    std::uint8_t byte = 0;
    EXPECT_EQ(std::make_pair(QRK_ERROR_READ_FAIL, std::string("Failed to read the data.\n(...) exception at USBInterface->Read")),
              ThrownMessage([&] { broken.ReadDirect(&byte, 1); }));
    EXPECT_EQ(std::make_pair(QRK_ERROR_WRITE_FAIL, std::string("Failed to write the data.\n(...) exception at USBInterface->Send")),
              ThrownMessage([&] { broken.Send(&byte, 1); }));
}

} // namespace
