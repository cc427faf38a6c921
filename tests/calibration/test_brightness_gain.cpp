/*
 * Checks how gain and brightness calibration records are read from byte blocks, in a fixed legacy
 * form and a tagged form with mode keys, and how gain is written back. Helpers build the blocks
 * byte by byte, ReadCode feeds one to a record and turns the outcome into an error code, and the
 * tests compare what the record then returns. Several tests read twice into one record, because
 * gain reads merge with earlier modes while brightness reads replace them. The parameterized
 * suites feed blocks of wrong length and require the earlier content to survive.
 */
#include "CalibrationTestSupport.h"

#include "calibration/CalibrateBrightnessData.h"
#include "calibration/CalibrateGainData.h"

#include <ostream>
#include <string>

namespace {

using namespace calibration_test;

// Emits the low byte first: 0x1234 with width 2 becomes 0x34, 0x12. Width may be at most 8,
// because shifting the 64-bit value by 64 or more is undefined.
void AppendLittleEndian(ByteVector& bytes, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

ByteVector Tagged(const char* tag, std::uint16_t id)
{
    // Four bytes are copied from a three-letter tag, so the string's terminating NUL is part of
    // the block; with the id the header is six bytes.
    ByteVector bytes(tag, tag + 4);
    AppendLittleEndian(bytes, id, 2);
    return bytes;
}

// A tagged gain record: key, then gain and second bytes interleaved, lowest first.
void AppendGainRecord(ByteVector& bytes, std::uint64_t mode, std::uint32_t gain, std::uint32_t second)
{
    // One record is 14 bytes, 8 for the key and 6 for the values. Just the low 24 bits of each
    // value are stored: gain 0x030201 with second 0x060504 gives 01 04 02 05 03 06.
    AppendLittleEndian(bytes, mode, 8);
    for (int shift = 0; shift < 24; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(gain >> shift));
        bytes.push_back(static_cast<std::uint8_t>(second >> shift));
    }
}

ByteVector LegacyGainExample()
{
    // Gain takes bytes 0, 2 and 4, lowest first, giving 0x050301, and the second value takes bytes
    // 1, 3 and 5, giving 0x060402. The other four groups stay zero.
    ByteVector bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    bytes.resize(30, 0);
    return bytes;
}

// Takes the record by reference, so consecutive calls on one object show what a later read keeps
// or drops. Success comes back as 0.
template <typename Record>
std::int32_t ReadCode(Record& record, const ByteVector& bytes)
{
    ByteStream stream(bytes);
    stream->SetThrowOnShortTransfer(true);
    return CodeOf([&] { record.Read(*stream); });
}

ByteVector WrittenGain(ClCalibrateGainData& gain)
{
    ClMemStream out;
    gain.Write(out);
    return ByteVector(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

TEST(GainData, LegacyBlockPacksInterleavedBytesAndWritesThemBack)
{
    ClCalibrateGainData gain;
    EXPECT_FALSE(gain.IsValid());
    ASSERT_EQ(ReadCode(gain, LegacyGainExample()), 0);

    EXPECT_TRUE(gain.IsValid());
    EXPECT_EQ(gain.GetId(), 0);
    EXPECT_EQ(gain.GetGain(16), 0x050301);
    EXPECT_EQ(gain.GetSecondValue(16), 0x060402);
    for (const std::uint64_t mode : {1, 8, 2, 4}) {
        EXPECT_EQ(gain.GetGain(mode), 0) << mode;
    }
    EXPECT_EQ(WrittenGain(gain), LegacyGainExample());
}

TEST(GainData, LegacyGroupsBelongToModes16_1_8_2_4)
{
    // Each byte carries its group in the high hex digit and its position in the low one, so a
    // value assembled from the wrong place shows: group 1 gives gain 0x141210 from positions 0, 2
    // and 4.
    ByteVector block;
    for (std::uint8_t group = 1; group <= 5; ++group) {
        for (std::uint8_t i = 0; i < 6; ++i) {
            block.push_back(static_cast<std::uint8_t>(group * 16 + i));
        }
    }
    block.resize(40, 0xEE); // bytes beyond the 30 are not read
    ClCalibrateGainData gain;
    ASSERT_EQ(ReadCode(gain, block), 0);

    EXPECT_EQ(gain.GetGain(16), 0x141210);
    EXPECT_EQ(gain.GetSecondValue(16), 0x151311);
    EXPECT_EQ(gain.GetGain(1), 0x242220);
    EXPECT_EQ(gain.GetGain(8), 0x343230);
    EXPECT_EQ(gain.GetGain(2), 0x444240);
    EXPECT_EQ(gain.GetGain(4), 0x545250);
    EXPECT_EQ(gain.GetSecondValue(4), 0x555351);
    EXPECT_EQ(WrittenGain(gain), ByteVector(block.begin(), block.begin() + 30));
}

TEST(GainData, TaggedRecordsUpdateTheModesKeptFromEarlierReads)
{
    ClCalibrateGainData gain;
    ASSERT_EQ(ReadCode(gain, LegacyGainExample()), 0);

    // Six bytes: the id alone, no mode.
    ASSERT_EQ(ReadCode(gain, Tagged("CGD", 0x1234)), 0);
    EXPECT_EQ(gain.GetId(), 0x1234);
    EXPECT_EQ(gain.GetGain(16), 0x050301);

    // Mode 16 is already known from the legacy block and is overwritten, while the second key is
    // new. That key exceeds 32 bits; truncated, it would become mode 1, which the last check
    // requires to be 0.
    ByteVector block = Tagged("CGD", 7);
    AppendGainRecord(block, 16, 0xA1B2C3, 0x0D0E0F);
    AppendGainRecord(block, 0x100000001ull, 0x123456, 0x654321);
    ASSERT_EQ(ReadCode(gain, block), 0);
    EXPECT_EQ(gain.GetId(), 7);
    EXPECT_EQ(gain.GetGain(16), 0xA1B2C3);
    EXPECT_EQ(gain.GetSecondValue(16), 0x0D0E0F);
    EXPECT_EQ(gain.GetGain(0x100000001ull), 0x123456);
    EXPECT_EQ(gain.GetSecondValue(0x100000001ull), 0x654321);
    EXPECT_EQ(gain.GetGain(1), 0); // not in the legacy block's first group, still 0
}

TEST(GainData, WriteAddsTheMissingLegacyModesWithZero)
{
    ByteVector block = Tagged("CGD", 1);
    AppendGainRecord(block, 8, 0x030201, 0x060504);
    ClCalibrateGainData gain;
    ASSERT_EQ(ReadCode(gain, block), 0);

    // Write uses the legacy form even after a tagged read, so the id is not stored, and modes 16
    // and 1 fill the first 12 bytes with zeros.
    ByteVector expected(30, 0);
    const ByteVector group{0x01, 0x04, 0x02, 0x05, 0x03, 0x06};
    std::copy(group.begin(), group.end(), expected.begin() + 12); // third group: mode 8
    EXPECT_EQ(WrittenGain(gain), expected);

    // What was written reads back into the same values.
    ClCalibrateGainData again;
    ASSERT_EQ(ReadCode(again, expected), 0);
    EXPECT_EQ(again.GetGain(8), 0x030201);
    EXPECT_EQ(again.GetSecondValue(8), 0x060504);
}

TEST(GainData, ShortWriteIsAnUnexpectedEnd)
{
    ClCalibrateGainData gain;
    // The stream accepts 29 bytes, one fewer than the legacy block needs. The bytes taken before
    // the error stay written.
    UnsizedStream out({}, 29);
    out.SetThrowOnShortTransfer(true);
    EXPECT_EQ(CodeOf([&] { gain.Write(out); }), QRK_ERROR_UNEXPECTED_EOF);
    EXPECT_EQ(out.Written().size(), 29u);
}

// Three bytes per dot follow the 8-byte key, counting up from first: count 2 and first 0x10 give
// 0x10 to 0x15 in a record of 14 bytes.
ByteVector BrightnessRecord(std::uint64_t mode, std::uint16_t count, std::uint8_t first)
{
    ByteVector bytes;
    AppendLittleEndian(bytes, mode, 8);
    for (int i = 0; i < 3 * count; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(first + i));
    }
    return bytes;
}

// The header is 8 bytes: tag, id and one dot count that applies to all records. The count is not
// derived from the records, so callers must build them with the same number.
ByteVector TaggedBrightness(std::uint16_t id, std::uint16_t count, const std::vector<ByteVector>& records)
{
    ByteVector bytes = Tagged("CBD", id);
    AppendLittleEndian(bytes, count, 2);
    for (const ByteVector& record : records) {
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

// 1088 bytes whose value at each offset is its own position within the 192-byte block of a mode
// plus a mode-specific step, so that a block read from the wrong offset shows.
ByteVector LegacyBrightness()
{
    ByteVector bytes(1088);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pattern advances by 65 modulo 256 from one 192-byte block to the next, since 192 * 7
        // + 1 is 1345; the five modes therefore differ at every position.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 192);
    }
    return bytes;
}

ByteVector LegacyBrightnessCut(std::size_t cut)
{
    ByteVector bytes = LegacyBrightness();
    bytes.resize(bytes.size() - cut);
    return bytes;
}

ByteVector ValuesOf(ClCalibrateBrightnessData& brightness, std::uint64_t mode, std::size_t room = 200)
{
    // The 0xCC fill makes bytes that GetValues leaves alone recognisable, both past the end of the
    // values and for a mode the record does not hold.
    ByteVector destination(room, 0xCC);
    brightness.GetValues(mode, destination);
    return destination;
}

TEST(BrightnessData, TaggedBlockWithTwoDotsPerMode)
{
    ClCalibrateBrightnessData brightness;
    EXPECT_FALSE(brightness.IsValid());
    ASSERT_EQ(ReadCode(brightness, TaggedBrightness(9, 2, {BrightnessRecord(1, 2, 0x10)})), 0);

    EXPECT_TRUE(brightness.IsValid());
    EXPECT_EQ(brightness.GetId(), 9);
    EXPECT_EQ(brightness.GetCount(), 2);
    ByteVector expected(8, 0xCC);
    const ByteVector values{0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    std::copy(values.begin(), values.end(), expected.begin());
    EXPECT_EQ(ValuesOf(brightness, 1, 8), expected);
    EXPECT_EQ(ValuesOf(brightness, 4, 8), ByteVector(8, 0xCC));
}

TEST(BrightnessData, LaterRecordOfTheSameModeWins)
{
    ClCalibrateBrightnessData brightness;
    ASSERT_EQ(ReadCode(brightness, TaggedBrightness(1, 1,
                                                    {BrightnessRecord(2, 1, 0x20), BrightnessRecord(8, 1, 0x40),
                                                     BrightnessRecord(2, 1, 0x30)})),
              0);
    EXPECT_EQ(ValuesOf(brightness, 2, 3), (ByteVector{0x30, 0x31, 0x32}));
    EXPECT_EQ(ValuesOf(brightness, 8, 3), (ByteVector{0x40, 0x41, 0x42}));
}

TEST(BrightnessData, LegacyBlockHoldsFiveModesAtTheirOffsets)
{
    ByteVector block = LegacyBrightness();
    block.resize(1100, 0xEE); // bytes beyond the legacy block are not read
    ClCalibrateBrightnessData brightness;
    ASSERT_EQ(ReadCode(brightness, block), 0);

    EXPECT_EQ(brightness.GetId(), 0);
    EXPECT_EQ(brightness.GetCount(), 64);
    const ByteVector legacy = LegacyBrightness();
    // Each mode holds 64 dots of 3 bytes, 192 in all, and the first starts at 128. The fifth
    // starts at 128 + 4 * 192 = 896 and ends at 1088.
    const std::pair<std::uint64_t, std::size_t> modes[] = {{16, 128}, {1, 320}, {8, 512}, {2, 704}, {4, 896}};
    for (const auto& [mode, offset] : modes) {
        const auto first = legacy.begin() + static_cast<std::ptrdiff_t>(offset);
        EXPECT_EQ(ValuesOf(brightness, mode, 192), ByteVector(first, first + 192)) << "mode " << mode;
    }
}

TEST(BrightnessData, ReadReplacesTheModesOfEarlierReads)
{
    ClCalibrateBrightnessData brightness;
    ASSERT_EQ(ReadCode(brightness, LegacyBrightness()), 0);
    ASSERT_EQ(ReadCode(brightness, TaggedBrightness(3, 1, {BrightnessRecord(1, 1, 0x50)})), 0);
    EXPECT_EQ(brightness.GetCount(), 1);
    EXPECT_EQ(ValuesOf(brightness, 16, 4), ByteVector(4, 0xCC));
    EXPECT_EQ(ValuesOf(brightness, 1, 4), (ByteVector{0x50, 0x51, 0x52, 0xCC}));
}

TEST(BrightnessData, DestinationSmallerThanTheValuesIsRefused)
{
    ClCalibrateBrightnessData brightness;
    ASSERT_EQ(ReadCode(brightness, LegacyBrightness()), 0);
    // One byte short of the 192 that mode 4 needs.
    ByteVector destination(191);
    EXPECT_EQ(CodeOf([&] { brightness.GetValues(4, destination); }), QRK_ERROR_SIZE_TOO_SMALL);
}

struct StBlockCase
{
    const char* name;
    ByteVector block;
};

void PrintTo(const StBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

// A block too short for the form it is read as is corrupt, and the record keeps what it held.
class GainBlockTooShort : public ::testing::TestWithParam<StBlockCase>
{};

TEST_P(GainBlockTooShort, IsCorruptAndChangesNothing)
{
    ClCalibrateGainData gain;
    ASSERT_EQ(ReadCode(gain, LegacyGainExample()), 0);
    EXPECT_EQ(ReadCode(gain, GetParam().block), QRK_ERROR_CORRUPT_DATA);
    EXPECT_EQ(gain.GetId(), 0);
    EXPECT_EQ(WrittenGain(gain), LegacyGainExample());
}

// The full block is 6 + 2 * 14 = 34 bytes, and cutting 6 leaves the last record with just its key.
// The first record stays complete, yet its gain 0x111111 must not show up afterwards, so nothing
// may be kept until the whole block is accepted.
ByteVector TaggedGainWithCutRecord(std::size_t cut)
{
    ByteVector block = Tagged("CGD", 5);
    AppendGainRecord(block, 16, 0x111111, 0x222222);
    AppendGainRecord(block, 1, 0x333333, 0x444444);
    block.resize(block.size() - cut);
    return block;
}

// A header alone is valid for gain, as six bytes set just the id. The failing tagged lengths
// therefore lie below six or between whole records, such as the seven bytes of the last case.
INSTANTIATE_TEST_SUITE_P(Blocks, GainBlockTooShort,
                         ::testing::Values(StBlockCase{"Empty", {}}, StBlockCase{"Legacy29", ByteVector(29, 1)},
                                           StBlockCase{"TagOnly", ByteVector{'C', 'G', 'D', 0}},
                                           StBlockCase{"TagAndOneIdByte", ByteVector{'C', 'G', 'D', 0, 1}},
                                           StBlockCase{"LastRecordCutByOne", TaggedGainWithCutRecord(1)},
                                           StBlockCase{"LastRecordCutToItsKey", TaggedGainWithCutRecord(6)},
                                           StBlockCase{"OneByteAfterTheId", ByteVector{'C', 'G', 'D', 0, 1, 0, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

class BrightnessBlockTooShort : public ::testing::TestWithParam<StBlockCase>
{};

TEST_P(BrightnessBlockTooShort, IsCorruptAndChangesNothing)
{
    ClCalibrateBrightnessData brightness;
    ASSERT_EQ(ReadCode(brightness, TaggedBrightness(4, 1, {BrightnessRecord(2, 1, 0x60)})), 0);
    EXPECT_EQ(ReadCode(brightness, GetParam().block), QRK_ERROR_CORRUPT_DATA);
    EXPECT_EQ(brightness.GetId(), 4);
    EXPECT_EQ(brightness.GetCount(), 1);
    EXPECT_EQ(ValuesOf(brightness, 2, 3), (ByteVector{0x60, 0x61, 0x62}));
}

ByteVector TaggedBrightnessResized(std::size_t size)
{
    // Two records of 14 bytes after the 8-byte header make 36 bytes. Resizing to 35 or 30 cuts the
    // second record, and 37 leaves one stray zero byte after it.
    ByteVector block = TaggedBrightness(5, 2, {BrightnessRecord(1, 2, 0), BrightnessRecord(2, 2, 0)});
    block.resize(size, 0);
    return block;
}

INSTANTIATE_TEST_SUITE_P(Blocks, BrightnessBlockTooShort,
                         ::testing::Values(StBlockCase{"Empty", {}}, StBlockCase{"Legacy1087", LegacyBrightnessCut(1)},
                                           StBlockCase{"TagAndId", ByteVector{'C', 'B', 'D', 0, 1, 0}},
                                           StBlockCase{"TagIdAndOneCountByte", ByteVector{'C', 'B', 'D', 0, 1, 0, 2}},
                                           StBlockCase{"LastRecordCutByOne", TaggedBrightnessResized(8 + 28 - 1)},
                                           StBlockCase{"LastRecordCutToItsKey", TaggedBrightnessResized(8 + 14 + 8)},
                                           StBlockCase{"ByteAfterTheLastRecord", TaggedBrightnessResized(8 + 28 + 1)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream positioned after its start yields fewer bytes than its size.
template <typename Record>
std::int32_t ReadFromShortStream(Record& record, const ByteVector& block, bool throwOnShort)
{
    ByteVector bytes = block;
    ByteStream stream(bytes);
    stream->SetThrowOnShortTransfer(throwOnShort);
    // Two bytes are skipped, so the size still says 30 for the gain block while 28 can be
    // delivered.
    stream->Seek(2, 0);
    return CodeOf([&] { record.Read(*stream); });
}

TEST(CalibrationBlocks, StreamShorterThanItsSize)
{
    ClCalibrateGainData gain;
    EXPECT_EQ(ReadFromShortStream(gain, LegacyGainExample(), true), QRK_ERROR_UNEXPECTED_EOF);
    EXPECT_FALSE(gain.IsValid());
    // Without the throw flag the block is what arrived: 28 bytes, too short for the legacy form.
    EXPECT_EQ(ReadFromShortStream(gain, LegacyGainExample(), false), QRK_ERROR_CORRUPT_DATA);

    ClCalibrateBrightnessData brightness;
    EXPECT_EQ(ReadFromShortStream(brightness, LegacyBrightness(), true), QRK_ERROR_UNEXPECTED_EOF);
    EXPECT_FALSE(brightness.IsValid());
}

} // namespace
