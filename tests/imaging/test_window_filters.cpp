// The separable mean, minimum and maximum: hand-checked lines, the border and rounding rules
// against the window definitions, every configuration error, and the vector kernels against the
// scalar steps.
#include "ImageFixtures.h"
#include "WindowReference.h"

#include "foundation/Exception.h"
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TpIpFilterSeparable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace imaging_test;
using zx::imaging::KernelPath;

namespace {

using Mean = ClTpIpFilterMid<unsigned char, unsigned int>;
using SignedMean = ClTpIpFilterMid<unsigned char, int>;
using Min = ClTpIpFilterMin<unsigned char>;
using Max = ClTpIpFilterMax<unsigned char>;

template <class TFilter>
void WindowFilter(TFilter& filter, ClImage& in, ClImage& out, std::int32_t widthX, std::int32_t widthY)
{
    filter.m_poInImage = &in;
    filter.m_poOutImage = &out;
    filter.m_nFilterWidthX = widthX;
    filter.m_nFilterWidthY = widthY;
    filter.Process();
}

Flat FlatOf(const ClImage& image)
{
    return {image.GetWidth(), image.GetHeight(), Bytes(image)};
}

Mean TwoPassMean(KernelPath path)
{
    Mean mean;
    mean.m_bCombinedPasses = false;
    mean.m_eKernelPath = path;
    return mean;
}

// Minimum and maximum on one kernel path against their two-pass window definitions.
void ExpectMinMaxFollowTheWindow(KernelPath path, ClImage& in, const Flat& flat, std::int32_t wx, std::int32_t wy)
{
    ClImage out;
    Min min;
    min.m_eKernelPath = path;
    WindowFilter(min, in, out, wx, wy);
    ASSERT_EQ(Bytes(out), TwoPasses(flat, wx | 1, wy, Smallest).samples);
    Max max;
    max.m_eKernelPath = path;
    WindowFilter(max, in, out, wx, wy);
    ASSERT_EQ(Bytes(out), TwoPasses(flat, wx | 1, wy, Largest).samples);
}

// Lines long enough for the vector kernels (16 samples and more) repeat the short hand-made
// line so that every output is known.
class WindowFilterPaths : public KernelPathTest
{};

} // namespace

TEST_P(WindowFilterPaths, HorizontalMeanRoundsHalfUpAndClipsAtTheBorders)
{
    Mean mean = TwoPassMean(GetParam());
    ClImage in;
    ClImage out;
    MakeBytes(in, 5, 1, {10, 20, 30, 40, 50});
    WindowFilter(mean, in, out, 3, 1);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{15, 20, 30, 40, 45}));

    // (1 + 2) / 3 at the first position: the rounding term stays half the width near a border.
    std::vector<std::uint8_t> line(20, 0);
    line[0] = 1;
    MakeBytes(in, 20, 1, line);
    WindowFilter(mean, in, out, 5, 1);
    EXPECT_EQ(Bytes(out)[0], 1);
    EXPECT_EQ(Bytes(out)[1], 0); // (1 + 2) / 4

    // 20 samples 0, 3, 6, ...: whole windows of 3 give the centre, the ends (x + x+3 + 1) / 2.
    std::vector<std::uint8_t> ramp;
    for (int i = 0; i < 20; ++i)
        ramp.push_back(static_cast<std::uint8_t>(3 * i));
    MakeBytes(in, 20, 1, ramp);
    WindowFilter(mean, in, out, 3, 1);
    std::vector<std::uint8_t> expected = ramp;
    expected.front() = 2; // (0 + 3 + 1) / 2
    expected.back() = 56; // (54 + 57 + 1) / 2
    EXPECT_EQ(Bytes(out), expected);
}

TEST_P(WindowFilterPaths, CombinedAndTwoPassMeansDifferAsTheirRoundingSays)
{
    ClImage in;
    ClImage out;
    MakeBytes(in, 3, 3, {0, 0, 0, 0, 4, 0, 0, 0, 0});
    Mean combined;
    combined.m_eKernelPath = GetParam();
    WindowFilter(combined, in, out, 3, 3);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 0, 1, 0, 1}));

    Mean twoPass = TwoPassMean(GetParam());
    WindowFilter(twoPass, in, out, 3, 3);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{1, 1, 1, 1, 0, 1, 1, 1, 1}));
}

TEST_P(WindowFilterPaths, MinimumAndMaximumFollowTheClippedWindow)
{
    ClImage in;
    ClImage out;
    MakeBytes(in, 5, 1, {5, 9, 9, 1, 1});
    Max max;
    max.m_eKernelPath = GetParam();
    WindowFilter(max, in, out, 3, 1);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{9, 9, 9, 9, 1}));
    Min min;
    min.m_eKernelPath = GetParam();
    WindowFilter(min, in, out, 3, 1);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{5, 5, 1, 1, 1}));

    // The same line four times in one row of 20, and down a column of 20.
    std::vector<std::uint8_t> line;
    for (int i = 0; i < 4; ++i)
        line.insert(line.end(), {5, 9, 9, 1, 1});
    MakeBytes(in, 20, 1, line);
    WindowFilter(max, in, out, 3, 1);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{9, 9, 9, 9, 5, 9, 9, 9, 9, 5, 9, 9, 9, 9, 5, 9, 9, 9, 9, 1}));
    MakeBytes(in, 1, 20, line);
    ClImage wide; // columns need 16 of them for the vector kernel: 16 copies side by side
    std::vector<std::uint8_t> columns;
    for (std::uint8_t v : line)
        columns.insert(columns.end(), 16, v);
    MakeBytes(wide, 16, 20, columns);
    WindowFilter(min, wide, out, 1, 5);
    const std::vector<std::uint8_t> minimumDown{5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 20; ++y)
            ASSERT_EQ(GetSample<std::uint8_t>(out, x, y), minimumDown[static_cast<std::size_t>(y)]) << x << "," << y;
}

TEST_P(WindowFilterPaths, WidthOneCopiesAndWidthZeroKeepsThePixels)
{
    ClImage in;
    ClImage out;
    MakeNoise(in, 21, 6, 3);
    const auto original = Bytes(in);

    Max max;
    max.m_eKernelPath = GetParam();
    WindowFilter(max, in, out, 1, 1);
    EXPECT_EQ(Bytes(out), original);
    EXPECT_NE(out.Data(), in.Data()); // a deep copy, not a share

    WindowFilter(max, in, out, 0, 0);
    EXPECT_EQ(Bytes(out), original);
    EXPECT_EQ(max.m_nFilterWidthX, 1);
    EXPECT_EQ(max.m_nFilterWidthY, 1);

    Mean twoPass = TwoPassMean(GetParam());
    WindowFilter(twoPass, in, out, 0, 0);
    EXPECT_EQ(Bytes(out), original);
    EXPECT_EQ(twoPass.m_nFilterWidthX, 1);

    Mean combined;
    combined.m_eKernelPath = GetParam();
    WindowFilter(combined, in, out, 0, 0);
    EXPECT_EQ(Bytes(out), original);
    EXPECT_EQ(combined.m_nFilterWidthX, 0);
    EXPECT_EQ(combined.m_nFilterWidthY, 0);
}

// Every filter against its window definition on noise, for widths from 0 to the whole image,
// on aligned and unaligned rows (each image is read with its own row length).
TEST_P(WindowFilterPaths, AgreeWithTheWindowDefinitions)
{
    const KernelPath path = GetParam();
    for (const auto& [width, height, aligned] :
         {std::tuple{7, 5, true}, std::tuple{16, 9, false}, std::tuple{33, 17, false}, std::tuple{50, 12, true},
          std::tuple{70, 13, false}}) {
        ClImage in;
        MakeNoise(in, width, height, static_cast<std::uint32_t>(width * 31 + height), aligned, width == 33);
        const Flat flat = FlatOf(in);
        for (std::int32_t wx = 0; wx <= width; wx += wx < 9 ? 1 : 8) {
            if (wx % 2 == 0 && wx != 0)
                continue;
            const std::int32_t wy = std::min(height % 2 == 1 ? height : height - 1, (wx + 2) | 1);
            SCOPED_TRACE(::testing::Message() << width << "x" << height << " window " << wx << "x" << wy);
            ClImage out;
            Mean twoPass = TwoPassMean(path);
            WindowFilter(twoPass, in, out, wx, wy);
            ASSERT_EQ(Bytes(out), TwoPasses(flat, wx | 1, wy, RoundedMean).samples);
            EXPECT_TRUE(out.IsRowAligned());

            Mean combined;
            combined.m_eKernelPath = path;
            WindowFilter(combined, in, out, wx, wy);
            ASSERT_EQ(Bytes(out), FlooredMean2D(flat, wx | 1, wy).samples);

            ExpectMinMaxFollowTheWindow(path, in, flat, wx, wy);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// Wide, short images reach the vector kernels' vertical-first path with a window as high as the
// whole image, or none at all.
TEST_P(WindowFilterPaths, MinimumAndMaximumOnShortWideImages)
{
    const KernelPath path = GetParam();
    for (const std::int32_t width : {64, 70, 129}) {
        for (std::int32_t height = 1; height <= 5; ++height) {
            ClImage in;
            MakeNoise(in, width, height, static_cast<std::uint32_t>(width + 7 * height), width != 64, false);
            const Flat flat = FlatOf(in);
            for (std::int32_t wy = 0; wy <= height; wy += wy == 0 ? 1 : 2) {
                for (std::int32_t wx = 0; wx <= 21; wx += wx == 0 ? 1 : 2) {
                    SCOPED_TRACE(::testing::Message() << width << "x" << height << " window " << wx << "x" << wy);
                    ExpectMinMaxFollowTheWindow(path, in, flat, wx, wy);
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// Windows taller than the fused narrow path: blocks of rows that do not divide the height, a
// window as tall as the image, horizontal widths from none (0) to wider than a register.
TEST_P(WindowFilterPaths, MinimumAndMaximumWithTallWindows)
{
    const KernelPath path = GetParam();
    for (const auto& [width, height] : {std::pair{64, 17}, std::pair{97, 40}, std::pair{130, 23}}) {
        ClImage in;
        MakeNoise(in, width, height, static_cast<std::uint32_t>(width * height), width != 64, height == 40);
        const Flat flat = FlatOf(in);
        for (const std::int32_t wy : {17, 19, 25, 39}) {
            if (wy > height)
                continue;
            for (const std::int32_t wx : {0, 3, 17, 63}) {
                SCOPED_TRACE(::testing::Message() << width << "x" << height << " window " << wx << "x" << wy);
                ExpectMinMaxFollowTheWindow(path, in, flat, wx, wy);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
}

// Uniform noise makes a tall window's extreme the same over most widths (0 or 255), so a window a
// few samples too short or too long passes there: on a flat field with sparse spikes of either
// sign every sample of the window counts. The widths reach each level of the doubling and beyond.
TEST_P(WindowFilterPaths, MinimumAndMaximumWithTallWindowsOnSparseSpikes)
{
    const KernelPath path = GetParam();
    for (const std::int32_t width : {130, 200}) {
        constexpr std::int32_t kHeight = 40;
        std::mt19937 random(static_cast<std::uint32_t>(width));
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * kHeight, 128);
        for (auto& s : samples)
            if (random() % 97 == 0)
                s = static_cast<std::uint8_t>(random());
        ClImage in;
        MakeBytes(in, width, kHeight, samples, width == 200);
        const Flat flat = FlatOf(in);
        for (const std::int32_t wy : {7, 17, 33}) {
            for (const std::int32_t wx : {3, 5, 9, 17, 33, 63, 65, 127, 129}) {
                SCOPED_TRACE(::testing::Message() << width << "x" << kHeight << " window " << wx << "x" << wy);
                ExpectMinMaxFollowTheWindow(path, in, flat, wx, wy);
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowFilterPaths, kAllPaths, PathName);

// Larger images with runs of equal values and the widths the system uses: the vector kernels
// give the bits of the running-state steps.
TEST(WindowFilterVector, MatchesTheScalarStepsOnLargeImages)
{
    ClImage in;
    MakeNoise(in, 203, 98, 17, false, true);
    for (std::int32_t w : {3, 5, 7, 9, 15, 23, 31, 53, 63, 97, 127, 129, 201}) {
        SCOPED_TRACE(w);
        const std::int32_t wy = std::min(w, 97);
        auto both = [&](auto makeFilter) {
            ClImage scalarOut;
            auto scalar = makeFilter();
            scalar.m_eKernelPath = KernelPath::Scalar;
            WindowFilter(scalar, in, scalarOut, w, wy);
            for (const auto path : {KernelPath::Vector128, KernelPath::Vector256, KernelPath::Vector512,
                                    KernelPath::Vector512Vbmi, KernelPath::Vector}) {
                ClImage vectorOut;
                auto vector = makeFilter();
                vector.m_eKernelPath = path;
                WindowFilter(vector, in, vectorOut, w, wy);
                if (Bytes(scalarOut) != Bytes(vectorOut))
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(both([] { return Mean{}; }));
        EXPECT_TRUE(both([] { return TwoPassMean(KernelPath::Vector); }));
        EXPECT_TRUE(both([] { return Min{}; }));
        EXPECT_TRUE(both([] { return Max{}; }));
    }
}

TEST(WindowFilterVector, DivisionByConstantIsExactBelowTwoToThe15)
{
    for (std::uint32_t d = 2; d <= 127; ++d) {
        const auto division = zx::imaging::MakeDivision(d);
        for (std::uint32_t n = 0; n < 32768; ++n)
            ASSERT_EQ(((n * division.multiplier) >> 16) >> division.shift, n / d) << n << " / " << d;
    }
}

// The combined mean's vector kernels against its scalar steps, straight on planes with odd
// strides: lines shorter than a register, longer than one and of whole registers (the prefix
// then has no scalar tail), windows larger than the plane, half widths odd and even,
// heights over several bands of output rows (and one row into the next band), the
// narrow lanes (reciprocal) and the wide ones (division) on both sides of their limits, and
// planes of 255 where every window sum is as large as it gets.
TEST(WindowFilterVector, CombinedMeanKernelsGiveTheScalarBits)
{
    struct Case
    {
        std::int32_t width, height, widthX, widthY;
        bool full;
    };
    const Case cases[] = {
        {1, 1, 5, 5, false},         {2, 3, 5, 5, false},        {5, 1, 9, 3, false},       {1, 7, 3, 9, false},
        {17, 5, 5, 5, false},        {33, 2, 9, 5, false},       {70, 3, 31, 31, false},    {129, 41, 5, 9, false},
        {203, 98, 63, 63, false},    {97, 70, 11, 23, false},    {131, 67, 127, 127, true}, {140, 33, 129, 3, true},
        {211, 230, 101, 199, false}, {300, 260, 257, 255, true}, {300, 9, 259, 3, true},    {90, 33, 7, 5, false},
        {65, 64, 3, 63, false},      {66, 97, 13, 31, false},    {128, 45, 63, 9, false},   {192, 40, 61, 5, true},
    };
    for (const Case& c : cases) {
        const std::int32_t inStride = c.width + 3;
        const std::int32_t outStride = c.width + 5;
        std::mt19937 random(static_cast<std::uint32_t>(c.width * 7 + c.height));
        std::vector<std::uint8_t> in(static_cast<std::size_t>(inStride) * c.height);
        for (auto& sample : in)
            sample = c.full ? 255 : static_cast<std::uint8_t>(random());
        const zx::imaging::ConstPlane plane{in.data(), inStride, c.width, c.height};
        auto run = [&](KernelPath path) {
            std::vector<std::uint8_t> out(static_cast<std::size_t>(outStride) * c.height, 7);
            zx::imaging::CombinedMean(plane, {out.data(), outStride, c.width, c.height}, c.widthX, c.widthY, path);
            return out;
        };
        const auto expected = run(KernelPath::Scalar);
        for (const auto path : {KernelPath::Vector128, KernelPath::Vector256, KernelPath::Vector512,
                                KernelPath::Vector512Vbmi, KernelPath::Vector})
            EXPECT_EQ(run(path), expected) << c.width << "x" << c.height << " window " << c.widthX << "x" << c.widthY
                                           << " path " << static_cast<int>(path);
    }
}

// The reciprocal quotient at its hardest sums, S + 1/2 closest to a multiple of N, for every area
// up to the limit (the combined mean's narrow lanes rely on it).
TEST(WindowFilterVector, ReciprocalQuotientIsExactUpToItsArea)
{
    for (std::int32_t area = 1; area <= zx::imaging::kMaxReciprocalArea; ++area) {
        const float reciprocal = 1.0f / static_cast<float>(area);
        for (std::int32_t k = 0; k <= 255; ++k) {
            ASSERT_EQ(zx::imaging::FloorByReciprocal(k * area, reciprocal), k) << k << " x " << area;
            if (k > 0) {
                ASSERT_EQ(zx::imaging::FloorByReciprocal(k * area - 1, reciprocal), k - 1) << k << " x " << area;
            }
        }
    }
}

// ---- configuration errors ----------------------------------------------------------------

namespace {

std::string FilterError(ClImage* in, ClImage* out, std::int32_t wx, std::int32_t wy)
{
    Mean mean;
    mean.m_poInImage = in;
    mean.m_poOutImage = out;
    mean.m_nFilterWidthX = wx;
    mean.m_nFilterWidthY = wy;
    return ErrorOf([&] { mean.Process(); });
}

} // namespace

TEST(WindowFilterChecks, RefuseEachBrokenRuleInOrder)
{
    ClImage bytes;
    MakeNoise(bytes, 5, 4, 1);
    ClImage out;
    ClImage words;
    words.Create(ClImage::eUInt16, 5, 4, 1, 0, 0, true);
    ClImage colour;
    colour.Create(ClImage::eUInt8, 5, 4, 3, 0, 0, true);
    ClImage noPlanes;
    noPlanes.Create(ClImage::eUInt8, 5, 4, 0, 0, 0, true);

    EXPECT_EQ(FilterError(nullptr, &out, 3, 3), "-44 Input image must not be NULL.");
    EXPECT_EQ(FilterError(&bytes, nullptr, 3, 3), "-44 Output image must not be NULL.");
    EXPECT_EQ(FilterError(&words, &out, 3, 3),
              "-44 Datatype size of input images and processor configuration differs.");
    EXPECT_EQ(FilterError(&colour, &out, 3, 3), "-44 Only single plane images supported.");
    EXPECT_EQ(FilterError(&noPlanes, &out, 3, 3), "-44 Only single plane images supported.");
    EXPECT_EQ(FilterError(&bytes, &bytes, 3, 3), "-44 Processor cannot work inplace.");
    for (std::int32_t bad : {-1, 2, 4})
        EXPECT_EQ(FilterError(&bytes, &out, bad, 3), "-44 Filter size must be odd value.") << bad;
    EXPECT_EQ(FilterError(&bytes, &out, 3, -3), "-44 Filter size must be odd value.");
    EXPECT_EQ(FilterError(&bytes, &out, 5, 3), "no error"); // as wide as the image
    EXPECT_EQ(FilterError(&bytes, &out, 7, 3), "-44 Filter size must be less/equal then image size.");
    EXPECT_EQ(FilterError(&bytes, &out, 3, 5), "-44 Filter size must be less/equal then image size.");
}

TEST(WindowFilterChecks, SignedBytesAreFilteredAsUnsignedAndKeepTheirType)
{
    ClImage in;
    MakeImage<std::int8_t>(in, ClImage::eInt8, 3, 1, {-1, 0, 1}); // bytes 255, 0, 1
    ClImage out;
    Max max;
    WindowFilter(max, in, out, 3, 1);
    EXPECT_EQ(out.GetDataType(), ClImage::eInt8);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{255, 255, 1}));
}

TEST(WindowFilterChecks, EmptyImagesGiveEmptyOutputs)
{
    ClImage empty;
    empty.Create(ClImage::eUInt8, 0, 4, 1, 0, 0, true);
    ClImage out;
    MakeNoise(out, 3, 3, 1);
    Min min;
    WindowFilter(min, empty, out, 0, 1);
    EXPECT_EQ(out.GetWidth(), 0);
    EXPECT_EQ(out.Data(), nullptr);
    Mean mean;
    WindowFilter(mean, empty, out, 0, 3);
    EXPECT_EQ(out.GetHeight(), 4);
}

TEST(WindowFilterChecks, CombinedMeanRefusesSumsBeyondItsAccumulator)
{
    ClImage in;
    MakeNoise(in, 16, 16, 2);
    ClImage out;
    Mean mean;
    WindowFilter(mean, in, out, 5, 5); // 5 x 255 x 5 passes the guard
    EXPECT_EQ(out.GetWidth(), 16);

    // 2901 x 255 x 2903 exceeds 2^31 - 1 but not 2^32 - 1.
    ClImage large;
    large.Create(ClImage::eUInt8, 2901, 2903, 1, 0, 0, true);
    ClImage untouched;
    MakeNoise(untouched, 2, 2, 5);
    SignedMean narrow;
    try {
        WindowFilter(narrow, large, untouched, 2901, 2903);
        ADD_FAILURE() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), -44);
        EXPECT_NE(std::string(e.GetMessageText()).find("Intern type size is too small."), std::string::npos);
    }
    EXPECT_EQ(untouched.GetWidth(), 2); // the output is left alone
}
