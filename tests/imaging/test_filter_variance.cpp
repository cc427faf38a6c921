// The local variance filter: the hand-checked 3 x 3 table for every output type, float rounding,
// every input/output pair on noise against the window definition, OpenCV's integral image as a
// second reference, and the settings' edges.
#include "FilterFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpFilterVariance.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

using namespace imaging_test;

namespace {

// Runs the filter once and hands the result back as a grid. The caller names TOut, which sets the
// output type through TypeOf, while TIn is deduced. The shared checks use EXPECT because gtest's
// ASSERT macros cannot stand in a function that returns a value.
template <typename TOut, typename TIn>
Grid<TOut> RunVariance(const Grid<TIn>& grid, std::int32_t width, bool alignRows = false)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, grid, alignRows);
    ClIpFilterVariance variance;
    variance.m_nInFilterWidth = width;
    variance.m_eOutImageType = TypeOf<TOut>();
    EXPECT_EQ(variance.Execute(&in, &out), 0);
    EXPECT_EQ(GridOf<TIn>(in).samples, grid.samples) << "the input must be left as it was";
    EXPECT_EQ(out.GetDataType(), TypeOf<TOut>());
    EXPECT_TRUE(out.IsRowAligned());
    return GridOf<TOut>(out);
}

const Grid<std::uint8_t> kNine{3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}};

TEST(VarianceFilter, NineSamplesInEveryOutputType)
{
    // The rule is (sum of squares - sum * sum / n) / (n - 1) over the window clipped to the image.
    // The first corner holds 1, 2, 4, 5: (46 - 144 / 4) / 3 = 10 / 3. The top edge holds 1 to 6:
    // (91 - 441 / 6) / 5 = 3.5. The centre gives (285 - 2025 / 9) / 8 = 7.5.
    const double third = 10.0 / 3.0;
    EXPECT_EQ(RunVariance<double>(kNine, 3).samples,
              (std::vector<double>{third, 3.5, third, 7.5, 7.5, 7.5, third, 3.5, third}));
    const float thirdF = 10.0f / 3.0f;
    EXPECT_EQ(RunVariance<float>(kNine, 3).samples,
              (std::vector<float>{thirdF, 3.5f, thirdF, 7.5f, 7.5f, 7.5f, thirdF, 3.5f, thirdF}));
    const std::vector<int> wide{3, 3, 3, 7, 7, 7, 3, 3, 3};
    auto asInts = [](const auto& samples) { return std::vector<int>(samples.begin(), samples.end()); };
    EXPECT_EQ(asInts(RunVariance<std::uint16_t>(kNine, 3).samples), wide);
    EXPECT_EQ(asInts(RunVariance<std::int16_t>(kNine, 3).samples), wide);
    EXPECT_EQ(asInts(RunVariance<std::uint32_t>(kNine, 3).samples), wide);
    EXPECT_EQ(asInts(RunVariance<std::int32_t>(kNine, 3).samples), wide);
    // The sums wrap modulo 256.
    EXPECT_EQ(asInts(RunVariance<std::uint8_t>(kNine, 3).samples),
              (std::vector<int>{3, 12, 24, 24, 0, 41, 46, 46, 67}));
    // The square of the sum can wrap to a negative value here. At the top edge 441 is -71 as int8,
    // so -71 / 6 = -11, 91 + 11 = 102 and 102 / 5 = 20. As uint8 it is 185, so 185 / 6 = 30, 91 -
    // 30 = 61 and 61 / 5 = 12.
    EXPECT_EQ(asInts(RunVariance<std::int8_t>(kNine, 3).samples),
              (std::vector<int>{24, 20, 24, -18, 3, -9, -39, 3, -18}));
}

TEST(VarianceFilter, FloatRoundsTheSquareOfTheSum)
{
    // The true variance is 0, so only rounding is left. 121 samples of 35 sum to 4235, whose
    // square 17935225 lies above 2^24 and becomes 17935224 in float. Divided by 121 that rounds to
    // 148224.984375, which is 0.015625 below the sum of squares 148225.
    const Grid<std::uint8_t> flat{21, 21, std::vector<std::uint8_t>(441, 35)};
    const Grid<float> single = RunVariance<float>(flat, 11);
    EXPECT_EQ(single.at(10, 10), 0.015625f / 120.0f);
    EXPECT_EQ(RunVariance<double>(flat, 11).samples, std::vector<double>(441, 0.0));
    EXPECT_EQ(RunVariance<std::int32_t>(flat, 11).samples, std::vector<std::int32_t>(441, 0));
    const Grid<std::uint8_t> ones{5, 5, std::vector<std::uint8_t>(25, 1)};
    EXPECT_EQ(RunVariance<std::uint8_t>(ones, 3).at(2, 2), 0);
}

// Window sums from OpenCV's integral image, then the float steps of the rule.
TEST(VarianceFilter, Uint8ToFloatAgreesWithIntegralSums)
{
    const Grid<std::uint8_t> grid = NoiseGrid<std::uint8_t>(67, 45, 9);
    cv::Mat mat(grid.height, grid.width, CV_8UC1);
    std::memcpy(mat.data, grid.samples.data(), grid.samples.size());
    cv::Mat sum;
    cv::Mat squares;
    // The integral images have one more row and column than the image, with zeros in the first of
    // each. Entry (y, x) sums the rows above y and the columns left of x, so the half-open bounds
    // below may reach grid.width and grid.height.
    cv::integral(mat, sum, squares, CV_64F, CV_64F);
    const Grid<float> actual = RunVariance<float>(grid, 11, true);
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x) {
            const int x0 = std::max(0, x - 5), x1 = std::min(grid.width, x + 6);
            const int y0 = std::max(0, y - 5), y1 = std::min(grid.height, y + 6);
            auto box = [&](const cv::Mat& m) {
                return m.at<double>(y1, x1) - m.at<double>(y0, x1) - m.at<double>(y1, x0) + m.at<double>(y0, x0);
            };
            // Both sums are exact in float, as the largest is 121 * 255 * 255 = 7868025, below
            // 2^24. Rounding starts in the steps that follow, whose order must match the filter's
            // for ASSERT_EQ to hold.
            const auto s1 = static_cast<float>(box(sum));
            const auto s2 = static_cast<float>(box(squares));
            const auto n = static_cast<float>((x1 - x0) * (y1 - y0));
            const float q = (s1 * s1) / n;
            const float d = s2 - q;
            ASSERT_EQ(actual.at(x, y), d / (n - 1.0f)) << x << "," << y;
        }
}

// The vector paths of 8-bit inputs against the scalar steps, bit for bit: bright noise makes the
// float column sums of squares pass 2^24 at width 31 and beyond, where every rounding counts; odd
// sizes leave a partial last register, rows narrower than a register have only that one; even
// widths reach further right and down; width 1 divides by zero; tall images cycle the
// window's stored rows many times.
TEST(VarianceFilter, VectorPathsGiveTheScalarBits)
{
    struct Case
    {
        std::int32_t width, height;
    };
    const Case cases[] = {{65, 47}, {67, 2}, {97, 33}, {131, 1}, {16, 40}, {5, 40}, {1, 23}, {37, 300}};
    std::uint32_t seed = 900;
    for (const Case& c : cases) {
        Grid<std::uint8_t> grid = NoiseGrid<std::uint8_t>(c.width, c.height, ++seed);
        for (std::size_t i = 0; i < grid.samples.size(); ++i)
            if (i % 3 != 0)
                grid.samples[i] = static_cast<std::uint8_t>(200 + grid.samples[i] % 56);
        ClImage in;
        MakeGridImage(in, grid, false);
        for (const std::int32_t width : {1, 2, 3, 4, 11, 31, 32, 33, 63, 257})
            for (const auto type : {ClImage::eFloat32, ClImage::eDouble64}) {
                // Each run gets a new filter and output, so no state passes from one path to the
                // next. The rows are compared raw because width 1 yields NaN, which never equals
                // itself as a float.
                auto run = [&](zx::imaging::KernelPath path) {
                    ClIpFilterVariance variance;
                    variance.m_nInFilterWidth = width;
                    variance.m_eOutImageType = type;
                    variance.m_eKernelPath = path;
                    ClImage out;
                    EXPECT_EQ(variance.Execute(&in, &out), 0);
                    return RawRows(out);
                };
                const auto expected = run(zx::imaging::KernelPath::Scalar);
                for (const auto path : {zx::imaging::KernelPath::Vector128, zx::imaging::KernelPath::Vector256,
                                        zx::imaging::KernelPath::Vector512, zx::imaging::KernelPath::Vector512Vbmi,
                                        zx::imaging::KernelPath::Vector})
                    EXPECT_EQ(run(path), expected) << c.width << "x" << c.height << " width " << width << " type "
                                                   << type << " register bytes " << static_cast<int>(path);
            }
    }
}

// Exact window sums of the converted samples, then the rule's steps: modular for integer
// outputs, exact (and compared with a tolerance) for floating ones.
template <typename TIn, typename TOut>
void ExpectFollowsTheWindow(const Grid<TIn>& grid, std::int32_t width)
{
    const Grid<TOut> actual = RunVariance<TOut>(grid, width);
    // An even width has its extra sample to the right and below: width 4 gives b = 2 and a = 1, a
    // window from x - 1 to x + 2.
    const std::int32_t b = width / 2;
    const std::int32_t a = width - 1 - b;
    for (std::int32_t y = 0; y < grid.height; ++y)
        for (std::int32_t x = 0; x < grid.width; ++x) {
            long double s1 = 0, s2 = 0;
            // These sums wrap modulo 2^64, which is a multiple of 2^8, 2^16 and 2^32. Reducing
            // them to TOut at the end therefore gives the same bits as wrapping at each addition.
            std::uint64_t m1 = 0, m2 = 0;
            std::int64_t n = 0;
            for (std::int32_t yy = std::max(0, y - a); yy <= std::min(grid.height - 1, y + b); ++yy)
                for (std::int32_t xx = std::max(0, x - a); xx <= std::min(grid.width - 1, x + b); ++xx) {
                    const TIn v = grid.at(xx, yy);
                    ++n;
                    if constexpr (std::is_floating_point_v<TOut>) {
                        s1 += static_cast<long double>(v);
                        s2 += static_cast<long double>(v) * static_cast<long double>(v);
                    } else {
                        // The sample becomes a TOut before it is squared, so a floating input
                        // loses its fraction and a wide integer its high bits. A negative value
                        // turns into a large unsigned one whose square still has the right low
                        // bits.
                        const auto c = static_cast<std::uint64_t>(static_cast<TOut>(static_cast<std::int64_t>(v)));
                        m1 += c;
                        m2 += c * c;
                    }
                }
            const TOut got = actual.at(x, y);
            if constexpr (std::is_floating_point_v<TOut>) {
                const long double exact = (s2 - s1 * s1 / n) / (n - 1);
                // The error follows the sum of squares and not the variance, since the subtraction
                // cancels two large numbers. The added 1 keeps the tolerance above zero for
                // samples that are all 0.
                const long double scale = s2 / (n - 1) + 1;
                ASSERT_NEAR(static_cast<double>(got), static_cast<double>(exact),
                            static_cast<double>(scale) * (std::is_same_v<TOut, float> ? 1e-5 : 1e-12))
                    << x << "," << y;
            } else {
                using U = std::make_unsigned_t<TOut>;
                const auto wrapped = [](auto value) { return static_cast<TOut>(static_cast<U>(value)); };
                const TOut count = wrapped(n);
                const TOut less = wrapped(n - 1);
                TOut expected = 0;
                // A divisor that wraps to 0 makes the result 0. At width 17 a clipped window of 16
                // x 16 has 256 samples, which is 0 in 8 bits.
                if (count != 0 && less != 0) {
                    // Dividing in int64 leaves room for the lowest value divided by -1. A window
                    // of 15 x 17 has 255 samples, which is -1 as int8, and -128 / -1 = 128 is
                    // wrapped only when d is formed.
                    const auto q = static_cast<std::int64_t>(wrapped(m1 * m1)) / static_cast<std::int64_t>(count);
                    const TOut d = wrapped(static_cast<std::uint64_t>(wrapped(m2)) - static_cast<std::uint64_t>(q));
                    expected = wrapped(static_cast<std::int64_t>(d) / static_cast<std::int64_t>(less));
                }
                ASSERT_EQ(got, expected) << x << "," << y;
            }
        }
}

template <typename TIn>
class VarianceOfEveryInput : public ::testing::Test
{};
TYPED_TEST_SUITE(VarianceOfEveryInput, AllSampleTypes);

// Odd and even widths, windows larger than the image (clipped), and 8-bit outputs at 17, where
// some corner counts wrap to 0 or 1.
TYPED_TEST(VarianceOfEveryInput, EveryOutputFollowsTheWindow)
{
    using TIn = TypeParam;
    Grid<TIn> grid = NoiseGrid<TIn>(19, 23, 77);
    // Cutting integers to at most 999 in magnitude keeps the sums of squares of wide types exact
    // in double: 437 * 998001 at most for the whole 19 x 23 image.
    if constexpr (!std::is_floating_point_v<TIn>)
        for (TIn& s : grid.samples)
            s = static_cast<TIn>(s % 1000);
    for (const std::int32_t width : {3, 4, 11, 17, 31}) {
        SCOPED_TRACE(width);
        ExpectFollowsTheWindow<TIn, std::uint8_t>(grid, width);
        ExpectFollowsTheWindow<TIn, std::int8_t>(grid, width);
        ExpectFollowsTheWindow<TIn, std::uint16_t>(grid, width);
        ExpectFollowsTheWindow<TIn, std::int16_t>(grid, width);
        ExpectFollowsTheWindow<TIn, std::uint32_t>(grid, width);
        ExpectFollowsTheWindow<TIn, std::int32_t>(grid, width);
        ExpectFollowsTheWindow<TIn, float>(grid, width);
        ExpectFollowsTheWindow<TIn, double>(grid, width);
    }
}

// One filter object goes through all the steps, so a setting holds until a later step changes it
// and the steps cannot be reordered freely.
TEST(VarianceFilter, Settings)
{
    ClImage in;
    ClImage out;
    MakeGridImage(in, kNine);
    ClIpFilterVariance variance;
    // Default: width 11 (clipped to the image), double.
    ASSERT_EQ(variance.Execute(&in, &out), 0);
    EXPECT_EQ(out.GetDataType(), ClImage::eDouble64);
    // Width 11 covers the whole image from each pixel, so all nine results equal the centre value
    // 7.5.
    EXPECT_EQ(GridOf<double>(out).samples, std::vector<double>(9, 7.5));

    variance.m_eOutImageType = ClImage::eTypeDefault;
    variance.m_nInFilterWidth = 3;
    ASSERT_EQ(variance.Execute(&in, &out), 0);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{3, 12, 24, 24, 0, 41, 46, 46, 67}));

    // The same image as input and output.
    ClImage both;
    MakeGridImage(both, kNine);
    ASSERT_EQ(variance.Execute(&both, &both), 0);
    EXPECT_EQ(Bytes(both), (std::vector<std::uint8_t>{3, 12, 24, 24, 0, 41, 46, 46, 67}));

    // A single sample leaves a difference of 0 and a divisor n - 1 of 0, and 0 / 0 is NaN.
    variance.m_nInFilterWidth = 1;
    variance.m_eOutImageType = ClImage::eFloat32;
    ASSERT_EQ(variance.Execute(&in, &out), 0);
    EXPECT_TRUE(std::isnan(GridOf<float>(out).at(1, 1)));

    // The lone pixel 5 marks the output, so that a refused run which recreates or writes it is
    // noticed.
    MakeGridImage(out, Grid<std::uint8_t>{1, 1, {5}});
    variance.m_eOutImageType = static_cast<ClImage::EDataType>(77);
    // This error is the return value. The lambdas below drop what Execute returns, so their errors
    // have to arrive as exceptions.
    EXPECT_EQ(variance.Execute(&in, &out), QRK_ERROR_FORMAT_NOTSUPPORTED);
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>{5});
    variance.m_eOutImageType = ClImage::eFloat32;
    variance.m_nInFilterWidth = 0;
    EXPECT_EQ(CodeOf([&] { variance.Execute(&in, &out); }), QRK_ERROR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>{5});
    variance.m_nInFilterWidth = 3;
    EXPECT_EQ(ErrorOf([&] { variance.Execute(&in, nullptr); }), "-701 Output image not assigned");

    ClImage colour;
    colour.Create(ClImage::eUInt8, 4, 4, 3, 0, 0, true);
    EXPECT_EQ(ErrorOf([&] { variance.Execute(&colour, &out); }), "-44 Input image has too many planes.");
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>{5});

    ClImage empty;
    // An image without pixels is accepted, and the output still takes the chosen float type, not
    // the input's int16.
    empty.Create(ClImage::eInt16, 0, 0, 1, 0, 0, true);
    ASSERT_EQ(variance.Execute(&empty, &out), 0);
    EXPECT_EQ(out.GetWidth(), 0);
    EXPECT_EQ(out.GetDataType(), ClImage::eFloat32);
}

} // namespace
