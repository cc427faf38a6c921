/*
 * Checks how a geometric calibration record is loaded, saved, hashed, cleared and copied.
 * Committed fixture files and a separate writer in the test support supply the bytes, and the
 * first test ties the two together so that the others may use either. Stored versions 0 to 7 load
 * into one set of fields and are saved as version 6. Loading accepts point sets of unequal length,
 * which only hashing refuses. The last group checks that a caller's stream settings survive both
 * success and failure.
 */
#include "CalibrationTestSupport.h"

#include "foundation/MD5.h"

#include <array>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

using namespace calibration_test;

// Reads exactly 16 bytes, so the caller must pass a full MD5 digest.
std::string Hex(const std::uint8_t* digest)
{
    std::string text;
    char pair[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

std::string HashOf(const ClCalibrateGeometricData& record)
{
    std::uint8_t digest[16] = {};
    record.ComputeHash(digest);
    return Hex(digest);
}

// Hashes bytes that the test laid out itself, which gives the record's own hash an independent
// value to be compared with.
std::string Md5Of(const ByteVector& bytes)
{
    StMD5Context context;
    MD5Init(context);
    MD5Update(context, bytes.data(), bytes.size());
    std::uint8_t digest[16] = {};
    MD5Final(digest, context);
    return Hex(digest);
}

TEST(GeometricFixtures, CommittedFilesEqualTheWriterOutput)
{
    for (const StCalibrationFixture& fixture : CalibrationFixtures()) {
        // If the writer changes, this fails until the files are regenerated, so tests that mix
        // files and writer content keep talking about the same bytes.
        EXPECT_EQ(ReadFixture(fixture.fileName), fixture.bytes)
            << fixture.fileName << " differs: run zx-write-calibration-fixtures tests/calibration/data";
    }
}

TEST(GeometricFixtures, VersionSixFixtureFollowsTheStoredOffsets)
{
    const ByteVector bytes = ReadFixture("geometric_v6.bin");
    ASSERT_EQ(bytes.size(), 89u);
    // The explicit length 12 keeps the embedded NULs, at which the string would otherwise end. The
    // literal is split because "\0006" would be read as the octal escape \000 followed by a 6.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), std::string("CAL\0GEO\0"
                                                                          "006\0",
                                                                          12));
    EXPECT_EQ(ByteVector(bytes.begin() + 12, bytes.begin() + 16), (ByteVector{0, 0, 0x02, 0x80})); // input width 640
    EXPECT_EQ(ByteVector(bytes.begin() + 44, bytes.begin() + 48), (ByteVector{0, 0, 0, 2}));       // two measured sets
    EXPECT_EQ(bytes[48], 200);                                                           // background
    EXPECT_EQ(ByteVector(bytes.begin() + 49, bytes.begin() + 57), (ByteVector{0, 0, 0, 1, 0x43, 0x7A, 0x80, 0x00})); // 250.5f
}

// storedText holds all four tag bytes with the closing NUL. Versions 0 and 2 share the text "002";
// the kind tag tells them apart.
struct StVersionCase
{
    int version;
    std::string storedText;
};

// GoogleTest finds this overload by argument type and prints its text instead of the raw bytes of
// the struct. The other PrintTo functions here serve the same end.
void PrintTo(const StVersionCase& c, std::ostream* os)
{
    *os << "version " << c.version;
}

class GeometricVersion : public ::testing::TestWithParam<StVersionCase>
{};

// Every stored version reads into the fields its layout holds, with the defaults for the rest, and
// is written back as version 6 of the same content.
TEST_P(GeometricVersion, ReadsItsLayoutAndSavesVersionSix)
{
    constexpr std::uint8_t kPriorBackground = 77;
    const StGeometricRecordContent stored = VersionRecordContent(GetParam().version);
    const ByteVector bytes = ReadFixture("geometric_v" + std::to_string(GetParam().version) + ".bin");
    ClCalibrateGeometricData record;
    // Set before loading, so that a version without a stored background shows whether it leaves
    // the earlier value alone.
    record.SetBackgroundIntensity(kPriorBackground);

    ASSERT_EQ(LoadCode(bytes, record), 0);

    // AsRead turns the stored content into what the record should hold after loading, including
    // the kept background of 77 where the layout has none.
    const StGeometricRecordContent expected = AsRead(stored, kPriorBackground);
    ExpectRecordHolds(record, expected);
    // The stored version remains what the file said, while GetVersion gives the one that Save
    // writes.
    EXPECT_EQ(TagText(record.GetStoredVersion()), GetParam().storedText);
    EXPECT_EQ(TagText(record.GetVersion()), std::string("006", 4));
    EXPECT_TRUE(record.IsValid());
    EXPECT_EQ(SaveBytes(record), LayOutGeometricRecord(expected));
}

INSTANTIATE_TEST_SUITE_P(
    StoredVersions, GeometricVersion,
    ::testing::Values(StVersionCase{0, std::string("002", 4)}, StVersionCase{1, std::string("001", 4)},
                      StVersionCase{2, std::string("002", 4)}, StVersionCase{3, std::string("003", 4)},
                      StVersionCase{4, std::string("004", 4)}, StVersionCase{5, std::string("005", 4)},
                      StVersionCase{6, std::string("006", 4)}, StVersionCase{7, std::string("007", 4)}),
    [](const auto& info) { return "v" + std::to_string(info.param.version); });

TEST(GeometricRecord, LoadThenSaveGivesTheCommittedVersionSixBytes)
{
    const ByteVector v6 = ReadFixture("geometric_v6.bin");
    // Both files hold the same content, so the version 7 record must also come out as the version
    // 6 bytes.
    for (const char* name : {"geometric_v6.bin", "geometric_v7.bin"}) {
        ClCalibrateGeometricData record;
        ASSERT_EQ(LoadCode(ReadFixture(name), record), 0) << name;
        EXPECT_EQ(SaveBytes(record), v6) << name;
    }
}

TEST(GeometricRecord, VersionThreeKeepsThePriorBackgroundAndFourReplacesIt)
{
    // The priors include both ends of the byte range, so 0 cannot be taken for "not set".
    for (const std::uint8_t prior : {0, 9, 255}) {
        ClCalibrateGeometricData v3;
        v3.SetBackgroundIntensity(prior);
        ASSERT_EQ(LoadCode(ReadFixture("geometric_v3.bin"), v3), 0);
        EXPECT_EQ(v3.GetBackgroundIntensity(), prior);

        ClCalibrateGeometricData v4;
        v4.SetBackgroundIntensity(prior);
        // Version 4 stores a background of 200, which wins over any prior.
        ASSERT_EQ(LoadCode(ReadFixture("geometric_v4.bin"), v4), 0);
        EXPECT_EQ(v4.GetBackgroundIntensity(), 200);
    }
}

// versionText is what the loader reads, and layoutVersion is how the writer arranges the bytes
// after it. In the cases that load, the two must lead to the same layout.
struct StTagCase
{
    const char* name;
    std::array<char, 4> signature;
    std::array<char, 4> kind;
    std::array<char, 4> versionText;
    int layoutVersion;
    std::int32_t code;
};

void PrintTo(const StTagCase& c, std::ostream* os)
{
    *os << c.name;
}

class GeometricTags : public ::testing::TestWithParam<StTagCase>
{};

TEST_P(GeometricTags, LegacyTagsAndVersionTexts)
{
    const StTagCase& c = GetParam();
    StGeometricRecordContent content = VersionRecordContent(c.layoutVersion);
    content.signature = c.signature;
    content.kind = c.kind;
    content.versionText = c.versionText;
    ClCalibrateGeometricData record;

    ASSERT_EQ(LoadCode(LayOutGeometricRecord(content), record), c.code);
    // After a refusal the fields are not examined; only the code counts.
    if (c.code == 0) {
        ExpectRecordHolds(record, AsRead(content, 0));
        EXPECT_EQ(record.GetStoredVersion(), c.versionText);
    }
}

// Two spellings of the signature that differ in case alone; cases below load with either.
constexpr std::array<char, 4> kCAL{'C', 'A', 'L', '\0'};
constexpr std::array<char, 4> kCal{'C', 'a', 'l', '\0'};
constexpr std::array<char, 4> kGEO{'G', 'E', 'O', '\0'};
constexpr std::array<char, 4> kFut{'F', 'u', 't', '\0'};

// With kind "Fut" the text "002" means version 0, "001" is refused and "005" means 5; with "GEO"
// the number stands as written. "0012" gives 12 and is read with the version 6 layout, and "v6"
// has no leading digits and gives 0. The case names become test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeometricTags,
    ::testing::Values(
        StTagCase{"FutVersion001IsRefused", kCal, kFut, {'0', '0', '1', '\0'}, 1, QRK_ERROR_UNEXPECTED_SIGNATURE},
        StTagCase{
            "FutVersion001WithCurrentSignature", kCAL, kFut, {'0', '0', '1', '\0'}, 1, QRK_ERROR_UNEXPECTED_SIGNATURE},
        StTagCase{"FutVersion002IsVersion0", kCAL, kFut, {'0', '0', '2', '\0'}, 0, 0},
        StTagCase{"FutOtherTextIsItsNumber", kCal, kFut, {'0', '0', '5', '\0'}, 5, 0},
        StTagCase{"GeoVersion001IsVersion1", kCal, kGEO, {'0', '0', '1', '\0'}, 1, 0},
        StTagCase{"GeoVersion002IsVersion2", kCAL, kGEO, {'0', '0', '2', '\0'}, 2, 0},
        // The version comes from the four stored bytes alone, the way text-to-long reads them.
        StTagCase{"TextWithoutNul", kCAL, kGEO, {'0', '0', '6', 'X'}, 6, 0},
        StTagCase{"FourDigitsWithoutNul", kCAL, kGEO, {'0', '0', '1', '2'}, 6, 0},
        StTagCase{"LeadingBlanks", kCAL, kGEO, {' ', ' ', ' ', '4'}, 4, 0},
        StTagCase{"SignedNumber", kCAL, kGEO, {'+', '0', '0', '5'}, 5, 0},
        StTagCase{"NoDigitsIsVersion0", kCAL, kGEO, {'v', '6', '\0', '\0'}, 0, 0},
        StTagCase{
            "OtherSignature", {'C', 'A', 'X', '\0'}, kGEO, {'0', '0', '6', '\0'}, 6, QRK_ERROR_UNEXPECTED_SIGNATURE},
        StTagCase{"OtherKind", kCAL, {'N', 'O', 'T', '\0'}, {'0', '0', '6', '\0'}, 6, QRK_ERROR_UNEXPECTED_SIGNATURE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeometricRecord, WrongSignatureIsTheCodeOnlyException)
{
    ByteVector bytes = ReadFixture("geometric_v6.bin");
    bytes[0] = 'X';
    ByteStream stream(bytes);
    ClCalibrateGeometricData record;
    try {
        record.Load(*stream);
        // FAIL returns from the test rather than throwing, so the handler below does not swallow
        // it.
        FAIL() << "no exception";
    } catch (const ClExZelmorix& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_UNEXPECTED_SIGNATURE);
    }
}

// The content is a function, called only when the test runs. The point count is written out by
// hand, so it also catches a change in the writer's own content.
struct StModelCase
{
    const char* file;
    StGeometricRecordContent (*content)();
    std::size_t points;
};

void PrintTo(const StModelCase& c, std::ostream* os)
{
    *os << c.file;
}

class GeometricModelRecord : public ::testing::TestWithParam<StModelCase>
{};

TEST_P(GeometricModelRecord, LoadsEveryPointAndHashesThePairedLayout)
{
    const StGeometricRecordContent content = GetParam().content();
    ClCalibrateGeometricData record;
    ASSERT_EQ(LoadCode(ReadFixture(GetParam().file), record), 0);

    EXPECT_EQ(record.GetTargetSet().GetCount(), GetParam().points);
    ExpectRecordHolds(record, content);
    // The hash runs over a layout of its own, with points paired, not over the stored bytes; the
    // two expectations here therefore check different things.
    EXPECT_EQ(HashOf(record), Md5Of(LayOutGeometricHashInput(content)));
    EXPECT_EQ(SaveBytes(record), ReadFixture(GetParam().file));
}

INSTANTIATE_TEST_SUITE_P(Models, GeometricModelRecord,
                         ::testing::Values(StModelCase{"geometric_km1.bin", Km1RecordContent, 75},
                                           StModelCase{"geometric_pr10.bin", Pr10RecordContent, 64}),
                         [](const auto& info) {
                             // "geometric_" is ten characters long, so the three after it are
                             // "km1" or "pr1".
                             return std::string(info.param.file).substr(10, 3) == "km1" ? "KM1" : "PR10";
                         });

TEST(GeometricRecord, HashPairsEveryMeasuredSetInUse)
{
    // Version 6 content has two measured sets, so the pairing is checked beyond the first one.
    const StGeometricRecordContent content = VersionRecordContent(6);
    ClCalibrateGeometricData record;
    ASSERT_EQ(LoadCode(LayOutGeometricRecord(content), record), 0);
    EXPECT_EQ(HashOf(record), Md5Of(LayOutGeometricHashInput(content)));
}

TEST(GeometricRecord, FreshRecordHashesThirtySevenZeroBytes)
{
    const ClCalibrateGeometricData record;
    EXPECT_EQ(HashOf(record), "21e2e8fe686ed0003b67d698b1273481");
    // Confirms the constant above from its definition, 37 zero bytes, without involving a record.
    EXPECT_EQ(Md5Of(ByteVector(37, 0)), "21e2e8fe686ed0003b67d698b1273481");
}

TEST(GeometricRecord, HashRefusesAMeasuredSetShorterThanTheTargets)
{
    StGeometricRecordContent content = VersionRecordContent(6);
    content.target.push_back({10.0f, 20.0f}); // two targets; measured set 1 keeps one point
    // Set 0 grows along with the targets, so that set 1 is the only one too short.
    content.measured[0].push_back({11.0f, 21.0f});
    ClCalibrateGeometricData record;
    // The loader takes the uneven sets without complaint; the mismatch surfaces only in
    // ComputeHash.
    ASSERT_EQ(LoadCode(LayOutGeometricRecord(content), record), 0);

    std::uint8_t digest[16] = {};
    EXPECT_EQ(CodeOf([&] { record.ComputeHash(digest); }), QRK_ERROR_CORRUPT_DATA);

    // A longer measured set is hashed over the target's points only.
    content.measured[1].push_back({12.0f, 22.0f});
    // Set 1 now has three points against two targets, and the third must not affect the hash.
    content.measured[1].push_back({13.0f, 23.0f});
    ASSERT_EQ(LoadCode(LayOutGeometricRecord(content), record), 0);
    EXPECT_EQ(HashOf(record), Md5Of(LayOutGeometricHashInput(content)));
}

TEST(GeometricRecord, FreshAndClearedRecordsAreInvalidAndEmpty)
{
    ClCalibrateGeometricData record;
    EXPECT_FALSE(record.IsValid());
    EXPECT_EQ(TagText(record.GetSignature()), std::string("CAL", 4));
    EXPECT_EQ(TagText(record.GetKind()), std::string("GEO", 4));
    // The stored version is empty until a record has been loaded, unlike the signature and kind,
    // which a fresh record already carries.
    EXPECT_EQ(record.GetStoredVersion()[0], '\0');

    ASSERT_EQ(LoadCode(ReadFixture("geometric_km1.bin"), record), 0);
    ASSERT_TRUE(record.IsValid());
    record.Clear();

    EXPECT_FALSE(record.IsValid());
    StGeometricRecordContent empty;
    // Default content is not free of measured sets, so they are removed to describe an empty
    // record.
    empty.measured.clear();
    ExpectRecordHolds(record, empty);
    // A capacity of 0 means that Clear gives up the storage as well, not just the count.
    EXPECT_EQ(record.GetTargetSet().GetCapacity(), 0u);
    EXPECT_EQ(record.GetMeasuredSet(0).GetCapacity(), 0u);
    EXPECT_EQ(TagText(record.GetKind()), std::string("GEO", 4));
    // The same digest as for a fresh record: nothing of the KM1 points is left in the hash.
    EXPECT_EQ(HashOf(record), "21e2e8fe686ed0003b67d698b1273481");
}

TEST(GeometricRecord, CopyAssignmentIsDeep)
{
    ClCalibrateGeometricData source;
    ASSERT_EQ(LoadCode(ReadFixture("geometric_km1.bin"), source), 0);
    ClCalibrateGeometricData copy;
    // The destination is filled with another record first, so the assignment must replace existing
    // points and not merely fill empty sets.
    ASSERT_EQ(LoadCode(ReadFixture("geometric_v6.bin"), copy), 0);

    copy = source;
    // The source changes after the copy. If the two shared storage, the comparison with the KM1
    // content below would fail; index 74 is the last of the 75 points.
    source.GetTargetSet()[0].x = -1.0;
    source.GetMeasuredSet(0)[74].y = -1.0;

    ExpectRecordHolds(copy, Km1RecordContent());
    EXPECT_EQ(copy.GetTargetSet().GetCapacity(), source.GetTargetSet().GetCapacity());
    EXPECT_EQ(copy.GetMeasuredSet(0).GetCapacity(), source.GetMeasuredSet(0).GetCapacity());
    EXPECT_EQ(TagText(copy.GetStoredVersion()), std::string("006", 4));
    EXPECT_EQ(SaveBytes(copy), ReadFixture("geometric_km1.bin"));

    const ClCalibrateGeometricData& self = copy; // a self-assignment the compiler does not see as one
    copy = self;
    // An assignment that freed its own sets before copying would have lost the points here.
    ExpectRecordHolds(copy, Km1RecordContent());
}

struct StStreamSettings
{
    bool readBigEndian;
    bool writeBigEndian;
    bool throwOnShort;
};

void PrintTo(const StStreamSettings& c, std::ostream* os)
{
    *os << "read " << (c.readBigEndian ? "big" : "little") << ", write " << (c.writeBigEndian ? "big" : "little")
        << ", throw " << (c.throwOnShort ? "on" : "off");
}

class GeometricStreamSettings : public ::testing::TestWithParam<StStreamSettings>
{
protected:
    // Apply puts the parameter's three settings on a stream before a call, and this checks that
    // the same three are there afterwards.
    void ExpectUnchanged(ClStream& stream) const
    {
        EXPECT_EQ(stream.IsReadBigEndian(), GetParam().readBigEndian);
        EXPECT_EQ(stream.IsWriteBigEndian(), GetParam().writeBigEndian);
        EXPECT_EQ(stream.IsThrowOnShortTransfer(), GetParam().throwOnShort);
    }
    void Apply(ClStream& stream) const
    {
        stream.SetReadBigEndian(GetParam().readBigEndian);
        stream.SetWriteBigEndian(GetParam().writeBigEndian);
        stream.SetThrowOnShortTransfer(GetParam().throwOnShort);
    }
};

// The stored form is big-endian and a cut record is always reported, whatever the caller's stream
// settings; those settings are back in place after the call, on failure too.
TEST_P(GeometricStreamSettings, LoadAndSaveRestoreTheStreamOnEveryPath)
{
    const ByteVector v6 = ReadFixture("geometric_v6.bin");
    ClCalibrateGeometricData record;
    {
        ByteStream stream(v6);
        Apply(*stream);
        record.Load(*stream);
        ExpectUnchanged(*stream);
    }
    {
        // One byte short, so the failure comes at the very end of the load. The code must be
        // reported even where throwOnShort is off.
        ByteStream cut(ByteVector(v6.begin(), v6.end() - 1));
        Apply(*cut);
        ClCalibrateGeometricData other;
        EXPECT_EQ(CodeOf([&] { other.Load(*cut); }), QRK_ERROR_UNEXPECTED_EOF);
        ExpectUnchanged(*cut);
    }
    {
        ClMemStream out;
        Apply(out);
        record.Save(out);
        ExpectUnchanged(out);
        // The bytes match the big-endian file even where the caller had asked for little-endian
        // writing.
        EXPECT_EQ(ByteVector(out.GetBuffer(), out.GetBuffer() + out.GetSize()), v6);
    }
    {
        // The stream takes 40 bytes and the record needs 89, so Save fails partway through, and
        // the settings must be restored on that path too.
        UnsizedStream full({}, 40);
        Apply(full);
        EXPECT_EQ(CodeOf([&] { record.Save(full); }), QRK_ERROR_UNEXPECTED_EOF);
        ExpectUnchanged(full);
    }
}

// The four rows cover every pairing of read and write byte order, with throwing off in two of them
// and on in the other two.
INSTANTIATE_TEST_SUITE_P(Settings, GeometricStreamSettings,
                         ::testing::Values(StStreamSettings{true, true, false}, StStreamSettings{false, false, false},
                                           StStreamSettings{false, true, true}, StStreamSettings{true, false, true}));

} // namespace
