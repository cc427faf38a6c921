// The local range stretch: the mapping of hand-made local ranges, the global fallback, the
// subsampled path's widths, in-place and three-plane runs, and the refusals.
#include "FilterFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpFilterMid.h"
#include "imaging/IpFilterMin.h"
#include "imaging/IpResize.h"
#include "imaging/IpStretchRangeLocal.h"
#include "imaging/IpSubsample.h"
#include "imaging/StretchKernels.h"

#include <gtest/gtest.h>

using namespace imaging_test;

namespace {

// Stretches into a separate output and also checks that the input is left as it was. The object is
// passed by reference, so its settings carry over from one call to the next.
Grid<std::uint8_t> Stretch(ClIpStretchRangeLocal& stretch, const Grid<std::uint8_t>& grid)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, grid, false);
    EXPECT_EQ(stretch.Execute(&in, &out), 0);
    EXPECT_EQ(GridOf<std::uint8_t>(in).samples, grid.samples);
    return GridOf<std::uint8_t>(out);
}

// Rate 1 switches the subsampling off and the minimum isn't smoothed, so the local range at a
// position can be worked out by hand from the samples in its window.
ClIpStretchRangeLocal FullResolution(std::int32_t width)
{
    ClIpStretchRangeLocal stretch;
    stretch.m_nFilterWidth = width;
    stretch.m_nSubSampleRate = 1;
    stretch.m_bUseMinSmoothing = false;
    return stretch;
}

TEST(LocalStretch, MapsTheLocalRange)
{
    // The range 100..110 counts 11 values, and 0xFF0000 / 11 is 1519243. Ten steps shifted right
    // by 16 give 231 and five steps give 115, so the top of a narrow range stays well below 255.
    ClIpStretchRangeLocal stretch = FullResolution(3);
    // Every window holds 100 and 110: 0xFF0000 / 11 per step.
    EXPECT_EQ(Stretch(stretch, {3, 3, {100, 110, 100, 110, 105, 110, 100, 110, 100}}).samples,
              (std::vector<std::uint8_t>{0, 231, 0, 231, 115, 231, 0, 231, 0}));
    // A full local range maps its top to 254.
    Grid<std::uint8_t> checks{4, 4, {}};
    // Adding i / 4 shifts the pattern by one in each row, which makes a checkerboard, and each 3 x
    // 3 window holds both 0 and 255. With 256 values the factor is 65280, and 255 * 65280 >> 16 is
    // 254.
    for (std::int32_t i = 0; i < 16; ++i)
        checks.samples.push_back((i + i / 4) % 2 == 0 ? 0 : 255);
    for (const auto value : Stretch(stretch, checks).samples)
        EXPECT_TRUE(value == 0 || value == 254) << int{value};
}

TEST(LocalStretch, LowContrastFallsBackToTheGlobalRange)
{
    ClIpStretchRangeLocal stretch = FullResolution(3);
    // In a constant image the local contrast is 0 and the global range is 77..77, so each sample
    // lies 0 steps above the base and becomes 0.
    EXPECT_EQ(Stretch(stretch, {5, 4, std::vector<std::uint8_t>(20, 77)}).samples, std::vector<std::uint8_t>(20, 0));

    // Mostly 50, with two 3 x 3 blocks too small to pass the noise cut: the global range is 50..50.
    Grid<std::uint8_t> grid{100, 100, std::vector<std::uint8_t>(10000, 50)};
    // Each block has 9 of 10000 samples, or 0.09 percent. The centre of a block sees only its own
    // value, so its contrast is 0 and the global range 50..50 applies: 250 lies far above and is
    // clamped to 255, while 0 lies below and is clamped to 0.
    for (std::int32_t y = 10; y < 13; ++y)
        for (std::int32_t x = 10; x < 13; ++x) {
            grid.at(x, y) = 250;
            grid.at(x + 50, y + 50) = 0;
        }
    const Grid<std::uint8_t> out = Stretch(stretch, grid);
    EXPECT_EQ(out.at(11, 11), 255);
    EXPECT_EQ(out.at(61, 61), 0);
    EXPECT_EQ(out.at(80, 20), 0);

    // Around position 1 the local range is 100..105; the image's is 0..255. A local range equal to
    // the minimum contrast is not used.
    const Grid<std::uint8_t> row{6, 1, {100, 105, 100, 100, 0, 255}};
    // The contrast is 105 - 100 = 5. With a minimum of 5 the global range applies and 105 * 65280
    // >> 16 gives 104. With 4 the local range of 6 values applies and 5 * 2785280 >> 16 gives 212.
    stretch.m_nMinContrast = 5;
    EXPECT_EQ(Stretch(stretch, row).samples[1], 104);
    stretch.m_nMinContrast = 4;
    EXPECT_EQ(Stretch(stretch, row).samples[1], 212);
}

// The rate isn't set here, so the default of 4 applies and the minimum filter runs with 23 / 4 = 5
// on the reduced image.
TEST(LocalStretch, SubsampledPathNarrowsTheWindow)
{
    const Grid<std::uint8_t> grid = NoiseGrid<std::uint8_t>(64, 48, 3);
    ClImage in;
    MakeGridImage(in, grid);
    ClImage minimum;
    ClImage out;
    ClIpStretchRangeLocal stretch;
    stretch.m_nFilterWidth = 23;
    // The object only holds a pointer: the image belongs to the test and receives the smoothed
    // local minimum at the size of the source.
    stretch.m_pOptOutMinImage = &minimum;
    ASSERT_EQ(stretch.Execute(&in, &out), 0);

    // Subsample by 4, minimum at width 5, mean at the full width, enlarge back.
    ClImage small, extreme, smoothed, expected;
    // The same steps are built by hand from the single filters. The order matters, since a minimum
    // of block means differs from a block mean of minima. The mean keeps width 23 on the small
    // image, where it spans 92 source pixels.
    ClIpSubsample().Execute(&in, 4, &small, true);
    ClIpFilterMin min;
    min.Execute(&small, &extreme, 5, 3);
    ClIpFilterMid().Execute(&extreme, &smoothed, 23);
    ClIpResize().Execute(&smoothed, 4, &expected, 64, 48);
    EXPECT_EQ(Bytes(minimum), Bytes(expected));
}

TEST(LocalStretch, InPlaceAndThreePlaneRunsKeepTheirResult)
{
    const Grid<std::uint8_t> grid = NoiseGrid<std::uint8_t>(40, 30, 4);
    ClIpStretchRangeLocal stretch;
    stretch.m_nFilterWidth = 23;
    stretch.m_bUseMaxSmoothing = true;
    stretch.m_nSubSampleRate = 1;
    // The run into a separate image sets the reference. In place the same settings must give the
    // same bytes, so no window may read samples that were already stretched.
    const Grid<std::uint8_t> expected = Stretch(stretch, grid);
    ClImage image;
    MakeGridImage(image, grid);
    ASSERT_EQ(stretch.Execute(&image, &image), 0);
    EXPECT_EQ(Bytes(image), expected.samples);

    std::vector<std::uint8_t> samples;
    // The planes hold the value, its half and its third. Their ranges differ, so a result taken
    // from the wrong plane or from a shared range would show.
    for (std::size_t i = 0; i < grid.samples.size(); ++i)
        for (std::uint8_t p = 0; p < 3; ++p)
            samples.push_back(static_cast<std::uint8_t>(grid.samples[i] / (p + 1)));
    ClImage colour;
    MakeImage<std::uint8_t>(colour, ClImage::eUInt8, 40, 30, samples, true, 3);
    colour.SetContent(ClImage::eRGB);
    ASSERT_EQ(stretch.Execute(&colour, &colour), 0);
    ASSERT_EQ(colour.GetPlanes(), 3);
    EXPECT_EQ(colour.GetContent(), ClImage::eRGB);
    // Each plane is stretched again as a grey image of its own and compared with its interleaved
    // samples, at i * 3 + p. Unlike the global stretch, the planes share no range.
    for (std::uint8_t p = 0; p < 3; ++p) {
        Grid<std::uint8_t> plane{40, 30, {}};
        for (auto s : grid.samples)
            plane.samples.push_back(static_cast<std::uint8_t>(s / (p + 1)));
        const auto result = Stretch(stretch, plane).samples;
        const auto all = Bytes(colour);
        for (std::size_t i = 0; i < result.size(); ++i)
            ASSERT_EQ(all[i * 3 + p], result[i]) << "plane " << int{p};
    }
}

// Every pair of local minimum and maximum, with samples below, inside and above the range, against
// the 64-bit steps: the vector rows (odd lengths leave a scalar tail) and the scalar ones agree.
TEST(LocalStretch, RowKernelsFollowTheSixtyFourBitSteps)
{
    // The table is indexed by the number of values in a range, hi - lo + 1, so it needs 256 as its
    // last index; entry 0 is never a valid count.
    std::vector<std::int32_t> factors(257);
    for (std::int32_t count = 1; count <= 256; ++count)
        factors[static_cast<std::size_t>(count)] = 0xFF0000 / count;
    std::vector<std::uint8_t> src, lo, hi;
    // All pairs are built, also those with the minimum above the maximum, to pin down what the
    // kernels do with an inverted range.
    for (std::int32_t l = 0; l < 256; ++l)
        for (std::int32_t h = 0; h < 256; ++h)
            for (const std::int32_t s : {0, 1, 37, 128, 200, 254, 255}) {
                lo.push_back(static_cast<std::uint8_t>(l));
                hi.push_back(static_cast<std::uint8_t>(h));
                src.push_back(static_cast<std::uint8_t>(s));
            }
    const auto n = static_cast<std::int32_t>(src.size()) - 3; // not a whole number of registers
    // A minimum contrast of -1 lets even a flat range of one value count as local, so only
    // inverted pairs fall back. With 255 all samples use the global range.
    for (const std::int32_t minContrast : {-1, 0, 5, 254, 255})
        for (const auto& [globalBase, globalCount] : {std::pair{0, 1}, std::pair{17, 200}, std::pair{0, 256}}) {
            const zx::imaging::StretchRange range{factors.data(), minContrast, globalBase, globalCount};
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(n));
            bool anyGlobal = false;
            for (std::int32_t x = 0; x < n; ++x) {
                // The bytes are widened to int before the subtraction, so an inverted pair gives a
                // negative difference instead of wrapping round.
                const std::int32_t local = hi[x] - lo[x];
                const bool global = local <= minContrast || local < 0;
                anyGlobal = anyGlobal || global;
                const std::int64_t base = global ? globalBase : lo[x];
                const std::int64_t count = global ? globalCount : local + 1;
                // The product needs more than 32 bits: a sample of 255 over the range 0..0 gives
                // 255 * 16711680, about 4.26 billion. Samples below the base give a negative
                // value, which the clamp turns into 0.
                const std::int64_t value = ((std::int64_t{src[x]} - base) * (0xFF0000 / count)) >> 16;
                expected[static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
            }
            // The answer is for the row as a whole: one sample that falls back is enough.
            EXPECT_EQ(zx::imaging::NeedsGlobalRange(lo.data(), hi.data(), n, minContrast), anyGlobal);
            // All paths are compared with the same expected bytes, so a vector path may not round
            // differently from the scalar one.
            for (const auto path : {zx::imaging::KernelPath::Scalar, zx::imaging::KernelPath::Vector512,
                                    zx::imaging::KernelPath::Vector}) {
                std::vector<std::uint8_t> actual(static_cast<std::size_t>(n));
                zx::imaging::StretchLocalRow(src.data(), lo.data(), hi.data(), actual.data(), n, range, path);
                EXPECT_EQ(actual, expected) << "contrast " << minContrast << " global " << globalBase << "+"
                                            << globalCount << " path " << static_cast<int>(path);
            }
        }
    // Rows where no local range falls back, and one where only the last sample does.
    const std::vector<std::uint8_t> low(37, 10), high(37, 100);
    // The last of 37 samples has a contrast of only 2. It lies behind the last full block of 16 or
    // 32, so a check that skips the tail would miss it.
    std::vector<std::uint8_t> flat = high;
    flat.back() = 12;
    EXPECT_FALSE(zx::imaging::NeedsGlobalRange(low.data(), high.data(), 37, 5));
    EXPECT_TRUE(zx::imaging::NeedsGlobalRange(low.data(), flat.data(), 37, 5));
    EXPECT_FALSE(zx::imaging::NeedsGlobalRange(low.data(), high.data(), 37, -1));
}

TEST(LocalStretch, SettingsAndRefusals)
{
    const Grid<std::uint8_t> grid = NoiseGrid<std::uint8_t>(9, 7, 5);
    ClIpStretchRangeLocal stretch;
    // A window of width 1 has no range to stretch, and the output must be the input unchanged.
    stretch.m_nFilterWidth = 1;
    EXPECT_EQ(Stretch(stretch, grid).samples, grid.samples);

    ClImage in;
    ClImage out;
    MakeGridImage(in, grid);
    MakeGridImage(out, Grid<std::uint8_t>{1, 1, {9}});
    // An even width has no centre sample and is refused with an error text. The call is in place,
    // so the samples are compared afterwards to show that nothing was written.
    stretch.m_nFilterWidth = 4;
    stretch.m_nSubSampleRate = 1;
    EXPECT_EQ(ErrorOf([&] { stretch.Execute(&in, &in); }), "-44 Filter width has to be odd.");
    EXPECT_EQ(Bytes(in), grid.samples);
    stretch.m_nFilterWidth = 0;
    // From here on the refusals come back as return values, so callers have to check the result as
    // well as handle errors. Width 0 counts as missing, not as even.
    EXPECT_EQ(stretch.Execute(&in, &out), QRK_ERROR_PARAM_IS_MISSING);
    stretch.m_nFilterWidth = 3;
    EXPECT_EQ(stretch.Execute(&in, nullptr), QRK_ERROR_PARAM_IS_MISSING);
    ClImage wide;
    MakeGridImage(wide, NoiseGrid<std::uint16_t>(9, 7, 6));
    EXPECT_EQ(stretch.Execute(&wide, &out), QRK_ERROR_FORMAT_NOTSUPPORTED);
    ClImage two;
    two.Create(ClImage::eUInt8, 4, 4, 2, 0, 0, true);
    EXPECT_EQ(stretch.Execute(&two, &out), QRK_ERROR_PARAM_IS_MISSING);
    // The output still holds its single 9 after all the refused calls that were given it.
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>{9});

    char text[8];
    stretch.m_nFilterWidth = 23;
    stretch.GetDescription(text, sizeof text);
    EXPECT_STREQ(text, "W23");
    // The text W23 needs 4 bytes with its terminator, so a size of 3 is refused.
    EXPECT_EQ(CodeOf([&] { stretch.GetDescription(text, 3); }), QRK_ERROR_INTERNAL);
    // The rate was set to 1 above, so reading 4 shows that the defaults replace earlier settings.
    stretch.SetDefaults();
    EXPECT_EQ(stretch.m_nSubSampleRate, 4);
    EXPECT_TRUE(stretch.m_bUseMinSmoothing);
}

} // namespace
