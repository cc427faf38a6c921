// The vector-file player and its pin layer: packets checked byte for byte, and whole programs
// played into a TAP controller model that decodes the packets to clock edges and answers TDO.

#include "usb/XsvfPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <sstream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Packet = ClXsvfTransport::Packet;

// A TAP controller with one instruction and one data register, driven by the pins the packets play.
class TapModel
{
public:
    // The widths set where TDI enters a register, at bit width - 1, so they must lie between 1 and
    // 64.
    TapModel(unsigned irBits, unsigned drBits) : m_nIrBits(irBits), m_nDrBits(drBits) {}

    // An 0xA1 packet holds packet[1] bytes with two pin states each, the low half first. An 0xA2
    // packet holds whole TDI bytes, sent lowest bit first, with the clock edges implied. Other
    // packets, such as the 0xA0 request for TDO, move no pins.
    void Play(const Packet& packet)
    {
        if (packet[0] == 0xA1) {
            for (int i = 0; i < packet[1]; ++i) {
                Pins(packet[2 + i] & 0x0F);
                Pins(packet[2 + i] >> 4);
            }
        } else if (packet[0] == 0xA2) {
            for (int i = 0; i < packet[1]; ++i) {
                for (int bit = 0; bit < 8; ++bit) {
                    const std::uint8_t tdi = (packet[2 + i] >> bit & 1) ? 4 : 0;
                    // Bit 0 is TCK, bit 1 TMS and bit 2 TDI. TMS stays 0 throughout, so data bytes
                    // never leave the shift state.
                    Pins(tdi);
                    Pins(tdi | 1);
                }
            }
            // After the data the pins rest with TDI high and TCK low, the state from which the
            // next nibble is judged.
            Pins(4);
        }
    }

    bool Tdo() const
    {
        // TDO shows bit 0 of the register being shifted, in Shift-DR (4) or Shift-IR (11), and
        // reads 0 in the other states.
        if (state == 4)
            return m_nDr & 1;
        if (state == 11)
            return m_nIr & 1;
        return false;
    }

    // Numbered as kNext is indexed: 0 Test-Logic-Reset, 1 Run-Test/Idle, 2 to 8 the DR column from
    // Select to Update, and 9 to 15 the IR column in the same order.
    int state = 0;
    std::deque<std::uint64_t> drCaptures; // loaded at each Capture-DR, 0 when none is left
    std::vector<std::uint64_t> irUpdates;
    std::vector<std::uint64_t> drUpdates;
    int captures = 0;
    int pauses = 0;
    int longestIdle = 0; // the longest run of clocks spent in Run-Test/Idle

private:
    void Pins(std::uint8_t pins)
    {
        // Only TCK going from 0 to 1 counts. Going from 1 to 3 changes TMS while the clock is high
        // and does nothing.
        const bool rising = !(m_nPins & 1) && (pins & 1);
        m_nPins = pins;
        if (rising)
            Edge((pins & 2) != 0, (pins & 4) != 0);
    }

    // The order matters: shifting and idle counting use the state before the edge, the capture and
    // update actions the state after it. So the clock that leaves a shift state with TMS 1 still
    // shifts the last bit in.
    void Edge(bool tms, bool tdi)
    {
        static constexpr int kNext[16][2] = {{1, 0}, {1, 2},  {3, 9},   {4, 5},   {4, 5},   {6, 8},   {6, 7},   {4, 8},
                                             {1, 2}, {10, 0}, {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2}};
        // New bits enter at the top and move down: after 32 clocks on a 32-bit register the first
        // bit sent is bit 0.
        if (state == 4)
            m_nDr = (m_nDr >> 1) | (static_cast<std::uint64_t>(tdi) << (m_nDrBits - 1));
        if (state == 11)
            m_nIr = (m_nIr >> 1) | (static_cast<std::uint64_t>(tdi) << (m_nIrBits - 1));
        // The clock that leaves Run-Test/Idle counts as well, while the one that enters it does
        // not.
        m_nIdle = state == 1 ? m_nIdle + 1 : 0;
        longestIdle = std::max(longestIdle, m_nIdle);
        state = kNext[state][tms ? 1 : 0];
        if (state == 3) {
            ++captures;
            m_nDr = drCaptures.empty() ? 0 : drCaptures.front();
            if (!drCaptures.empty())
                drCaptures.pop_front();
        }
        // The JTAG standard requires an instruction capture to end in the bits 01.
        if (state == 10)
            m_nIr = 1;
        // Counts clocks that end in Pause-DR, so staying there for another clock adds one more.
        if (state == 6)
            ++pauses;
        if (state == 8)
            drUpdates.push_back(m_nDr);
        if (state == 15)
            irUpdates.push_back(m_nIr);
    }

    unsigned m_nIrBits;
    unsigned m_nDrBits;
    std::uint8_t m_nPins = 0;
    std::uint64_t m_nIr = 0;
    std::uint64_t m_nDr = 0;
    int m_nIdle = 0;
};

// The USB side of the player: records the packets of the OUT pipe and answers TDO reads from the model.
class FakeJtagUsb : public USBInterface
{
public:
    void Enumerate(std::list<STUSBDeviceInfo>&) override {}
    void Open(const STUSBDeviceInfo&) override {}
    void Close() override {}
    // TDO is taken from the model at the moment of the read, so the value is right only if
    // everything queued was sent before.
    std::uint32_t Read(std::uint8_t pipe, void* buffer, std::uint32_t length, std::int32_t timeoutMs) override
    {
        EXPECT_EQ(0x82, pipe);
        EXPECT_EQ(64u, length);
        timeouts.push_back(timeoutMs);
        Packet reply{};
        reply[0] = 0xA0;
        reply[3] = tap.Tdo() ? 1 : 0;
        std::copy(reply.begin(), reply.end(), static_cast<std::uint8_t*>(buffer));
        return 64;
    }
    std::uint32_t Send(std::uint8_t pipe, const void* buffer, std::uint32_t length, std::int32_t timeoutMs) override
    {
        EXPECT_EQ(0x01, pipe);
        EXPECT_EQ(64u, length);
        Packet packet;
        std::copy_n(static_cast<const std::uint8_t*>(buffer), 64, packet.begin());
        packets.push_back(packet);
        timeouts.push_back(timeoutMs);
        // Played at once, so the model is up to date when Send returns.
        tap.Play(packet);
        return length;
    }
    void ResetPipe(std::uint8_t) override {}
    std::uint32_t ControlTransfer(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, void*,
                                  std::uint32_t) override
    {
        return 0;
    }
    std::uint32_t ReadPipe(std::uint8_t, void*, std::uint32_t) override { return 0; }

    TapModel tap{8, 32};
    std::vector<Packet> packets;
    std::vector<std::int32_t> timeouts;
};

// The bytes after the head are 0, so comparing whole packets also checks the padding. The head may
// hold at most 64 bytes.
Packet MakePacket(Bytes head)
{
    Packet packet{};
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

// Connects player, pin layer, transport, fake USB and TAP model. The order of the members matters,
// as the transport refers to usb and the pins to the transport.
struct Rig
{
    // Input and player live only for this call, so the final state and run-test time are copied
    // out; pin layer and model keep theirs.
    std::int32_t Play(const Bytes& program)
    {
        ClXsvfInput input(nullptr, program);
        ClXsvfPlayer player(input, pins);
        const std::int32_t error = player.Play();
        state = player.GetTapState();
        runTestTime = player.GetRunTestTime();
        return error;
    }

    FakeJtagUsb usb;
    ClXsvfTransport transport{usb, 0x01, 0x82};
    ClXsvfPinLayer pins{transport};
    ETapState state = ETapState::eTestLogicReset;
    std::uint32_t runTestTime = 0;
};

// ---- pin layer ----

TEST(XsvfPinLayer, NibblesFillBytesLowHalfFirstAndAFullPacketGoesAtOnce)
{
    Rig rig;
    rig.pins.SetPin(ClXsvfPinLayer::eTCK, true);  // 1
    rig.pins.SetPin(ClXsvfPinLayer::eTMS, true);  // 3
    rig.pins.SetPin(ClXsvfPinLayer::eTCK, false); // 2, alone in its byte: both halves
    EXPECT_TRUE(rig.usb.packets.empty());
    rig.pins.Flush();
    ASSERT_EQ(1u, rig.usb.packets.size());
    // The first two nibbles, 1 and 3, form 0x31. The third is doubled to 0x22, which repeats the
    // same pins and so makes no extra clock edge.
    EXPECT_EQ(MakePacket({0xA1, 0x02, 0x31, 0x22}), rig.usb.packets[0]);

    rig.pins.SetPin(ClXsvfPinLayer::eTMS, false); // pins 0
    // One nibble from TMS and two from each of the 61 clocks make 123, one less than the 124 that
    // fit in 62 bytes.
    for (int i = 0; i < 61; ++i)
        rig.pins.Clock();
    EXPECT_EQ(1u, rig.usb.packets.size()); // 123 nibbles wait
    rig.pins.SetPin(ClXsvfPinLayer::eTCK, false);
    ASSERT_EQ(2u, rig.usb.packets.size()); // the 124th sends
    Bytes full = {0xA1, 62, 0x00};         // TMS 0 and the first TCK 0, then TCK 1 / TCK 0 pairs
    full.insert(full.end(), 61, 0x01);
    EXPECT_EQ(MakePacket(full), rig.usb.packets[1]);
    rig.pins.Flush();
    EXPECT_EQ(2u, rig.usb.packets.size()); // nothing left
    EXPECT_TRUE(std::all_of(rig.usb.timeouts.begin(), rig.usb.timeouts.end(), [](int t) { return t == -1; }));
}

TEST(XsvfPinLayer, TdiBytesFollowQueuedNibblesAndGoBeforeThePinChange)
{
    Rig rig;
    rig.pins.SetPin(ClXsvfPinLayer::eTMS, true);
    rig.pins.QueueTdiByte(0xAB); // the queued nibble goes first
    rig.pins.QueueTdiByte(0xCD);
    // Only the pin nibble has gone out; the two data bytes wait in case more follow.
    ASSERT_EQ(1u, rig.usb.packets.size());
    rig.pins.SetPin(ClXsvfPinLayer::eTCK, true); // pins after the bytes: TDI 1, so 4 | 1
    rig.pins.Flush();
    ASSERT_EQ(3u, rig.usb.packets.size());
    EXPECT_EQ(MakePacket({0xA1, 0x01, 0x22}), rig.usb.packets[0]);
    EXPECT_EQ(MakePacket({0xA2, 0x02, 0xAB, 0xCD}), rig.usb.packets[1]);
    EXPECT_EQ(MakePacket({0xA1, 0x01, 0x55}), rig.usb.packets[2]);

    // 62 data bytes and the two header bytes fill the 64, so the packet leaves without a Flush and
    // ends with the last value, 61.
    for (int i = 0; i < 62; ++i)
        rig.pins.QueueTdiByte(static_cast<std::uint8_t>(i));
    ASSERT_EQ(4u, rig.usb.packets.size()); // 62 bytes fill a packet
    EXPECT_EQ(0xA2, rig.usb.packets[3][0]);
    EXPECT_EQ(62, rig.usb.packets[3][1]);
    EXPECT_EQ(61, rig.usb.packets[3][63]);
}

TEST(XsvfPinLayer, TdoIsByteThreeOfTheExchangeAfterEverythingQueuedIsSent)
{
    Rig rig;
    rig.usb.tap.state = 4; // Shift-DR with a register whose bit 0 is set
    rig.usb.tap.drCaptures.push_back(1);
    rig.pins.QueueTdiByte(0x00);
    EXPECT_FALSE(rig.pins.ReadTdo()); // shifted out by the queued byte first
    ASSERT_EQ(2u, rig.usb.packets.size());
    EXPECT_EQ(MakePacket({0xA0}), rig.usb.packets[1]);
    // The queued data goes out with timeout -1, while the TDO request and its reply both use 50.
    EXPECT_EQ((std::vector<std::int32_t>{-1, 50, 50}), rig.usb.timeouts);
}

// ---- programs ----

TEST(XsvfPlayer, ShortProgramsSendTheseExactPackets)
{
    struct Case
    {
        const char* name;
        Bytes program;
        std::vector<Packet> packets;
    };
    // The first packet gives six rising edges with TMS 1, where five already force a reset, then
    // one with TMS 0 into Run-Test/Idle. In the second program TMS 0, 1, 0, 0 leads from reset to
    // Shift-DR. Its vector is stored highest byte first, so 0x34 is sent before 0x12.
    const Case cases[] = {
        {"reset, then Run-Test/Idle",
         {0x12, 0x00, 0x12, 0x01, 0x00},
         {MakePacket({0xA1, 0x08, 0x22, 0x23, 0x23, 0x23, 0x23, 0x23, 0x13, 0x10})}},
        {"two whole TDI bytes staying in Shift-DR",
         {0x08, 0x00, 0x00, 0x00, 0x10, 0x0C, 0x12, 0x34, 0x00},
         {MakePacket({0xA1, 0x06, 0x00, 0x31, 0x32, 0x01, 0x11, 0x10}), MakePacket({0xA2, 0x02, 0x34, 0x12})}},
        {"comment only", {0x16, 'h', 'i', 0x00, 0x00}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EXPECT_EQ(0, rig.Play(c.program));
        EXPECT_EQ(c.packets, rig.usb.packets);
    }
}

TEST(XsvfPlayer, EveryStateIsReachedFromEveryState)
{
    for (std::uint8_t from = 0; from < 16; ++from) {
        for (std::uint8_t to = 0; to < 16; ++to) {
            SCOPED_TRACE(testing::Message() << int(from) << " -> " << int(to));
            Bytes program = {0x12, 0x00};
            // Exit2-DR (7) and Exit2-IR (14) can be requested only from a pause state, so the
            // program first goes to the state just before, 6 or 13.
            const bool exit2From = from == 7 || from == 14;
            if (exit2From)
                program.insert(program.end(), {0x12, static_cast<std::uint8_t>(from - 1)});
            program.insert(program.end(), {0x12, from, 0x12, to, 0x00});
            Rig rig;
            const bool pauseOrSame = from == 6 || from == 13 || from == to;
            // An Exit2 target is accepted from either pause state or when already there; any other
            // target is always accepted.
            const bool legal = !(to == 7 || to == 14) || pauseOrSame;
            EXPECT_EQ(legal ? 0 : 5, rig.Play(program));
            // A refused request must leave the controller where it was, and the player's own
            // record of the state must agree with the model in both cases.
            EXPECT_EQ(legal ? to : from, rig.usb.tap.state);
            EXPECT_EQ(rig.usb.tap.state, static_cast<int>(rig.state));
        }
    }
}

// XSIR of 8 bits, DR length 32 bits, the TDO mask: common head of the DR programs.
Bytes Head(std::uint8_t instruction)
{
    // The length comes before the mask because the mask is read with as many bytes as the length
    // calls for: 0x20 bits, so four bytes. All ones means that every TDO bit is compared.
    return {0x02, 0x08, instruction, 0x08, 0x00, 0x00, 0x00, 0x20, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
}

// Takes the program by value and extends the copy, so calls can be nested to build a program from
// several pieces.
Bytes XsvfWith(Bytes program, const Bytes& more)
{
    program.insert(program.end(), more.begin(), more.end());
    return program;
}

TEST(XsvfPlayer, ShiftsInstructionAndDataAndComparesTdo)
{
    Rig rig;
    rig.usb.tap.drCaptures = {0x12345678};
    // Command 0x09 carries the TDI value and then the expected TDO value, which here equals what
    // the model loads at Capture-DR.
    const Bytes program = XsvfWith(Head(0xFE), {0x09, 0xCA, 0xFE, 0xBA, 0xBE, 0x12, 0x34, 0x56, 0x78, 0x00});
    EXPECT_EQ(0, rig.Play(program));
    EXPECT_EQ((std::vector<std::uint64_t>{0xFE}), rig.usb.tap.irUpdates);
    EXPECT_EQ((std::vector<std::uint64_t>{0xCAFEBABE}), rig.usb.tap.drUpdates);
    EXPECT_EQ(1, rig.usb.tap.state);
    EXPECT_EQ(ETapState::eRunTestIdle, rig.state);
}

TEST(XsvfPlayer, MismatchIsRetriedThroughPauseWithALongerRunTest)
{
    Rig rig;
    rig.usb.tap.drCaptures = {0x00000000}; // the first try reads 0; the retry reads back its own TDI
    // Sets a run-test time of 0x3E8 = 1000 and 3 repeats, then shifts 0x0F0E0D0C and expects the
    // same value back. The first try reads 0 and fails. The retry passes through Pause-DR without
    // a new capture, so the register still holds the value just shifted in.
    const Bytes program = XsvfWith(Head(0x01), {0x04, 0x00, 0x00, 0x03, 0xE8, 0x07, 0x03, 0x09, 0x0F, 0x0E, 0x0D, 0x0C,
                                            0x0F, 0x0E, 0x0D, 0x0C, 0x00});
    EXPECT_EQ(0, rig.Play(program));
    // A retry adds a quarter of the time: 1000 + 250.
    EXPECT_EQ(1250u, rig.runTestTime);
    EXPECT_EQ(1250, rig.usb.tap.longestIdle);
    EXPECT_EQ(1, rig.usb.tap.captures);
    EXPECT_EQ(1, rig.usb.tap.pauses);
    // One update only: the failed try must not reach Update-DR, where its data would take effect.
    EXPECT_EQ((std::vector<std::uint64_t>{0x0F0E0D0C}), rig.usb.tap.drUpdates);
}

TEST(XsvfPlayer, FailuresStopWithTheirCodeAndText)
{
    // Shifts in 1 and expects all ones, so neither the first try, which reads 0, nor a retry,
    // which reads back the 1, can match.
    const Bytes never = {0x09, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    struct Case
    {
        const char* name;
        Bytes program;
        std::int32_t error;
        const char* text;
        int pauses;
    };
    // A retry needs both a repeat count and a run-test time; with either one missing the first
    // mismatch ends in code 2 without a pause. With both set, the two repeats give two pauses and
    // then code 3. The length 0xDAC8 is 56008 bits, or 7001 bytes.
    const Case cases[] = {
        {"mismatch without repeats", XsvfWith(Head(1), XsvfWith({0x04, 0, 0, 0, 100}, never)), 2, "ERROR:  TDO mismatch", 0},
        {"repeats without run-test time", XsvfWith(Head(1), XsvfWith({0x07, 2}, never)), 2, "ERROR:  TDO mismatch", 0},
        {"repeats used up", XsvfWith(Head(1), XsvfWith({0x04, 0, 0, 0, 100, 0x07, 2}, never)), 3,
         "ERROR:  TDO mismatch and exceeded max retries", 2},
        {"reserved 5", {0x05, 0x00}, 4, "ERROR:  Unsupported XSVF command", 0},
        {"reserved 6", {0x06, 0x00}, 4, "ERROR:  Unsupported XSVF command", 0},
        {"beyond the table", {0x18, 0x00}, 4, "ERROR:  Unsupported XSVF command", 0},
        {"end state 2", {0x13, 0x02, 0x00}, 5, "ERROR:  Illegal state specification", 0},
        {"Exit2-DR from Run-Test/Idle", {0x12, 0x01, 0x12, 0x07, 0x00}, 5, "ERROR:  Illegal state specification", 0},
        {"state 16", {0x12, 0x10, 0x00}, 5, "ERROR:  Illegal state specification", 0},
        {"DR above MAX_LEN",
         {0x08, 0x00, 0x00, 0xDA, 0xC8, 0x00},
         6,
         "ERROR:  Data overflows allocated MAX_LEN buffer size",
         0},
        {"IR above MAX_LEN", {0x15, 0xDA, 0xC8, 0x00}, 6, "ERROR:  Data overflows allocated MAX_LEN buffer size", 0},
        {"ends without XCOMPLETE", {0x12, 0x01}, 1, "ERROR:  Unknown", 0},
        {"ends inside a vector", {0x08, 0x00, 0x00, 0x00, 0x10, 0x03, 0x12}, 1, "ERROR:  Unknown", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::int32_t error = rig.Play(c.program);
        EXPECT_EQ(c.error, error);
        EXPECT_STREQ(c.text, GetXsvfErrorText(error));
        EXPECT_EQ(c.pauses, rig.usb.tap.pauses);
    }
    EXPECT_STREQ("No error", GetXsvfErrorText(0));
    // A number outside the table gets the text of the unknown error.
    EXPECT_STREQ("ERROR:  Unknown", GetXsvfErrorText(7));
}

TEST(XsvfPlayer, IncrementingShiftAddsTheAddressAndPlacesTheDataBits)
{
    Rig rig;
    // The register must be as wide as the 16-bit vectors; in a 32-bit one the values would end up
    // in the upper half.
    rig.usb.tap = TapModel(8, 16);
    const Bytes program = {0x08, 0x00, 0x00, 0x00, 0x10, // 16-bit DR
                           0x0A, 0x00, 0x01, 0x0F, 0x00, // address mask 1, data mask bits 8..11
                           0x0B, 0x00, 0x00, 0x02, 0x05, 0x0A, 0x00};
    EXPECT_EQ(0, rig.Play(program));
    // The first shift sends the start value 0x0000 as it is. Each data byte then raises the
    // address by 1 and puts its low four bits at bits 8 to 11: 0x0001 with 5 gives 0x0501, 0x0002
    // with 0x0A gives 0x0A02.
    EXPECT_EQ((std::vector<std::uint64_t>{0x0000, 0x0501, 0x0A02}), rig.usb.tap.drUpdates);
}

TEST(XsvfPlayer, WaitGoesThereClocksAndLeaves)
{
    Rig rig;
    // Command 0x17 names the state to wait in (1), the state to end in (6, Pause-DR) and the time,
    // 0x40 = 64.
    EXPECT_EQ(0, rig.Play({0x17, 0x01, 0x06, 0x00, 0x00, 0x00, 0x40, 0x00}));
    EXPECT_EQ(65, rig.usb.tap.longestIdle); // 64 waiting clocks and the step out
    EXPECT_EQ(6, rig.usb.tap.state);
}

TEST(XsvfInput, AFileGoesBeforeTheMemoryBlock)
{
    // The length is given explicitly, so the string takes exactly these two bytes and does not
    // rely on a terminating zero.
    std::istringstream file(std::string("\x01\x02", 2));
    const Bytes memory = {0x09};
    ClXsvfInput both(&file, memory);
    std::uint8_t byte = 0;
    EXPECT_TRUE(both.Read(byte));
    EXPECT_EQ(1, byte);
    EXPECT_TRUE(both.Read(byte));
    EXPECT_EQ(2, byte);
    // With a file present the memory block is not used even at the end of the file: the 9 does not
    // follow.
    EXPECT_FALSE(both.Read(byte));
    ClXsvfInput block(nullptr, memory);
    EXPECT_TRUE(block.Read(byte));
    EXPECT_EQ(9, byte);
    EXPECT_FALSE(block.Read(byte));
}

} // namespace
