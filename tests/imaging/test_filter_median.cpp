// The median filter processor: hand-checked lines and squares, the shrinking and repeating border
// rules on noise for both signednesses, agreement with OpenCV's median blur, and the refusals.
#include "FilterFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpFilterMedian.h"
#include "imaging/MedianKernels.h"
#include "imaging/TpIpFilterSeparable.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstring>

using namespace imaging_test;

namespace {

// Runs the processor through Execute on unaligned rows and hands back the output as a grid. Widths
// passed here must be ones Execute accepts, since a nonzero return counts as a failure.
template <typename T>
Grid<T> RunMedian(const Grid<T>& grid, std::int32_t width, std::int32_t mode)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, grid, false);
    ClIpFilterMedian median;
    EXPECT_EQ(median.Execute(&in, &out, width, mode), 0);
    EXPECT_EQ(GridOf<T>(in).samples, grid.samples) << "the input must be left as it was";
    return GridOf<T>(out);
}

// States the border rule of each mode. The square window of mode 3 repeats the edge samples, so it
// always holds width * width samples; the line windows of modes 1 and 2 shrink evenly on both
// sides, so their sample count stays odd and the median is a real sample.
template <typename T>
Grid<T> MedianReference(const Grid<T>& in, std::int32_t width, std::int32_t mode)
{
    const std::int32_t r = width / 2;
    if (mode == 3)
        return Windowed(in, r, r, Border::Replicate, MedianOf<T>);
    return Windowed(in, mode == 1 ? r : 0, mode == 2 ? r : 0, Border::Shrink, MedianOf<T>);
}

template <typename T>
class MedianOnBytes : public ::testing::Test
{};
using ByteTypes = ::testing::Types<std::uint8_t, std::int8_t>;
TYPED_TEST_SUITE(MedianOnBytes, ByteTypes);

TYPED_TEST(MedianOnBytes, FollowsTheBorderRuleOfEachMode)
{
    using T = TypeParam;
    struct Case
    {
        std::int32_t width, height, filterWidth;
    };
    // A window as large as the image, such as 11 x 11 at width 11, is accepted and runs at its
    // full width; only a larger one is refused.
    const Case cases[] = {{37, 29, 3}, {37, 29, 5}, {41, 30, 11}, {11, 11, 11}, {12, 13, 11}, {21, 17, 7}, {3, 3, 3}};
    // Three modes per case against masking on even seeds makes the masked modes alternate: the
    // first case masks only mode 2 (seed 302), the second modes 1 and 3 (304 and 306).
    std::uint32_t seed = 300;
    for (const Case& c : cases)
        for (const std::int32_t mode : {1, 2, 3}) {
            Grid<T> grid = NoiseGrid<T>(c.width, c.height, ++seed);
            // Few distinct values, so that ties are common.
            if (seed % 2 == 0)
                for (T& s : grid.samples)
                    s = static_cast<T>(s & 0x83);
            EXPECT_EQ(RunMedian(grid, c.filterWidth, mode).samples, MedianReference(grid, c.filterWidth, mode).samples)
                << c.width << "x" << c.height << " width " << c.filterWidth << " mode " << mode;
        }
}

TEST(MedianFilter, HandCheckedCases)
{
    // The end samples have no neighbour on one side, so their window shrinks to themselves and 10
    // and 30 stay. In between, 10, 50, 20 gives 20 and 50, 20, 40 gives 40.
    EXPECT_EQ(RunMedian<std::uint8_t>({5, 1, {10, 50, 20, 40, 30}}, 3, 1).samples,
              (std::vector<std::uint8_t>{10, 20, 40, 30, 30}));
    // At width 5 the second sample has reach 1, so it takes the median of 9, 1, 8, which is 8; the
    // third has the full reach and takes 7 from 9, 1, 8, 2, 7.
    EXPECT_EQ(RunMedian<std::uint8_t>({7, 1, {9, 1, 8, 2, 7, 3, 6}}, 5, 1).samples,
              (std::vector<std::uint8_t>{9, 8, 7, 3, 6, 6, 6}));
    // The repeated top row makes six 255s among nine at (1, 0), only four at (1, 1).
    Grid<std::uint8_t> block{4, 4, std::vector<std::uint8_t>(16)};
    block.at(0, 0) = block.at(1, 0) = block.at(0, 1) = block.at(1, 1) = 255;
    Grid<std::uint8_t> expected{4, 4, std::vector<std::uint8_t>(16)};
    // At (0, 0) the repeated row and column fill all nine places with 255, and (0, 1) has six by
    // symmetry with (1, 0). Five of nine are needed, so (1, 1) falls to 0.
    expected.at(0, 0) = expected.at(1, 0) = expected.at(0, 1) = 255;
    EXPECT_EQ(RunMedian(block, 3, 3).samples, expected.samples);
    // The bytes 0x7F, 0x80, 0x00: signed, 0x80 is the smallest and 0x00 the median; unsigned, 0x7F is.
    EXPECT_EQ(RunMedian<std::int8_t>({3, 1, {127, -128, 0}}, 3, 1).samples, (std::vector<std::int8_t>{127, 0, 0}));
    EXPECT_EQ(RunMedian<std::uint8_t>({3, 1, {127, 128, 0}}, 3, 1).samples, (std::vector<std::uint8_t>{127, 127, 0}));
}

// OpenCV's medianBlur repeats the border samples, the same rule as mode 3, so whole images can be
// compared, edges included.
TEST(MedianFilter, SquareAgreesWithOpenCv)
{
    for (const std::int32_t width : {3, 5, 11, 31})
        for (const bool isSigned : {false, true}) {
            const Grid<std::uint8_t> grid = NoiseGrid<std::uint8_t>(97, 61, 40 + width);
            cv::Mat mat(grid.height, grid.width, CV_8UC1);
            // A newly allocated Mat has no gaps between its rows, so a single copy fills it.
            std::memcpy(mat.data, grid.samples.data(), grid.samples.size());
            cv::Mat blurred;
            if (isSigned) {
                // Signed bytes in OpenCV's unsigned order.
                cv::Mat flipped = mat ^ cv::Scalar(0x80);
                // Flipping the top bit keeps the signed order under unsigned comparison: -128
                // becomes 0, 0 becomes 128 and 127 becomes 255. The median therefore picks the
                // same sample.
                cv::medianBlur(flipped, blurred, width);
                // The same flip undoes itself and turns the medians back into the bit patterns of
                // signed bytes.
                blurred ^= cv::Scalar(0x80);
            } else {
                cv::medianBlur(mat, blurred, width);
            }
            const std::vector<std::uint8_t> expected(blurred.data, blurred.data + blurred.total());
            Grid<std::int8_t> signedGrid{grid.width, grid.height, {}};
            for (auto s : grid.samples)
                signedGrid.samples.push_back(static_cast<std::int8_t>(s));
            // Signed results are gathered as raw bytes, so that both cases are compared with the
            // same kind of vector.
            std::vector<std::uint8_t> actual;
            if (isSigned)
                for (auto s : RunMedian(signedGrid, width, 3).samples)
                    actual.push_back(static_cast<std::uint8_t>(s));
            else
                actual = RunMedian(grid, width, 3).samples;
            EXPECT_EQ(actual, expected) << "width " << width << (isSigned ? " signed" : "");
        }
}

// The sorting networks at every register width against the repeating-border reference: rows just
// above one register and odd sizes (the last register overlaps), images fewer rows high than the
// window, and ties.
TEST(MedianFilter, NetworksFollowTheRepeatingBorder)
{
    struct Case
    {
        std::int32_t width, height;
    };
    // 64 fills one 512-bit register exactly and 65 exceeds it by one sample. At heights 1 to 4 the
    // window of 5 is taller than the image, so some of its rows are repeats.
    const Case cases[] = {{64, 1}, {65, 2}, {67, 3}, {97, 4}, {129, 7}, {200, 31}, {77, 5}};
    std::uint32_t seed = 700;
    for (const Case& c : cases)
        for (const std::int32_t width : {3, 5})
            for (const bool ties : {false, true}) {
                Grid<std::uint8_t> grid = NoiseGrid<std::uint8_t>(c.width, c.height, ++seed);
                if (ties)
                    for (auto& s : grid.samples)
                        s = static_cast<std::uint8_t>(s & 0x83);
                ClImage in;
                MakeGridImage(in, grid, false);
                // One reference serves all the paths below, so each register width has to give the
                // same result and not merely one close to it.
                const auto expected = MedianReference(grid, width, 3).samples;
                for (const auto path : {zx::imaging::KernelPath::Vector128, zx::imaging::KernelPath::Vector256,
                                        zx::imaging::KernelPath::Vector512, zx::imaging::KernelPath::Vector512Vbmi,
                                        zx::imaging::KernelPath::Vector}) {
                    ClImage out;
                    // The kernel is called directly, without Execute, and writes through a view of
                    // the output, so the output must have its size and type beforehand.
                    out.CreateLike(in);
                    ASSERT_TRUE(zx::imaging::MedianSquareNetwork(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out),
                                                                 width, path));
                    EXPECT_EQ(GridOf<std::uint8_t>(out).samples, expected)
                        << c.width << "x" << c.height << " width " << width << " register bytes "
                        << static_cast<int>(path) << (ties ? " ties" : "");
                }
            }
}

// The column histograms at every register width against the plain window histogram: noise, ties,
// ramps and sawtooths (medians walking through and jumping across the coarse bins), flat blocks,
// rows of odd length, images smaller than the window, and the widest window of 16-bit counts.
TEST(MedianFilter, ColumnHistogramsAgreeWithThePlainHistogram)
{
    struct Case
    {
        std::int32_t width, height, filterWidth;
    };
    // The last case has 181 * 181 = 32761 samples in a window, which still fits a signed 16-bit
    // count; the next odd width, 183, would need 33489.
    const Case cases[] = {{1, 1, 7},    {1, 23, 9},  {29, 1, 11},   {5, 4, 31},   {37, 29, 7},   {61, 53, 5},
                          {97, 61, 11}, {40, 70, 9}, {130, 41, 31}, {67, 19, 45}, {33, 150, 15}, {200, 190, 181}};
    enum class Pattern
    {
        Noise,
        Ties,
        Ramp,
        Sawtooth,
        Blocks
    };
    std::uint32_t seed = 900;
    for (const Case& c : cases)
        for (const Pattern pattern :
             {Pattern::Noise, Pattern::Ties, Pattern::Ramp, Pattern::Sawtooth, Pattern::Blocks}) {
            Grid<std::uint8_t> grid = NoiseGrid<std::uint8_t>(c.width, c.height, ++seed);
            for (std::int32_t y = 0; y < c.height; ++y)
                for (std::int32_t x = 0; x < c.width; ++x) {
                    // The pattern is written over the noise in place. Blocks can read the grid
                    // while changing it because the top left sample of each 6 x 6 block is only
                    // ever assigned to itself.
                    std::uint8_t& s = grid.at(x, y);
                    // The ramp climbs slowly and stays below 255. The sawtooth wraps at 256: in
                    // row 0, x = 51 gives 255 and x = 52 gives 4, so neighbouring windows can have
                    // medians far apart.
                    if (pattern == Pattern::Ties)
                        s &= 0x83;
                    else if (pattern == Pattern::Ramp)
                        s = static_cast<std::uint8_t>((x + y) * 255 / (c.width + c.height));
                    else if (pattern == Pattern::Sawtooth)
                        s = static_cast<std::uint8_t>(5 * x + 3 * y);
                    else if (pattern == Pattern::Blocks)
                        s = grid.at(x / 6 * 6, y / 6 * 6);
                }
            ClImage in;
            MakeGridImage(in, grid, false);
            ClImage plain;
            plain.CreateLike(in);
            // The scalar path of MedianSquare supplies the reference, computed once for each
            // pattern and then compared with the column histograms on all five paths.
            zx::imaging::MedianSquare(zx::imaging::ViewOf(in), zx::imaging::TargetOf(plain), c.filterWidth,
                                      zx::imaging::KernelPath::Scalar);
            for (const auto path : {zx::imaging::KernelPath::Vector128, zx::imaging::KernelPath::Vector256,
                                    zx::imaging::KernelPath::Vector512, zx::imaging::KernelPath::Vector512Vbmi,
                                    zx::imaging::KernelPath::Vector}) {
                ClImage out;
                out.CreateLike(in);
                ASSERT_TRUE(zx::imaging::MedianSquareColumns(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out),
                                                             c.filterWidth, path));
                EXPECT_EQ(Bytes(out), Bytes(plain))
                    << c.width << "x" << c.height << " width " << c.filterWidth << " pattern "
                    << static_cast<int>(pattern) << " register bytes " << static_cast<int>(path);
            }
        }
    // Wider windows are left to the plain histogram, their counts exceeding 16 bits.
    ClImage in;
    MakeGridImage(in, NoiseGrid<std::uint8_t>(4, 4, 1));
    ClImage out;
    out.CreateLike(in);
    // Adding 2 gives the next odd width. The refusal is a false return, not an error, so a caller
    // has to test the result and take another kernel. It comes even though the image is only 4 x
    // 4.
    EXPECT_FALSE(zx::imaging::MedianSquareColumns(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out),
                                                  zx::imaging::kMaxColumnsWidth + 2, zx::imaging::KernelPath::Vector));
}

// Three and four planes run plane by plane through the square window.
TEST(MedianFilter, PlanesRunOneByOne)
{
    for (const std::int32_t planes : {3, 4}) {
        const std::int32_t width = 23;
        const std::int32_t height = 17;
        // A grid planes times as wide supplies the interleaved samples: each group of planes
        // neighbours in a row makes one pixel.
        const Grid<std::uint8_t> noise = NoiseGrid<std::uint8_t>(width * planes, height, 50 + planes);
        ClImage in;
        MakeImage<std::uint8_t>(in, ClImage::eUInt8, width, height, noise.samples, false, planes);
        in.SetContent(ClImage::ContentFromPlanes(planes));
        ClImage out;
        ClIpFilterMedian median;
        ASSERT_EQ(median.Execute(&in, &out, 7, 3), 0);
        ASSERT_EQ(out.GetPlanes(), planes);
        const std::vector<std::uint8_t> all = Samples<std::uint8_t>(out);
        for (std::int32_t p = 0; p < planes; ++p) {
            Grid<std::uint8_t> plane{width, height, {}};
            for (std::int32_t i = 0; i < width * height; ++i)
                plane.samples.push_back(noise.samples[static_cast<std::size_t>(i * planes + p)]);
            // As with the mean, the fourth plane is expected to be zero, neither filtered nor
            // copied from the input.
            const Grid<std::uint8_t> expected =
                p < 3 ? MedianReference(plane, 7, 3)
                      : Grid<std::uint8_t>{width, height, std::vector<std::uint8_t>(width * height)};
            for (std::int32_t i = 0; i < width * height; ++i)
                ASSERT_EQ(all[static_cast<std::size_t>(i * planes + p)], expected.samples[static_cast<std::size_t>(i)])
                    << planes << " planes, plane " << p << " sample " << i;
        }
    }
}

TEST(MedianFilter, Refusals)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, NoiseGrid<std::uint8_t>(5, 4, 1));
    const std::vector<std::uint8_t> before = Bytes(in);
    ClIpFilterMedian median;
    // Width 2 is both too small and even; the message shows that the lower limit is tested before
    // the parity.
    EXPECT_EQ(ErrorOf([&] { median.Execute(&in, &out, 2, 1); }), "-35 m_nFilterWidth must by >=3.");
    EXPECT_EQ(ErrorOf([&] { median.Execute(&in, &out, 4, 3); }), "-35 m_nFilterWidth must be odd.");
    EXPECT_EQ(ErrorOf([&] { median.Execute(&in, &out, 7, 1); }),
              "-14 The filter width is greather than the image width.");
    // Mode 2 measures the width against the height: 5 exceeds the 4 rows, though it would fit the
    // 5 columns.
    EXPECT_EQ(CodeOf([&] { median.Execute(&in, &out, 5, 2); }), QRK_ERROR_BITMAP_DIMENSION);
    // Only the type label changes here; the bytes stay, so the copies below can still be compared
    // with the ones saved at the start.
    in.SetDataType(ClImage::eInt8);
    EXPECT_EQ(ErrorOf([&] { median.Execute(&in, &out, 7, 1); }),
              "-14 The filter width is greather than the image width.");
    // Widths of 1 and below, negative ones included, copy the input and succeed, whereas 2 above
    // is an error.
    for (const std::int32_t width : {1, 0, -3}) {
        EXPECT_EQ(median.Execute(&in, &out, width, 3), 0);
        EXPECT_EQ(Bytes(out), before);
    }
    ClImage wide;
    MakeGridImage(wide, NoiseGrid<std::uint16_t>(5, 5, 2));
    EXPECT_EQ(CodeOf([&] { median.Execute(&wide, &out, 3, 3); }), QRK_ERROR_FORMAT_NOTSUPPORTED);
    // A directed mode is refused by return code, while the unsupported uint16 image above throws
    // the same code.
    EXPECT_EQ(median.Execute(&in, &out, 3, 8), QRK_ERROR_FORMAT_NOTSUPPORTED);
    EXPECT_EQ(Bytes(in), before);
}

} // namespace
