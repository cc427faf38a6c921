// The window filter processors against OpenCV: median, minimum and maximum (same rules, compared
// first) on 8-bit, 16-bit and float images; the mean, the variance and the local range stretch
// (rules differ, timed only) on 8-bit images; the separable float minimum, maximum and mean.
#include "bench_pairs.h"

#include "imaging/IpFilterMax.h"
#include "imaging/IpFilterMedian.h"
#include "imaging/IpFilterMid.h"
#include "imaging/IpFilterMin.h"
#include "imaging/IpFilterVariance.h"
#include "imaging/IpStretchRangeLocal.h"
#include "imaging/TpIpFilterSeparable.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace bench;

// The 8-bit pattern scaled to 16 bits or converted to float, built on first use.
std::shared_ptr<Input> TypedInput(const std::string& kind, Size size, int depth)
{
    // Kept for the whole run, so each combination is converted once. The depth closes the key
    // (CV_16U and CV_32F give different entries), and the reference stays valid because a std::map
    // never moves its entries.
    static std::map<std::string, std::shared_ptr<Input>> inputs;
    const std::string key = kind + SizeName(size) + std::to_string(depth);
    auto& input = inputs[key];
    if (!input) {
        input = std::make_shared<Input>();
        // The factor 257 spreads 0..255 over the full 16-bit range without rounding: 128 becomes
        // 32896 and 255 becomes 65535. Floats keep the 8-bit values, so the factor is 1.
        SharedInput(kind, size)->mat.convertTo(input->mat, depth, depth == CV_16U ? 257.0 : 1.0);
        const auto type = depth == CV_16U ? ClImage::eUInt16 : ClImage::eFloat32;
        input->image.Create(type, size.width, size.height, 1, 0, 0, true);
        // Both sides must hold the same bits, as SameBytes compares the results bit for bit.
        // Copying by rows leaves each side its own row stride.
        for (int y = 0; y < size.height; ++y)
            std::memcpy(input->image.Row(y), input->mat.ptr(y), input->mat.cols * input->mat.elemSize());
    }
    return input;
}

// Makes our side of a pair for filters that take the width as an argument of Execute. The closure
// owns the filter through a shared_ptr, so the copies that RegisterPair makes of it all run the
// same object, in the comparison as in the timed loop.
template <class TFilter>
Ours Window(std::int32_t width)
{
    auto filter = std::make_shared<TFilter>();
    return [filter, width](Input& in, ClImage& out) { filter->Execute(&in.image, &out, width, 3); };
}

// Called for each pattern and size by ForEachPattern. It only registers: the inputs are built when
// a benchmark first asks for them.
void RegisterFilters(const std::string& kind, Size size)
{
    // ForEachPattern also visits 800x750; these pairs are kept to the large size.
    if (size.width != 1600)
        return;
    const std::string suffix = "/" + kind + "/" + SizeName(size);
    auto bytes = [kind, size] { return SharedInput(kind, size); };

    // medianBlur needs an odd width above 1 and takes widths over 5 on 8-bit images only, so 11
    // and 31 could not be added for the other depths.
    for (const int w : {3, 5, 11, 31})
        RegisterPair(
            "median" + suffix + "/w=" + std::to_string(w), bytes, Window<ClIpFilterMedian>(w),
            [w](const Input& in, cv::Mat& out) { cv::medianBlur(in.mat, out, w); }, SameBytes);

    for (const int depth : {CV_8U, CV_16U, CV_32F}) {
        const std::string type = depth == CV_8U ? "u8" : depth == CV_16U ? "u16" : "f32";
        // The 8-bit case shares the cached pattern itself; only the other two depths need a
        // converted copy.
        auto input = [kind, size, depth] {
            return depth == CV_8U ? SharedInput(kind, size) : TypedInput(kind, size, depth);
        };
        for (const int w : {3, 7, 23}) {
            const std::string name = type + suffix + "/w=" + std::to_string(w);
            // A full rectangle makes erosion the plain window minimum and dilation the maximum.
            // The lambdas capture the Mat by value, which shares its reference-counted data and
            // keeps it alive after this loop.
            const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w, w));
            RegisterPair(
                "filtermin/" + name, input, Window<ClIpFilterMin>(w),
                [kernel](const Input& in, cv::Mat& out) { cv::erode(in.mat, out, kernel); }, SameBytes);
            RegisterPair(
                "filtermax/" + name, input, Window<ClIpFilterMax>(w),
                [kernel](const Input& in, cv::Mat& out) { cv::dilate(in.mat, out, kernel); }, SameBytes);
        }
    }

    // No agreement function is passed, so RegisterPair skips the comparison and labels the times
    // as speed only.
    for (const int w : {3, 5, 7, 11, 15, 23, 63})
        RegisterPair("filtermid" + suffix + "/w=" + std::to_string(w), bytes, Window<ClIpFilterMid>(w),
                     [w](const Input& in, cv::Mat& out) { cv::blur(in.mat, out, cv::Size(w, w)); });

    // This filter takes its width and output type from members, so each width gets an object of
    // its own, set up once here and not in the timed call.
    for (const int w : {11, 31}) {
        auto variance = std::make_shared<ClIpFilterVariance>();
        variance->m_nInFilterWidth = w;
        variance->m_eOutImageType = ClImage::eFloat32;
        RegisterPair(
            "variance" + suffix + "/w=" + std::to_string(w), bytes,
            [variance](Input& in, ClImage& out) { variance->Execute(&in.image, &out); },
            [w](const Input& in, cv::Mat& out) {
                // OpenCV's side stops at the two window means, of the values and of their squares;
                // the step that would join them is not in its time. For the values 1 and 3 the
                // means are 2 and 5, and the variance would be 5 - 2 * 2 = 1. Both are float, as a
                // mean square can reach 65025.
                cv::Mat squares;
                cv::boxFilter(in.mat, out, CV_32F, cv::Size(w, w));
                cv::sqrBoxFilter(in.mat, squares, CV_32F, cv::Size(w, w));
            });
    }

    // The KM1 setting: width 23, both smoothings, full resolution.
    auto stretch = std::make_shared<ClIpStretchRangeLocal>();
    stretch->m_nFilterWidth = 23;
    stretch->m_nSubSampleRate = 1;
    stretch->m_bUseMaxSmoothing = true;
    RegisterPair(
        "stretchlocal" + suffix + "/w=23", bytes,
        [stretch](Input& in, ClImage& out) { stretch->Execute(&in.image, &out); },
        [](const Input& in, cv::Mat& out) {
            // The counterpart does the window work only: two extremes and a mean of each. Mapping
            // the pixels to the local range is not part of it.
            const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(23, 23));
            cv::Mat low, high;
            cv::erode(in.mat, low, kernel);
            cv::dilate(in.mat, high, kernel);
            cv::blur(low, out, cv::Size(23, 23));
            // Reuses low as the destination, which works only because the line before has already
            // read the minima. With the two calls swapped, the smoothed maxima would be smoothed
            // again in their place.
            cv::blur(high, low, cv::Size(23, 23));
        });
}

// The float minimum, maximum and mean of the KM10 segmentation (11 x 11 on its 400 x 375 work
// image) over the local variance of the ridges: the minimum and maximum are erosion and dilation
// (a clipped window equals OpenCV's default border), the mean is timed only (OpenCV's border
// reflects and it sums in another order).
void RegisterFloatFilters()
{
    const Size size{400, 375};
    auto input = [size] {
        // The static belongs to the lambda's body, so all copies of the lambda, and with them the
        // three pairs below, share one variance image.
        static std::shared_ptr<Input> variance;
        if (!variance) {
            variance = std::make_shared<Input>();
            ClIpFilterVariance filter;
            filter.m_nInFilterWidth = 11;
            filter.m_eOutImageType = ClImage::eFloat32;
            // Our own filter makes the input for both sides. Its floats are then copied bit for
            // bit into the Mat, since a variance computed by OpenCV could differ in the last bits
            // and fail SameBytes on the input alone.
            filter.Execute(&SharedInput("ridges", size)->image, &variance->image);
            variance->mat.create(size.height, size.width, CV_32FC1);
            for (int y = 0; y < size.height; ++y)
                std::memcpy(variance->mat.ptr(y), variance->image.Row(y), size.width * sizeof(float));
        }
        return variance;
    };
    // Turns a separable filter into our side of a pair. The image pointers are set on every call
    // because the output is a local of whoever calls: the one used in the comparison is gone when
    // the timed loop brings its own.
    auto separable = [](auto filter) {
        return [filter](Input& in, ClImage& out) {
            filter->m_poInImage = &in.image;
            filter->m_poOutImage = &out;
            filter->m_nFilterWidthX = 11;
            filter->m_nFilterWidthY = 11;
            filter->Process();
        };
    };
    const std::string suffix = "/variance/" + SizeName(size) + "/w=11";
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11));
    RegisterPair(
        "floatmin" + suffix, input, separable(std::make_shared<ClTpIpFilterMin<float>>()),
        [kernel](const Input& in, cv::Mat& out) { cv::erode(in.mat, out, kernel); }, SameBytes);
    RegisterPair(
        "floatmax" + suffix, input, separable(std::make_shared<ClTpIpFilterMax<float>>()),
        [kernel](const Input& in, cv::Mat& out) { cv::dilate(in.mat, out, kernel); }, SameBytes);
    RegisterPair("floatmean" + suffix, input, separable(std::make_shared<ClTpIpFilterMid<float, double>>()),
                 [](const Input& in, cv::Mat& out) { cv::blur(in.mat, out, cv::Size(11, 11)); });
}

// Registers during static initialisation, ahead of the RunSpecifiedBenchmarks call in main; the
// value itself is not read. Nothing is computed on an image here, so the thread settings that main
// makes still come before any filter runs.
const bool g_filtersRegistered = [] {
    ForEachPattern(RegisterFilters);
    RegisterFloatFilters();
    return true;
}();

} // namespace
