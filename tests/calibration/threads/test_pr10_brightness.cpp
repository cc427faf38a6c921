// PR10 brightness references: the luminance of each dot spread over every image size.
#include "Pr10SetupFixtures.h"

#include "calibration/PR10SetupCalibrationDataR2.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace {

using namespace pr10_test;
using Pr10Setup = ClPR10SetupCalibrationDataR2;

// Returns 0 when the update throws nothing. The text is written only on a throw, so after a
// success it still holds what an earlier call left there.
std::int32_t CodeOf(Pr10Setup& setup, const Bytes& brightness, std::string* text = nullptr)
{
    const auto thrown = zx_test::ThrownBy([&] { setup.UpdateBrightness(brightness.data(), brightness.size()); });
    if (thrown && text != nullptr)
        *text = thrown.Message();
    return thrown.Code();
}

// The file's bytes live only until this function returns, so the setup must have taken what it
// needs from them by then.
void Load(Pr10Setup& setup, const StGeometricRecordContent& content)
{
    const Bytes file = GeometricFile(content);
    setup.LoadFromEeprom(file.data(), file.size());
}

// The brightness file itself is well formed, so the missing geometric record is the only reason
// left for the refusal.
TEST(Pr10Brightness, NeedsTheGeometricRecordFirst)
{
    Pr10Setup setup("PR10 AA", false);
    std::string text;
    EXPECT_EQ(CodeOf(setup, GreyBrightnessFile(100), &text), -1);
    EXPECT_NE(text.find("Update of brightness data not possible without geometric data."), std::string::npos);
}

// The record has 8 * 8 = 64 points. 63 dots leave one point without a value, 64 fit exactly, and
// 70 are accepted although six have no point. The same setup is used throughout, so a refused file
// must not block a later good one.
TEST(Pr10Brightness, FewerDotsThanPointsAreRefused)
{
    Pr10Setup setup("PR10 AA", false);
    Load(setup, UniformPr10Record());
    std::string text;
    EXPECT_EQ(CodeOf(setup, TaggedBrightnessFile(63, 100), &text), -39);
    EXPECT_NE(text.find("Calibration Data currupt"), std::string::npos) << text;
    EXPECT_EQ(CodeOf(setup, TaggedBrightnessFile(64, 100)), 0);
    EXPECT_EQ(CodeOf(setup, TaggedBrightnessFile(70, 100)), 0);
}

// The pure colours show each weight by itself: 76 / 255 is about 0.30 for red, 150 / 255 about
// 0.59 for green and 28 / 255 about 0.11 for blue. The mixed case adds them up: 3 + 11.8 + 3.3 is
// about 18.
TEST(Pr10Brightness, LuminanceOfModeOneWeighsRedGreenAndBlue)
{
    struct Case
    {
        std::array<std::uint8_t, 3> rgb;
        int luminance;
    };
    // The grid's targets lie on nodes of the full calibrated reference, where the function passes
    // through the dots' values (up to the solver's last bits).
    const Case cases[] = {
        {{100, 100, 100}, 100}, {{255, 0, 0}, 76}, {{0, 255, 0}, 150}, {{0, 0, 255}, 28}, {{10, 20, 30}, 18}};
    const StGeometricRecordContent content = UniformPr10Record();
    for (const Case& c : cases) {
        Pr10Setup setup("PR10 AA", false);
        Load(setup, content);
        // Each dot gets the same colour, so the order of the dots cannot affect the result. The
        // other modes hold bytes from 200 to 230, so reading one of them would give a value far
        // above the largest expected 150.
        const Bytes file = LegacyBrightnessFile([&c](int) { return c.rgb; });
        ASSERT_EQ(CodeOf(setup, file), 0);
        const ClImage& full = setup.GetBrightnessReference(Pr10Setup::eFullCalibrated);
        // The targets run from 100 to 1500 in steps of 200, whole numbers inside the 1600 x 1600
        // image, so the casts lose nothing.
        for (const StRecordPoint& point : content.target) {
            const int pixel = full.Row(static_cast<int>(point.y))[static_cast<int>(point.x)];
            // References are kept at 10 or above. The smallest luminance here is 18, so the limit
            // does not come into play in these cases.
            EXPECT_NEAR(pixel, std::max(c.luminance, 10), 1) << c.luminance << " at " << point.x << "," << point.y;
        }
    }
}

TEST(Pr10Brightness, ReferencesHaveTheirImageSizesAndStayWithinTenTo255)
{
    struct Case
    {
        Pr10Setup::EBrightnessReference which;
        int width, height;
    };
    // Raw 3200 x 3400, calibrated 1600 x 1600.
    const Case cases[] = {
        {Pr10Setup::eHalfCalibrated, 800, 800},       {Pr10Setup::eFullCalibrated, 1600, 1600},
        {Pr10Setup::eFullCalibratedCentre, 800, 800}, {Pr10Setup::eQuarterRaw, 800, 850},
        {Pr10Setup::eEighthWidthRaw, 400, 850},       {Pr10Setup::eSecondQuarterRaw, 800, 850},
        {Pr10Setup::eSecondQuarterRawTop, 800, 425},
    };
    Pr10Setup setup("PR10 AA", false);
    Load(setup, Pr10Record());
    // Alternating dark and bright dots make the function overshoot both limits.
    const Bytes file = LegacyBrightnessFile([](int dot) {
        // Adding dot / 8 shifts the pattern by one in each row and makes a chequerboard: dot 0 is
        // dark, dot 8 gives 8 + 1 = 9 and is bright. Without it each column of dots would have a
        // single value.
        const std::uint8_t v = (dot + dot / 8) % 2 == 0 ? 0 : 255;
        return std::array<std::uint8_t, 3>{v, v, v};
    });
    ASSERT_EQ(CodeOf(setup, file), 0);
    for (const Case& c : cases) {
        const ClImage& image = setup.GetBrightnessReference(c.which);
        EXPECT_EQ(image.GetWidth(), c.width) << c.which;
        EXPECT_EQ(image.GetHeight(), c.height) << c.which;
        EXPECT_EQ(image.GetDataType(), ClImage::eUInt8) << c.which;
        int lowest = 255, highest = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                lowest = std::min<int>(lowest, image.Row(y)[x]);
                highest = std::max<int>(highest, image.Row(y)[x]);
            }
        // Equality, not a range: the extremes must be reached as well as kept, which shows that
        // the overshoot was cut at 10 and 255 in each reference.
        EXPECT_EQ(lowest, 10) << c.which;
        EXPECT_EQ(highest, 255) << c.which;
    }
    // The centre and the top half are cuts of their references.
    const ClImage& full = setup.GetBrightnessReference(Pr10Setup::eFullCalibrated);
    const ClImage& centre = setup.GetBrightnessReference(Pr10Setup::eFullCalibratedCentre);
    const ClImage& quarter = setup.GetBrightnessReference(Pr10Setup::eSecondQuarterRaw);
    const ClImage& top = setup.GetBrightnessReference(Pr10Setup::eSecondQuarterRawTop);
    // The centre is a cut across the width only: it starts at column (1600 - 800) / 2 = 400 but at
    // row 0 of the full reference. The steps of 7 and 5 sample the image instead of comparing each
    // pixel.
    for (int y = 0; y < 800; y += 7)
        for (int x = 0; x < 800; x += 5)
            ASSERT_EQ(centre.Row(y)[x], full.Row(y)[400 + x]) << x << "," << y;
    for (int y = 0; y < 425; y += 3)
        for (int x = 0; x < 800; x += 3)
            ASSERT_EQ(top.Row(y)[x], quarter.Row(y)[x]) << x << "," << y;
}

TEST(Pr10Brightness, RawReferencesFollowTheDotsWhereTheScannerSawThem)
{
    // One bright dot: each raw reference is brightest near that dot's raw position in its own scale.
    const StGeometricRecordContent content = UniformPr10Record();
    // Row 3, column 5. Its target is (1100, 700) and its raw position (2050, 1330), far enough
    // apart to tell the two coordinate systems from each other.
    constexpr int kBright = 3 * 8 + 5;
    Pr10Setup setup("PR10 AA", false);
    Load(setup, content);
    const Bytes file = LegacyBrightnessFile([](int dot) {
        const std::uint8_t v = dot == kBright ? 250 : 60;
        return std::array<std::uint8_t, 3>{v, v, v};
    });
    ASSERT_EQ(CodeOf(setup, file), 0);
    struct Case
    {
        Pr10Setup::EBrightnessReference which;
        double xScale, yScale;
        bool raw;
    };
    // The scales turn a position into a pixel of the reference, and raw selects which position is
    // used. In eQuarterRaw the dot falls on (512, 332); its calibrated position at the same scale
    // would be (275, 175).
    const Case cases[] = {{Pr10Setup::eQuarterRaw, 0.25, 0.25, true},
                          {Pr10Setup::eEighthWidthRaw, 0.125, 0.25, true},
                          {Pr10Setup::eSecondQuarterRaw, 0.25, 0.25, true},
                          {Pr10Setup::eHalfCalibrated, 0.5, 0.5, false},
                          {Pr10Setup::eFullCalibrated, 1.0, 1.0, false}};
    for (const Case& c : cases) {
        const StRecordPoint& dot = c.raw ? content.measured[0][kBright] : content.target[kBright];
        const ClImage& image = setup.GetBrightnessReference(c.which);
        const int x = static_cast<int>(dot.x * c.xScale), y = static_cast<int>(dot.y * c.yScale);
        // Cutting the scaled position to whole pixels can land slightly beside the dot, as 512.5
        // becomes 512, so a loss of up to 10 from its 250 is allowed.
        EXPECT_GE(image.Row(y)[x], 240) << c.which;
        EXPECT_LE(image.Row(y)[x], 250) << c.which;
        // Another dot of the same reference holds the dim value.
        const StRecordPoint& other = c.raw ? content.measured[0][kBright - 2] : content.target[kBright - 2];
        EXPECT_NEAR(image.Row(static_cast<int>(other.y * c.yScale))[static_cast<int>(other.x * c.xScale)], 60, 10)
            << c.which;
    }
}

} // namespace
