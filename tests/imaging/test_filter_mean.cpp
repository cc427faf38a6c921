// The mean filter processor on every pixel type: hand-checked rounding, the width rules, the
// window definition on noise, the directed passes, and the base's run around them (copies,
// refusals, planes, the caller's input kept).
#include "FilterFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpFilterMid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

using namespace imaging_test;

namespace {

// Runs the processor on a fresh pair of images and returns the output as a grid. The checks are
// EXPECT, not ASSERT, because ASSERT can only leave a function that returns void; after a failure
// the caller still gets a grid to compare. The output rows must come out aligned whatever
// alignRows says, as that flag shapes only the input.
template <typename T>
Grid<T> RunMean(const Grid<T>& grid, std::int32_t width, std::int32_t mode, bool alignRows = false)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, grid, alignRows);
    ClIpFilterMid mean;
    EXPECT_EQ(mean.Execute(&in, &out, width, mode), 0);
    EXPECT_EQ(GridOf<T>(in).samples, grid.samples) << "the input must be left as it was";
    EXPECT_TRUE(out.IsRowAligned());
    return GridOf<T>(out);
}

// The mean's rule written out: the X pass, then the Y pass on its stored result, with the width
// reduction of each pixel type (the uint8 square window is its own rule).
template <typename T>
Grid<T> ReferenceMean(const Grid<T>& in, std::int32_t width, std::int32_t mode)
{
    // Setting the low bit makes an even width the next odd one: 4 becomes 5 and 0 becomes 1, while
    // odd widths stay.
    width |= 1;
    constexpr bool bytes = std::is_same_v<T, std::uint8_t>;
    auto rounded = [](std::int32_t half) {
        return [half](const std::vector<T>& window) { return MeanOf<T>(window, half); };
    };
    if (bytes && mode == 3) {
        // The square window is not narrowed to fit: if either side is shorter than the width, the
        // image comes back unchanged.
        if (in.width < width || in.height < width)
            return in;
        return Windowed(in, width / 2, width / 2, Border::Clip, [width](const std::vector<T>& window) {
            std::uint32_t sum = 0;
            for (T s : window)
                sum += s;
            // Widths other than 3 truncate. At width 3 the sum is rounded, and clipping leaves 4
            // samples at a corner, 6 on an edge and 9 inside, one case each below.
            if (width != 3)
                return static_cast<T>(sum / window.size());
            if (window.size() == 4)
                return static_cast<T>((sum + 2) >> 2);
            // 682 / 4096 lies just below 1 / 6, so exact multiples come out one lower: a sum of 3
            // gives 6 * 682 = 4092, which shifts to 0 although 6 / 6 is 1.
            if (window.size() == 6)
                return static_cast<T>(((sum + 3) * 682) >> 12);
            // 455 / 4096 lies just below 1 / 9 in the same way: a sum of 14 gives 18 * 455 = 8190,
            // two short of 8192, so the result is 1.
            return static_cast<T>(((sum + 4) * 455) >> 12);
        });
    }
    Grid<T> result = in;
    for (const bool rows : {true, false}) {
        // Mode 1 runs only the X pass, mode 2 only the Y pass, and mode 3 both, X first.
        if ((rows && mode == 2) || (!rows && mode == 1))
            continue;
        const std::int32_t n = rows ? in.width : in.height;
        // A width that reaches the line length n shrinks, for uint8 to the largest odd number
        // below n (5 samples give 3), for the other types to n - 1 (5 samples give 4). The
        // variable is not reset between passes, so a width cut in X also holds in Y: 7 x 5 at
        // width 9 runs at 6 and then at 4.
        if (width >= n)
            width = bytes ? ((n - 1) % 2 == 1 ? n - 1 : n - 2) : n - 1;
        // A uint8 line of two samples leaves width 1 and a line of one leaves -1; both mean that
        // the pass changes nothing.
        if (bytes && width <= 1)
            continue;
        // An even reduced width still gives a symmetric window: 4 has half 2, so a middle sample
        // sees five samples, one more than the width.
        const std::int32_t half = width / 2;
        result = Windowed(result, rows ? half : 0, rows ? 0 : half, Border::Clip, rounded(half));
    }
    return result;
}

// Exact, but for double after two passes: the Y pass sums the X pass's fractions in running
// order, the reference afresh, so the last bits may differ.
template <typename T>
void ExpectSameMeans(const Grid<T>& actual, const Grid<T>& expected, const std::string& what)
{
    // The loop indexes both vectors by the actual size, so unequal sizes must stop here. ASSERT
    // leaves only this helper; the calling test goes on with its next case.
    ASSERT_EQ(actual.samples.size(), expected.samples.size());
    for (std::size_t i = 0; i < actual.samples.size(); ++i) {
        if constexpr (std::is_same_v<T, double>)
            ASSERT_NEAR(actual.samples[i], expected.samples[i], 1e-9) << what << " sample " << i;
        else
            ASSERT_EQ(actual.samples[i], expected.samples[i]) << what << " sample " << i;
    }
}

template <typename T>
class MeanOnEveryType : public ::testing::Test
{};
TYPED_TEST_SUITE(MeanOnEveryType, AllSampleTypes);

// Odd, unaligned row lengths; images smaller than, as large as and one larger than the window.
TYPED_TEST(MeanOnEveryType, FollowsTheWindowRuleInEveryMode)
{
    using T = TypeParam;
    struct Case
    {
        std::int32_t width, height, filterWidth;
    };
    // At 9 x 9 with width 9 the uint8 square window runs in full, since neither side is below the
    // width, while the single passes drop to 7 for uint8 and to 8 for the other types.
    const Case cases[] = {{37, 23, 5}, {37, 23, 4}, {9, 9, 9}, {10, 12, 9}, {7, 5, 9}, {3, 3, 3}, {29, 31, 15}};
    std::uint32_t seed = 1;
    for (const Case& c : cases)
        for (const std::int32_t mode : {1, 2, 3}) {
            const Grid<T> grid = NoiseGrid<T>(c.width, c.height, ++seed);
            ExpectSameMeans(RunMean(grid, c.filterWidth, mode), ReferenceMean(grid, c.filterWidth, mode),
                            "width " + std::to_string(c.filterWidth) + " mode " + std::to_string(mode));
        }
}

TYPED_TEST(MeanOnEveryType, EmptyImageGivesAnEmptyOutput)
{
    ClImage in;
    in.Create(TypeOf<TypeParam>(), 0, 0, 1, 0, 0, true);
    ClImage out;
    ClIpFilterMid mean;
    // The output and the processor are reused, so the second and third modes start from an output
    // that already exists and is empty.
    for (const std::int32_t mode : {1, 2, 3}) {
        EXPECT_EQ(mean.Execute(&in, &out, 5, mode), 0);
        EXPECT_EQ(out.GetDataType(), TypeOf<TypeParam>());
        EXPECT_EQ(out.GetWidth(), 0);
    }
}

TEST(MeanFilter, RoundsAsEachPathStates)
{
    // At the ends the window holds two samples and is divided by two: (10 + 20) / 2 = 15 and (40 +
    // 50) / 2 = 45.
    EXPECT_EQ(RunMean<std::uint8_t>({5, 1, {10, 20, 30, 40, 50}}, 3, 1).samples,
              (std::vector<std::uint8_t>{15, 20, 30, 40, 45}));
    EXPECT_EQ(RunMean<std::int8_t>({3, 1, {-10, 0, 10}}, 3, 1).samples, (std::vector<std::int8_t>{-5, 0, 5}));
    // The 3 x 3 reciprocals give one less where S + 4 is a multiple of 9: 14 / 9 rounds to 1.
    EXPECT_EQ(RunMean<std::uint8_t>({3, 3, {1, 1, 1, 1, 6, 1, 1, 1, 1}}, 3, 3).samples,
              (std::vector<std::uint8_t>{2, 2, 2, 2, 1, 2, 2, 2, 2}));
    // One sample of 25 shows both the divisor and the truncation. The centre sees 25 samples and
    // gives 1; a corner sees 9 and gives 2, where rounding 2.78 would give 3; an edge middle sees
    // 15 and gives 1, where rounding 1.67 would give 2.
    Grid<std::uint8_t> spot{5, 5, std::vector<std::uint8_t>(25)};
    spot.at(2, 2) = 25;
    const Grid<std::uint8_t> smoothed = RunMean(spot, 5, 3);
    EXPECT_EQ(smoothed.at(2, 2), 1);
    EXPECT_EQ(smoothed.at(0, 0), 2);
    EXPECT_EQ(smoothed.at(2, 0), 1);
    EXPECT_EQ(smoothed.at(4, 2), 1);
}

TEST(MeanFilter, WholeShortLineIsDividedByItsLength)
{
    // Width 7 on five samples is reduced to 4, but the middle sample still sums all five: 327675.
    // Divided by 4 that would be 81918, beyond uint16; only division by the real count of 5 gives
    // 65535 back.
    const Grid<std::uint16_t> line{5, 1, std::vector<std::uint16_t>(5, 65535)};
    EXPECT_EQ(RunMean(line, 7, 1).samples, line.samples);
}

TEST(MeanFilter, WidthRules)
{
    ClImage in;
    ClImage out;
    ClIpFilterMid mean;
    const Grid<std::uint8_t> row{4, 1, {10, 200, 30, 90}};
    MakeGridImage(in, row);
    // A row of four at width 7 runs at 3 and keeps 3.
    EXPECT_EQ(mean.Execute(&in, &out, 7, 1), 0);
    EXPECT_EQ(mean.m_nFilterWidth, 3);
    EXPECT_EQ(GridOf<std::uint8_t>(out).samples, ReferenceMean(row, 3, 1).samples);

    const Grid<std::uint8_t> noise = NoiseGrid<std::uint8_t>(11, 9, 7);
    EXPECT_EQ(RunMean(noise, 4, 3).samples, RunMean(noise, 5, 3).samples);
    // Zero and negative widths are not errors: Execute returns 0 and the image comes back
    // unchanged.
    EXPECT_EQ(RunMean(noise, 0, 3).samples, noise.samples);
    EXPECT_EQ(RunMean(noise, -5, 1).samples, noise.samples);

    // Four wide at width 5: the uint8 square window copies; uint16 runs both passes at 3.
    const Grid<std::uint8_t> narrow = NoiseGrid<std::uint8_t>(4, 6, 8);
    EXPECT_EQ(RunMean(narrow, 5, 3).samples, narrow.samples);
    const Grid<std::uint16_t> narrow16 = NoiseGrid<std::uint16_t>(4, 6, 9);
    MakeGridImage(in, narrow16);
    EXPECT_EQ(mean.Execute(&in, &out, 5, 3), 0);
    EXPECT_EQ(mean.m_nFilterWidth, 3);
    EXPECT_EQ(GridOf<std::uint16_t>(out).samples, ReferenceMean(narrow16, 3, 3).samples);

    // A line of one sample has no width left for the other types.
    MakeGridImage(in, Grid<std::int32_t>{1, 4, {1, 2, 3, 4}});
    // Mode 1 runs along X, where n is 1, so the n - 1 rule leaves width 0; the height of 4 plays
    // no part. The error is returned, not thrown.
    EXPECT_EQ(mean.Execute(&in, &out, 3, 1), QRK_ERROR_INTERNAL);
}

TEST(MeanFilter, CalibrationWeightsWidth31)
{
    // This is the one RunMean call that asks for aligned input rows; the others use the default.
    const Grid<std::int32_t> weights = NoiseGrid<std::int32_t>(160, 160, 31);
    EXPECT_EQ(RunMean(weights, 31, 3, true).samples, ReferenceMean(weights, 31, 3).samples);
}

TEST(MeanFilter, WideSquareWindowKeepsItsSums)
{
    // 255 * 4105 * 4105 passes 32 bits; a constant image must stay constant.
    ClImage in;
    // 4105 is the smallest odd width whose full window of 255s exceeds 32 bits: 4103 squared times
    // 255 still fits. The image is exactly as large as the window, so clipping leaves sums that
    // large only at the centre pixel and its four direct neighbours.
    in.Create(ClImage::eUInt8, 4105, 4105, 1, 0, 0, true);
    in.Fill(255);
    ClImage out;
    ClIpFilterMid mean;
    ASSERT_EQ(mean.Execute(&in, &out, 4105, 3), 0);
    EXPECT_EQ(Samples<std::uint8_t>(out), Samples<std::uint8_t>(in));
}

TEST(MeanFilter, DirectedModesOffUint8AreNotSupported)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, NoiseGrid<std::int16_t>(9, 9, 3));
    // The output holds a known sample beforehand, so the check below shows that a refused mode
    // leaves it alone.
    MakeGridImage(out, Grid<std::int16_t>{1, 1, {77}});
    ClIpFilterMid mean;
    for (const std::int32_t mode : {8, 16}) {
        EXPECT_EQ(mean.Execute(&in, &out, 3, mode), QRK_ERROR_FORMAT_NOTSUPPORTED);
        EXPECT_EQ(GridOf<std::int16_t>(out).samples, std::vector<std::int16_t>{77});
    }
}

// The directed walk written out position by position.
Grid<std::uint8_t> ReferenceDirected(const Grid<std::uint8_t>& in, const Grid<std::int8_t>& dx,
                                     const Grid<std::int8_t>& dy, std::int32_t width, bool orthogonal)
{
    Grid<std::uint8_t> out = in;
    const std::int32_t g = width / 2;
    for (std::int32_t i = 0; i < in.height; ++i)
        for (std::int32_t j = 0; j < in.width; ++j) {
            // Mode 8 steps by (Dx, -Dy) in columns and rows, so a positive Dy leads to lower row
            // numbers. The orthogonal walk steps by (Dy, Dx), at a right angle to it. Both are
            // widened to 32 bits first, because -(-128) does not fit int8.
            const std::int32_t dr = orthogonal ? dx.at(j, i) : -dy.at(j, i);
            const std::int32_t dc = orthogonal ? dy.at(j, i) : dx.at(j, i);
            const bool inside = i >= g && i < in.height - g && j >= g && j < in.width - g;
            // Near the border the reach shrinks on both sides to the distance of the nearest edge.
            // A step is at most one pixel per axis, so the walk cannot leave the image; on the
            // edge itself q is 0 and the sample keeps its value.
            const std::int32_t q = inside ? g : std::min({i, in.height - 1 - i, j, in.width - 1 - j});
            std::int32_t sum = 0;
            for (std::int32_t k = -q; k <= q; ++k) {
                // Positions are in 1/256 pixel and start at the pixel's centre, 128. A component
                // of 64 moves half a pixel per step, so k = 1 reaches the next row while k = -1
                // stays on row i.
                const double row = std::floor((i * 256.0 + 128.0 + 2.0 * dr * k) / 256.0);
                const double column = std::floor((j * 256.0 + 128.0 + 2.0 * dc * k) / 256.0);
                sum += in.at(static_cast<std::int32_t>(column), static_cast<std::int32_t>(row));
            }
            // The division truncates. For odd widths, width equals 2 * g + 1, so both divisors
            // count the samples actually summed.
            out.at(j, i) = static_cast<std::uint8_t>(sum / (inside ? width : 2 * q + 1));
        }
    return out;
}

// Keeps the images and the processor together for a directed run. The processor holds raw pointers
// to dx and dy inside this same object, so a copied or moved DirectedRun would still point into
// the old one.
struct DirectedRun
{
    ClImage in, out, dx, dy;
    ClIpFilterMid mean;

    DirectedRun(const Grid<std::uint8_t>& image, const Grid<std::int8_t>& x, const Grid<std::int8_t>& y)
    {
        // The Dx rows are aligned and the other two images' rows are not, so the strides can
        // differ and each image has to be walked with its own.
        MakeGridImage(in, image, false);
        MakeGridImage(dx, x, true);
        MakeGridImage(dy, y, false);
        mean.m_pInDxImage = &dx;
        mean.m_pInDyImage = &dy;
    }
    int Run(std::int32_t width, std::int32_t mode) { return mean.Execute(&in, &out, width, mode); }
};

TEST(DirectedMean, FollowsTheFixedPointWalk)
{
    const Grid<std::uint8_t> image = NoiseGrid<std::uint8_t>(23, 17, 5);
    Grid<std::int8_t> x = NoiseGrid<std::int8_t>(23, 17, 6);
    Grid<std::int8_t> y = NoiseGrid<std::int8_t>(23, 17, 7);
    // -128 is the one int8 value whose negation does not fit int8, and the only one that steps a
    // whole pixel: 2 * 128 = 256.
    x.at(3, 3) = -128;
    y.at(4, 4) = -128;
    for (const std::int32_t width : {3, 7, 9})
        for (const std::int32_t mode : {8, 16}) {
            DirectedRun run(image, x, y);
            ASSERT_EQ(run.Run(width, mode), 0);
            EXPECT_EQ(GridOf<std::uint8_t>(run.out).samples, ReferenceDirected(image, x, y, width, mode == 16).samples)
                << "width " << width << " mode " << mode;
        }
}

TEST(DirectedMean, SimpleFields)
{
    const Grid<std::uint8_t> image = NoiseGrid<std::uint8_t>(9, 7, 11);
    // With a zero vector each step lands on the pixel itself, so the mean of five equal samples is
    // that sample.
    const Grid<std::int8_t> zero{9, 7, std::vector<std::int8_t>(63, 0)};
    const Grid<std::int8_t> right{9, 7, std::vector<std::int8_t>(63, 127)};
    for (const std::int32_t mode : {8, 16}) {
        DirectedRun still(image, zero, zero);
        ASSERT_EQ(still.Run(5, mode), 0);
        EXPECT_EQ(GridOf<std::uint8_t>(still.out).samples, image.samples);
    }
    // Along Dx = 127 the segment is the row; across it, the column. Edge samples keep their values.
    const auto truncated = [](const std::vector<std::uint8_t>& window) {
        std::uint32_t sum = 0;
        for (auto s : window)
            sum += s;
        return static_cast<std::uint8_t>(sum / window.size());
    };
    for (const std::int32_t mode : {8, 16}) {
        DirectedRun run(image, right, zero);
        ASSERT_EQ(run.Run(3, mode), 0);
        const Grid<std::uint8_t> out = GridOf<std::uint8_t>(run.out);
        // A step of 127 advances 254 / 256 pixel, so k = 1 and k = -1 still land on the direct
        // neighbours: 382 / 256 floors to 1 and -126 / 256 to -1. The border rule chosen here has
        // no effect, because edge samples are compared with the source instead.
        const Grid<std::uint8_t> lines =
            Windowed(image, mode == 8 ? 1 : 0, mode == 8 ? 0 : 1, Border::Shrink, truncated);
        for (std::int32_t i = 0; i < 7; ++i)
            for (std::int32_t j = 0; j < 9; ++j) {
                const bool edge = i == 0 || j == 0 || i == 6 || j == 8;
                EXPECT_EQ(out.at(j, i), edge ? image.at(j, i) : lines.at(j, i)) << j << "," << i;
            }
    }
}

TEST(DirectedMean, Refusals)
{
    const Grid<std::uint8_t> image = NoiseGrid<std::uint8_t>(4, 6, 1);
    const Grid<std::int8_t> field{4, 6, std::vector<std::int8_t>(24, 3)};
    // An image narrower than the window is refused by return code, yet the output still receives
    // an unfiltered copy of the input.
    DirectedRun narrow(image, field, field);
    EXPECT_EQ(narrow.Run(5, 8), QRK_ERROR_BITMAP_DIMENSION);
    EXPECT_EQ(GridOf<std::uint8_t>(narrow.out).samples, image.samples);
    // Width 4 runs as 5.
    EXPECT_EQ(narrow.Run(4, 8), QRK_ERROR_BITMAP_DIMENSION);

    DirectedRun missing(image, field, field);
    // The lambdas below drop the return value, so a missing field has to arrive as a thrown error.
    // Each pointer is cleared alone, so that the message names the right one.
    missing.mean.m_pInDxImage = nullptr;
    EXPECT_EQ(ErrorOf([&] { missing.Run(3, 8); }), "-701 m_pInDxImage is not set");
    missing.mean.m_pInDxImage = &missing.dx;
    missing.mean.m_pInDyImage = nullptr;
    EXPECT_EQ(ErrorOf([&] { missing.Run(3, 16); }), "-701 m_pInDyImage is not set");

    // The Dy field is one row short of the image. Unlike the narrow image above, this throws
    // before the output is written, so its single 9 survives.
    DirectedRun mismatched(image, field, Grid<std::int8_t>{4, 5, std::vector<std::int8_t>(20, 3)});
    MakeGridImage(mismatched.out, Grid<std::uint8_t>{1, 1, {9}});
    EXPECT_EQ(CodeOf([&] { mismatched.Run(3, 8); }), QRK_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Bytes(mismatched.out), std::vector<std::uint8_t>{9});
}

TEST(FilterBase, RunAroundThePasses)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, NoiseGrid<std::uint8_t>(6, 5, 2));
    const std::vector<std::uint8_t> before = Bytes(in);
    ClIpFilterMid mean;
    // Filtering in place is refused by return code, and the input bytes stay as they were.
    EXPECT_EQ(mean.Execute(&in, &in, 3, 3), QRK_ERROR_BITMAP_PTR);
    EXPECT_EQ(Bytes(in), before);
    EXPECT_EQ(mean.Execute(&in, nullptr, 3, 3), QRK_ERROR_BITMAP_PTR);
    // Width 1 only copies, but the pointers are checked for it as well; a null output is returned
    // as an error, a null input thrown.
    EXPECT_EQ(mean.Execute(&in, nullptr, 1, 3), QRK_ERROR_BITMAP_PTR);
    EXPECT_EQ(CodeOf([&] { mean.Execute(nullptr, &out, 3, 3); }), QRK_ERROR_BITMAP_PTR);
    EXPECT_EQ(CodeOf([&] { mean.Execute(nullptr, &out, 1, 3); }), QRK_ERROR_BITMAP_PTR);
    EXPECT_EQ(CodeOf([&] { mean.Execute(&in, &out, 3, 5); }), QRK_ERROR_PARAM_OUT_OF_RANGE);
    // Any pixel type is copied at width 1, even one without passes.
    ClImage odd;
    odd.Create(ClImage::eUInt8, 2, 2, 1, 0, 0, true);
    odd.Fill(5);
    odd.SetDataType(static_cast<ClImage::EDataType>(0x41));
    EXPECT_EQ(mean.Execute(&odd, &out, 1, 3), 0);
    EXPECT_EQ(out.GetDataType(), odd.GetDataType());
    EXPECT_EQ(CodeOf([&] { mean.Execute(&odd, &out, 3, 3); }), QRK_ERROR_PARAM_OUT_OF_RANGE);

    char text[32];
    // GetDescription is called outside a run here, so the width, mode and input image it reports
    // are set by hand first.
    mean.m_nFilterWidth = 3;
    mean.m_nMode = 3;
    mean.m_pInImage = &in;
    mean.GetDescription(text, sizeof text);
    EXPECT_STREQ(text, "W[3] M[XY] S[Unsigned]");
    // The text has 22 characters. A buffer of 22 has no room for the terminating null, and that is
    // an error, not a shortened text.
    EXPECT_EQ(CodeOf([&] { mean.GetDescription(text, std::strlen("W[3] M[XY] S[Unsigned]")); }), QRK_ERROR_INTERNAL);
}

TEST(FilterBase, PlanesRunOneByOne)
{
    for (const std::int32_t planes : {3, 4}) {
        const std::int32_t width = 13;
        const std::int32_t height = 7;
        std::vector<std::int16_t> samples(static_cast<std::size_t>(width * height * planes));
        std::mt19937 random(planes);
        for (auto& s : samples)
            s = static_cast<std::int16_t>(random());
        ClImage in;
        // Samples are interleaved: sample i of plane p lies at i * planes + p, for the input here
        // and for the output below.
        MakeImage<std::int16_t>(in, ClImage::eInt16, width, height, samples, false, planes);
        in.SetContent(ClImage::ContentFromPlanes(planes));
        in.SetAttribute(42);
        ClImage out;
        ClIpFilterMid mean;
        ASSERT_EQ(mean.Execute(&in, &out, 5, 3), 0);
        EXPECT_EQ(Samples<std::int16_t>(in), samples);
        ASSERT_EQ(out.GetPlanes(), planes);
        EXPECT_EQ(out.GetAttribute(), 42);
        for (std::int32_t p = 0; p < planes; ++p) {
            Grid<std::int16_t> plane{width, height, {}};
            for (std::int32_t i = 0; i < width * height; ++i)
                plane.samples.push_back(samples[static_cast<std::size_t>(i * planes + p)]);
            // Only the first three planes are filtered. The fourth is neither filtered nor copied:
            // it is expected to be all zeros.
            const Grid<std::int16_t> expected =
                p < 3 ? ReferenceMean(plane, 5, 3)
                      : Grid<std::int16_t>{width, height, std::vector<std::int16_t>(width * height)};
            const std::vector<std::int16_t> all = Samples<std::int16_t>(out);
            for (std::int32_t i = 0; i < width * height; ++i)
                ASSERT_EQ(all[static_cast<std::size_t>(i * planes + p)], expected.samples[static_cast<std::size_t>(i)])
                    << "plane " << p << " sample " << i;
        }
    }
    // Two planes: refused before the output is touched.
    ClImage two;
    two.Create(ClImage::eUInt8, 4, 4, 2, 0, 0, true);
    ClImage out;
    MakeGridImage(out, Grid<std::uint8_t>{1, 1, {3}});
    ClIpFilterMid mean;
    EXPECT_EQ(CodeOf([&] { mean.Execute(&two, &out, 3, 3); }), QRK_ERROR_BITMAP_PLANE);
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>{3});
}

} // namespace
