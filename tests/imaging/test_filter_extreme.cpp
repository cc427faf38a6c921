// The minimum and maximum filter processors on every pixel type: hand-checked lines (rescans,
// NaN, signedness), the clipped square window on noise, and the refusals of the dispatch.
#include "FilterFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/ExtremeTyped.h"
#include "imaging/IpFilterMax.h"
#include "imaging/IpFilterMin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace imaging_test;
using zx::imaging::KernelPath;

namespace {

// Compares the minimum and maximum filters with a slow reference that reduces each window after
// clipping it at the image border. RunExtreme goes through Execute and also checks that the input
// is unchanged; mode 1 filters along rows, mode 2 along columns and mode 3 does both. The vector
// kernels are called directly through TypedExtremeBoth, whose true or false tells whether it
// handled the request. The remaining tests cover hand-worked lines, refusals and a failure between
// the two passes.
template <typename T>
Grid<T> RunExtreme(ClIpFilterExtreme& filter, const Grid<T>& grid, std::int32_t width, std::int32_t mode)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, grid, false);
    const std::vector<std::uint8_t> before = RawRows(in);
    EXPECT_EQ(filter.Execute(&in, &out, width, mode), 0);
    EXPECT_EQ(RawRows(in), before) << "the input must be left as it was";
    return GridOf<T>(out);
}

// The window is split into two one-dimensional passes with radius width / 2, so width 3 looks one
// sample to each side. Mode 2 skips the row pass and mode 1 returns right after it; otherwise the
// column pass reads the row result.
template <typename T>
Grid<T> ExtremeReference(const Grid<T>& in, std::int32_t width, std::int32_t mode, bool maximum)
{
    const std::int32_t r = width / 2;
    auto reduce = [maximum](const std::vector<T>& window) { return maximum ? LargestOf(window) : SmallestOf(window); };
    const Grid<T> rows = mode == 2 ? in : Windowed(in, r, 0, Border::Clip, reduce);
    return mode == 1 ? rows : Windowed(rows, 0, r, Border::Clip, reduce);
}

// The fixture holds no state; it only gives the typed suite a name to repeat its tests under for
// each sample type.
template <typename T>
class ExtremeOnEveryType : public ::testing::Test
{};
TYPED_TEST_SUITE(ExtremeOnEveryType, AllSampleTypes);

// Widths below, at and above the line length, on rows of odd length; noise with long runs of equal
// values as well, where the running extreme has to rescan.
TYPED_TEST(ExtremeOnEveryType, FollowsTheClippedWindow)
{
    using T = TypeParam;
    struct Case
    {
        std::int32_t width, height, filterWidth;
    };
    // {9, 24, 23} has a window wider than the row but not than the column, and {23, 23, 23}
    // matches both. The last two cases reduce one direction to a single sample, so that pass must
    // return its input.
    const Case cases[] = {{37, 29, 3}, {37, 29, 7}, {41, 30, 23}, {23, 23, 23}, {9, 24, 23}, {1, 5, 3}, {5, 1, 3}};
    std::uint32_t seed = 100;
    for (const Case& c : cases)
        for (const bool runs : {false, true}) {
            // Seeds count up from a fixed start, so every grid differs yet a failure repeats on
            // the next run.
            Grid<T> grid = NoiseGrid<T>(c.width, c.height, ++seed);
            // Only indexes divisible by 7 keep their noise value, which gives runs of seven equal
            // samples. The index runs over the whole grid, so runs continue across row ends and
            // fall at different columns from row to row.
            if (runs)
                for (std::size_t i = 1; i < grid.samples.size(); ++i)
                    if (i % 7 != 0)
                        grid.samples[i] = grid.samples[i - 1];
            // A negative zero sends floating planes through the scan rule's own steps.
            if constexpr (std::is_floating_point_v<T>)
                if (runs)
                    grid.samples[0] = -T{0};
            for (const std::int32_t mode : {1, 2, 3})
                for (const bool maximum : {false, true}) {
                    ClIpFilterMax max;
                    ClIpFilterMin min;
                    // The two filters are different types, so the conditional needs one side cast
                    // to the shared base before both can bind to one reference.
                    ClIpFilterExtreme& filter = maximum ? static_cast<ClIpFilterExtreme&>(max) : min;
                    EXPECT_EQ(RunExtreme(filter, grid, c.filterWidth, mode).samples,
                              ExtremeReference(grid, c.filterWidth, mode, maximum).samples)
                        << c.width << "x" << c.height << " width " << c.filterWidth << " mode " << mode
                        << (maximum ? " max" : " min") << (runs ? " runs" : "");
                }
        }
}

// The vector kernels against the clipped-window reference at every register width: rows just
// above one register and odd sizes (the last register overlaps), bands that do not divide the
// height, windows wider than the image, and one pass alone (a width of 1).
TYPED_TEST(ExtremeOnEveryType, VectorKernelsGiveThePlainResult)
{
    using T = TypeParam;
    // For 8-bit unsigned samples the whole body is discarded at compile time, so TypedExtremeBoth
    // is not instantiated for that type and its run of this test passes without checking anything.
    if constexpr (!std::is_same_v<T, std::uint8_t>) {
        struct Case
        {
            std::int32_t width, height, widthX, widthY;
        };
        // The 3 x 3 window also runs in one pass once a row holds a register and two samples:
        // rows at that limit on each side for every sample size.
        const Case cases[] = {{65, 29, 3, 3}, {67, 31, 5, 7},  {97, 23, 9, 11}, {130, 41, 23, 23}, {70, 5, 31, 9},
                              {64, 3, 7, 31}, {129, 17, 1, 5}, {66, 19, 11, 1}, {72, 1, 3, 3},     {77, 2, 63, 3},
                              {64, 7, 3, 3},  {66, 4, 3, 3},   {67, 2, 3, 3},   {131, 3, 3, 3},    {65, 1, 3, 3}};
        std::uint32_t seed = 500;
        for (const Case& c : cases) {
            const Grid<T> grid = NoiseGrid<T>(c.width, c.height, ++seed);
            ClImage in;
            MakeGridImage(in, grid, false);
            for (const bool maximum : {false, true}) {
                auto reduce = [maximum](const std::vector<T>& window) {
                    return maximum ? LargestOf(window) : SmallestOf(window);
                };
                // The reference always takes rows first, then columns, each with its own radius. A
                // width of 1 gives radius 0, so that pass changes nothing and the other is tested
                // alone.
                const Grid<T> expected = Windowed(Windowed(grid, c.widthX / 2, 0, Border::Clip, reduce), 0,
                                                  c.widthY / 2, Border::Clip, reduce);
                // Each path must accept every case. The narrowest row has 64 samples, which fills
                // a 64-byte register even at one byte per sample.
                for (const auto path : {KernelPath::Vector128, KernelPath::Vector256, KernelPath::Vector512,
                                        KernelPath::Vector512Vbmi, KernelPath::Vector}) {
                    // Each path writes to a new output, so a kernel that skipped samples cannot
                    // pass on the result of the path before it.
                    ClImage out;
                    out.CreateLike(in);
                    ASSERT_TRUE(zx::imaging::TypedExtremeBoth<T>(zx::imaging::TypedViewOf<T>(in),
                                                                 zx::imaging::TypedTargetOf<T>(out), c.widthX, c.widthY,
                                                                 maximum, path));
                    EXPECT_EQ(GridOf<T>(out).samples, expected.samples)
                        << c.width << "x" << c.height << " window " << c.widthX << "x" << c.widthY
                        << (maximum ? " max" : " min") << " register bytes " << static_cast<int>(path);
                }
            }
        }
        // Too short for a register, the scalar path, and unordered floating samples: no answer.
        ClImage narrow;
        MakeGridImage(narrow, NoiseGrid<T>(3, 4, 9), false);
        ClImage out;
        out.CreateLike(narrow);
        EXPECT_FALSE(zx::imaging::TypedExtremeBoth<T>(
            zx::imaging::TypedViewOf<T>(narrow), zx::imaging::TypedTargetOf<T>(out), 3, 3, true, KernelPath::Vector));
        if constexpr (std::is_floating_point_v<T>) {
            // NaN is unordered against every value and -0 compares equal to 0, so an extreme
            // involving either can depend on the order of comparisons. The kernel must decline
            // such planes rather than return a result that may differ from the scan rule.
            for (const T odd : {std::numeric_limits<T>::quiet_NaN(), -T{0}})
                for (const std::size_t at : {std::size_t{0}, std::size_t{80 * 15 + 40}, std::size_t{80 * 29 + 79}})
                    for (const std::int32_t wy : {3, 5}) {
                        Grid<T> grid = NoiseGrid<T>(80, 30, 7);
                        grid.samples[at] = odd;
                        ClImage in;
                        MakeGridImage(in, grid, false);
                        out.CreateLike(in);
                        EXPECT_FALSE(zx::imaging::TypedExtremeBoth<T>(zx::imaging::TypedViewOf<T>(in),
                                                                      zx::imaging::TypedTargetOf<T>(out), 3, wy, false,
                                                                      KernelPath::Vector))
                            << "sample " << at << " window 3x" << wy;
                    }
        }
    }
}

TYPED_TEST(ExtremeOnEveryType, EmptyImageGivesAnEmptyOutput)
{
    ClImage in;
    in.Create(TypeOf<TypeParam>(), 0, 3, 1, 0, 0, true);
    ClImage out;
    ClIpFilterMax max;
    // A width of zero counts as success, not as an error, and the output still has to take over
    // the input's type.
    EXPECT_EQ(max.Execute(&in, &out, 3, 3), 0);
    EXPECT_EQ(out.GetDataType(), TypeOf<TypeParam>());
    EXPECT_EQ(out.GetWidth(), 0);
}

TEST(ExtremeFilter, HandCheckedLines)
{
    ClIpFilterMax max;
    ClIpFilterMin min;
    const Grid<std::uint8_t> line{5, 1, {5, 9, 9, 1, 1}};
    // At index 3 the window is 9, 1, 1, so the maximum is still 9; at index 4 it is clipped to 1,
    // 1, and the 9 must have been dropped.
    EXPECT_EQ(RunExtreme(max, line, 3, 1).samples, (std::vector<std::uint8_t>{9, 9, 9, 9, 1}));
    EXPECT_EQ(RunExtreme(min, line, 3, 1).samples, (std::vector<std::uint8_t>{5, 5, 1, 1, 1}));
    // Width 7 reaches three samples to each side, so every clipped window holds the whole line and
    // gives 176.
    EXPECT_EQ(RunExtreme(max, Grid<std::uint16_t>{3, 1, {176, 118, 112}}, 7, 1).samples,
              (std::vector<std::uint16_t>{176, 176, 176}));

    // Where NaN falls decides where it spreads.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the first window, 1 and NaN, the NaN wins. In the second, 1, NaN, 2, the later 2 replaces
    // it, and the third also yields 2. The first sample is tested with isnan because NaN never
    // equals itself and would fail a vector comparison.
    const auto floats = RunExtreme(max, Grid<float>{5, 1, {1, nan, 2, 0, 0}}, 3, 1).samples;
    EXPECT_TRUE(std::isnan(floats[0]));
    EXPECT_EQ(std::vector<float>(floats.begin() + 1, floats.end()), (std::vector<float>{2, 2, 2, 0}));

    // The same bytes compare signed in an int8 image and unsigned in a uint8 image.
    EXPECT_EQ(RunExtreme(max, Grid<std::int8_t>{2, 1, {-128, 127}}, 3, 1).samples,
              (std::vector<std::int8_t>{127, 127}));
    EXPECT_EQ(RunExtreme(min, Grid<std::int8_t>{2, 1, {-128, 127}}, 3, 1).samples,
              (std::vector<std::int8_t>{-128, -128}));
    EXPECT_EQ(RunExtreme(max, Grid<std::uint8_t>{2, 1, {128, 127}}, 3, 1).samples,
              (std::vector<std::uint8_t>{128, 128}));
    // As unsigned bytes -1 would be 255 and beat 0, so the expected zeros show that the comparison
    // is signed.
    EXPECT_EQ(RunExtreme(max, Grid<std::int8_t>{2, 1, {-1, 0}}, 3, 1).samples, (std::vector<std::int8_t>{0, 0}));
}

TEST(ExtremeFilter, SquareWindowIsRowsThenColumns)
{
    const Grid<std::int16_t> grid = NoiseGrid<std::int16_t>(19, 13, 5);
    ClIpFilterMax max;
    // The inner call filters rows only and its output becomes the input of the column run, which
    // must match mode 3 done in one call.
    EXPECT_EQ(RunExtreme(max, grid, 5, 3).samples, RunExtreme(max, RunExtreme(max, grid, 5, 1), 5, 2).samples);
}

TEST(ExtremeFilter, Refusals)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, NoiseGrid<std::uint8_t>(6, 6, 1));
    MakeGridImage(out, Grid<std::uint8_t>{1, 1, {7}});
    ClIpFilterMax max;
    ClIpFilterMin min;
    for (ClIpFilterExtreme* filter : {static_cast<ClIpFilterExtreme*>(&max), static_cast<ClIpFilterExtreme*>(&min)}) {
        EXPECT_EQ(ErrorOf([&] { filter->Execute(&in, &out, 4, 3); }), "-44 Filter width has to be odd.");
        // A null input with an even width still reports the width, which fixes the width check
        // before the pointer check. The next line uses a valid width to reach the pointer error.
        EXPECT_EQ(ErrorOf([&] { filter->Execute(nullptr, &out, 4, 3); }), "-44 Filter width has to be odd.");
        EXPECT_EQ(CodeOf([&] { filter->Execute(nullptr, &out, 3, 3); }), QRK_ERROR_BITMAP_PTR);
        // Unsupported modes fail in two ways: 8 and 16 come back as a return code, while 4 throws.
        // Callers have to handle both.
        EXPECT_EQ(filter->Execute(&in, &out, 3, 8), QRK_ERROR_FORMAT_NOTSUPPORTED);
        EXPECT_EQ(filter->Execute(&in, &out, 3, 16), QRK_ERROR_FORMAT_NOTSUPPORTED);
        EXPECT_EQ(CodeOf([&] { filter->Execute(&in, &out, 3, 4); }), QRK_ERROR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>{7});
    }
    // The image keeps its samples but gets a type value outside the handled ones. The two filters
    // answer differently, the maximum by throwing and the minimum by returning a code, and neither
    // may touch the output.
    in.SetDataType(static_cast<ClImage::EDataType>(0x41));
    EXPECT_EQ(CodeOf([&] { max.Execute(&in, &out, 3, 3); }), QRK_ERROR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(min.Execute(&in, &out, 3, 3), QRK_ERROR_INTERNAL);
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>{7});
    EXPECT_STREQ(max.GetName(), "ClIpFilterMax");
    // The temporary owner returned by New lives until the end of the full statement, so the object
    // is still alive while its name is compared.
    EXPECT_STREQ(min.New()->GetName(), "ClIpFilterMin");
}

// A filter whose Y pass fails: the X-then-Y run gives the caller's input back all the same.
class FailingColumns : public ClIpFilterBase
{
public:
    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<FailingColumns>(); }
    const char* GetName() const override { return "FailingColumns"; }
    // The row pass succeeds and fills its output with 1, so the run goes on to the column pass,
    // and an intermediate image that leaked into the caller's input would be visible.
    int FilterX() override
    {
        m_pOutImage->CreateLike(*m_pInImage);
        m_pOutImage->Fill(1);
        return 0;
    }
    // Throwing instead of returning a code means the input has to be given back while the
    // exception passes through Execute.
    int FilterY() override { throw ClExZelmorix(QRK_ERROR_OUT_OF_MEMORY); }
};

TEST(FilterBase, FailingSecondPassLeavesTheInputAsItWas)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, NoiseGrid<std::uint8_t>(6, 5, 3));
    const std::vector<std::uint8_t> before = Bytes(in);
    FailingColumns filter;
    EXPECT_EQ(CodeOf([&] { filter.Execute(&in, &out, 3, 3); }), QRK_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(Bytes(in), before);
    // The same object is used again after the exception. The class overrides just the row and
    // column passes, so the refusal of mode 8 comes from the base.
    EXPECT_EQ(filter.Execute(&in, &out, 3, 8), QRK_ERROR_FORMAT_NOTSUPPORTED);
}

} // namespace
