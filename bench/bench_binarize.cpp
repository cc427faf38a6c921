// Local binarisation against cv::adaptiveThreshold with the mean of the window. OpenCV replicates
// the border and rounds its mean, where ours clips the window and compares exact sums, so the
// pairs are timed only.
#include "bench_pairs.h"

#include "imaging/IpBinarizeLocal2.h"

#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>

namespace {

using namespace bench;

void RegisterBinarize(const std::string& kind, Size size)
{
    for (const int w : {11, 25, 45}) {
        auto binarize = std::make_shared<ClIpBinarizeLocal2>();
        RegisterPair(
            "binarize/" + kind + "/" + SizeName(size) + "/w=" + std::to_string(w),
            [kind, size] { return SharedInput(kind, size); },
            [binarize, w](Input& in, ClImage& out) { binarize->Execute(&in.image, &out, w, w, 0); },
            [w](const Input& in, cv::Mat& out) {
                cv::adaptiveThreshold(in.mat, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, w, 0);
            });
    }
}

const bool g_binarizeRegistered = [] {
    ForEachPattern(RegisterBinarize);
    return true;
}();

} // namespace
