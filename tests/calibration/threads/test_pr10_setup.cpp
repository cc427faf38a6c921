// PR10 setup calibration: the revision from the serial, gains and shutter width, the stored record's
// checks and outlier repair, and the records derived for every raw image size.
#include "Pr10SetupFixtures.h"

#include "calibration/IpKM10MaskR2.h"
#include "calibration/PR10SetupCalibrationDataR2.h"
#include "foundation/Exception.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace pr10_test;
using Pr10Setup = ClPR10SetupCalibrationDataR2;

// Code 0 stands for a call that threw nothing; the tables use it for records that are accepted.
struct Failure
{
    std::int32_t code = 0;
    std::string text;
};

// Code and message come from one run of the call, so a test can check both without repeating a
// load that changes the setup.
template <typename Call>
Failure FailureOf(Call&& call)
{
    const auto thrown = zx_test::ThrownBy(std::forward<Call>(call));
    return {thrown.Code(), thrown.Message()};
}

// An empty text is found in every message, so table rows with "" are judged by their code alone.
bool Mentions(const Failure& failure, const std::string& text)
{
    return failure.text.find(text) != std::string::npos;
}

void LoadSetup(Pr10Setup& setup, const StGeometricRecordContent& content)
{
    const Bytes file = GeometricFile(content);
    setup.LoadFromEeprom(file.data(), file.size());
}

// The second letter gives the revision counted from A: AA is 0, AB is 1 and AH is 7, in either
// case and after any of the tested prefixes. Serials without two letters behind the first blank
// fail with -44, while well-formed letters outside the supported range, such as AI and BA, fail
// with -103. "PR 1 AB" is invalid because the first blank, not the last, decides where the letters
// are read.
TEST(Pr10SetupSerial, RevisionComesFromTheTwoLettersAfterTheFirstBlank)
{
    struct Case
    {
        const char* serial;
        std::int32_t revision; // or the code when text is set
        const char* text;
    };
    const Case cases[] = {
        {"PR10 AB0042", 1, nullptr},
        {"PR10 ab0042", 1, nullptr},
        {"PR10 AA", 0, nullptr},
        {"X AH", 7, nullptr},
        {"PR10 A1", -44, "invalid serial"},
        {"PR10AB", -44, "invalid serial"},
        {"PR10 ", -44, "invalid serial"},
        {"PR10 A", -44, "serial number too short"},
        {"PR 1 AB", -44, "invalid serial"},
        {"PR10 AI", -103, "Scanner revision not supported."},
        {"PR10 BA", -103, "Scanner revision not supported."},
    };
    for (const Case& c : cases) {
        // A null text marks a serial that must be accepted.
        if (c.text == nullptr) {
            const Pr10Setup setup(c.serial, false);
            EXPECT_EQ(setup.GetRevision(), c.revision) << c.serial;
            EXPECT_EQ(setup.GetSerial(), c.serial);
        } else {
            // The constructor itself checks the serial, so the object has to be built inside the
            // call being watched.
            const Failure failure = FailureOf([&] { Pr10Setup setup(c.serial, false); });
            EXPECT_EQ(failure.code, c.revision) << c.serial;
            EXPECT_TRUE(Mentions(failure, c.text)) << c.serial << ": " << failure.text;
        }
    }
}

TEST(Pr10SetupSettings, ThreeKm10MasksTheThirdWithAGreyLimitOf60)
{
    Pr10Setup setup("PR10 AB", false);
    const auto& masks = setup.GetMasks();
    const int limits[] = {100, 100, 60};
    for (std::size_t i = 0; i < masks.size(); ++i) {
        // A null mask ends the test here, before the lines below reach through the pointer.
        ASSERT_NE(masks[i], nullptr) << i;
        EXPECT_STREQ(masks[i]->GetName(), "ClIpKM10MaskR2");
        EXPECT_EQ(masks[i]->GetSegmentation().m_nGreyLimit, limits[i]) << i;
    }
    // The first two masks have the same limit of 100 but must still be separate objects.
    EXPECT_NE(masks[0], masks[1]);
    EXPECT_STREQ(setup.GetBrightnessAdjuster(4).GetName(), "ClIpAdjustBrightness");
}

// Revision 0 has a width of 150 whatever the power flag says. The later revisions tried here take
// 400 with the flag set and 300 without it.
TEST(Pr10SetupSettings, ShutterWidthByRevisionAndPower)
{
    EXPECT_EQ(Pr10Setup("PR10 AA", false).GetShutterWidth(), 150);
    EXPECT_EQ(Pr10Setup("PR10 AA", true).GetShutterWidth(), 150);
    EXPECT_EQ(Pr10Setup("PR10 AD", true).GetShutterWidth(), 400);
    EXPECT_EQ(Pr10Setup("PR10 AD", false).GetShutterWidth(), 300);
    EXPECT_EQ(Pr10Setup("PR10 AH", false).GetShutterWidth(), 300);
}

TEST(Pr10SetupSettings, RevisionZeroCarriesItsOwnGainsAndIgnoresTheGainFile)
{
    Pr10Setup setup("PR10 AA", false);
    // Gains are packed as three bytes in one number, and each mode is looked up by its own value,
    // so the order of the list does not matter.
    const std::pair<std::uint8_t, std::uint32_t> gains[] = {{1, 0x202420},  {2, 0x3C3C3C}, {4, 0x5A5A5A},
                                                            {16, 0x070707}, {8, 0x1E1E1E}, {6, 0x00503C}};
    const std::pair<std::uint8_t, std::uint32_t> seconds[] = {
        {1, 0x646464}, {2, 0x0A0A80}, {4, 0x0A8032}, {16, 0xC89632}, {8, 0x64C832}};
    // The file offers 0x808080 for mode 1, yet the loop below still expects the built-in 0x202420.
    const Bytes gainFile = LegacyGainFile({{1, 0x808080}});
    setup.SetupCalibration(nullptr, 0, nullptr, 0, gainFile.data(), gainFile.size());
    for (const auto& [mode, gain] : gains)
        EXPECT_EQ(setup.GetGain(mode), gain) << int(mode);
    for (const auto& [mode, second] : seconds)
        EXPECT_EQ(setup.GetSecondTriple(mode), second) << int(mode);
    // A mode without an entry reads as 0 instead of failing.
    EXPECT_EQ(setup.GetGain(3), 0u);
    EXPECT_TRUE(setup.GetModeList(1).empty());
}

// Mode 1 depends on the power flag: 0x808080 from the file is kept when usbPowered is true and
// becomes 0x404040 when it is false. The other modes are taken as they stand in both cases.
TEST(Pr10SetupSettings, LaterRevisionsTakeTheGainFileAndHalveModeOneOnBusPower)
{
    // The modes are out of order in the file, so a reader that went by position instead of by mode
    // would mix up the gains.
    const Bytes gainFile = LegacyGainFile({{16, 0x161616}, {1, 0x808080}, {8, 0x080808}, {2, 0x020202}, {4, 0x01FFFF}});
    for (const bool usbPowered : {false, true}) {
        Pr10Setup setup("PR10 AC", usbPowered);
        // The second triples are there before any file is loaded, unlike the gains.
        EXPECT_EQ(setup.GetSecondTriple(4), 0xC0C0C0u);
        EXPECT_EQ(setup.GetGain(1), 0u) << "no gains before the file";
        setup.SetupCalibration(nullptr, 0, nullptr, 0, gainFile.data(), gainFile.size());
        EXPECT_EQ(setup.GetGain(1), usbPowered ? 0x808080u : 0x404040u);
        EXPECT_EQ(setup.GetGain(16), 0x161616u);
        EXPECT_EQ(setup.GetGain(8), 0x080808u);
        EXPECT_EQ(setup.GetGain(2), 0x020202u);
        EXPECT_EQ(setup.GetGain(4), 0x01FFFFu);
    }
    // Each byte is halved on its own: 01 FF FF becomes 00 7F 7F.
    Pr10Setup setup("PR10 AC", false);
    // Halving the packed number as a whole would carry the low bit of 01 into the next byte and
    // give 0x00FFFF instead of 0x007F7F.
    const Bytes odd = LegacyGainFile({{1, 0x01FFFF}});
    setup.SetGainData(odd.data(), odd.size());
    EXPECT_EQ(setup.GetGain(1), 0x007F7Fu);
    // Passing no data keeps the gain already set, and does not halve it a second time, which would
    // give 0x003F3F.
    setup.SetGainData(nullptr, 0);
    EXPECT_EQ(setup.GetGain(1), 0x007F7Fu);
}

// Each row breaks one thing in a record that revision 0 otherwise accepts, so the refusal with -39
// can only come from that change.
TEST(Pr10SetupRecord, StoredRecordsThatCannotBeUsedAreRefused)
{
    struct Case
    {
        const char* name;
        // Edits a fresh copy of the record, so the changes of one row never reach the next.
        void (*spoil)(StGeometricRecordContent&);
    };
    const Case cases[] = {
        {"output 1600 x 1200", [](StGeometricRecordContent& c) { c.outputHeight = 1200; }},
        {"output 800 x 1600", [](StGeometricRecordContent& c) { c.outputWidth = 800; }},
        {"no measured set",
         [](StGeometricRecordContent& c) {
             // The count and the list are changed together, so the record consistently says that
             // it has no measured set.
             c.measuredSetCount = 0;
             c.measured.clear();
         }},
        {"63 measured dots", [](StGeometricRecordContent& c) { c.measured[0].pop_back(); }},
        {"65 dots",
         [](StGeometricRecordContent& c) {
             // Both sets grow by one dot and stay equal in length, so it is the number 65 itself
             // that is refused, not a mismatch between the sets.
             c.measured[0].push_back({5, 5});
             c.target.push_back({5, 5});
         }},
        {"raw width 7", [](StGeometricRecordContent& c) { c.inputWidth = 7; }},
        {"raw height 0", [](StGeometricRecordContent& c) { c.inputHeight = 0; }},
    };
    for (const Case& c : cases) {
        StGeometricRecordContent content = UniformPr10Record();
        c.spoil(content);
        Pr10Setup setup("PR10 AA", false);
        const Failure failure = FailureOf([&] { LoadSetup(setup, content); });
        EXPECT_EQ(failure.code, -39) << c.name;
        EXPECT_TRUE(Mentions(failure, "invalid calibration data found in scanner eprom."))
            << c.name << ": " << failure.text;
    }
    Pr10Setup setup("PR10 AA", false);
    const Bytes file = GeometricFile(UniformPr10Record());
    // A file cut short by 5 bytes gives -201, which keeps an incomplete file apart from a complete
    // one with unusable content (-39).
    EXPECT_EQ(FailureOf([&] { setup.LoadFromEeprom(file.data(), file.size() - 5); }).code, -201);
}

// From revision 1 on, the load compares the target dots with a model grid and checks the steps
// between measured dots. Revision 0 skips this, so the same uniform record and the same moved
// target load without error under serial AA.
TEST(Pr10SetupRecord, LaterRevisionsCheckTheRecordAgainstTheDonutModel)
{
    struct Case
    {
        const char* name;
        const char* serial;
        StGeometricRecordContent content;
        std::int32_t code;
        const char* text;
    };
    StGeometricRecordContent movedTarget = Pr10Record();
    // Only one of the target dots moves, and only along x, which is enough for the whole record to
    // be refused.
    movedTarget.target[5].x += 11.0f;
    StGeometricRecordContent stretchedStep = Pr10Record();
    // The change is made to a measured dot, so the target check still passes and the failure names
    // the source data.
    stretchedStep.measured[0][12].y += 150.0f;
    // The uniform grid lists its dots row by row, the model column by column.
    const Case cases[] = {
        {"model grid", "PR10 AB", Pr10Record(), 0, ""},
        {"rows for columns", "PR10 AB", UniformPr10Record(), -39, "Target data is corrupt"},
        {"rows for columns, revision 0", "PR10 AA", UniformPr10Record(), 0, ""},
        {"target 11 pixels off", "PR10 AC", movedTarget, -39, "Target data is corrupt"},
        {"target 11 pixels off, revision 0", "PR10 AA", movedTarget, 0, ""},
        {"a step 150 pixels long", "PR10 AH", stretchedStep, -39, "Source data is corrupt"},
    };
    for (const Case& c : cases) {
        Pr10Setup setup(c.serial, true);
        const Failure failure = FailureOf([&] { LoadSetup(setup, c.content); });
        EXPECT_EQ(failure.code, c.code) << c.name;
        EXPECT_TRUE(Mentions(failure, c.text)) << c.name << ": " << failure.text;
    }
}

// The load sets the background intensity to 0 and leaves the rest alone: the block read back
// equals, byte for byte, the file of the same record with 90 replaced by 0.
TEST(Pr10SetupRecord, LoadKeepsTheFileAndClearsTheBackground)
{
    StGeometricRecordContent content = UniformPr10Record();
    content.backgroundIntensity = 90;
    Pr10Setup setup("PR10 AA", false);
    LoadSetup(setup, content);
    EXPECT_EQ(setup.GetGeometricData(false).GetBackgroundIntensity(), 0);
    Bytes block;
    setup.GetGeometricBlock(block);
    content.backgroundIntensity = 0;
    EXPECT_EQ(block, GeometricFile(content));
}

// The dots form an 8 x 8 grid, written as row * 8 + column. An interior dot 15 pixels from the
// mean of its neighbours stays and one 16 away is moved onto that mean. The distance is taken
// along the diagonal: 12 and 12 make about 17, so that dot moves although neither axis alone would
// reach the limit. Dots on the border are left as they are, even 40 pixels off.
TEST(Pr10SetupRecord, InteriorDotsFarFromTheirNeighboursMeanAreMovedOntoIt)
{
    struct Shift
    {
        int index;
        double dx, dy;
    };
    struct Case
    {
        const char* name;
        std::vector<Shift> shifts;
        // These are final offsets, not corrections: 0, 0 means the dot is back on the grid, and a
        // repeated shift means it was left alone.
        std::vector<Shift> expected; // offsets from the uniform grid after the load
    };
    const Case cases[] = {
        {"16 pixels across", {{3 * 8 + 4, 16, 0}}, {{3 * 8 + 4, 0, 0}}},
        {"15 pixels across", {{3 * 8 + 4, 15, 0}}, {{3 * 8 + 4, 15, 0}}},
        {"12 and 12 diagonal", {{2 * 8 + 2, 12, 12}}, {{2 * 8 + 2, 0, 0}}},
        {"border dots", {{0 * 8 + 3, 40, 0}, {7 * 8 + 7, -30, 0}}, {{0 * 8 + 3, 40, 0}, {7 * 8 + 7, -30, 0}}},
        // The dot after a corrected one compares with the corrected position (the first moved to 6
        // left of the grid, the mean with its displaced neighbour): 9 from there stays, though 32
        // from the uncorrected mean would be moved.
        {"later dots see corrections",
         {{1 * 8 + 1, 40, 0}, {1 * 8 + 2, -12, 0}},
         {{1 * 8 + 1, -6, 0}, {1 * 8 + 2, -12, 0}}},
    };
    for (const Case& c : cases) {
        StGeometricRecordContent content = UniformPr10Record();
        // The grid is copied before the shifts are applied, because the expected positions are
        // offsets from the undisturbed grid.
        const std::vector<StRecordPoint> grid = content.measured[0];
        for (const Shift& s : c.shifts) {
            content.measured[0][static_cast<std::size_t>(s.index)].x += static_cast<float>(s.dx);
            content.measured[0][static_cast<std::size_t>(s.index)].y += static_cast<float>(s.dy);
        }
        Pr10Setup setup("PR10 AA", false);
        LoadSetup(setup, content);
        const auto& measured = setup.GetGeometricData(false).GetMeasuredSet(0);
        // Every dot starts at its grid position, so the comparison of the whole set also shows
        // that the neighbours of a displaced dot are not moved.
        std::vector<ClVector> expected(grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i)
            expected[i] = {grid[i].x, grid[i].y};
        for (const Shift& s : c.expected) {
            expected[static_cast<std::size_t>(s.index)].x += s.dx;
            expected[static_cast<std::size_t>(s.index)].y += s.dy;
        }
        for (std::size_t i = 0; i < grid.size(); ++i) {
            EXPECT_DOUBLE_EQ(measured[i].x, expected[i].x) << c.name << " dot " << i;
            EXPECT_DOUBLE_EQ(measured[i].y, expected[i].y) << c.name << " dot " << i;
        }
    }
}

TEST(Pr10SetupRecord, DumpWritesTheFilesAsReceivedAndResetForgetsThem)
{
    const TempDir folder;
    const Bytes geometric = GeometricFile(Pr10Record());
    const Bytes brightness = GreyBrightnessFile(90);
    const Bytes gain = LegacyGainFile({{1, 0x303030}});
    Pr10Setup setup("PR10 AB", true);
    // The geometric record has to be loaded before the brightness update, which fails with -1
    // without it; the gain does not depend on either.
    setup.SetGainData(gain.data(), gain.size());
    setup.LoadFromEeprom(geometric.data(), geometric.size());
    setup.UpdateBrightness(brightness.data(), brightness.size());
    setup.DumpToFiles(folder.Path());
    // This reads from the first folder at each call, including the call made after the reset.
    const auto read = [&](const char* name) {
        const std::string text = ReadFileText(folder.Path() / name);
        return Bytes(text.begin(), text.end());
    };
    EXPECT_EQ(read("geometric.calibrate"), geometric);
    EXPECT_EQ(read("brightness.calibrate"), brightness);
    EXPECT_EQ(read("gaindata.calibrate"), gain);
    // The dump does not create missing parent folders; it throws instead of losing the files
    // silently.
    EXPECT_THROW(setup.DumpToFiles(folder.Path() / "missing" / "deeper"), ClException);

    setup.Reset(true, true, true);
    EXPECT_FALSE(setup.GetGeometricData(false).IsValid());
    EXPECT_FALSE(setup.GetHalfGeometricData(false).IsValid());
    // The reset drops the calibrated brightness reference, so its width is 0, while the raw
    // quarter reference below keeps its 800 columns.
    EXPECT_EQ(setup.GetBrightnessReference(Pr10Setup::eFullCalibrated).GetWidth(), 0);
    EXPECT_EQ(setup.GetBrightnessReference(Pr10Setup::eQuarterRaw).GetWidth(), 800) << "kept by the reset";
    EXPECT_EQ(setup.GetGain(1), 0u);
    // A second folder is needed because the first still holds the earlier dump, which would hide
    // that the setup has nothing left to write.
    const TempDir after;
    setup.DumpToFiles(after.Path());
    EXPECT_TRUE(read("geometric.calibrate").size() > 0);
    EXPECT_EQ(ReadFileText(after.Path() / "geometric.calibrate"), "");
    EXPECT_EQ(ReadFileText(after.Path() / "gaindata.calibrate"), "");
    // The brightness update needs the geometric record again.
    EXPECT_EQ(FailureOf([&] { setup.UpdateBrightness(brightness.data(), brightness.size()); }).code, -1);
}

// Sizes, resolutions and dot positions must all scale by the same factors, or a derived record
// would describe a frame that does not fit its own dots. For the half-width record only the raw x
// axis is halved: 3200 becomes 1600, 39370 becomes 19685, and the rows and the output stay as
// stored.
TEST(Pr10SetupRecord, RecordsOfEveryImageSizeAreDerivedFromTheStoredOne)
{
    struct Case
    {
        const char* name;
        // Picks the record from the setup and returns a reference, so the checks read the setup's
        // own object and not a copy.
        const ClCalibrateGeometricData& (*record)(const Pr10Setup&);
        // Resolutions are whole numbers with the fraction dropped: a quarter of 39370 is 9842.5
        // and is kept as 9842, and a quarter of 41830 is 10457.5 and is kept as 10457.
        std::uint32_t inW, inH, inXRes, inYRes, outW, outH, outXRes, outYRes;
        // Measured dots need a factor for each axis because some raw frames are narrowed in x
        // only. Target dots follow the square output, so one factor serves both axes: 0.5 when
        // 1600 becomes 800.
        double measuredX, measuredY, target;
    };
    // The stored record: 3200 x 3400 raw at 39370 x 41830 pixels per metre, 1600 x 1600 at 19685.
    const Case cases[] = {
        {"half-width", [](const Pr10Setup& s) -> const ClCalibrateGeometricData& { return s.GetHalfWidthRecord(); },
         1600, 3400, 19685, 41830, 1600, 1600, 19685, 19685, 0.5, 1.0, 1.0},
        {"quarter-width",
         [](const Pr10Setup& s) -> const ClCalibrateGeometricData& { return s.GetQuarterWidthRecord(); }, 800, 1700,
         9842, 20915, 800, 800, 9842, 9842, 0.25, 0.5, 0.5},
        {"eighth-width", [](const Pr10Setup& s) -> const ClCalibrateGeometricData& { return s.GetEighthWidthRecord(); },
         400, 850, 4921, 10457, 400, 400, 4921, 4921, 0.125, 0.25, 0.25},
        {"resampled", [](const Pr10Setup& s) -> const ClCalibrateGeometricData& { return s.GetResampledRecord(); },
         2560, 2720, 31496, 33464, 1600, 1600, 19685, 19685, 0.8, 0.8, 1.0},
        {"half", [](const Pr10Setup& s) -> const ClCalibrateGeometricData& { return s.GetHalfGeometricData(false); },
         1600, 1700, 19685, 20915, 800, 800, 9842, 9842, 0.5, 0.5, 0.5},
        {"quarter", [](const Pr10Setup& s) -> const ClCalibrateGeometricData& { return s.GetQuarterRecord(); }, 800,
         850, 9842, 10457, 400, 400, 4921, 4921, 0.25, 0.25, 0.25},
    };
    const StGeometricRecordContent content = Pr10Record();
    // The table is worked out from these resolutions, so a fixture record with other values stops
    // the test before it reports misleading differences.
    ASSERT_EQ(content.inputXResolution, 39370u);
    ASSERT_EQ(content.inputYResolution, 41830u);
    ASSERT_EQ(content.outputXResolution, 19685u);
    Pr10Setup setup("PR10 AA", false);
    LoadSetup(setup, content);
    // Comparing addresses shows that the flag selects the very same derived record instead of
    // building another one.
    EXPECT_EQ(&setup.GetGeometricData(true), &setup.GetHalfWidthRecord());
    EXPECT_EQ(&setup.GetHalfGeometricData(true), &setup.GetQuarterWidthRecord());
    const auto& stored = setup.GetGeometricData(false);
    for (const Case& c : cases) {
        const ClCalibrateGeometricData& record = c.record(setup);
        EXPECT_EQ(record.GetInputWidth(), c.inW) << c.name;
        EXPECT_EQ(record.GetInputHeight(), c.inH) << c.name;
        EXPECT_EQ(record.GetInputXResolution(), c.inXRes) << c.name;
        EXPECT_EQ(record.GetInputYResolution(), c.inYRes) << c.name;
        EXPECT_EQ(record.GetOutputWidth(), c.outW) << c.name;
        EXPECT_EQ(record.GetOutputHeight(), c.outH) << c.name;
        EXPECT_EQ(record.GetOutputXResolution(), c.outXRes) << c.name;
        EXPECT_EQ(record.GetOutputYResolution(), c.outYRes) << c.name;
        EXPECT_EQ(record.GetMeasuredSetCount(), 1u) << c.name;
        // The counts must be right before the loop below, which reads 64 dots from both sets by
        // index.
        ASSERT_EQ(record.GetMeasuredSet(0).GetCount(), 64u) << c.name;
        ASSERT_EQ(record.GetTargetSet().GetCount(), 64u) << c.name;
        for (std::size_t i = 0; i < 64; ++i) {
            // The factors are applied to the positions held after the load, not to those in the
            // file, since the load may have moved outlying dots before the records were derived.
            EXPECT_DOUBLE_EQ(record.GetMeasuredSet(0)[i].x, stored.GetMeasuredSet(0)[i].x * c.measuredX) << c.name;
            EXPECT_DOUBLE_EQ(record.GetMeasuredSet(0)[i].y, stored.GetMeasuredSet(0)[i].y * c.measuredY) << c.name;
            EXPECT_DOUBLE_EQ(record.GetTargetSet()[i].x, stored.GetTargetSet()[i].x * c.target) << c.name;
            EXPECT_DOUBLE_EQ(record.GetTargetSet()[i].y, stored.GetTargetSet()[i].y * c.target) << c.name;
        }
    }
}

} // namespace
