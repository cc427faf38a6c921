// The KM10 mask: the sample rule at its anchors, the whole run over a synthetic print (fade-in,
// background, strides), the all-black input, and the refusals.
#include "PrintFixtures.h"
#include "imaging/ImageFixtures.h"

#include "calibration/IpKM10MaskR2.h"
#include "foundation/ParameterContainer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace calibration_test;
using namespace imaging_test;
using zx::calibration::kKM10MaskConstants;
using zx::calibration::KM10MaskSample;

TEST(KM10Mask, SampleRuleAtItsAnchors)
{
    const auto& off = kKM10MaskConstants[0];
    const auto& on = kKM10MaskConstants[1];
    struct Case
    {
        const char* name;
        std::int32_t s, w, k, c;
        const zx::calibration::KM10MaskConstants* constants;
        int expected;
    };
    const Case cases[] = {
        // Y = 5, f = 255 / 200 = 1.275, g = 127.5.
        {"foreground", 255, 205, 0, 105, &off, 127},
        // Y = min(32, 20 + 20) = 32, f = 255 / 173, g = 73 * f = 107.6.
        {"foreground, variant", 255, 205, 20, 105, &on, 147},
        {"foreground below its black level", 255, 205, 0, 3, &off, 255},
        {"foreground above its white level", 255, 100, 0, 200, &off, 0},
        // W below Y: f is 0, so the sample is white.
        {"white level below the black level", 255, 3, 0, 200, &off, 255},
        {"background at its limit", 32, 205, 0, 105, &off, 255},
        {"background, variant", 128, 205, 0, 105, &on, 255},
        // z = 8 / 223, Y = 32, factor = 1 + 5z, b = 73.47: 181 without the blend, pulled to 248.
        {"border pulled toward white", 40, 205, 0, 105, &off, 248},
        // A white sample blended with white stays white at every weight, 36 among them (where
        // a * t + (1 - t) * 255 computed as written gives 254).
        {"border of a white sample", 36, 205, 0, 0, &off, 255},
        {"border of a white sample, variant", 129, 205, 0, 0, &on, 255},
        // z = 200 / 223 > 0.4: Y = 8, H = 205, factor = min(255 / 197, 5.48), b = 122.6.
        {"border beyond the blend limit", 232, 205, 0, 105, &off, 132},
        // A white level at the black level (D40): print above it, background at or below.
        {"white level at Y, brighter", 255, 5, 0, 6, &off, 0},
        {"white level at Y, at Y", 255, 5, 0, 5, &off, 255},
        {"white level at Y, darker", 255, 5, 0, 0, &off, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KM10MaskSample(c.s, c.w, c.k, c.c, *c.constants), c.expected);
    }
}

TEST(KM10Mask, AllBlackIsAllWhite)
{
    ClImage in;
    in.Create(ClImage::eUInt8, 800, 750, 1, k500Dpi, k500Dpi, true);
    in.Fill(0);
    ClIpKM10MaskR2 mask(false);
    ClImage out;
    ASSERT_EQ(mask.Execute(&in, &out), 0);
    EXPECT_EQ(out.GetWidth(), 800);
    EXPECT_EQ(out.GetHeight(), 750);
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>(800 * 750, 255));
}

TEST(KM10Mask, MasksTheSyntheticPrintBelowItsFadedTopRows)
{
    // The print reaches the top edge; its first 26 rows are faded to 0 and end white.
    PrintShape shape;
    shape.centreY = 150.0;
    ClImage in;
    MakePrint(in, shape);
    ClIpKM10MaskR2 mask(false);
    ClImage out;
    ASSERT_EQ(mask.Execute(&in, &out), 0);
    ASSERT_EQ(out.GetWidth(), 800);
    ASSERT_EQ(out.GetHeight(), 750);
    EXPECT_EQ(out.GetXResolution(), k500Dpi);
    for (std::int32_t y = 0; y <= 25; ++y)
        for (std::int32_t x = 0; x < 800; ++x)
            ASSERT_EQ(out.Row(y)[x], 255) << x << "," << y;
    // Inside the print the ridges come out dark and the valleys white; far outside all is white.
    int dark = 0;
    int inside = 0;
    for (std::int32_t y = 60; y < 750; ++y)
        for (std::int32_t x = 0; x < 800; ++x) {
            const double distance = std::hypot(x - shape.centreX, y - shape.centreY);
            if (distance > shape.radius + 90.0) {
                ASSERT_EQ(out.Row(y)[x], 255) << x << "," << y;
            } else if (distance < shape.radius - 110.0) {
                ++inside;
                dark += out.Row(y)[x] < 64 ? 1 : 0;
            }
        }
    EXPECT_GT(dark, inside / 5);
    EXPECT_LT(dark, inside * 4 / 5);
}

TEST(KM10Mask, ReadsEachImageByItsOwnStride)
{
    // 802 samples: unaligned rows are 2 bytes shorter than aligned ones.
    PrintShape shape;
    shape.width = 802;
    ClImage aligned;
    MakePrint(aligned, shape);
    shape.alignRows = false;
    ClImage unaligned;
    MakePrint(unaligned, shape);
    ASSERT_NE(aligned.GetLineBytes(), unaligned.GetLineBytes());
    ClIpKM10MaskR2 mask(false);
    ClImage fromAligned;
    ClImage fromUnaligned;
    ASSERT_EQ(mask.Execute(&aligned, &fromAligned), 0);
    ASSERT_EQ(mask.Execute(&unaligned, &fromUnaligned), 0);
    EXPECT_EQ(Bytes(fromUnaligned), Bytes(fromAligned));
}

TEST(KM10Mask, TheVariantMasksWithItsOwnConstants)
{
    ClImage in;
    MakePrint(in, PrintShape{});
    ClImage plain;
    ClImage variant;
    ClIpKM10MaskR2 first(false);
    ClIpKM10MaskR2 second(true);
    ASSERT_EQ(first.Execute(&in, &plain), 0);
    ASSERT_EQ(second.Execute(&in, &variant), 0);
    EXPECT_NE(Bytes(plain), Bytes(variant));
}

TEST(KM10Mask, RefusesWithTheseTextsBeforeTheSegmentationRuns)
{
    // An unequal resolution would be the segmentation's own refusal.
    ClImage unequal;
    unequal.Create(ClImage::eUInt8, 120, 120, 1, k500Dpi, k500Dpi - 1, true);
    unequal.Fill(0);
    ClImage short49;
    short49.Create(ClImage::eUInt8, 120, 49, 1, k500Dpi, k500Dpi, true);
    short49.Fill(0);
    ClImage out;
    struct Case
    {
        const char* name;
        ClImage* in;
        bool output;
        std::int32_t sensitivity;
        const char* error;
    };
    const Case cases[] = {
        {"no input", nullptr, true, 2, "-701 Input image not assigned"},
        {"no output", &unequal, false, 2, "-701 No output image assigned."},
        {"49 rows", &short49, true, 2, "-44 One(or more) parameter(s) is(are) invalid."},
        {"sensitivity 6", &unequal, true, 6, "-44 Invalid mask sensitivity"},
        {"sensitivity -1", &unequal, true, -1, "-44 Invalid mask sensitivity"},
        {"sensitivity 5 reaches the segmentation", &unequal, true, 5,
         "-44 Input image resolution invalid. Must be > 0 and equal in both dimensions."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBytes(out, 1, 1, {42});
        ClIpKM10MaskR2 mask(false);
        mask.m_nSensitivity = c.sensitivity;
        EXPECT_EQ(ErrorOf([&] { mask.Execute(c.in, c.output ? &out : nullptr); }), c.error);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
}

TEST(KM10Mask, TheBaseStoresResolutionAndScaleAndBindsThem)
{
    ClIpKM10MaskR2 mask(false);
    EXPECT_EQ(mask.m_nInDPI, 500);
    EXPECT_EQ(mask.m_dInScaleSegmentation, 1.0);
    EXPECT_EQ(mask.m_nSensitivity, 2);
    ClImage in;
    in.Create(ClImage::eUInt8, 120, 120, 1, k500Dpi, k500Dpi, true);
    in.Fill(0);
    ClImage out;
    EXPECT_EQ(mask.Execute(&in, &out, 1000, 0.5), 0);
    EXPECT_EQ(mask.m_nInDPI, 1000);
    EXPECT_EQ(mask.m_dInScaleSegmentation, 0.5);

    ClParameterContainer container;
    mask.BindParameters(container);
    std::vector<std::string> names;
    for (int i = 0; i < container.GetCount(); ++i)
        names.emplace_back(container.GetAt(i)->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"pInImage", "pOutImage", "dInScaleSegmentation", "nInDPI"}));
    const auto fresh = mask.New();
    EXPECT_STREQ(fresh->GetName(), "ClIpKM10MaskR2");
}
