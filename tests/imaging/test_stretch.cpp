// The look-up-table base and the global range stretches.
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpStretchRangeGlobal.h"
#include "support/RefusedImages.h"

#include <gtest/gtest.h>

using namespace imaging_test;

namespace {

// Reads the table of the stretch object for each value. The table must have been built by a
// successful Execute first.
std::vector<std::uint8_t> Mapped(ClIpStretchRangeGlobal& stretch, const std::vector<std::uint8_t>& values)
{
    std::vector<std::uint8_t> out;
    for (const auto v : values)
        out.push_back(stretch.m_abTable[v]);
    return out;
}

} // namespace

TEST(StretchRangeGlobal, TablesOfTheListedRanges)
{
    // An old range given backwards, 255 to 0, makes the stretch take the range from the image. In
    // the right order the given limits are used whatever the image holds.
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> image;
        std::uint8_t oldFrom, oldTo, newFrom, newTo;
        std::vector<std::uint8_t> probes;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<std::uint8_t> span = {50, 200, 120};
    // Values below the old range go to the new start and values above it to the new end. For
    // 50..200 the probe 125 gives 75 * 255 / 150 = 127.5, cut to 127; for 30..220 the probe 128
    // gives 98 * 255 / 190, cut to 131. A constant image has no width to divide by, and its whole
    // table becomes the new start, 20.
    const Case cases[] = {
        {"image range 50..200",
         span,
         255,
         0,
         0,
         255,
         {49, 50, 51, 100, 125, 150, 199, 200, 201},
         {0, 0, 1, 85, 127, 170, 254, 255, 255}},
        {"identity", span, 0, 255, 0, 255, {0, 1, 77, 128, 254, 255}, {0, 1, 77, 128, 254, 255}},
        {"onto 100..150", span, 0, 255, 100, 150, {0, 128, 255}, {100, 125, 150}},
        {"given range 30..220", span, 30, 220, 0, 255, {128, 0, 255}, {131, 0, 255}},
        {"constant image", {7, 7, 7}, 255, 0, 20, 255, {0, 7, 255}, {20, 20, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClImage in;
        MakeBytes(in, static_cast<std::int32_t>(c.image.size()), 1, c.image);
        ClImage out;
        ClIpStretchRangeGlobal stretch;
        stretch.m_nOldRangeFrom = c.oldFrom;
        stretch.m_nOldRangeTo = c.oldTo;
        stretch.m_nNewRangeFrom = c.newFrom;
        stretch.m_nNewRangeTo = c.newTo;
        ASSERT_EQ(stretch.Execute(&in, &out), 0);
        EXPECT_EQ(Mapped(stretch, c.probes), c.expected);
        EXPECT_TRUE(stretch.m_bTableReady);
        // The probes have already checked the table against fixed numbers, so here the table
        // itself may serve to predict the image.
        std::vector<std::uint8_t> expectedImage;
        for (const auto v : c.image)
            expectedImage.push_back(stretch.m_abTable[v]);
        EXPECT_EQ(Bytes(out), expectedImage);
    }
}

// The slope is a fixed-point number with 12 fraction bits: 255.9 * 4096 / 150 = 6987.8, cut to
// 6987.
TEST(StretchRangeGlobal, ScaleOfTheDefaultStretchIs6987)
{
    // Every entry of the range against the truncated slope; a slope rounded up (6988) or taken
    // without the 0.9 (6963) moves some of them.
    ClImage in;
    MakeBytes(in, 2, 1, {50, 200});
    ClIpStretchRangeGlobal stretch;
    ASSERT_EQ(stretch.Execute(&in, nullptr), 0);
    // At i = 200 the product 150 * 6987 shifted by 12 gives 255. With 6963 the same entry would
    // only reach 254.
    for (int i = 50; i <= 200; ++i)
        EXPECT_EQ(stretch.m_abTable[static_cast<std::size_t>(i)], std::min(255, ((i - 50) * 6987) >> 12)) << i;
    // Without an output the input itself is stretched.
    EXPECT_EQ(Bytes(in), (std::vector<std::uint8_t>{0, 255}));
    // The run stores the input as output in the object, so the field isn't null afterwards.
    EXPECT_EQ(stretch.m_pOutImage, &in);

    // Rows longer than the vector look-up, with a tail.
    ClImage noise;
    MakeNoise(noise, 150, 3, 5, false);
    ClImage out;
    ClIpStretchRangeGlobal wide;
    // Starting the new range at 40 keeps the table from being the identity, which a plain copy of
    // the noise would otherwise pass.
    wide.m_nNewRangeFrom = 40;
    ASSERT_EQ(wide.Execute(&noise, &out), 0);
    std::vector<std::uint8_t> expected;
    for (const auto v : Bytes(noise))
        expected.push_back(wide.m_abTable[v]);
    EXPECT_EQ(Bytes(out), expected);
}

// The range runs from the smallest to the largest sample of all planes, 60 to 160, and one table
// serves them all. Separate ranges would map 60, 100 and 150 of the first pixel all to 0 and lose
// its colour.
TEST(StretchRangeGlobal, ColourImagesShareOneRangeOverAllPlanes)
{
    ClImage in;
    MakeImage<std::uint8_t>(in, ClImage::eUInt8, 2, 1, {60, 100, 150, 80, 120, 160}, false, 3);
    const auto before = Bytes(in);
    ClImage out;
    ClIpStretchRangeGlobal stretch;
    ASSERT_EQ(stretch.Execute(&in, &out), 0);
    EXPECT_EQ(stretch.m_nRangeFrom, 60);
    EXPECT_EQ(stretch.m_nRangeTo, 160);
    EXPECT_EQ(out.GetPlanes(), 3);
    EXPECT_EQ(out.GetContent(), ClImage::eRGB);
    std::vector<std::uint8_t> expected;
    for (const auto v : before)
        expected.push_back(stretch.m_abTable[v]);
    EXPECT_EQ(Bytes(out), expected);
    EXPECT_EQ(Bytes(in), before);
    EXPECT_EQ(expected.front(), 0);
    EXPECT_EQ(expected.back(), 255);

    // Four planes, in place: the result stays in the image.
    ClImage rgba;
    // The fourth plane counts towards the range: from 10..40 the value 20 becomes 85. Over the
    // first three planes alone the range would end at 30, and 30 would already map to 255.
    MakeImage<std::uint8_t>(rgba, ClImage::eUInt8, 1, 1, {10, 20, 30, 40}, true, 4);
    ClIpStretchRangeGlobal inPlace;
    ASSERT_EQ(inPlace.Execute(&rgba, nullptr), 0);
    EXPECT_EQ(rgba.GetPlanes(), 4);
    EXPECT_EQ(Bytes(rgba), (std::vector<std::uint8_t>{0, 85, 170, 255}));
}

TEST(StretchRangeGlobal, RefusalsAndTheirCodes)
{
    // The case table keeps pointers to images owned by this object, so it has to live until the
    // loop is done.
    zx_test::ClRefusedImages refused(2, 1);
    ClImage xyz;
    xyz.Create(ClImage::eUInt8, 2, 1, 3, 0, 0, true);
    xyz.SetContent(ClImage::eXYZ);
    ClImage out;
    MakeBytes(out, 1, 1, {42});
    struct Case
    {
        const char* name;
        ClImage* in;
        int code;
    };
    const Case cases[] = {
        {"no input", nullptr, QRK_ERROR_PARAM_IS_MISSING},
        {"16-bit", &refused.Wide(), QRK_ERROR_FORMAT_NOTSUPPORTED},
        {"two planes", &refused.Planes(2), QRK_ERROR_BITMAP_PLANE},
        {"XYZ content", &xyz, QRK_ERROR_BITMAP_PLANE},
        {"five planes", &refused.Planes(5), QRK_ERROR_PARAM_OUT_OF_RANGE},
    };
    // Both stretch classes have to refuse the same inputs with the same code, and neither may
    // touch the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClIpStretchRangeGlobal stretch;
        EXPECT_EQ(CodeOf([&] { stretch.Execute(c.in, &out); }), c.code);
        ClIpStretchRangeGlobalNoiseRemoving noise;
        EXPECT_EQ(CodeOf([&] { noise.Execute(c.in, &out, 0.1, 0.1); }), c.code);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
    ClIpStretchRangeGlobal stretch;
    EXPECT_EQ(ErrorOf([&] { stretch.Execute(nullptr, &out); }), "-37 m_pInImage is not set.");
}

TEST(StretchRangeGlobalNoiseRemoving, CutsTheGivenFractionsOffEachEnd)
{
    // 100 samples: 0 once, 10..107 spread, 255 once.
    std::vector<std::uint8_t> samples;
    samples.push_back(0);
    // Together with the two ends this makes 100 samples of different value, so each sample stands
    // for exactly 1 percent.
    for (int i = 0; i < 98; ++i)
        samples.push_back(static_cast<std::uint8_t>(10 + i));
    samples.push_back(255);
    ClImage in;
    MakeBytes(in, 10, 10, samples);
    ClImage out;

    ClIpStretchRangeGlobalNoiseRemoving noise;
    // With nothing cut off, the result must equal the plain stretch in table and image.
    ASSERT_EQ(noise.Execute(&in, &out, 0.0, 0.0), 0);
    ClIpStretchRangeGlobal plain;
    ClImage plainOut;
    ASSERT_EQ(plain.Execute(&in, &plainOut), 0);
    EXPECT_EQ(noise.m_abTable, plain.m_abTable);
    EXPECT_EQ(Bytes(out), Bytes(plainOut));

    // A fraction of 0.05 drops five samples at each end: 0, 10, 11, 12, 13 below and 255, 107,
    // 106, 105, 104 above. The range left is 14..103.
    ASSERT_EQ(noise.Execute(&in, &out, 0.05, 0.05), 0);
    EXPECT_EQ(noise.m_nRangeFrom, 14);
    EXPECT_EQ(noise.m_nRangeTo, 103);
    // Everything above the cut saturates at the top of the new range.
    EXPECT_EQ(GetSample<std::uint8_t>(out, 9, 9), 255);
    // The first sample, 0, lies below the cut and stays at the bottom of the new range.
    EXPECT_EQ(GetSample<std::uint8_t>(out, 0, 0), 0);
}
