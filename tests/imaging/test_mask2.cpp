/*
 * Checks a mask stored as horizontal runs of pixels, together with the chain of cut rectangles, or
 * steps, that leads from a full picture to the area the runs lie in. The first step also sets the
 * reference resolution, and the runs count their columns and rows within the last step. Calls that
 * take an image look for the step matching its size and resolution, so a mask needs a fitting step
 * before such an image can be cut or used to make the runs anew. Small helpers build pictures and
 * masks and turn runs and steps into tuples that compare as a whole. Several tests also check that
 * a refused call leaves the mask as it was.
 */
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/Mask2.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <tuple>

using namespace imaging_test;

namespace {

using Span = std::tuple<int, int, int>;
using Step = std::tuple<double, double, double, double>;

// Gives the runs in stored order as first column, last column and row. The last column belongs to
// the run, so {4, 4, 0} is a single pixel.
std::vector<Span> SpansOf(const ClMask2& mask)
{
    std::vector<Span> runs;
    for (std::size_t i = 0; i < mask.m_aEntries.GetCount(); ++i)
        runs.emplace_back(mask.m_aEntries[i].m_nX0, mask.m_aEntries[i].m_nX1, mask.m_aEntries[i].m_nY);
    return runs;
}

// Gives the steps in chain order as x, y, width and height. The position in this list is the index
// that FindPrecutIndex returns.
std::vector<Step> Steps(const ClMask2& mask)
{
    std::vector<Step> steps;
    for (std::size_t i = 0; i < mask.m_aPrecutSteps.GetCount(); ++i) {
        const auto& s = mask.m_aPrecutSteps[i];
        steps.emplace_back(s.m_dX, s.m_dY, s.m_dWidth, s.m_dHeight);
    }
    return steps;
}

// The same resolution is set in both directions, since matching an image to a step depends on it
// as well as on the size.
ClImage Bytes8(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& samples, std::int32_t pels,
               bool aligned = true)
{
    ClImage image;
    MakeBytes(image, width, height, samples, aligned);
    image.SetXResolution(pels);
    image.SetYResolution(pels);
    return image;
}

// A mask over a width x height image at `pels` holding the given runs.
ClMask2 MaskOf(std::int32_t width, std::int32_t height, std::int32_t pels, const std::vector<Span>& runs)
{
    // The step comes first and sets the reference resolution. The runs then go straight into the
    // array without any check, which lets tests build masks that break the rules on purpose.
    ClMask2 mask;
    mask.AddPrecutStep(width, height, pels, pels, 0, 0, width, height, true);
    for (const auto& [x0, x1, y] : runs)
        mask.m_aEntries.Add({x0, x1, y});
    return mask;
}

TEST(Mask2, CreateCollectsRunsOfNonBackground)
{
    // Two neighbouring pixels of equal value form one run, and the 9 in the last column must be
    // closed by the end of its row.
    const ClImage image = Bytes8(5, 2, {0, 7, 7, 0, 9, 0, 0, 0, 0, 0}, 19685, false);
    ClMask2 mask;
    mask.Create(image, 0);
    EXPECT_EQ(SpansOf(mask), (std::vector<Span>{{1, 2, 0}, {4, 4, 0}}));
    EXPECT_EQ(Steps(mask), (std::vector<Step>{{0, 0, 5, 2}}));
    EXPECT_EQ(mask.m_nRefPelsX, 19685);
    EXPECT_EQ(mask.m_nRefPelsY, 19685);

    // The same size again: the step exists, the runs are made anew.
    const ClImage white = Bytes8(5, 2, std::vector<std::uint8_t>(10, 255), 19685);
    mask.Create(white, 255);
    EXPECT_TRUE(SpansOf(mask).empty());
    EXPECT_EQ(Steps(mask), (std::vector<Step>{{0, 0, 5, 2}}));
    // A smaller image matches no step of the old chain: refused, not read from before the steps.
    const ClImage small = Bytes8(3, 2, std::vector<std::uint8_t>(6, 255), 19685);
    EXPECT_EQ(ErrorOf([&] { mask.Create(small, 255); }), "-35 The precut index 'nRefIdx' is out of range.");
    ClMask2 fresh;
    fresh.Create(small, 255);
    EXPECT_TRUE(SpansOf(fresh).empty());
    EXPECT_EQ(Steps(fresh), (std::vector<Step>{{0, 0, 3, 2}}));
}

TEST(Mask2, ApplyInsideOutsideAndWithoutRuns)
{
    const std::vector<std::uint8_t> picture = {0, 7, 7, 0, 9, 0, 0, 0, 3, 3};
    ClMask2 mask;
    mask.Create(Bytes8(5, 2, picture, 100), 0);
    struct Case
    {
        const char* name;
        bool empty;
        bool outside;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"outside", false, true, {1, 7, 7, 1, 9, 1, 1, 1, 3, 3}},
        {"inside", false, false, {0, 1, 1, 0, 1, 0, 0, 0, 1, 1}},
        {"no run, outside", true, true, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"no run, inside", true, false, picture},
    };
    for (const bool aligned : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (aligned ? " aligned" : " unaligned"));
            ClMask2 m;
            // A new mask for each case, because some cases clear its runs.
            m.Create(Bytes8(5, 2, picture, 100), 0);
            if (c.empty)
                m.Clear();
            ClImage image = Bytes8(5, 2, picture, 100, aligned);
            m.Apply(image, c.outside, 1);
            EXPECT_EQ(Bytes(image), c.expected);
        }
}

// Random pictures, rows of every alignment: outside paints exactly the background, inside exactly the
// mask, whatever the runs' order of columns from row to row.
TEST(Mask2, ApplyPaintsExactlyTheMaskOrItsComplement)
{
    // A fixed seed, so every run of the test sees the same pictures.
    std::mt19937 random(5);
    for (const std::int32_t width : {1, 3, 8, 13}) {
        for (const bool aligned : {true, false}) {
            std::vector<std::uint8_t> picture(std::size_t(width) * 9);
            // About a third of the pixels are background and the rest lie between 1 and 200. The
            // paint value 255 thus never occurs beforehand, and every painted pixel can be told
            // from an untouched one.
            for (auto& p : picture)
                p = random() % 3 == 0 ? 0 : std::uint8_t(1 + random() % 200);
            ClMask2 mask;
            mask.Create(Bytes8(width, 9, picture, 1000), 0);
            for (const bool outside : {true, false}) {
                ClImage image = Bytes8(width, 9, picture, 1000, aligned);
                mask.Apply(image, outside, 255);
                std::vector<std::uint8_t> expected = picture;
                for (auto& p : expected)
                    if ((p == 0) == outside)
                        p = 255;
                EXPECT_EQ(Bytes(image), expected)
                    << width << (aligned ? " aligned" : " unaligned") << (outside ? " outside" : " inside");
            }
        }
    }
}

TEST(Mask2, ApplyRefusesWhatItCannotPaint)
{
    ClMask2 mask = MaskOf(5, 2, 100, {{1, 2, 0}});
    // Size and resolution fit the mask, so the sample type is the one thing left to refuse.
    ClImage wide;
    MakeImage<std::uint16_t>(wide, ClImage::eUInt16, 5, 2, std::vector<std::uint16_t>(10, 5));
    wide.SetXResolution(100);
    wide.SetYResolution(100);
    EXPECT_EQ(ErrorOf([&] { mask.Apply(wide, true, 0); }),
              "-39 Mask cannot be applied because it is not valid, see trace for details");
    // The refusal comes before any painting: all ten samples keep their value.
    EXPECT_EQ(Samples<std::uint16_t>(wide), std::vector<std::uint16_t>(10, 5));
    ClImage signedBytes = Bytes8(5, 2, std::vector<std::uint8_t>(10, 5), 100);
    signedBytes.SetDataType(ClImage::eInt8);
    EXPECT_TRUE(mask.IsValidFor(signedBytes));
}

// The largest column must stay below width x reference / (resolution + 1): at 10 pels a 20-column
// image takes columns up to 18 only (20 x 10 / 11 = 18.2).
TEST(Mask2, IsValidForDividesByResolutionPlusOne)
{
    struct Case
    {
        std::int32_t x1;
        std::int32_t pels;
        bool valid;
    };
    const Case cases[] = {{18, 10, true}, {19, 10, false}, {19, 100, true}, {3, 0, false}};
    for (const auto& c : cases) {
        // The case with an image at 0 pels still needs a mask with a real resolution, because a
        // step at zero pels is refused. At 100 pels column 19 passes, since 20 x 100 / 101 = 19.8.
        ClMask2 mask = MaskOf(20, 2, c.pels == 0 ? 10 : c.pels, {{0, c.x1, 1}});
        const ClImage image = Bytes8(20, 2, std::vector<std::uint8_t>(40, 1), c.pels);
        EXPECT_EQ(mask.IsValidFor(image), c.valid) << c.x1 << " @" << c.pels;
    }
}

TEST(Mask2, FindPrecutIndexTolerances)
{
    // Steps 1000 x 1000 and 500 x 400 at 100 pels.
    ClMask2 mask;
    mask.AddPrecutStep(1000, 1000, 100, 100, 0, 0, 1000, 1000, true);
    mask.AddPrecutStep(1000, 1000, 100, 100, 100, 100, 500, 400, false);
    ASSERT_EQ(Steps(mask), (std::vector<Step>{{0, 0, 1000, 1000}, {100, 100, 500, 400}}));
    struct Case
    {
        std::int32_t width;
        std::int32_t height;
        std::int32_t pels;
        std::int32_t index;
    };
    // Same scale: tolerance min(w, h) x 0.001 + 0.5; another scale: + 1.0. A step matches when it
    // is not larger than the image by the tolerance or more.
    const Case cases[] = {
        {1000, 1000, 100, 0}, {999, 999, 100, 0}, // 1 < 1.499
        {998, 998, 100, 1},                       // 2 >= 1.498; step 1 is smaller
        {500, 400, 100, 1},                       //
        {499, 400, 100, -1},                      // 1 >= 0.4 + 0.5: the smaller side sets the tolerance
        {2000, 2000, 200, 0},                     // half the scale: 1000 x 1000 reference pixels
        {1996, 1996, 200, 0},                     // 2 < 1.996 + 1.0
        {1992, 1992, 200, 1},                     // 4 >= 2.992
    };
    // When several steps match, the earliest wins: an image of 1000 x 1000 is large enough for
    // both steps and gets index 0. No match gives -1 and no error.
    for (const auto& c : cases)
        EXPECT_EQ(mask.FindPrecutIndex(c.width, c.height, c.pels, c.pels), c.index)
            << c.width << "x" << c.height << " @" << c.pels;
}

TEST(Mask2, PrecutLookupsRefuseBadArguments)
{
    ClMask2 mask;
    mask.AddPrecutStep(6, 4, 100, 100, 0, 0, 6, 4, true);
    mask.AddPrecutStep(6, 4, 100, 100, 1, 2, 3, 2, false);
    const std::vector<Step> steps = {{0, 0, 6, 4}, {1, 2, 3, 2}};
    ASSERT_EQ(Steps(mask), steps);
    // Too small for either step: the last one is 3 wide, and 3 - 2 = 1 is above the tolerance of
    // 0.502. Every lookup with this image therefore ends without a step.
    const ClImage tiny = Bytes8(2, 2, {1, 2, 3, 4}, 100);
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    struct Case
    {
        const char* name;
        std::function<void()> action;
        const char* error;
    };
    const Case cases[] = {
        {"no size", [&] { mask.FindPrecutIndex(0, 4, 100, 100); }, "-35 No image size given."},
        {"negative pels", [&] { mask.FindPrecutIndex(6, 4, -1, 100); }, "-35 The pels are negative."},
        {"region of no step", [&] { mask.GetPrecutRegion(tiny, x, y, w, h); },
         "-35 The precut index 'nRefIdx' is out of range."},
        {"tolerance of no step", [&] { mask.CheckResolutionTolerance(tiny, x, y); },
         "-35 The precut index 'nRefIdx' is out of range."},
        {"cut of no step",
         [&] {
             ClImage out;
             mask.CutToPrecut(tiny, out);
         },
         "-35 The precut index 'nRefIdx' is out of range."},
        {"step in no step", [&] { mask.AddPrecutStep(2, 2, 100, 100, 0, 0, 1, 1, false); },
         "-35 The precut index 'nRefIdx' is out of range."},
        {"step at zero pels", [&] { mask.AddPrecutStep(6, 4, 0, 100, 0, 0, 1, 1, true); }, "-13 The pels are zero."},
    };
    // Gives the refused calls a run they could lose; the loop checks after each one that it is
    // still there.
    mask.m_aEntries.Add({0, 1, 1});
    // All cases share one mask, so a change left behind by one call would also disturb the cases
    // after it.
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.action), c.error) << c.name;
        EXPECT_EQ(Steps(mask), steps) << c.name;
        EXPECT_EQ(SpansOf(mask), (std::vector<Span>{{0, 1, 1}})) << c.name;
        EXPECT_EQ(mask.m_nRefPelsX, 100);
    }
    // On a mask without steps, a refused first step must leave neither a step nor a reference
    // resolution behind.
    ClMask2 empty;
    EXPECT_EQ(ErrorOf([&] { empty.AddPrecutStep(6, 4, 100, 0, 0, 0, 6, 4, true); }), "-13 The pels are zero.");
    EXPECT_TRUE(Steps(empty).empty());
    EXPECT_EQ(empty.m_nRefPelsX, 0);
}

TEST(Mask2, CutToPrecut)
{
    std::vector<std::uint8_t> samples;
    for (std::uint8_t i = 0; i < 24; ++i)
        samples.push_back(i);
    const ClImage image = Bytes8(6, 4, samples, 100, false);

    // Without steps there is nothing to cut, and the result is a full copy.
    ClMask2 none;
    ClImage copy;
    none.CutToPrecut(image, copy);
    EXPECT_EQ(Bytes(copy), samples);
    EXPECT_NE(copy.Data(), image.Data()) << "a deep copy, not a shared buffer";

    ClMask2 mask;
    mask.AddPrecutStep(6, 4, 100, 100, 0, 0, 6, 4, true);
    mask.AddPrecutStep(6, 4, 100, 100, 1, 2, 3, 2, false);
    // Samples equal their index in rows of 6, so the 3 x 2 rectangle at column 1, row 2 starts at
    // 2 x 6 + 1 = 13, and its second row at 19.
    const std::vector<std::uint8_t> rectangle = {13, 14, 15, 19, 20, 21};
    ClImage out;
    mask.CutToPrecut(image, out);
    EXPECT_EQ(Bytes(out), rectangle);
    ClImage inPlace = Bytes8(6, 4, samples, 100);
    mask.CutToPrecut(inPlace);
    EXPECT_EQ(Bytes(inPlace), rectangle);
    ClImage same = Bytes8(6, 4, samples, 100);
    // Source and target are the same image here, so the samples must be taken out before the
    // target is made anew at the smaller size.
    mask.CutToPrecut(same, same);
    EXPECT_EQ(Bytes(same), rectangle);
    // An image one column wider is within the tolerance of 1.5 columns; two wider is not.
    ClImage wider = Bytes8(7, 4, std::vector<std::uint8_t>(28, 1), 100);
    mask.CutToPrecut(wider, out);
    EXPECT_EQ(out.GetWidth(), 3);
    ClImage tooWide = Bytes8(8, 4, std::vector<std::uint8_t>(32, 1), 100);
    EXPECT_EQ(ErrorOf([&] { mask.CutToPrecut(tooWide, out); }), "-13 The DPI dimensions are out of the tolerance.");
    // The cut image itself matches the last step and is cut to itself.
    mask.CutToPrecut(inPlace, out);
    EXPECT_EQ(Bytes(out), rectangle);
}

TEST(Mask2, RescaleRepeatsRowsAndCommitsOnlyWhenEverythingFits)
{
    ClMask2 mask = MaskOf(20, 12, 100, {{3, 5, 10}, {8, 9, 10}, {0, 19, 11}});
    // Both ends of a run are multiplied by 2, so 3..5 becomes 6..10 and not 6..11. Each row
    // becomes two: row 10 lands on rows 20 and 21, with its runs repeated in order on both.
    mask.Rescale(40, 24, 200, 200);
    EXPECT_EQ(SpansOf(mask),
              (std::vector<Span>{{6, 10, 20}, {16, 18, 20}, {6, 10, 21}, {16, 18, 21}, {0, 38, 22}, {0, 38, 23}}));
    EXPECT_EQ(Steps(mask), (std::vector<Step>{{0, 0, 40, 24}}));
    EXPECT_EQ(mask.m_nRefPelsX, 200);

    // Half the resolution: rows 0 and 1 land on row 0, overlapping.
    ClMask2 half = MaskOf(8, 4, 100, {{0, 3, 0}, {2, 7, 1}});
    // Ends are cut down to whole columns: 0..3 becomes 0..1 and 2..7 becomes 1..3, since 1.5 gives
    // 1 and 3.5 gives 3. Both runs then cover column 1 of row 0 and are kept apart, not merged.
    half.Rescale(4, 2, 50, 50);
    EXPECT_EQ(SpansOf(half), (std::vector<Span>{{0, 1, 0}, {1, 3, 0}}));

    ClMask2 tight = MaskOf(20, 12, 100, {{3, 5, 10}, {0, 19, 11}});
    struct Case
    {
        std::int32_t width;
        std::int32_t height;
    };
    // The first run fits both sizes and the second fits neither: its last column becomes 38, which
    // needs a width of 39, and its row 11 becomes rows 22 and 23, which need a height of 24.
    // Nothing may be stored until every run has passed.
    for (const Case c : {Case{38, 24}, Case{40, 22}}) {
        EXPECT_EQ(ErrorOf([&] { tight.Rescale(c.width, c.height, 200, 200); }), "-101 New Width or Height too small.");
        EXPECT_EQ(SpansOf(tight), (std::vector<Span>{{3, 5, 10}, {0, 19, 11}}));
        EXPECT_EQ(Steps(tight), (std::vector<Step>{{0, 0, 20, 12}}));
        EXPECT_EQ(tight.m_nRefPelsX, 100);
    }

    // Without a reference resolution there is no scale to apply, so the new resolution is taken
    // over and the runs stay as they are.
    ClMask2 unset;
    unset.m_aEntries.Add({1, 2, 3});
    unset.Rescale(10, 10, 300, 400);
    EXPECT_EQ(unset.m_nRefPelsX, 300);
    EXPECT_EQ(unset.m_nRefPelsY, 400);
    EXPECT_EQ(SpansOf(unset), (std::vector<Span>{{1, 2, 3}}));
}

TEST(Mask2, CropToBoundingBox)
{
    ClMask2 mask;
    mask.AddPrecutStep(40, 20, 100, 100, 0, 0, 40, 20, true);
    mask.AddPrecutStep(40, 20, 100, 100, 2, 3, 30, 10, false);
    // Together the runs cover columns 10 to 19 and rows 5 to 7, a box of 10 x 3.
    for (const Span& r : std::vector<Span>{{12, 14, 5}, {10, 19, 6}, {15, 15, 7}})
        mask.m_aEntries.Add({std::get<0>(r), std::get<1>(r), std::get<2>(r)});
    EXPECT_TRUE(mask.CropToBoundingBox());
    // The runs move by the corner of the box, 10 columns and 5 rows, so 12..14 in row 5 becomes
    // 2..4 in row 0. The new step adds that corner to the offset of the step before: 2 + 10 = 12
    // and 3 + 5 = 8.
    EXPECT_EQ(SpansOf(mask), (std::vector<Span>{{2, 4, 0}, {0, 9, 1}, {5, 5, 2}}));
    EXPECT_EQ(Steps(mask), (std::vector<Step>{{0, 0, 40, 20}, {2, 3, 30, 10}, {12, 8, 10, 3}}));
    EXPECT_TRUE(mask.IsConsistent());
    // A box of the size of an existing step adds none.
    EXPECT_TRUE(mask.CropToBoundingBox());
    EXPECT_EQ(mask.m_aPrecutSteps.GetCount(), 3u);
    // Without runs there is no box, which the call reports by returning false instead of raising
    // an error.
    mask.Clear();
    EXPECT_FALSE(mask.CropToBoundingBox());
}

TEST(Mask2, ConsistencyOfStepsAndRuns)
{
    struct Case
    {
        const char* name;
        std::vector<Span> runs;
        bool consistent;
    };
    // The step is 5 x 3, so the last valid column is 4 and the last valid row is 2. Rows may be
    // skipped, as row 1 is in the first case, but runs must not go back in row, or in column
    // within a row.
    const Case cases[] = {
        {"ordered", {{0, 1, 0}, {3, 4, 0}, {0, 4, 2}}, true},
        {"row going back", {{0, 1, 1}, {0, 1, 0}}, false},
        {"columns going back", {{3, 4, 0}, {0, 1, 0}}, false},
        {"past the width", {{0, 5, 0}}, false},
        {"past the height", {{0, 1, 3}}, false},
        {"x1 before x0", {{2, 1, 0}}, false},
        {"negative column", {{-1, 1, 0}}, false},
    };
    for (const auto& c : cases) {
        ClMask2 mask = MaskOf(5, 3, 100, c.runs);
        EXPECT_EQ(mask.IsConsistent(), c.consistent) << c.name;
    }
    ClMask2 empty;
    EXPECT_TRUE(empty.IsConsistent());
    empty.m_aEntries.Add({0, 0, 0});
    EXPECT_FALSE(empty.IsConsistent()) << "runs without a step";
}

} // namespace
