/*
 * Checks how ClMemStream manages its memory, in its two modes: owning a buffer that grows on
 * demand, or attached to caller memory of fixed size. The owning tests pin the exact capacities
 * after writes, seeks and explicit expansion, along with the size and position that go with them.
 * The attached tests show that the caller's buffer is never enlarged and that refused operations
 * leave its bytes alone. Capacity, size and position are separate numbers here, and most checks
 * compare all three because an operation may change one without the others.
 */
#include "foundation/Exception.h"
#include "foundation/MemStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An owning stream holding the given bytes, positioned at the end.
class OwningStream : public ::testing::Test
{
protected:
    // Byte i holds i + 1, so a value tells its index: the byte at 9 is 10. The cast makes the
    // pattern wrap after 255. The ASSERT leaves just this helper when it fails, and it needs the
    // void return type.
    void Fill(std::size_t count)
    {
        Bytes data(count);
        for (std::size_t i = 0; i < count; ++i) {
            data[i] = static_cast<std::uint8_t>(i + 1);
        }
        ASSERT_EQ(stream.WriteRaw(data.data(), data.size()), count);
    }

    ClMemStream stream;
};

TEST_F(OwningStream, StartsEmptyWritableAndWithoutBuffer)
{
    EXPECT_EQ(stream.GetBuffer(), nullptr);
    EXPECT_EQ(stream.GetSize(), 0u);
    EXPECT_EQ(stream.GetCapacity(), 0u);
    EXPECT_TRUE(stream.IsWritable());
    EXPECT_FALSE(stream.IsAttached());
    EXPECT_STREQ(stream.GetName(), "Mem Stream");
    EXPECT_TRUE(stream.IsReadable());
}

// The first write computes (0 + 10 + 8) * 6 / 5 = 21.6 and drops the fraction, giving 21. The
// second needs 22 bytes, one more than available, and grows from the old capacity, not from the
// size: 41 * 6 / 5 = 49.2, so 49.
TEST_F(OwningStream, WriteGrowsToSixFifthsOfCapacityPlusCountPlusEight)
{
    Fill(10);
    EXPECT_EQ(stream.GetCapacity(), 21u);
    EXPECT_EQ(stream.GetSize(), 10u);
    EXPECT_EQ(stream.Tell(), 10u);

    // 21 + 12 + 8 = 41 -> 49
    Bytes more(12, 0xEE);
    stream.WriteRaw(more.data(), more.size());
    EXPECT_EQ(stream.GetCapacity(), 49u);
    EXPECT_EQ(stream.GetSize(), 22u);
    EXPECT_EQ(stream.GetBuffer()[9], 10); // valid bytes survive the growth
    EXPECT_EQ(stream.GetBuffer()[10], 0xEE);
}

TEST_F(OwningStream, SeekPastTheEndGrowsZeroFillsAndKeepsTheSize)
{
    Fill(10);
    // Leave garbage behind the valid bytes so the zero fill is visible.
    std::memset(stream.GetBuffer() + 10, 0xCC, stream.GetCapacity() - 10);
    // The new capacity is 20 * 6 / 5 = 24, although the existing 21 bytes would have reached
    // position 20. The size stays at 10, because seeking alone adds no valid bytes.
    ASSERT_EQ(stream.Seek(20, 0), 0);
    EXPECT_EQ(stream.GetCapacity(), 24u);
    EXPECT_EQ(stream.GetSize(), 10u);
    EXPECT_EQ(stream.Tell(), 20u);
    // Without the zero fill, a later write would turn the stale bytes of the gap into stream
    // content.
    for (std::size_t i = 10; i < 20; ++i) {
        EXPECT_EQ(stream.GetBuffer()[i], 0) << i;
    }
    // Writing two bytes at 20 makes the gap part of the stream, so the size jumps from 10 to 22.
    stream.WriteRaw("xy", 2);
    EXPECT_EQ(stream.GetSize(), 22u);
    EXPECT_EQ(stream.GetBuffer()[20], 'x');
}

struct SeekCase
{
    const char* name;
    std::size_t filled;
    // Set with SeekTo before the step under test, so that relative moves and refusals have a known
    // starting point.
    std::uint64_t startPosition;
    std::int32_t offset;
    // 0 counts from the start, 1 from the current position and 2 from the size; 3 stands for an
    // origin that is not recognised.
    std::int32_t origin;
    // 0 when the position moved, -1 when the seek was refused and the position kept.
    std::int32_t result;
    std::uint64_t position;
    std::uint64_t capacity;
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwningSeek : public ::testing::TestWithParam<SeekCase>
{};

TEST_P(OwningSeek, MovesOrRefuses)
{
    const SeekCase& c = GetParam();
    ClMemStream stream;
    Bytes data(c.filled, 7);
    if (!data.empty()) {
        stream.WriteRaw(data.data(), data.size());
    }
    // A filled stream stands at its end and an empty one at 0, so the extra seek happens just
    // where the case asks for another start.
    if (c.startPosition != stream.Tell()) {
        ASSERT_EQ(stream.SeekTo(c.startPosition), 0);
    }
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.result);
    EXPECT_EQ(stream.Tell(), c.position);
    EXPECT_EQ(stream.GetCapacity(), c.capacity);
    // Holds for successful and refused seeks alike: moving never changes the number of valid
    // bytes.
    EXPECT_EQ(stream.GetSize(), c.filled);
}

// EmptyToOne is refused yet leaves a capacity of 1, so a failed seek may still have allocated.
// BeforeStartFromCurrent computes 4 - 5 = -1 and must not wrap to a huge position, while FromEnd
// gives 10 - 2 = 8. The recurring 21 is the capacity that a ten-byte write leaves behind.
INSTANTIATE_TEST_SUITE_P(Cases, OwningSeek,
                         ::testing::Values(
                             // Growth to floor(1 x 1.2) = 1 leaves the capacity not above the target.
                             SeekCase{"EmptyToOne", 0, 0, 1, 0, -1, 0, 1}, SeekCase{"EmptyToFive", 0, 0, 5, 0, 0, 5, 6},
                             SeekCase{"Negative", 10, 4, -1, 0, -1, 4, 21},
                             SeekCase{"BeforeStartFromCurrent", 10, 4, -5, 1, -1, 4, 21},
                             SeekCase{"FromCurrent", 10, 4, 3, 1, 0, 7, 21},
                             SeekCase{"FromEnd", 10, 4, -2, 2, 0, 8, 21}, SeekCase{"ToEnd", 10, 4, 0, 2, 0, 10, 21},
                             SeekCase{"UnknownOrigin", 10, 4, 0, 3, -1, 4, 21}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OwningStream, ReadStopsAtTheSize)
{
    Fill(5);
    stream.Seek(3, 0);
    char out[8] = {};
    EXPECT_EQ(stream.ReadRaw(out, sizeof out), 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(stream.ReadRaw(out, sizeof out), 0u);

    // Beyond the size (after a seek past the end) nothing is read.
    ASSERT_EQ(stream.Seek(7, 0), 0);
    // The position 7 lies behind the size 5, so an unsigned size minus position would wrap to an
    // enormous count. The result has to be 0, with the position unmoved.
    EXPECT_EQ(stream.ReadRaw(out, sizeof out), 0u);
    EXPECT_EQ(stream.Tell(), 7u);
}

TEST_F(OwningStream, ExpandDataDoublesOnRequestAndNeverShrinks)
{
    Fill(10);
    // The maximum value is a request to double, 21 to 42, and not a real capacity.
    stream.ExpandData(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(stream.GetCapacity(), 42u);
    // A target below the present capacity does nothing, whereas 100 is taken exactly, without the
    // extra fifth that writes add.
    stream.ExpandData(5);
    EXPECT_EQ(stream.GetCapacity(), 42u);
    stream.ExpandData(100);
    EXPECT_EQ(stream.GetCapacity(), 100u);
    EXPECT_EQ(stream.GetBuffer()[0], 1);
    EXPECT_EQ(stream.GetBuffer()[9], 10);
}

// The two counts overflow at different places. From position 3, the maximum count already wraps
// the end position to 2. Nine less gives an end that still fits, but the growth sum 13 + count + 8
// wraps. Both must fail before copying, since the source is a single byte.
TEST_F(OwningStream, HostileCountsFailWithBadAllocAndChangeNothing)
{
    Fill(3);
    const std::uint8_t byte = 0;
    EXPECT_THROW(stream.WriteRaw(&byte, std::numeric_limits<std::size_t>::max()), ClExBadAlloc);
    EXPECT_THROW(stream.WriteRaw(&byte, std::numeric_limits<std::size_t>::max() - 9), ClExBadAlloc);
    EXPECT_EQ(stream.GetSize(), 3u);
    EXPECT_EQ(stream.Tell(), 3u);
    EXPECT_EQ(stream.GetCapacity(), 13u);
}

TEST_F(OwningStream, CloseReturnsToEmpty)
{
    Fill(4);
    stream.Close();
    EXPECT_EQ(stream.GetBuffer(), nullptr);
    EXPECT_EQ(stream.GetSize(), 0u);
    EXPECT_EQ(stream.GetCapacity(), 0u);
    EXPECT_EQ(stream.Tell(), 0u);
    // Close drops the buffer but not the mode, so the stream can allocate again and be reused.
    Fill(2); // still owning and writable
    EXPECT_EQ(stream.GetSize(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Attached caller buffers

template <typename Exception>
std::string MessageOf(const std::function<void()>& action, std::int32_t& code)
{
    // An exception of another type passes through and fails the test. The code comes back through
    // the reference, so one call yields both halves of the report.
    try {
        action();
    } catch (const Exception& e) {
        code = e.GetErrorCode();
        return e.what();
    }
    // Reaching this point means nothing was thrown, and 0 cannot be mistaken for the negative
    // codes the callers expect.
    code = 0;
    return {};
}

TEST(AttachedStream, NeverGrowsTheCallerBuffer)
{
    Bytes buffer = {1, 2, 3, 4};
    ClMemStream stream(buffer.data(), buffer.size(), true);
    EXPECT_TRUE(stream.IsAttached());
    EXPECT_EQ(stream.GetBuffer(), buffer.data());
    EXPECT_EQ(stream.WriteRaw("ab", 2), 2u);
    EXPECT_EQ(buffer[0], 'a');

    std::int32_t code = 0;
    // Three bytes at position 2 would need 5 of the 4 available. The write is refused as a whole
    // and does not store the part that fits, so the position stays at 2.
    const std::string message = MessageOf<ClExStream>([&] { stream.WriteRaw("xyz", 3); }, code);
    EXPECT_EQ(code, -204);
    EXPECT_EQ(message, "Unspecified I/O error.\nClMemStream::ExpandData. Stream too small");
    EXPECT_EQ(stream.Tell(), 2u);
    EXPECT_EQ(stream.GetSize(), 4u);

    // A writable stream tries to grow before seeking past its end, which an attached one refuses.
    EXPECT_EQ(stream.Seek(4, 0), 0);
    // Position 4, directly behind the last byte, is valid; 5 would need growth and therefore
    // throws where a read-only stream returns -1.
    EXPECT_THROW(stream.Seek(5, 0), ClExStream);
    EXPECT_EQ(stream.Tell(), 4u);
}

// The two refusals differ: a write throws, while a seek past the end returns -1 and leaves the
// position. Comparing with the untouched copy proves that the failed write stored nothing.
TEST(AttachedStream, ReadOnlyRefusesWritesAndSeeksPastTheEnd)
{
    const Bytes original = {9, 8, 7};
    Bytes buffer = original;
    ClMemStream stream(buffer.data(), buffer.size(), false);

    std::int32_t code = 0;
    const std::string message = MessageOf<ClExStream>([&] { stream.WriteUInt8(1); }, code);
    EXPECT_EQ(code, -204);
    EXPECT_EQ(message, "Unspecified I/O error.\nClMemStream::WriteRaw. Stream is not open for write");
    EXPECT_EQ(buffer, original);

    EXPECT_EQ(stream.Seek(3, 0), 0);
    EXPECT_EQ(stream.Seek(4, 0), -1);
    EXPECT_EQ(stream.Tell(), 3u);
}

TEST(AttachedStream, ShortReadsReportOrThrow)
{
    Bytes buffer = {1, 2};
    ClMemStream stream(buffer.data(), buffer.size(), false);
    char out[4] = {};
    EXPECT_EQ(stream.ReadRaw(out, sizeof out), 2u);

    stream.SeekTo(0);
    // The flag is off at first, so the same shortage that ReadRaw reported as a count of 2 becomes
    // an exception for the typed read.
    stream.SetThrowOnShortTransfer(true);
    std::uint32_t value = 0;
    EXPECT_THROW(stream.ReadUInt32(value), ClExStreamUnexpectedEnd);
}

TEST(AttachedStream, AttachReleasesAnOwnedBufferAndRetargets)
{
    ClMemStream stream;
    stream.WriteBytes("owned", 5);
    Bytes first = {1, 2, 3};
    Bytes second = {4, 5};
    stream.Attach(first.data(), first.size(), false);
    stream.Seek(2, 0);
    // The position was 2 in the first buffer; attaching again has to reset it, or the next read
    // would start at the end of the new two bytes.
    stream.Attach(second.data(), second.size(), false);
    EXPECT_EQ(stream.Tell(), 0u);
    EXPECT_EQ(stream.GetSize(), 2u);
    std::uint8_t value = 0;
    stream.ReadUInt8(value);
    EXPECT_EQ(value, 4);

    // Closing an attached stream leaves the caller's bytes alone and keeps it attached.
    stream.Close();
    EXPECT_TRUE(stream.IsAttached());
    EXPECT_EQ(second, (Bytes{4, 5}));
    // Still attached after Close, so it refuses to expand instead of quietly switching to a buffer
    // of its own.
    EXPECT_THROW(stream.ExpandData(1), ClExStream);
}

} // namespace
