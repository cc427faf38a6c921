/*
 * Exercises the typed reads and writes of ClStream, mostly through ClMemStream, and checks
 * returned byte counts, resulting bytes, position and error codes together. Tables of cases feed
 * parameterised tests for writes, short reads and damaged string records, each case carrying a
 * lambda or raw bytes. Small subclasses open up what the public interface does not offer: one
 * measures read requests, others plant unflushed bits in the base class's protected members or
 * refuse every transfer. Reads and writes share one position, so a test that reads back what it
 * wrote must first seek to 0.
 */
#include "foundation/Exception.h"
#include "foundation/MemStream.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the valid bytes, not the whole capacity, so that spare room behind them cannot affect a
// comparison. A stream that has never been written to has no buffer, and that null is mapped to an
// empty vector.
Bytes Contents(ClMemStream& stream)
{
    const std::uint8_t* data = stream.GetBuffer();
    return data == nullptr ? Bytes{} : Bytes(data, data + stream.GetSize());
}

// The exception type cannot be deduced from the action, so each caller names the type it expects
// and compares the numeric code.
template <typename Exception>
std::int32_t CodeOf(const std::function<void()>& action)
{
    return zx_test::ThrownBy<Exception>(action).Code();
}

// ---------------------------------------------------------------------------------------------
// Typed writes in both byte orders

struct WriteCase
{
    // Becomes the suffix of the generated test name, which GoogleTest requires to be unique and
    // made of letters, digits or underscores.
    const char* name;
    // Returns the count reported by the stream, which has to equal the length of the expected
    // bytes.
    std::function<std::size_t(ClStream&)> write;
    Bytes bigEndian;
    Bytes littleEndian;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in messages; without it
// the parameter would be shown as a raw byte dump.
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypedWrite : public ::testing::TestWithParam<WriteCase>
{};

// Each order gets a fresh stream, so the contents are the product of exactly one write and can be
// compared whole.
TEST_P(TypedWrite, ProducesTheBytesOfEachOrder)
{
    const WriteCase& c = GetParam();
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big endian" : "little endian");
        ClMemStream stream;
        stream.SetWriteBigEndian(big);
        const Bytes& expected = big ? c.bigEndian : c.littleEndian;
        EXPECT_EQ(c.write(stream), expected.size());
        EXPECT_EQ(Contents(stream), expected);
    }
}

// Values are chosen so that swapped bytes show: 258 is 0x0102 and gives 1, 2 or 2, 1. A string
// record is a four-byte length that counts the terminator, then the text and a zero, so "ab" has
// length 3 and takes 7 bytes. The order flag affects that length but not the characters. A null
// string gives the same record as an empty one: length 1 and a single zero byte.
INSTANTIATE_TEST_SUITE_P(
    Values, TypedWrite,
    ::testing::Values(
        WriteCase{"UInt8", [](ClStream& s) { return s.WriteUInt8(0xA5); }, {0xA5}, {0xA5}},
        WriteCase{"UInt16", [](ClStream& s) { return s.WriteUInt16(258); }, {1, 2}, {2, 1}},
        WriteCase{"UInt32", [](ClStream& s) { return s.WriteUInt32(0x01020304); }, {1, 2, 3, 4}, {4, 3, 2, 1}},
        WriteCase{"Double",
                  [](ClStream& s) { return s.WriteDouble(1.0); },
                  {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
                  {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        WriteCase{"Bytes", [](ClStream& s) { return s.WriteBytes("xyz", 3); }, {'x', 'y', 'z'}, {'x', 'y', 'z'}},
        WriteCase{"String",
                  [](ClStream& s) { return s.WriteString("ab"); },
                  {0, 0, 0, 3, 'a', 'b', 0},
                  {3, 0, 0, 0, 'a', 'b', 0}},
        WriteCase{"NullString", [](ClStream& s) { return s.WriteString(nullptr); }, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}},
        WriteCase{"EmptyString", [](ClStream& s) { return s.WriteString(""); }, {0, 0, 0, 1, 0}, {1, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Typed reads in both byte orders

TEST(TypedRead, FollowsTheReadOrderFlag)
{
    // Read from the most significant end this is 1 * 256 + 2 = 258; from the other end the 2
    // becomes the top byte, giving 0x02010000.
    Bytes data = {0, 0, 1, 2};
    ClMemStream stream(data.data(), data.size(), false);
    std::uint32_t value = 0;
    EXPECT_EQ(stream.ReadUInt32(value), 4u);
    EXPECT_EQ(value, 258u);

    stream.SeekTo(0);
    // The setter returns the previous flag, so this also proves that big endian is the default for
    // reading.
    EXPECT_TRUE(stream.SetReadBigEndian(false));
    EXPECT_EQ(stream.ReadUInt32(value), 4u);
    EXPECT_EQ(value, 0x02010000u);
    EXPECT_FALSE(stream.SetReadBigEndian(true));
}

// Mixes widths in one stream so that a wrong count in one read shifts every later value. The
// double is read back through the ReadUInt64 overload that takes a double, and -2.5 has an exact
// binary form, so plain equality is sound.
TEST(TypedRead, WidthsAndDoublesRoundTripInBothOrders)
{
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "big endian" : "little endian");
        ClMemStream stream;
        stream.SetWriteBigEndian(big);
        stream.SetReadBigEndian(big);
        stream.WriteUInt8(7);
        stream.WriteUInt16(0xBEEF);
        stream.WriteUInt32(0xDEADBEEF);
        stream.WriteDouble(-2.5);
        stream.WriteUInt8(0);
        // Any value other than 0 or 1 would serve here: 9 has to come back as true, so ReadBool
        // must not insist on 1.
        stream.WriteUInt8(9);
        // The writes left the shared position behind the last byte; without this seek the reads
        // below would find nothing.
        ASSERT_EQ(stream.SeekTo(0), 0);

        std::uint8_t u8 = 0;
        std::uint16_t u16 = 0;
        std::uint32_t u32 = 0;
        double d = 0;
        // Both flags start at the opposite of the expected result, so a read that leaves them
        // untouched is noticed.
        bool no = true;
        bool yes = false;
        EXPECT_EQ(stream.ReadUInt8(u8), 1u);
        EXPECT_EQ(stream.ReadUInt16(u16), 2u);
        EXPECT_EQ(stream.ReadUInt32(u32), 4u);
        EXPECT_EQ(stream.ReadUInt64(d), 8u);
        EXPECT_EQ(stream.ReadBool(no), 1u);
        EXPECT_EQ(stream.ReadBool(yes), 1u);
        EXPECT_EQ(u8, 7);
        EXPECT_EQ(u16, 0xBEEF);
        EXPECT_EQ(u32, 0xDEADBEEFu);
        EXPECT_EQ(d, -2.5);
        EXPECT_FALSE(no);
        EXPECT_TRUE(yes);
    }
}

// Eight different bytes reveal a reader that swaps within each 32-bit half but joins the halves in
// the wrong order.
TEST(TypedRead, UInt64TakesTheFirstByteAsMostSignificant)
{
    Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    ClMemStream stream(data.data(), data.size(), false);
    std::uint64_t value = 0;
    EXPECT_EQ(stream.ReadUInt64(value), 8u);
    EXPECT_EQ(value, 0x0102030405060708u);
}

// Each first call reveals a default, big endian on and throwing off, and each second call reveals
// that the first one took effect.
TEST(StreamFlags, SettersReturnThePreviousValue)
{
    ClMemStream stream;
    EXPECT_TRUE(stream.SetWriteBigEndian(false));
    EXPECT_FALSE(stream.IsWriteBigEndian());
    EXPECT_FALSE(stream.SetWriteBigEndian(true));
    EXPECT_FALSE(stream.SetThrowOnShortTransfer(true));
    EXPECT_TRUE(stream.SetThrowOnShortTransfer(false));
}

// ---------------------------------------------------------------------------------------------
// Short streams

struct ShortCase
{
    const char* name;
    // Holds fewer bytes than the read asks for; its size is also the expected count and the
    // expected final position.
    Bytes data;
    std::function<std::size_t(ClStream&)> read;
};

void PrintTo(const ShortCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShortRead : public ::testing::TestWithParam<ShortCase>
{};

// Runs the same read twice, first with the default flag and then with throwing switched on. Both
// consume the bytes that were there, so after the exception the position is at the end and not
// where the read began.
TEST_P(ShortRead, ReportsTheCountOrThrowsWithoutOverreading)
{
    const ShortCase& c = GetParam();
    // The parameter is const, so a local copy supplies the mutable buffer. For an empty vector the
    // pointer may be null, which makes the one-byte cases also cover a stream over nothing.
    Bytes data = c.data;
    ClMemStream stream(data.data(), data.size(), false);
    EXPECT_EQ(c.read(stream), data.size());
    EXPECT_EQ(stream.Tell(), data.size());

    ClMemStream strict(data.data(), data.size(), false);
    strict.SetThrowOnShortTransfer(true);
    EXPECT_EQ(CodeOf<ClExStreamUnexpectedEnd>([&] { c.read(strict); }), -201);
    EXPECT_EQ(strict.Tell(), data.size());
}

// One-byte types can fall short only on empty input, hence the empty data for UInt8 and Bool.
// StringLength stops inside the four-byte prefix, after 2 of 4 bytes, and in that spot ReadString
// returns the count like any other short read.
INSTANTIATE_TEST_SUITE_P(Reads, ShortRead,
                         ::testing::Values(ShortCase{"UInt8",
                                                     {},
                                                     [](ClStream& s) {
                                                         // Left unset on purpose of the check: the value is
                                                         // never looked at, just the returned count.
                                                         std::uint8_t v;
                                                         return s.ReadUInt8(v);
                                                     }},
                                           ShortCase{"Bool",
                                                     {},
                                                     [](ClStream& s) {
                                                         bool v;
                                                         return s.ReadBool(v);
                                                     }},
                                           ShortCase{"UInt16",
                                                     {1},
                                                     [](ClStream& s) {
                                                         std::uint16_t v;
                                                         return s.ReadUInt16(v);
                                                     }},
                                           ShortCase{"UInt32",
                                                     {1, 2, 3},
                                                     [](ClStream& s) {
                                                         std::uint32_t v;
                                                         return s.ReadUInt32(v);
                                                     }},
                                           ShortCase{"UInt64",
                                                     {1, 2, 3, 4, 5, 6, 7},
                                                     [](ClStream& s) {
                                                         std::uint64_t v;
                                                         return s.ReadUInt64(v);
                                                     }},
                                           ShortCase{"Double",
                                                     {1},
                                                     [](ClStream& s) {
                                                         double v;
                                                         return s.ReadUInt64(v);
                                                     }},
                                           ShortCase{"Bytes",
                                                     {1, 2, 3, 4},
                                                     [](ClStream& s) {
                                                         // Ten bytes are requested and four exist, so the
                                                         // count has to be 4.
                                                         char v[10];
                                                         return s.ReadBytes(v, sizeof v);
                                                     }},
                                           ShortCase{"StringLength",
                                                     {0, 0},
                                                     [](ClStream& s) {
                                                         std::unique_ptr<char[]> t;
                                                         return s.ReadString(t);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShortRead, LittleEndianReadKeepsTheBytesThatArrived)
{
    Bytes data = {0x11, 0x22};
    ClMemStream stream(data.data(), data.size(), false);
    stream.SetReadBigEndian(false);
    // With all bits set beforehand, the bytes that did not arrive stay visible: 0x11 and 0x22 fill
    // the two low bytes and the upper half keeps 0xFFFF.
    std::uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(stream.ReadUInt32(value), 2u);
    EXPECT_EQ(value, 0xFFFF2211u);
}

// ---------------------------------------------------------------------------------------------
// String records

TEST(StringRecord, RoundTripsAndFreesThePreviousText)
{
    ClMemStream stream;
    stream.WriteString("first");
    stream.WriteString("");
    stream.SeekTo(0);

    std::unique_ptr<char[]> text;
    // Four bytes of length plus five letters and the terminator make 10; the empty text that
    // follows takes 4 + 1 = 5.
    EXPECT_EQ(stream.ReadString(text), 10u);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "first");
    // The same pointer is passed again, so the second record has to replace the first text and not
    // append to it or keep it.
    EXPECT_EQ(stream.ReadString(text), 5u);
    EXPECT_STREQ(text.get(), "");
}

// A length of 0 differs from an empty string, whose length is 1. It yields a null pointer even
// though the caller passed in an array, and the 'x' behind the prefix stays unread at position 4.
TEST(StringRecord, ZeroLengthGivesNoText)
{
    Bytes data = {0, 0, 0, 0, 'x'};
    ClMemStream stream(data.data(), data.size(), false);
    auto text = std::make_unique<char[]>(4);
    EXPECT_EQ(stream.ReadString(text), 4u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(stream.Tell(), 4u);
}

struct HostileString
{
    const char* name;
    Bytes data;
    // Passed to SetThrowOnShortTransfer; it changes the expected code when the data ends before
    // the announced length.
    bool throwFlag;
    std::int32_t code;
};

void PrintTo(const HostileString& c, std::ostream* os)
{
    *os << c.name;
}

class HostileStringRecord : public ::testing::TestWithParam<HostileString>
{};

// Besides the code, this checks that the caller's pointer stays null and that the available bytes
// were consumed. ClException is named for all cases because the table expects both -39 and -201.
TEST_P(HostileStringRecord, FailsWithoutReturningAnUnterminatedText)
{
    const HostileString& c = GetParam();
    Bytes data = c.data;
    ClMemStream stream(data.data(), data.size(), false);
    stream.SetThrowOnShortTransfer(c.throwFlag);
    std::unique_ptr<char[]> text;
    EXPECT_EQ(CodeOf<ClException>([&] { stream.ReadString(text); }), c.code);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(stream.Tell(), data.size());
}

// HugeLength announces 0xFFFFFFFF bytes and delivers three. That is -39 normally and -201 under
// the throw flag, even though the three end in a zero. In the NoTerminator pair all announced
// bytes arrive, so the flag makes no difference and both give -39. CutShort announces 5 and
// delivers 2.
INSTANTIATE_TEST_SUITE_P(
    Records, HostileStringRecord,
    ::testing::Values(HostileString{"HugeLength", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 0}, false, -39},
                      HostileString{"HugeLengthStrict", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 0}, true, -201},
                      HostileString{"NoTerminator", {0, 0, 0, 3, 'a', 'b', 'c'}, false, -39},
                      HostileString{"NoTerminatorStrict", {0, 0, 0, 3, 'a', 'b', 'c'}, true, -39},
                      HostileString{"CutShort", {0, 0, 0, 5, 'a', 0}, false, -39}),
    [](const auto& info) { return std::string(info.param.name); });

// Serves a memory buffer and records, at every read, the largest request and the heap in use:
// both show whether the reader sized anything by the length prefix instead of by what arrived.
class RecordingStream : public ClMemStream
{
public:
    using ClMemStream::ClMemStream;

    // The typed readers end up in this virtual call. The destination buffer has to exist by then,
    // so the heap figure taken before forwarding already includes what the reader allocated for
    // this request.
    std::size_t ReadRaw(void* data, std::size_t count) override
    {
        largestRequest = std::max(largestRequest, count);
        const struct mallinfo2 heap = mallinfo2();
        // glibc counts blocks from its arenas in uordblks and separately mapped large blocks in
        // hblkhd. A huge allocation would normally be mapped, so leaving out the second number
        // would hide it.
        peakHeap = std::max(peakHeap, heap.uordblks + heap.hblkhd);
        return ClMemStream::ReadRaw(data, count);
    }

    std::size_t largestRequest = 0;
    std::size_t peakHeap = 0;
};

TEST(StringRecord, HostileLengthNeverTakesMemoryOfThatSize)
{
    // 1 MiB of text without its terminator behind a 4 GiB length prefix.
    Bytes data(4 + (1u << 20), 'z');
    data[0] = data[1] = data[2] = data[3] = 0xFF;
    RecordingStream stream(data.data(), data.size(), false);
    std::unique_ptr<char[]> text;
    // Taken after the 1 MiB input exists, so the later comparison measures growth caused by the
    // read alone.
    const struct mallinfo2 before = mallinfo2();
    EXPECT_EQ(CodeOf<ClException>([&] { stream.ReadString(text); }), -39);
    EXPECT_EQ(stream.Tell(), data.size());

    // Wide enough for a reader that grows its buffer along with the 1 MiB that really arrives, yet
    // too small for one that believes the prefix.
    constexpr std::size_t kBound = 64u << 20; // far below the 4 GiB the prefix claims
    EXPECT_LT(stream.largestRequest, kBound);
    EXPECT_LT(stream.peakHeap, before.uordblks + before.hblkhd + kBound);
}

// ---------------------------------------------------------------------------------------------
// Seek limits and the bit buffer

TEST(SeekTo, RejectsPositionsAboveTheSignedRange)
{
    ClMemStream stream;
    stream.WriteBytes("abcdef", 6);
    EXPECT_EQ(stream.SeekTo(2), 0);
    EXPECT_EQ(stream.Tell(), 2u);
    try {
        // 2147483648 is 2^31, one more than a signed 32-bit offset can hold; passed on unchecked
        // it would turn negative.
        stream.SeekTo(2147483648u);
        FAIL() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), -35);
        EXPECT_STREQ(e.what(), "One of the parameters is out of range.\nnPos is too big.");
    }
    // The range check comes before any movement, so the position of the earlier successful seek
    // remains.
    EXPECT_EQ(stream.Tell(), 2u);
}

// A memory stream whose pending bits a test can set (the library itself never adds any).
class BitStream : public ClMemStream
{
public:
    // Pending bits sit at the top of the byte: 0xE0 with a count of 3 means 111, and the five low
    // bits do not belong to the output.
    void SetPending(std::uint8_t bits, std::uint64_t count)
    {
        m_bBitOutput = true;
        m_nBitByte = bits;
        m_nPendingBits = count;
    }
};

// The check has to precede the transfer itself, as the size of 0 at the end shows: neither the
// integer nor the string length reached the buffer. Reads are blocked as well as writes.
TEST(BitBuffer, PendingBitsBlockEveryTypedTransfer)
{
    BitStream stream;
    stream.SetPending(0xE0, 3);
    try {
        stream.CheckBitsFlushed();
        FAIL() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), -39);
        EXPECT_STREQ(e.what(), "The input is corrupt, can be a memory block or a file.\n"
                               "the last bit I/O was finish with out bitflush.");
    }
    std::uint32_t value = 0;
    EXPECT_EQ(CodeOf<ClException>([&] { stream.WriteUInt16(1); }), -39);
    EXPECT_EQ(CodeOf<ClException>([&] { stream.ReadUInt32(value); }), -39);
    EXPECT_EQ(CodeOf<ClException>([&] { stream.WriteString("a"); }), -39);
    EXPECT_EQ(stream.GetSize(), 0u);
}

// A flush merges with the byte already stored: 0xB7 gives the top bits 101, 0x1F gives the low
// bits 11111, and together they are 10111111 or 0xBF. The position moves on by one and the second
// byte keeps its value.
TEST(BitBuffer, FlushKeepsTheLowBitsOfTheByteUnderThePosition)
{
    BitStream stream;
    stream.WriteBytes("\x1F\x55", 2);
    stream.SeekTo(0);
    stream.SetPending(0xB7, 3); // top three bits 101
    stream.FlushBits();
    EXPECT_EQ(Contents(stream), (Bytes{0xBF, 0x55}));
    EXPECT_EQ(stream.Tell(), 1u);
    // Must not throw now, which proves that the flush also cleared the pending count.
    stream.CheckBitsFlushed();

    // At the end nothing can be read back, so only the pending bits are written.
    stream.SetPending(0xFF, 1);
    // Seeking is allowed while bits are pending, so they are written where the stream stands at
    // the flush and not where they were set.
    stream.SeekTo(2);
    stream.FlushBits();
    EXPECT_EQ(Contents(stream), (Bytes{0xBF, 0x55, 0x80}));
}

// Close has to flush before it lets go of the buffer. The bits 101 from 0xA0 replace the top of
// 0x0F, whose low bits 01111 stay, giving 0xAF.
TEST(BitBuffer, CloseFlushesPendingBitsIntoTheCallerBuffer)
{
    Bytes buffer = {0x0F, 0x00};
    BitStream stream;
    stream.Attach(buffer.data(), buffer.size(), true);
    stream.SetPending(0xA0, 3);
    stream.Close();
    EXPECT_EQ(buffer, (Bytes{0xAF, 0x00}));
}

TEST(BitBuffer, UnstorableBitsAreReportedByCloseButNeverThrownFromTheDestructor)
{
    const struct
    {
        const char* szCase;
        bool bWritable;
        // Position 2 is the end of the two-byte buffer, so the flush would need a third byte that
        // an attached stream cannot add.
        std::uint64_t nPosition;
    } cases[] = {
        {"read-only buffer", false, 0},
        {"full caller buffer", true, 2},
    };
    for (const auto& c : cases) {
        Bytes buffer = {0x0F, 0x00};
        {
            BitStream stream;
            stream.Attach(buffer.data(), buffer.size(), c.bWritable);
            stream.SeekTo(c.nPosition);
            stream.SetPending(0xA0, 3);
            // Close reports the loss as an exception. The stream then leaves its scope, so its
            // destructor also runs after a failed Close.
            EXPECT_EQ(CodeOf<ClExStream>([&] { stream.Close(); }), -204) << c.szCase;
        }
        {
            // Left to the destructor, the same bits must not end the process.
            BitStream stream;
            // Destructors are noexcept by default, so an exception escaping from this one would
            // call std::terminate and end the whole test program.
            stream.Attach(buffer.data(), buffer.size(), c.bWritable);
            stream.SeekTo(c.nPosition);
            stream.SetPending(0xA0, 3);
        }
        EXPECT_EQ(buffer, (Bytes{0x0F, 0x00})) << c.szCase;
    }
}

// With no byte under the position there is nothing to merge: two bits of 0xFF give 0xC0, and the
// six unused bits are written as zeros.
TEST(BitBuffer, FlushOnEmptyStreamAppendsOneMaskedByte)
{
    BitStream stream;
    stream.SetPending(0xFF, 2);
    stream.FlushBits();
    EXPECT_EQ(Contents(stream), Bytes{0xC0});
}

// A stream that accepts nothing.
class RefusingStream : public ClStream
{
public:
    // These three overrides are enough to create an object, so every other ClStream method used on
    // it runs the base version.
    bool IsReadable() const override { return false; }
    std::size_t WriteRaw(const void*, std::size_t) override { return 0; }
    std::size_t ReadRaw(void*, std::size_t) override { return 0; }
    void SetPending()
    {
        m_nBitByte = 0x80;
        m_nPendingBits = 1;
    }
};

// WriteRaw returns 0 without throwing, and FlushBits itself turns that into an exception. It does
// so with the short-transfer flag still off, since losing bits is not reported by a count.
TEST(BitBuffer, UnwritableBitsThrowFailToWrite)
{
    RefusingStream stream;
    stream.SetPending();
    try {
        stream.FlushBits();
        FAIL() << "no exception";
    } catch (const ClExStreamFailToWrite& e) {
        EXPECT_EQ(e.GetErrorCode(), -202);
        EXPECT_STREQ(e.what(), "Failed to write the data.\nFail to write BitBuffer into stream");
    }
}

TEST(BaseStream, DefaultsOfTheAbstractStream)
{
    RefusingStream stream;
    EXPECT_STREQ(stream.GetName(), "Unknown Stream");
    EXPECT_EQ(stream.Tell(), 0u);
    EXPECT_EQ(stream.GetSize(), 0u);
    // The base Seek reports success with 0 without needing a real position.
    EXPECT_EQ(stream.Seek(5, 0), 0);
    EXPECT_TRUE(stream.IsReadBigEndian());
    EXPECT_TRUE(stream.IsWriteBigEndian());
    EXPECT_FALSE(stream.IsThrowOnShortTransfer());
    stream.SetThrowOnShortTransfer(true);
    // The flag covers writes too: 0 of 4 bytes accepted raises the same exception as a read that
    // ends early.
    EXPECT_EQ(CodeOf<ClExStreamUnexpectedEnd>([&] { stream.WriteUInt32(1); }), -201);
}

} // namespace
