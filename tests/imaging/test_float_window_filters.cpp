// The float members of the separable window filters: the family's checks, the minimum and maximum
// against OpenCV's erosion and dilation (whose default border never wins, as a clipped window), the
// combined mean against a direct double mean over the clipped window, and the rounded two-pass mean.
#include "ImageFixtures.h"

#include "imaging/TpIpFilterSeparable.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace imaging_test;

namespace {

using FloatMin = ClTpIpFilterMin<float>;
using FloatMax = ClTpIpFilterMax<float>;
using FloatMean = ClTpIpFilterMid<float, double>;

// The filter is taken by reference because Process may change its settings: a caller can read the
// corrected widths back from the same object afterwards.
template <class TFilter>
void Filter(TFilter& filter, ClImage* in, ClImage* out, std::int32_t widthX, std::int32_t widthY)
{
    filter.m_poInImage = in;
    filter.m_poOutImage = out;
    filter.m_nFilterWidthX = widthX;
    filter.m_nFilterWidthY = widthY;
    filter.Process();
}

// Multiples of 1/8 between -1000 and 1000, with runs of equal values: every sum of them is exact
// in double, so the order of the additions cannot change a mean.
void MakeFloats(ClImage& image, std::int32_t width, std::int32_t height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<float> samples(static_cast<std::size_t>(width) * height);
    float current = 0.0f;
    for (auto& s : samples) {
        // Three draws in four pick a new value and the rest repeat the last one, which makes the
        // runs. The draw gives -8000 to 8000, and dividing by 8 is exact in float.
        if (random() % 4 != 0)
            current = static_cast<float>(static_cast<int>(random() % 16001) - 8000) / 8.0f;
        s = current;
    }
    MakeImage<float>(image, ClImage::eFloat32, width, height, samples);
}

// Wraps the image's own buffer without copying, so the view is valid only while the image keeps
// that buffer. The line size is passed as the step to skip row padding. The const_cast is needed
// because cv::Mat takes a plain pointer; the callers only read.
cv::Mat View(const ClImage& image)
{
    return cv::Mat(image.GetHeight(), image.GetWidth(), CV_32FC1, const_cast<unsigned char*>(image.Data()),
                   image.GetLineBytes());
}

// Sums in double and rounds to float once, at the end. The pixel itself lies inside the image, so
// count is at least 1. For an odd width, width / 2 samples are taken on each side: width 5 spans x
// - 2 to x + 2.
float NaiveMean(const ClImage& in, std::int32_t x, std::int32_t y, std::int32_t widthX, std::int32_t widthY)
{
    double sum = 0.0;
    int count = 0;
    for (std::int32_t v = y - widthY / 2; v <= y + widthY / 2; ++v)
        for (std::int32_t u = x - widthX / 2; u <= x + widthX / 2; ++u)
            if (u >= 0 && v >= 0 && u < in.GetWidth() && v < in.GetHeight()) {
                sum += GetSample<float>(in, u, v);
                ++count;
            }
    return static_cast<float>(sum / count);
}

struct WindowCase
{
    std::int32_t widthX;
    std::int32_t widthY;
};

// gtest allows only letters, digits and underscores in a parameter name, hence the "x" between the
// widths.
std::string WindowName(const ::testing::TestParamInfo<WindowCase>& info)
{
    return std::to_string(info.param.widthX) + "x" + std::to_string(info.param.widthY);
}

class FloatWindows : public ::testing::TestWithParam<WindowCase>
{};

} // namespace

TEST_P(FloatWindows, MinimumAndMaximumAreErosionAndDilation)
{
    const auto [wx, wy] = GetParam();
    ClImage in;
    MakeFloats(in, 41, 37, 7);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(wx, wy));
    cv::Mat eroded;
    cv::Mat dilated;
    cv::erode(View(in), eroded, kernel);
    cv::dilate(View(in), dilated, kernel);

    // The vector passes and the line passes behind them.
    for (const auto path : {zx::imaging::KernelPath::Vector, zx::imaging::KernelPath::Scalar}) {
        SCOPED_TRACE(path == zx::imaging::KernelPath::Vector ? "vector" : "scalar");
        ClImage out;
        FloatMin min;
        min.m_eKernelPath = path;
        Filter(min, &in, &out, wx, wy);
        EXPECT_EQ(out.GetDataType(), ClImage::eFloat32);
        // The comparison yields a mask that is nonzero where two samples differ, so a count of 0
        // means that the whole images are equal.
        EXPECT_EQ(cv::countNonZero(View(out) != eroded), 0);
        FloatMax max;
        max.m_eKernelPath = path;
        // The output still holds the minimum here, so the maximum also has to replace the old
        // contents completely.
        Filter(max, &in, &out, wx, wy);
        EXPECT_EQ(cv::countNonZero(View(out) != dilated), 0);
    }
}

TEST_P(FloatWindows, CombinedMeanIsTheDoubleMeanOverTheClippedWindow)
{
    const auto [wx, wy] = GetParam();
    ClImage in;
    MakeFloats(in, 41, 37, 11);
    ClImage out;
    FloatMean mean;
    Filter(mean, &in, &out, wx, wy);
    ASSERT_EQ(out.GetWidth(), 41);
    ASSERT_EQ(out.GetHeight(), 37);
    // Exact equality is justified because the sums carry no error: both sides make one division in
    // double and one rounding to float. Samples that are not multiples of 1/8 could break this.
    for (std::int32_t y = 0; y < 37; ++y)
        for (std::int32_t x = 0; x < 41; ++x)
            ASSERT_EQ(GetSample<float>(out, x, y), NaiveMean(in, x, y, wx, wy)) << x << "," << y;
}

// 5 x 9 would expose swapped directions. 41 x 1 and 1 x 37 are as long as the 41 x 37 test image,
// the largest windows accepted, and switch off one direction each.
INSTANTIATE_TEST_SUITE_P(Widths, FloatWindows,
                         ::testing::Values(WindowCase{3, 3}, WindowCase{11, 11}, WindowCase{5, 9}, WindowCase{41, 1},
                                           WindowCase{1, 37}),
                         WindowName);

TEST(FloatWindowFilters, TwoPassMeanAddsHalfTheWidthToEachPass)
{
    ClImage in;
    MakeImage<float>(in, ClImage::eFloat32, 4, 1, {1.0f, 2.0f, 3.0f, 5.0f});
    ClImage out;
    FloatMean mean;
    // Clearing this flag selects separate passes, each of which adds width / 2 to its sum before
    // dividing by the clipped count. For width 3 that is 1, and for width 1 it is 0.
    mean.m_bCombinedPasses = false;
    Filter(mean, &in, &out, 3, 1);
    // (1 + 2 + 1) / 2, (1 + 2 + 3 + 1) / 3, (2 + 3 + 5 + 1) / 3, (3 + 5 + 1) / 2.
    EXPECT_EQ(Samples<float>(out), (std::vector<float>{2.0f, 7.0f / 3.0f, 11.0f / 3.0f, 4.5f}));

    ClImage column;
    MakeImage<float>(column, ClImage::eFloat32, 1, 3, {4.0f, 0.0f, 0.0f});
    // Down the column the results are (4 + 0 + 1) / 2 = 2.5, (4 + 0 + 0 + 1) / 3 = 5 / 3 and (0 +
    // 0 + 1) / 2 = 0.5. The horizontal pass of width 1 adds nothing.
    Filter(mean, &column, &out, 1, 3);
    EXPECT_EQ(Samples<float>(out), (std::vector<float>{2.5f, 5.0f / 3.0f, 0.5f}));
}

TEST(FloatWindowFilters, WidthOneOrZeroKeepsThatDirectionAndReadsBackOdd)
{
    ClImage in;
    MakeFloats(in, 9, 6, 3);
    for (const std::int32_t width : {0, 1}) {
        SCOPED_TRACE(width);
        ClImage out;
        FloatMin min;
        Filter(min, &in, &out, width, width);
        EXPECT_EQ(Samples<float>(out), Samples<float>(in));
        // Process writes the width it used back into the setting, so a 0 reads as 1 afterwards.
        EXPECT_EQ(min.m_nFilterWidthX, 1);
        FloatMean twoPass;
        twoPass.m_bCombinedPasses = false;
        Filter(twoPass, &in, &out, width, width);
        EXPECT_EQ(Samples<float>(out), Samples<float>(in));
        FloatMean combined;
        Filter(combined, &in, &out, width, width);
        EXPECT_EQ(Samples<float>(out), Samples<float>(in));
    }
    // Width 1 down the columns leaves the horizontal pass alone.
    ClImage out;
    FloatMax max;
    Filter(max, &in, &out, 3, 1);
    // At the left border the window of 3 is clipped to the two samples that exist.
    EXPECT_EQ(GetSample<float>(out, 0, 0), std::max(GetSample<float>(in, 0, 0), GetSample<float>(in, 1, 0)));
    EXPECT_EQ(GetSample<float>(out, 4, 2),
              std::max({GetSample<float>(in, 3, 2), GetSample<float>(in, 4, 2), GetSample<float>(in, 5, 2)}));
}

TEST(FloatWindowFilters, RefuseTheFamilysConfigurationErrorsInOrder)
{
    ClImage floats;
    MakeFloats(floats, 5, 4, 1);
    ClImage bytes;
    MakeBytes(bytes, 5, 4, std::vector<std::uint8_t>(20, 1));
    ClImage planes;
    planes.Create(ClImage::eFloat32, 5, 4, 3, 0, 0, true);
    ClImage out;
    // The single byte 42 shows whether a refused run has recreated or written its output.
    MakeBytes(out, 1, 1, {42});
    struct Case
    {
        const char* name;
        ClImage* in;
        ClImage* out;
        std::int32_t widthX;
        std::int32_t widthY;
        const char* error;
    };
    const Case cases[] = {
        {"no input", nullptr, &out, 3, 3, "-44 Input image must not be NULL."},
        {"no output", &floats, nullptr, 3, 3, "-44 Output image must not be NULL."},
        {"8-bit input", &bytes, &out, 3, 3, "-44 Datatype size of input images and processor configuration differs."},
        {"three planes", &planes, &out, 3, 3, "-44 Only single plane images supported."},
        {"in place", &floats, &floats, 3, 3, "-44 Processor cannot work inplace."},
        {"even width", &floats, &out, 2, 3, "-44 Filter size must be odd value."},
        {"negative height", &floats, &out, 3, -1, "-44 Filter size must be odd value."},
        {"wider than the image", &floats, &out, 7, 3, "-44 Filter size must be less/equal then image size."},
        {"higher than the image", &floats, &out, 5, 5, "-44 Filter size must be less/equal then image size."},
    };
    const std::vector<std::uint8_t> untouched = Bytes(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three filters are unrelated types to the loop below, so each is wrapped in one
        // common signature. A new filter is made on each call, and no settings carry over from an
        // earlier case.
        const std::function<void(ClImage*, ClImage*, std::int32_t, std::int32_t)> filters[] = {
            [](ClImage* in, ClImage* o, std::int32_t wx, std::int32_t wy) {
                FloatMin f;
                Filter(f, in, o, wx, wy);
            },
            [](ClImage* in, ClImage* o, std::int32_t wx, std::int32_t wy) {
                FloatMax f;
                Filter(f, in, o, wx, wy);
            },
            [](ClImage* in, ClImage* o, std::int32_t wx, std::int32_t wy) {
                FloatMean f;
                Filter(f, in, o, wx, wy);
            },
        };
        for (const auto& run : filters) {
            EXPECT_EQ(ErrorOf([&] { run(c.in, c.out, c.widthX, c.widthY); }), c.error);
            EXPECT_EQ(Bytes(out), untouched);
        }
    }
    // A window as large as the image is accepted.
    FloatMean mean;
    // The image is 5 x 4, so 5 is the full width and 3 is the largest odd height that fits.
    EXPECT_EQ(ErrorOf([&] { Filter(mean, &floats, &out, 5, 3); }), "no error");
}
