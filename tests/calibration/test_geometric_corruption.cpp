#include "CalibrationTestSupport.h"

#include <array>
#include <ostream>
#include <string>

namespace {

using namespace calibration_test;

constexpr std::int32_t kSignature = QRK_ERROR_UNEXPECTED_SIGNATURE;
constexpr std::int32_t kCorrupt = QRK_ERROR_CORRUPT_DATA;
constexpr std::int32_t kCut = QRK_ERROR_UNEXPECTED_EOF;

TEST(GeometricCorruption, EveryTruncationIsAnUnexpectedEnd)
{
    for (const char* name : {"geometric_v6.bin", "geometric_km1.bin"}) {
        const ByteVector bytes = ReadFixture(name);
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            ByteStream stream(ByteVector(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
            ClCalibrateGeometricData record;
            try {
                record.Load(*stream);
                ADD_FAILURE() << name << " cut to " << length << " bytes was accepted";
            } catch (const ClExStreamUnexpectedEnd& e) {
                EXPECT_EQ(e.GetErrorCode(), kCut);
            } catch (const ClException& e) {
                ADD_FAILURE() << name << " cut to " << length << " bytes: code " << e.GetErrorCode();
            }
        }
    }
}

// The outcome of one flipped bit in the 89-byte version 6 fixture: one target point, two measured
// sets of one point each. Offsets: tags 0..11, header 12..47 (measured set count at 44), intensity
// 48, target count 49 and point 53, set 0 count 61 and point 65, set 1 count 73 and point 77,
// CRC 85..88.
std::int32_t ExpectedFlipOutcome(std::size_t offset, int bit)
{
    // The version text, bit 0 first in each row. A text that still reads 6 or more fails its CRC,
    // since the CRC covers the text. "106", "206", "406", "806", " 06" (blank skipped), "016",
    // "026", "046", "086", "007" and "006" with any non-digit in place of the NUL are such texts.
    // "0 6", "00>" and the other texts without leading digits read as 0: a version 0 layout takes
    // the output width (500) as a point count, more than the record holds. "002" takes the output
    // x resolution (19000) as a count likewise. "004" is a version 4 layout, which has no CRC: it
    // reads the output x resolution as the measured set count, above 3, and is refused as corrupt.
    static constexpr std::array<std::array<std::int32_t, 8>, 4> kVersionText = {{
        {kCorrupt, kCorrupt, kCorrupt, kCorrupt, kCorrupt, kCut, kCut, kCut},
        {kCorrupt, kCorrupt, kCorrupt, kCorrupt, kCut, kCut, kCut, kCut},
        {kCorrupt, kCorrupt, kCut, kCut, kCut, kCut, kCut, kCut},
        {kCorrupt, kCorrupt, kCorrupt, kCorrupt, kCorrupt, kCorrupt, kCorrupt, kCorrupt},
    }};
    // Bit of the big-endian 32-bit value that starts at first.
    const auto valueBit = [&](std::size_t first) { return static_cast<int>(3 - (offset - first)) * 8 + bit; };

    if (offset < 8) {
        return kSignature;
    }
    if (offset < 12) {
        return kVersionText[offset - 8][bit];
    }
    if (offset >= 44 && offset < 48) {
        // 2 -> 3 reads a third set from the CRC and runs out; 2 -> 0 reads set 0's count as CRC.
        return valueBit(44) == 0 ? kCut : kCorrupt;
    }
    if (offset >= 49 && offset < 53) {
        return kCut; // 0 reads the point as the next count; 3 or more overruns
    }
    if (offset >= 61 && offset < 65) {
        return kCut;
    }
    if (offset >= 73 && offset < 77) {
        return valueBit(73) == 0 ? kCorrupt : kCut; // 0 reads the last point as the CRC
    }
    return kCorrupt; // header values, intensity, points and the CRC itself
}

TEST(GeometricCorruption, EverySingleFlippedBitIsRefused)
{
    const ByteVector bytes = ReadFixture("geometric_v6.bin");
    ASSERT_EQ(bytes.size(), 89u);
    for (std::size_t offset = 0; offset < bytes.size(); ++offset) {
        for (int bit = 0; bit < 8; ++bit) {
            ByteVector flipped = bytes;
            flipped[offset] ^= static_cast<std::uint8_t>(1u << bit);
            EXPECT_EQ(LoadCode(flipped), ExpectedFlipOutcome(offset, bit)) << "offset " << offset << " bit " << bit;
        }
    }
}

TEST(GeometricCorruption, CrcMismatchIsCorruptData)
{
    ByteVector bytes = ReadFixture("geometric_km1.bin");
    bytes[200] ^= 0x01;
    ByteStream stream(bytes);
    ClCalibrateGeometricData record;
    try {
        record.Load(*stream);
        FAIL() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), kCorrupt);
        EXPECT_EQ(std::string(e.what()), std::string(GetErrorText(kCorrupt)) + "\nCalibration Data currupt");
    }
}

struct StCountCase
{
    const char* name;
    std::uint32_t targetCount;
    std::uint32_t measuredSetCount;
    std::int32_t code;
};

void PrintTo(const StCountCase& c, std::ostream* os)
{
    *os << c.name;
}

class GeometricHostileCount : public ::testing::TestWithParam<StCountCase>
{
protected:
    // The version 6 fixture with its stored counts replaced; the CRC is made to fit, so that only
    // the counts can be refused.
    static ByteVector Hostile()
    {
        ByteVector bytes = LayOutGeometricRecord(VersionRecordContent(6));
        const auto put = [&bytes](std::size_t offset, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
            }
        };
        put(44, GetParam().measuredSetCount);
        put(49, GetParam().targetCount);
        return bytes;
    }
};

// Counts from a stored record never decide how much is allocated: a count the record cannot hold
// is refused before any point storage is taken.
TEST_P(GeometricHostileCount, RefusedWithoutTakingStorage)
{
    ClCalibrateGeometricData record;
    EXPECT_EQ(LoadCode(Hostile(), record), GetParam().code);
    EXPECT_EQ(record.GetTargetSet().GetCapacity(), 0u);
    for (std::size_t set = 0; set < ClCalibrateGeometricData::kMaxMeasuredSets; ++set) {
        EXPECT_EQ(record.GetMeasuredSet(set).GetCapacity(), 0u);
    }
}

// A stream that cannot tell its size: the set grows only with the points that arrive.
TEST_P(GeometricHostileCount, UnsizedStreamGrowsOnlyWithArrivingPoints)
{
    UnsizedStream stream(Hostile());
    ClCalibrateGeometricData record;
    EXPECT_EQ(CodeOf([&] { record.Load(stream); }), GetParam().code);
    EXPECT_LE(record.GetTargetSet().GetCapacity(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Counts, GeometricHostileCount,
                         ::testing::Values(StCountCase{"TargetCountAllOnes", 0xFFFFFFFFu, 2, kCut},
                                           StCountCase{"TargetCountOneMillion", 1000000u, 2, kCut},
                                           StCountCase{"FourMeasuredSets", 1, 4, kCorrupt},
                                           StCountCase{"MeasuredSetsAllOnes", 1, 0xFFFFFFFFu, kCorrupt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GeometricCorruption, MeasuredSetCountAboveThreeNamesCorruptData)
{
    StGeometricRecordContent content = VersionRecordContent(6);
    content.measuredSetCount = 4;
    content.measured.resize(4, content.measured[0]);
    ByteStream stream(LayOutGeometricRecord(content));
    ClCalibrateGeometricData record;
    try {
        record.Load(*stream);
        FAIL() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(std::string(e.what()), std::string(GetErrorText(kCorrupt)) + "\nCalibration Data currupt");
    }
}

} // namespace
