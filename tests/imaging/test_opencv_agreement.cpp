// Where a rule of ours is also an OpenCV function (or an OpenCV sum with the same border), the
// outputs agree bit for bit, on both kernel paths.
#include "ImageFixtures.h"

#include "imaging/Histogram.h"
#include "imaging/IpInvert.h"
#include "imaging/TpIp1To1.h"
#include "imaging/TpIp2To1.h"
#include "imaging/TpIpFilterGauss.h"
#include "imaging/TpIpFilterSeparable.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace imaging_test;
using zx::imaging::KernelPath;

namespace {

// A Mat over the image's own rows (each image keeps its own row length).
cv::Mat AgreementView(const ClImage& image, int type = CV_8UC1)
{
    // The view neither copies nor owns the samples, so the image must outlive it and must not be
    // created anew meanwhile. Passing the line length as the step skips padding at the row ends.
    // The const_cast is there because the Mat constructor takes a non-const pointer, and callers
    // only read through the view.
    return cv::Mat(image.GetHeight(), image.GetWidth(), type, const_cast<unsigned char*>(image.Data()),
                   image.GetLineBytes());
}

// Random samples are smoothed to give connected slopes, then scaled and patterned to bring back
// sharp edges. The random numbers come from OpenCV's shared generator, so the picture depends on
// the calls made before.
cv::Mat Ridges(int width, int height)
{
    cv::Mat mat(height, width, CV_8UC1);
    cv::randu(mat, 0, 256);
    cv::Mat smooth;
    cv::GaussianBlur(mat, smooth, cv::Size(7, 7), 2.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            smooth.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(smooth.at<std::uint8_t>(y, x) * 3 + (x * y) % 40);
    return smooth;
}

void ToImage(const cv::Mat& mat, ClImage& image, bool aligned)
{
    image.Create(ClImage::eUInt8, mat.cols, mat.rows, 1, 0, 0, aligned);
    // Copies row by row because an aligned image can have longer rows than the Mat.
    for (int y = 0; y < mat.rows; ++y)
        std::memcpy(image.Row(y), mat.ptr(y), static_cast<std::size_t>(mat.cols));
}

// The comparison gives 255 at each differing sample, so a count of zero means full equality.
// Padding lies outside the view and is not compared.
bool Same(const ClImage& image, const cv::Mat& mat)
{
    return cv::countNonZero(AgreementView(image) != mat) == 0;
}

// Sums over the window clipped to the image (outside samples count 0), and the clipped counts.
cv::Mat ClippedSums(const cv::Mat& in, int widthX, int widthY)
{
    cv::Mat sums;
    // The raw, unnormalised sum is kept in 32 bits so that wide windows do not saturate. Run over
    // an image of ones, the same call counts the samples inside: a 3 x 3 window has 4 at a corner,
    // 6 along an edge and 9 inside.
    cv::boxFilter(in, sums, CV_32S, cv::Size(widthX, widthY), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
    return sums;
}

class OpenCvPaths : public KernelPathTest
{};

} // namespace

TEST_P(OpenCvPaths, MinimumAndMaximumAreErosionAndDilation)
{
    // By default OpenCV's erosion and dilation ignore positions outside the image, so agreement
    // here means that the filters also take their extremes over the clipped window.
    const cv::Mat mat = Ridges(131, 77);
    for (const bool aligned : {true, false}) {
        ClImage in;
        ToImage(mat, in, aligned);
        // The largest width equals the image height of 77, so in every row but the middle one the
        // window is clipped at the top or bottom.
        for (int w : {3, 5, 7, 9, 11, 15, 23, 31, 63, 77}) {
            const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w, w));
            cv::Mat eroded;
            cv::Mat dilated;
            cv::erode(mat, eroded, kernel);
            cv::dilate(mat, dilated, kernel);
            ClImage out;
            ClTpIpFilterMin<unsigned char> min;
            min.m_eKernelPath = GetParam();
            min.m_poInImage = &in;
            min.m_poOutImage = &out;
            min.m_nFilterWidthX = w;
            min.m_nFilterWidthY = w;
            min.Process();
            EXPECT_TRUE(Same(out, eroded)) << w;
            ClTpIpFilterMax<unsigned char> max;
            max.m_eKernelPath = GetParam();
            max.m_poInImage = &in;
            max.m_poOutImage = &out;
            max.m_nFilterWidthX = w;
            // Unequal widths here show up an exchange of the two directions, which the square
            // window of the minimum cannot.
            max.m_nFilterWidthY = 3;
            max.Process();
            cv::dilate(mat, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w, 3)));
            EXPECT_TRUE(Same(out, dilated)) << w;
        }
    }
}

TEST_P(OpenCvPaths, MeansAreClippedBoxSumsDividedAsStated)
{
    const cv::Mat mat = Ridges(97, 64);
    const cv::Mat ones(mat.size(), CV_8UC1, cv::Scalar(1));
    ClImage in;
    ToImage(mat, in, false);
    for (int w : {3, 5, 9, 23, 63}) {
        const int wy = std::min(w, 63);
        // Combined step: floor(clipped sum / clipped count).
        const cv::Mat sums = ClippedSums(mat, w, wy);
        const cv::Mat counts = ClippedSums(ones, w, wy);
        ClImage out;
        ClTpIpFilterMid<unsigned char, unsigned int> mean;
        mean.m_eKernelPath = GetParam();
        mean.m_poInImage = &in;
        mean.m_poOutImage = &out;
        mean.m_nFilterWidthX = w;
        mean.m_nFilterWidthY = wy;
        mean.Process();
        // The sums are not negative, so integer division is the floor: a corner window with sum 11
        // and count 4 gives 2.
        for (int y = 0; y < mat.rows; ++y)
            for (int x = 0; x < mat.cols; ++x)
                ASSERT_EQ(GetSample<std::uint8_t>(out, x, y), sums.at<int>(y, x) / counts.at<int>(y, x)) << w;

        // Two passes: (clipped sum + w / 2) / clipped count, horizontally, then down the result.
        auto pass = [&](const cv::Mat& source, int kx, int ky) {
            // One of kx and ky is 1, so the larger one is the width of this pass. Half of the full
            // width is added even where the window is clipped: with width 5 at the left edge, a
            // sum of 10 over 3 samples gives (10 + 2) / 3 = 4.
            const cv::Mat s = ClippedSums(source, kx, ky);
            const cv::Mat c = ClippedSums(ones, kx, ky);
            cv::Mat result(source.size(), CV_8UC1);
            for (int y = 0; y < source.rows; ++y)
                for (int x = 0; x < source.cols; ++x)
                    result.at<std::uint8_t>(y, x) =
                        static_cast<std::uint8_t>((s.at<int>(y, x) + std::max(kx, ky) / 2) / c.at<int>(y, x));
            return result;
        };
        mean.m_bCombinedPasses = false;
        mean.m_nFilterWidthX = w;
        mean.m_nFilterWidthY = wy;
        mean.Process();
        // The second pass works on the rounded bytes of the first, so the order across, then down,
        // affects the result and must match the filter.
        EXPECT_TRUE(Same(out, pass(pass(mat, w, 1), 1, wy))) << w;
    }
}

TEST_P(OpenCvPaths, GaussPassesAreReplicatedBorderCorrelations)
{
    const cv::Mat mat = Ridges(90, 50);
    ClImage in;
    ToImage(mat, in, true);
    for (double sigma : {0.8, 1.0, 1.7}) {
        ClTpIpFilterGauss<unsigned char, int, 4096> gauss;
        gauss.m_eKernelPath = GetParam();
        gauss.m_poInImage = &in;
        ClImage out;
        gauss.m_poOutImage = &out;
        gauss.m_dSigmaX = sigma;
        gauss.m_dSigmaY = sigma;
        gauss.Process();
        // The integer weights as a float kernel: every sum is below 2^24 and so exact.
        cv::Mat kernel(1, gauss.m_oWeights.GetSize(), CV_32F);
        for (int k = 0; k < kernel.cols; ++k)
            kernel.at<float>(0, k) = static_cast<float>(gauss.m_oWeights[static_cast<std::size_t>(k)]);
        auto pass = [](const cv::Mat& source, const cv::Mat& k) {
            cv::Mat sums;
            // filter2D correlates and does not flip the kernel. The centred anchor and the
            // replicated border make outside positions read the nearest edge sample.
            cv::filter2D(source, sums, CV_32F, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
            cv::Mat result(source.size(), CV_8UC1);
            for (int y = 0; y < source.rows; ++y)
                for (int x = 0; x < source.cols; ++x)
                    result.at<std::uint8_t>(y, x) =
                        static_cast<std::uint8_t>(static_cast<int>(sums.at<float>(y, x)) / 4096);
            return result;
        };
        // The transposed kernel turns the row of weights into a column for the pass down, which
        // starts from the truncated bytes of the pass across.
        EXPECT_TRUE(Same(out, pass(pass(mat, kernel), kernel.t()))) << sigma;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenCvPaths, kAllPaths, PathName);

TEST(OpenCvAgreement, PixelOperationsMatchTheirOpenCvTwins)
{
    const cv::Mat a = Ridges(53, 31);
    cv::Mat b(a.size(), CV_8UC1);
    cv::randu(b, 0, 256);
    ClImage imageA;
    ClImage imageB;
    // The two inputs are made with different row alignment, so the two-input operators below must
    // step through each image by its own row length.
    ToImage(a, imageA, false);
    ToImage(b, imageB, true);
    ClImage out;

    ClIpInvert invert;
    ASSERT_EQ(invert.Execute(&imageA, &out), 0);
    cv::Mat expected;
    cv::bitwise_not(a, expected);
    EXPECT_TRUE(Same(out, expected));

    for (const int code : {0, 1, -1}) {
        ClTpIpFlip<unsigned char, unsigned char> flip;
        // OpenCV's code 0 turns the rows upside down, a positive code mirrors the columns and a
        // negative one does both. So 0 sets only the vertical flip, 1 only the mirror and -1 both.
        flip.m_bFlipVertical = code <= 0;
        flip.m_bMirror = code != 0;
        flip.m_poInImage = &imageA;
        flip.m_poOutImage = &out;
        flip.Process();
        cv::flip(a, expected, code);
        EXPECT_TRUE(Same(out, expected)) << code;
    }

    // Takes any operator with two inputs. The order, first a and then b, matters for the
    // subtraction.
    auto twoInputs = [&](auto op) {
        op.m_poInImage1 = &imageA;
        op.m_poInImage2 = &imageB;
        op.m_poOutImage = &out;
        op.Process();
    };
    // Both sides must stop at 0: 10 - 20 gives 0, not a wrapped 246.
    twoInputs(ClTpIpSubtract<unsigned char, unsigned char, int>{});
    cv::subtract(a, b, expected);
    EXPECT_TRUE(Same(out, expected));
    // The sum must stop at 255: 200 + 100 gives 255, not 44.
    twoInputs(ClTpIpAddEnlarge<unsigned char, unsigned char, unsigned int>{});
    cv::add(a, b, expected);
    EXPECT_TRUE(Same(out, expected));
    twoInputs(ClTpIpMax<unsigned char>{});
    cv::max(a, b, expected);
    EXPECT_TRUE(Same(out, expected));
    twoInputs(ClTpIpAnd<unsigned char>{});
    cv::bitwise_and(a, b, expected);
    EXPECT_TRUE(Same(out, expected));

    ClHistogram histogram;
    histogram.Create(&imageA);
    const int channels[] = {0};
    const int bins[] = {256};
    // The upper limit is exclusive, so 256 is needed for the value 255 to be counted, and each of
    // the 256 bins holds exactly one value.
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::Mat counts;
    cv::calcHist(&a, 1, channels, cv::Mat(), counts, 1, bins, ranges);
    // calcHist returns float counts. The image has only 53 * 31 = 1643 samples, so they are exact
    // and the cast to int loses nothing.
    for (int bin = 0; bin < 256; ++bin)
        ASSERT_EQ(histogram.GetBins()[static_cast<std::size_t>(bin)], static_cast<int>(counts.at<float>(bin))) << bin;
}
