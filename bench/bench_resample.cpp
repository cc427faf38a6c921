// Integer resize and subsample against cv::resize. Replication and picking follow OpenCV's
// nearest-neighbour rule at integer factors and are compared first; block means truncate twice
// where OpenCV's area rule rounds once, so that pair is timed only.
#include "bench_pairs.h"

#include "imaging/IpResize.h"
#include "imaging/IpSubsample.h"

#include <opencv2/imgproc.hpp>

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace {

using namespace bench;

// The pattern picked down by `rate` (the input of the resize pairs, which enlarge it back).
std::shared_ptr<Input> Subsampled(const std::string& kind, Size size, int rate)
{
    static std::map<std::tuple<std::string, int, int>, std::shared_ptr<Input>> inputs;
    auto& input = inputs[{kind, size.width, rate}];
    if (!input) {
        input = std::make_shared<Input>();
        cv::resize(SharedInput(kind, size)->mat, input->mat, cv::Size(size.width / rate, size.height / rate), 0, 0,
                   cv::INTER_NEAREST);
        ToImage(input->mat, input->image);
    }
    return input;
}

void RegisterResample(const std::string& kind, Size size)
{
    const std::string suffix = "/" + kind + "/" + SizeName(size);
    for (const int rate : {2, 4}) {
        const std::string name = suffix + "/r=" + std::to_string(rate);
        auto resize = std::make_shared<ClIpResize>();
        RegisterPair(
            "resize" + name, [kind, size, rate] { return Subsampled(kind, size, rate); },
            [resize, rate](Input& in, ClImage& out) { resize->Execute(&in.image, rate, &out, 0, 0); },
            [rate](const Input& in, cv::Mat& out) {
                cv::resize(in.mat, out, cv::Size(in.mat.cols * rate, in.mat.rows * rate), 0, 0, cv::INTER_NEAREST);
            },
            SameBytes);

        // Our sizes round up, OpenCV's given ones down: the reductions run where the rate divides both.
        if (size.width % rate != 0 || size.height % rate != 0)
            continue;
        const InputSource full = [kind, size] { return SharedInput(kind, size); };
        auto pick = std::make_shared<ClIpSubsample>();
        RegisterPair(
            "subpick" + name, full,
            [pick, rate](Input& in, ClImage& out) { pick->Execute(&in.image, rate, &out, false); },
            [rate](const Input& in, cv::Mat& out) {
                cv::resize(in.mat, out, cv::Size(in.mat.cols / rate, in.mat.rows / rate), 0, 0, cv::INTER_NEAREST);
            },
            SameBytes);
        auto means = std::make_shared<ClIpSubsample>();
        RegisterPair(
            "submean" + name, full,
            [means, rate](Input& in, ClImage& out) { means->Execute(&in.image, rate, &out, true); },
            [rate](const Input& in, cv::Mat& out) {
                cv::resize(in.mat, out, cv::Size(in.mat.cols / rate, in.mat.rows / rate), 0, 0, cv::INTER_AREA);
            });
    }
}

const bool g_resampleRegistered = [] {
    ForEachPattern(RegisterResample);
    return true;
}();

} // namespace
