// Each pair runs the same work on the same synthetic 8-bit image: ours, then the OpenCV function
// of the same rule, single-threaded, and for information OpenCV at its default threading. Where
// the rules agree the outputs are compared first and a pair that disagrees is not timed.
// Names: <operation>/<image>/<size>[/w=<width>]/<side>, side ours, opencv, opencv-threads, or memcpy
// (a plain copy of the bytes a memory-bound pair moves).
#include "bench_pairs.h"

#include "imaging/FlipKernels.h"
#include "imaging/Histogram.h"
#include "imaging/IpInvert.h"
#include "imaging/TpIp1To1.h"
#include "imaging/TpIpFilterGauss.h"
#include "imaging/TpIpFilterSeparable.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr Size kSizes[] = {{1600, 1500}, {800, 750}, {512, 512}};

std::int32_t GetBin(const ClImage& image, int bin)
{
    std::int32_t count;
    std::memcpy(&count, image.Data() + bin * sizeof count, sizeof count);
    return count;
}

// OpenCV's Gauss rounds its fixed-point sums; ours truncates its weights (their sum falls short
// of 4096 by `deficit`) and each pass. Per pass the two differ by at most the level lost to the
// weights' shortfall plus one of truncation and rounding; twice that for both passes.
std::function<bool(const ClImage&, const cv::Mat&)> WithinLevels(std::int32_t deficit)
{
    const int tolerance = 2 * (1 + (255 * deficit + 4095) / 4096);
    return [tolerance](const ClImage& image, const cv::Mat& mat) {
        if (image.GetWidth() != mat.cols || image.GetHeight() != mat.rows)
            return false;
        for (int y = 0; y < mat.rows; ++y)
            for (int x = 0; x < mat.cols; ++x)
                if (std::abs(int{image.Row(y)[x]} - int{mat.ptr(y)[x]}) > tolerance)
                    return false;
        return true;
    };
}

template <class Filter>
Ours RunFilter(std::shared_ptr<Filter> filter, int width)
{
    return [filter, width](Input& input, ClImage& out) {
        filter->m_poInImage = &input.image;
        filter->m_poOutImage = &out;
        filter->m_nFilterWidthX = width;
        filter->m_nFilterWidthY = width;
        filter->Process();
    };
}

void RegisterWindowFilters(const std::string& suffix, const std::shared_ptr<Input>& input)
{
    using Mean = ClTpIpFilterMid<unsigned char, unsigned int>;
    for (int w : {3, 5, 7, 9, 15, 23, 31, 63}) {
        const std::string name = suffix + "/w=" + std::to_string(w);
        const Theirs blur = [w](const Input& in, cv::Mat& out) { cv::blur(in.mat, out, cv::Size(w, w)); };
        RegisterPair("mean" + name, input, RunFilter(std::make_shared<Mean>(), w), blur);
        auto twoPass = std::make_shared<Mean>();
        twoPass->m_bCombinedPasses = false;
        RegisterPair("mean2pass" + name, input, RunFilter(twoPass, w), blur);

        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w, w));
        RegisterPair(
            "min" + name, input, RunFilter(std::make_shared<ClTpIpFilterMin<unsigned char>>(), w),
            [kernel](const Input& in, cv::Mat& out) { cv::erode(in.mat, out, kernel); }, SameBytes);
        RegisterPair(
            "max" + name, input, RunFilter(std::make_shared<ClTpIpFilterMax<unsigned char>>(), w),
            [kernel](const Input& in, cv::Mat& out) { cv::dilate(in.mat, out, kernel); }, SameBytes);
    }
    // The widths that sigma derives (sigma = (w - 1) / 8), against OpenCV's Gauss over the same
    // window and border rule; the outputs agree within the levels that the rounding rules explain.
    for (int w : {3, 5, 9, 15, 23, 63}) {
        const double sigma = (w - 1) / 8.0;
        auto gauss = std::make_shared<ClTpIpFilterGauss<unsigned char, int, 4096>>();
        std::int32_t width = 0;
        gauss->BuildWeights(width, sigma);
        const std::int32_t deficit =
            4096 - std::accumulate(gauss->m_oWeights.GetData(), gauss->m_oWeights.GetData() + width, 0);
        RegisterPair(
            "gauss" + suffix + "/w=" + std::to_string(w), input,
            [gauss, sigma](Input& in, ClImage& out) {
                gauss->m_poInImage = &in.image;
                gauss->m_poOutImage = &out;
                gauss->m_nFilterWidthX = 0;
                gauss->m_nFilterWidthY = 0;
                gauss->m_dSigmaX = sigma;
                gauss->m_dSigmaY = sigma;
                gauss->Process();
            },
            [w, sigma](const Input& in, cv::Mat& out) {
                cv::GaussianBlur(in.mat, out, cv::Size(w, w), sigma, sigma, cv::BORDER_REPLICATE);
            },
            WithinLevels(deficit));
    }
}

void RegisterPixelOperations(const std::string& suffix, const std::shared_ptr<Input>& input)
{
    for (const char* operation : {"copy", "invert", "flip", "flipv", "flipinvert", "histogram"})
        RegisterCopyFloor(operation + suffix, input->image.GetImageBytes());

    // The floor of every per-pixel kernel: a plain copy of the image.
    RegisterPair(
        "copy" + suffix, input, [](Input& in, ClImage& out) { out.Copy(in.image); },
        [](const Input& in, cv::Mat& out) { in.mat.copyTo(out); }, SameBytes);

    auto invert = std::make_shared<ClIpInvert>();
    RegisterPair(
        "invert" + suffix, input, [invert](Input& in, ClImage& out) { invert->Execute(&in.image, &out); },
        [](const Input& in, cv::Mat& out) { cv::bitwise_not(in.mat, out); }, SameBytes);

    auto flip = std::make_shared<ClTpIpFlip<unsigned char, unsigned char>>();
    flip->m_bMirror = true;
    flip->m_bFlipVertical = true;
    RegisterPair(
        "flip" + suffix, input,
        [flip](Input& in, ClImage& out) {
            flip->m_poInImage = &in.image;
            flip->m_poOutImage = &out;
            flip->Process();
        },
        [](const Input& in, cv::Mat& out) { cv::flip(in.mat, out, -1); }, SameBytes);

    // The turn of the KM1 frames: upside down only, and upside down with inverted values in place
    // (our side turns its own copy of the input again on every run; the first run is compared).
    auto upsideDown = std::make_shared<ClTpIpFlip<unsigned char, unsigned char>>();
    upsideDown->m_bFlipVertical = true;
    RegisterPair(
        "flipv" + suffix, input,
        [upsideDown](Input& in, ClImage& out) {
            upsideDown->m_poInImage = &in.image;
            upsideDown->m_poOutImage = &out;
            upsideDown->Process();
        },
        [](const Input& in, cv::Mat& out) { cv::flip(in.mat, out, 0); }, SameBytes);
    RegisterPair(
        "flipinvert" + suffix, input,
        [](Input& in, ClImage& out) {
            if (out.Data() == nullptr)
                out.Copy(in.image);
            zx::imaging::FlipAndInvertRows(out.Data(), out.GetLineBytes(), static_cast<std::size_t>(out.GetHeight()),
                                           zx::imaging::KernelPath::Vector);
        },
        [](const Input& in, cv::Mat& out) {
            if (out.empty())
                out = in.mat.clone();
            cv::flip(out, out, 0);
            cv::bitwise_not(out, out);
        },
        SameBytes);

    // The histogram side stores its counts in the first row of a 256 x 1 int32 image.
    auto histogram = std::make_shared<ClHistogram>();
    RegisterPair(
        "histogram" + suffix, input,
        [histogram](Input& in, ClImage& out) {
            histogram->Create(&in.image);
            if (out.GetWidth() != 256)
                out.Create(ClImage::eInt32, 256, 1, 1, 0, 0, true);
            std::memcpy(out.Data(), histogram->GetBins().data(), 256 * sizeof(std::int32_t));
        },
        [](const Input& in, cv::Mat& out) {
            const int channels[] = {0};
            const int bins[] = {256};
            const float range[] = {0.0f, 256.0f};
            const float* ranges[] = {range};
            cv::calcHist(&in.mat, 1, channels, cv::Mat(), out, 1, bins, ranges);
        },
        [](const ClImage& ours, const cv::Mat& theirs) {
            for (int bin = 0; bin < 256; ++bin)
                if (GetBin(ours, bin) != static_cast<std::int32_t>(theirs.at<float>(bin)))
                    return false;
            return true;
        });
}

} // namespace

int main(int argc, char** argv)
{
    g_defaultThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (const Size size : kSizes) {
        for (const std::string image : {"ridges", "noise", "ramp"}) {
            const auto input = SharedInput(image, size);
            const std::string suffix = "/" + image + "/" + SizeName(size);
            RegisterWindowFilters(suffix, input);
            RegisterPixelOperations(suffix, input);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_anyMismatch ? 1 : 0;
}
