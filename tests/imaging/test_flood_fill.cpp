/*
 * Runs the flood fill in two ways, each configured through public members before Execute, which
 * reports success as 0 and refusal as an error code. A fill starts at one pixel, recolours the
 * connected region of that pixel's value and can record its bounding box and pixel count. The size
 * marking ignores the start point and rewrites the regions of 255 with their own size or with 254,
 * depending on a threshold. Both work in the input image unless a separate output is given. Small
 * pictures, with '#' for 255 and '.' for 0, serve as input and expected result.
 */
#include "RegionFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpFloodFill.h"
#include "support/RefusedImages.h"

#include <gtest/gtest.h>

using namespace imaging_test;

namespace {

using Info = ClIpFloodFill::StFillInfo;

// Box and count as one comparable value.
std::vector<std::int32_t> Fields(const Info& i)
{
    return {i.nMinX, i.nMinY, i.nMaxX, i.nMaxY, i.nCount};
}

std::vector<std::uint8_t> FromPicture(const std::vector<std::string>& rows)
{
    return Bytes(Picture(rows));
}

TEST(FloodFill, SeedsInEitherArmOfAC)
{
    const std::vector<std::string> c = {"....#", ".####", ".#..#", ".####", "....#"};
    struct Case
    {
        std::int32_t x;
        std::int32_t y;
        Info info;
    };
    // The inner pair (2..3, 2) touches the C nowhere but at corners and stays zero.
    const Case cases[] = {{3, 0, {0, 0, 3, 4, 11}}, {3, 4, {0, 0, 3, 4, 11}}, {0, 2, {0, 0, 3, 4, 11}}};
    // The seeds lie at the tip of the upper arm, at the tip of the lower arm and on the spine.
    // From one tip the fill must run back to column 0, down, and out again to reach all 4 + 1 + 1
    // + 1 + 4 = 11 pixels.
    for (const auto& s : cases) {
        ClImage image = Picture(c);
        Info info{};
        ClIpFloodFill fill;
        fill.m_pInImage = &image;
        fill.m_pFillInfo = &info;
        fill.m_nFillColor = 255;
        fill.m_nStartX = s.x;
        fill.m_nStartY = s.y;
        ASSERT_EQ(fill.Execute(), 0);
        EXPECT_EQ(Bytes(image), FromPicture({"#####", "#####", "##..#", "#####", "#####"}));
        EXPECT_EQ(Fields(info), Fields(s.info));
    }
}

// Such a run succeeds, but the record covers the seed alone: box (2, 1) to (2, 1) and count 1,
// although the region of 255 around it has four pixels.
TEST(FloodFill, SeedOfTheFillValueChangesNothing)
{
    ClImage image = Picture({"..#", "###"});
    Info info{};
    ClIpFloodFill fill;
    fill.m_pInImage = &image;
    fill.m_pFillInfo = &info;
    fill.m_nFillColor = 255;
    fill.m_nStartX = 2;
    fill.m_nStartY = 1;
    ASSERT_EQ(fill.Execute(), 0);
    EXPECT_EQ(Bytes(image), FromPicture({"..#", "###"}));
    EXPECT_EQ(Fields(info), (std::vector<std::int32_t>{2, 1, 2, 1, 1}));
}

TEST(FloodFill, TargetIsTheOutputOrTheInput)
{
    const std::vector<std::string> picture = {".#", ".."};
    // No start point is set, so the default one is used. The fill goes down the left column and
    // along the bottom row, around the 255 at the top right.
    const auto filled = std::vector<std::uint8_t>{7, 255, 7, 7};
    struct Case
    {
        const char* name;
        bool separate;
        bool sameAsInput;
    };
    const Case cases[] = {{"no output", false, false}, {"output is input", false, true}, {"separate", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClImage in = Picture(picture, false);
        ClImage out;
        ClIpFloodFill fill;
        fill.m_pInImage = &in;
        fill.m_pOutImage = c.separate ? &out : (c.sameAsInput ? &in : nullptr);
        fill.m_nFillColor = 7;
        ASSERT_EQ(fill.Execute(), 0);
        if (c.separate) {
            EXPECT_EQ(Bytes(in), FromPicture(picture));
            EXPECT_EQ(Bytes(out), filled);
        } else {
            EXPECT_EQ(Bytes(in), filled);
        }
    }
}

// Regions of 255 ('#') get 254 or, below the threshold, their own size. Zero pixels are kept.
TEST(FloodFill, SizeMarking)
{
    // A 3-pixel region and a 20-pixel region (a 4 x 5 block).
    const std::vector<std::string> picture = {"###.####", "....####", "....####", "#...####", "#...####"};
    struct Case
    {
        std::int32_t threshold;
        std::uint8_t small;
        std::uint8_t large;
    };
    // A region gets its size only if that is strictly below the threshold. The block of 20 becomes
    // 20 at threshold 21 but 254 at threshold 20, and thresholds of 1 or less turn every region to
    // 254.
    const Case cases[] = {{10, 3, 254}, {21, 3, 20},  {20, 3, 254},  {3, 254, 254},
                          {4, 3, 254},  {300, 3, 20}, {1, 254, 254}, {-5, 254, 254}};
    for (const auto& c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold));
        ClImage image = Picture(picture);
        // The lone pixels of column 0 in rows 3 and 4 form a third region of 2.
        ClIpFloodFill fill;
        fill.m_pInImage = &image;
        fill.m_nCountThresh = c.threshold;
        fill.m_nStartX = -1; // not used by the marking
        ASSERT_EQ(fill.Execute(), 0);
        const std::uint8_t pair = c.threshold > 2 ? 2 : 254;
        const std::uint8_t s = c.small;
        const std::uint8_t l = c.large;
        EXPECT_EQ(Bytes(image),
                  (std::vector<std::uint8_t>{s, s, s, 0, l,    l, l, l, 0, 0, 0, 0, l,    l, l, l, 0, 0, 0, 0,
                                             l, l, l, l, pair, 0, 0, 0, l, l, l, l, pair, 0, 0, 0, l, l, l, l}));
    }
}

// A threshold above 254 acts as 254: a region of 253 keeps its count, one of 254 gets 254.
TEST(FloodFill, SizeMarkingThresholdIsCappedAt254)
{
    for (const std::int32_t size : {253, 254}) {
        ClImage image;
        // One row of size pixels with a zero behind it makes a region of exactly that size and
        // shows that the marking stops at its end.
        std::vector<std::uint8_t> row(std::size_t(size + 1), 255);
        row.back() = 0;
        MakeBytes(image, size + 1, 1, row);
        ClIpFloodFill fill;
        fill.m_pInImage = &image;
        fill.m_nCountThresh = 300;
        ASSERT_EQ(fill.Execute(), 0);
        EXPECT_EQ(image.Row(0)[0], size == 253 ? 253 : 254);
        EXPECT_EQ(image.Row(0)[size], 0);
    }
}

TEST(FloodFill, RefusedRunsChangeNothing)
{
    zx_test::ClRefusedImages refused(2, 1);
    struct Case
    {
        const char* name;
        ClImage* in;
        std::int32_t x;
        std::int32_t y;
        bool record;
        int result;
    };
    // Valid coordinates are 0 and 1 in both directions, so the cases use the first position beyond
    // each of the four sides.
    ClImage bytes = Picture({"..", ".."});
    const Case cases[] = {
        {"no input", nullptr, 0, 0, false, QRK_ERROR_BITMAP_PTR},
        {"16-bit", &refused.Wide(), 0, 0, false, QRK_ERROR_FORMAT_NOTSUPPORTED},
        {"three planes", &refused.Planes(3), 0, 0, false, QRK_ERROR_BITMAP_PLANE},
        {"left of the image", &bytes, -1, 0, false, QRK_ERROR_PARAM_OUT_OF_RANGE},
        {"right of the image", &bytes, 2, 0, true, QRK_ERROR_PARAM_OUT_OF_RANGE},
        {"above the image", &bytes, 0, -1, true, QRK_ERROR_PARAM_OUT_OF_RANGE},
        {"below the image", &bytes, 1, 2, false, QRK_ERROR_PARAM_OUT_OF_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> before = c.in ? Bytes(*c.in) : std::vector<std::uint8_t>{};
        ClImage out;
        // The nines are a value that no case would produce, so a record that is cleared or filled
        // before the refusal shows up. The output starts without a buffer for the same reason and
        // must still have none.
        Info info{9, 9, 9, 9, 9};
        ClIpFloodFill fill;
        fill.m_pInImage = c.in;
        fill.m_pOutImage = &out;
        fill.m_pFillInfo = c.record ? &info : nullptr;
        fill.m_nFillColor = 255;
        fill.m_nStartX = c.x;
        fill.m_nStartY = c.y;
        EXPECT_EQ(fill.Execute(), c.result);
        if (c.in) {
            EXPECT_EQ(Bytes(*c.in), before);
        }
        EXPECT_EQ(out.Data(), nullptr);
        EXPECT_EQ(Fields(info), (std::vector<std::int32_t>{9, 9, 9, 9, 9}));
    }
}

} // namespace
