/*
 * Checks the run-list operations of ClMask2, where a mask is a list of runs (first x, last x, row)
 * with both ends included. The small tests build a mask from literal runs with ComponentMaskOf,
 * apply one operation and compare the runs read back by ComponentRuns, so the stored order counts
 * as well as the content. The last two tests start from a picture instead: one compares extracted
 * components with an independent labelling, the other loads the component search with a very long
 * single component.
 */
#include "RegionFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpLabeling.h"
#include "imaging/Mask2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using namespace imaging_test;

namespace {

using Span = std::tuple<int, int, int>;

// Keeps the stored order and does not sort, so a comparison also fails when an operation leaves
// the right runs in the wrong order.
std::vector<Span> ComponentRuns(const ClMask2& mask)
{
    std::vector<Span> runs;
    for (std::size_t i = 0; i < mask.m_aEntries.GetCount(); ++i)
        runs.emplace_back(mask.m_aEntries[i].m_nX0, mask.m_aEntries[i].m_nX1, mask.m_aEntries[i].m_nY);
    return runs;
}

// Adds one step covering the whole width x height, which Invert needs: it refuses a source without
// steps. The runs go in unsorted and unchecked, so callers list them by row, then by x, and inside
// the area.
ClMask2 ComponentMaskOf(std::int32_t width, std::int32_t height, const std::vector<Span>& runs)
{
    ClMask2 mask;
    mask.AddPrecutStep(width, height, 100, 100, 0, 0, width, height, true);
    for (const auto& [x0, x1, y] : runs)
        mask.m_aEntries.Add({x0, x1, y});
    return mask;
}

TEST(Mask2Components, Invert)
{
    struct Case
    {
        const char* name;
        std::vector<Span> runs;
        std::vector<Span> inverted;
    };
    // All cases use a 4 x 3 area. In "one run", x 1 to 2 is set in row 1, so the inverse holds
    // rows 0 and 2 whole and the single samples x = 0 and x = 3 of row 1.
    const Case cases[] = {
        {"one run", {{1, 2, 1}}, {{0, 3, 0}, {0, 0, 1}, {3, 3, 1}, {0, 3, 2}}},
        {"no run", {}, {{0, 3, 0}, {0, 3, 1}, {0, 3, 2}}},
        {"full rows", {{0, 3, 0}, {0, 3, 1}, {0, 3, 2}}, {}},
        {"gaps in a row", {{0, 0, 0}, {2, 2, 0}}, {{1, 1, 0}, {3, 3, 0}, {0, 3, 1}, {0, 3, 2}}},
        {"edges", {{3, 3, 0}, {0, 0, 2}}, {{0, 2, 0}, {0, 3, 1}, {1, 3, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClMask2 source = ComponentMaskOf(4, 3, c.runs);
        ClMask2 inverse;
        inverse.Invert(source);
        EXPECT_EQ(ComponentRuns(inverse), c.inverted);
        EXPECT_EQ(inverse.m_nRefPelsX, 100);
        // The step has to come along with the inverted runs, otherwise the second inversion below
        // would be refused. This matters most for "full rows", whose inverse has no runs at all.
        ASSERT_EQ(inverse.m_aPrecutSteps.GetCount(), 1u);
        ClMask2 back;
        back.Invert(inverse);
        EXPECT_EQ(ComponentRuns(back), c.runs) << "inverting twice gives the runs back";
    }
}

// The failing call must leave its target as it was: the runs, the step and the reference
// resolution are all checked after the error.
TEST(Mask2Components, InvertOfAMaskWithoutStepsChangesNothing)
{
    ClMask2 mask = ComponentMaskOf(4, 3, {{1, 2, 1}});
    const ClMask2 empty;
    EXPECT_EQ(ErrorOf([&] { mask.Invert(empty); }), "-101 Inversion of empty Mask");
    EXPECT_EQ(ComponentRuns(mask), (std::vector<Span>{{1, 2, 1}}));
    EXPECT_EQ(mask.m_aPrecutSteps.GetCount(), 1u);
    EXPECT_EQ(mask.m_nRefPelsX, 100);
}

TEST(Mask2Components, FilterComponents)
{
    struct Case
    {
        const char* name;
        std::vector<Span> runs;
        std::int32_t minPixels;
        bool keepTouchingBorder;
        std::int32_t kept;
        std::vector<Span> remaining;
    };
    // The pixel minimum is inclusive: {4, 9, 5} has 6 pixels, stays at 6 and goes at 7. Runs
    // touching only at a corner are separate: {2, 3, 2} and {4, 5, 3} have 2 pixels each, so a
    // minimum of 3 drops both although together they have 4. With keepTouchingBorder, a component
    // on an edge of the 10 x 10 area stays whatever its size. In the last case the two runs of row
    // 3 meet only through row 4, giving one component of 2 + 2 + 4 = 8 pixels.
    const Case cases[] = {
        {"small blob dropped", {{2, 3, 2}, {2, 3, 3}, {5, 9, 5}}, 5, false, 1, {{5, 9, 5}}},
        {"last run alone kept", {{2, 3, 2}, {4, 9, 5}}, 6, false, 1, {{4, 9, 5}}},
        {"last run alone dropped", {{2, 3, 2}, {4, 9, 5}}, 7, false, 0, {}},
        {"corners apart, both small", {{2, 3, 2}, {4, 5, 3}}, 3, false, 0, {}},
        {"corners apart, both kept", {{2, 3, 2}, {4, 5, 3}}, 2, false, 2, {{2, 3, 2}, {4, 5, 3}}},
        {"border blob kept", {{0, 1, 4}, {4, 5, 4}}, 100, true, 1, {{0, 1, 4}}},
        {"each border kept",
         {{3, 3, 0}, {9, 9, 3}, {5, 5, 5}, {4, 4, 9}},
         100,
         true,
         3,
         {{3, 3, 0}, {9, 9, 3}, {4, 4, 9}}},
        {"border blob too small", {{0, 1, 4}, {4, 5, 4}}, 100, false, 0, {}},
        {"joined through a row below",
         {{1, 2, 3}, {5, 6, 3}, {2, 5, 4}, {8, 8, 6}},
         4,
         false,
         1,
         {{1, 2, 3}, {5, 6, 3}, {2, 5, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClMask2 mask = ComponentMaskOf(10, 10, c.runs);
        EXPECT_EQ(mask.FilterComponents(c.minPixels, c.keepTouchingBorder), c.kept);
        EXPECT_EQ(ComponentRuns(mask), c.remaining);
    }
}

TEST(Mask2Components, FillHolesClosesARingOnly)
{
    // A ring with a one-pixel hole, and a hook open to the border on the right.
    ClMask2 mask = ComponentMaskOf(7, 5, {{1, 3, 1}, {5, 6, 1}, {1, 1, 2}, {3, 3, 2}, {5, 5, 2}, {1, 3, 3}, {5, 6, 3}});
    // The hole is (2, 2), so {1, 1, 2} and {3, 3, 2} merge into {1, 3, 2}. The gap at (6, 2) lies
    // on the right border x = 6, so it is background and stays open.
    mask.FillHoles();
    EXPECT_EQ(ComponentRuns(mask), (std::vector<Span>{{1, 3, 1}, {5, 6, 1}, {1, 3, 2}, {5, 5, 2}, {1, 3, 3}, {5, 6, 3}}));
    ClMask2 empty = ComponentMaskOf(7, 5, {});
    empty.FillHoles();
    EXPECT_TRUE(ComponentRuns(empty).empty());
}

TEST(Mask2Components, RemoveRunsSkipsRunsItDoesNotHold)
{
    ClMask2 mask = ComponentMaskOf(10, 3, {{0, 1, 0}, {0, 2, 1}, {4, 5, 1}});
    // {3, 4, 0} is not in the mask and must not hide {0, 2, 1} behind it.
    const ClMask2 other = ComponentMaskOf(10, 3, {{3, 4, 0}, {0, 2, 1}, {6, 6, 2}});
    // The unmatched runs lie on both sides of the match: {3, 4, 0} sorts before {0, 2, 1}, and {6,
    // 6, 2} comes after the last run of the mask.
    mask.RemoveRuns(other);
    EXPECT_EQ(ComponentRuns(mask), (std::vector<Span>{{0, 1, 0}, {4, 5, 1}}));
    mask.RemoveRuns(ComponentMaskOf(10, 3, {}));
    EXPECT_EQ(ComponentRuns(mask), (std::vector<Span>{{0, 1, 0}, {4, 5, 1}}));
}

// Each extracted component is exactly one label of the picture the mask was made from.
TEST(Mask2Components, ExtractComponentMatchesLabelling)
{
    std::uint32_t seed = 70;
    for (const double zeros : {0.4, 0.55, 0.7}) {
        for (const std::int32_t width : {9, 40}) {
            SCOPED_TRACE(std::to_string(width) + " " + std::to_string(zeros));
            // The seed rises before each use, so the six combinations of density and width get
            // different pictures.
            ClImage picture = RandomMask(width, 31, zeros, ++seed);
            ClImage labels;
            ClIpLabeling labelling;
            labelling.m_pInImage = &picture;
            labelling.m_pOutImage = &labels;
            labelling.Execute();
            ClMask2 mask;
            picture.SetXResolution(100);
            picture.SetYResolution(100);
            mask.Create(picture, 255);
            std::vector<bool> seen(std::size_t(labelling.m_nLabelCount) + 1, false);
            std::int32_t components = 0;
            for (std::size_t i = 0; i < mask.m_aEntries.GetCount(); ++i) {
                // A copy, not a reference: extraction marks the runs it takes in the mask itself,
                // and the original row is still needed below to look up the label.
                const ClMask2::STEntry seedRun = mask.m_aEntries[i];
                // A negative row marks a run that already went out with an earlier component, so
                // each component is started from its first run only.
                if (seedRun.m_nY < 0)
                    continue;
                ClMask2 comp;
                const std::int32_t pixels = mask.ExtractComponent(static_cast<std::int32_t>(i), comp);
                ++components;
                const auto label = GetSample<std::int32_t>(labels, seedRun.m_nX0, seedRun.m_nY);
                // Meeting a label again would mean that one component was split over two
                // extractions.
                EXPECT_FALSE(seen[std::size_t(label)]) << "label " << label << " taken twice";
                seen[std::size_t(label)] = true;
                // Paints the label sample by sample, without using runs, as an independent picture
                // of what the component must cover. Comparing whole pictures finds missing runs as
                // well as foreign ones.
                std::vector<std::int32_t> expected(std::size_t(width) * 31, 0);
                std::int32_t area = 0;
                for (std::size_t p = 0; p < expected.size(); ++p)
                    if (GetSample<std::int32_t>(labels, std::int32_t(p % width), std::int32_t(p / width)) == label) {
                        expected[p] = 1;
                        ++area;
                    }
                std::vector<std::int32_t> rendered(expected.size(), 0);
                for (const auto& [x0, x1, y] : ComponentRuns(comp))
                    for (int x = x0; x <= x1; ++x)
                        rendered[std::size_t(y * width + x)] = 1;
                EXPECT_EQ(rendered, expected) << "label " << label;
                EXPECT_EQ(pixels, area);
                const std::vector<Span> runs = ComponentRuns(comp);
                // Extracted runs must be ordered by row, then by first x, whatever order the
                // search reached them in.
                EXPECT_TRUE(std::is_sorted(runs.begin(), runs.end(), [](const Span& a, const Span& b) {
                    return std::tie(std::get<2>(a), std::get<0>(a)) < std::tie(std::get<2>(b), std::get<0>(b));
                }));
            }
            // Together with the check for repeated labels, equal counts prove that no label was
            // left out.
            EXPECT_EQ(components, labelling.m_nLabelCount);
        }
    }
}

// Vertical strips joined alternately at the top and the bottom: one component of about 10^5 runs,
// several hundred per row, whose search must not recurse run by run.
TEST(Mask2Components, SerpentineOfManyRuns)
{
    const std::int32_t strips = 500;
    const std::int32_t height = 202;
    // 500 strips on the even columns and 499 joints on the odd ones give 999 columns. Rows 1 to
    // 200 hold 500 separate runs each, which alone makes the 100000 runs asserted below.
    const std::int32_t width = 2 * strips - 1;
    std::vector<std::uint8_t> samples(std::size_t(width) * height, 255);
    std::int64_t pixels = 0;
    // Strips and joints never share a column, so no sample is set twice and the count is exact:
    // 500 * 202 + 499 = 101499.
    const auto set = [&](std::int32_t x, std::int32_t y) {
        samples[std::size_t(y) * width + x] = 0;
        ++pixels;
    };
    for (std::int32_t i = 0; i < strips; ++i) {
        for (std::int32_t y = 0; y < height; ++y)
            set(2 * i, y);
        if (i + 1 < strips)
            set(2 * i + 1, i % 2 == 0 ? height - 1 : 0);
    }
    ClImage picture;
    MakeBytes(picture, width, height, samples);
    picture.SetXResolution(100);
    picture.SetYResolution(100);
    ClMask2 mask;
    mask.Create(picture, 255);
    ASSERT_GE(mask.m_aEntries.GetCount(), 100000u);
    const std::vector<Span> all = ComponentRuns(mask);

    // A minimum equal to the full pixel count can be met only if the search joins every run into
    // one component. One pixel more must then empty the mask.
    EXPECT_EQ(mask.FilterComponents(static_cast<std::int32_t>(pixels), false), 1);
    EXPECT_EQ(ComponentRuns(mask), all) << "the kept component is whole and the mask's rows are not marked";
    EXPECT_EQ(mask.FilterComponents(static_cast<std::int32_t>(pixels) + 1, false), 0);
    EXPECT_TRUE(ComponentRuns(mask).empty());
}

} // namespace
