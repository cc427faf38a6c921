// Plane split and join, cut and the global stretch against OpenCV's split, merge, ROI copy and
// table look-up; all of the same rule, so every pair is compared first.
#include "bench_pairs.h"

#include "imaging/IpCut.h"
#include "imaging/IpJoinPlanes.h"
#include "imaging/IpSplitPlanes.h"
#include "imaging/IpStretchRangeGlobal.h"

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bench;

// The three planes of a split, kept for the join pairs.
struct Planes
{
    std::array<ClImage, 3> ours;
    std::vector<cv::Mat> theirs;
};

// Our three planes side by side in one image, to compare them with OpenCV's in one go.
bool SamePlanes(const std::array<ClImage, 3>& ours, const std::vector<cv::Mat>& theirs)
{
    if (theirs.size() != 3)
        return false;
    for (std::size_t k = 0; k < 3; ++k)
        if (!SameBytes(ours[k], theirs[k]))
            return false;
    return true;
}

void RegisterPlanes(const std::string& kind, Size size)
{
    const std::string suffix = "/" + kind + "/" + SizeName(size);
    const InputSource colour = [kind, size] { return SharedInput(kind, size, 3); };
    const InputSource grey = [kind, size] { return SharedInput(kind, size); };

    // The split's side writes plane 1 as its output image and keeps the others in the pair's state;
    // the comparison looks at all three.
    auto split = std::make_shared<Planes>();
    RegisterPair(
        "split3" + suffix, colour,
        [split](Input& in, ClImage& out) {
            ClIpSplitPlanes splitter;
            splitter.Execute(&in.image, &split->ours[0], &out, &split->ours[2], nullptr);
        },
        [split](const Input& in, cv::Mat& out) {
            cv::split(in.mat, split->theirs);
            out = split->theirs[1];
        },
        [split](const ClImage& ours, const cv::Mat& theirs) {
            split->ours[1].Copy(ours);
            return SameBytes(ours, theirs) && SamePlanes(split->ours, split->theirs);
        });

    auto join = std::make_shared<Planes>();
    RegisterPair(
        "join3" + suffix, colour,
        [join](Input& in, ClImage& out) {
            if (join->ours[0].GetWidth() == 0) {
                ClIpSplitPlanes splitter;
                splitter.Execute(&in.image, &join->ours[0], &join->ours[1], &join->ours[2], nullptr);
            }
            ClIpJoinPlanes joiner;
            joiner.m_eOutContent = ClImage::eRGB;
            joiner.Execute(&out, &join->ours[0], &join->ours[1], &join->ours[2], nullptr);
        },
        [join](const Input& in, cv::Mat& out) {
            if (join->theirs.empty())
                cv::split(in.mat, join->theirs);
            cv::merge(join->theirs, out);
        },
        SameBytes);

    const std::size_t colourBytes = 3 * static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    RegisterCopyFloor("split3" + suffix, colourBytes);
    RegisterCopyFloor("join3" + suffix, colourBytes);

    const cv::Rect rect(size.width / 8 + 3, size.height / 8 + 1, size.width / 2 + 1, size.height / 2 + 1);
    auto cut = std::make_shared<ClIpCut>();
    RegisterPair(
        "cut" + suffix, grey,
        [cut, rect](Input& in, ClImage& out) {
            cut->Execute(&in.image, rect.x, rect.y, rect.width, rect.height, &out);
        },
        [rect](const Input& in, cv::Mat& out) { in.mat(rect).copyTo(out); }, SameBytes);
    const std::size_t cutBytes = static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height);
    RegisterCopyFloor("cut" + suffix, cutBytes);
    RegisterCopyFloor("cut3" + suffix, 3 * cutBytes);
    RegisterPair(
        "cut3" + suffix, colour,
        [cut, rect](Input& in, ClImage& out) {
            cut->Execute(&in.image, rect.x, rect.y, rect.width, rect.height, &out);
        },
        [rect](const Input& in, cv::Mat& out) { in.mat(rect).copyTo(out); }, SameBytes);

    // A given input range (no histogram pass), so both sides do the same work: build the table,
    // look every sample up. OpenCV's side gets the table our stretch builds for that range.
    const auto configure = [](ClIpStretchRangeGlobal& stretch) {
        stretch.m_nOldRangeFrom = 30;
        stretch.m_nOldRangeTo = 220;
        stretch.m_nNewRangeFrom = 10;
        stretch.m_nNewRangeTo = 240;
    };
    auto stretch = std::make_shared<ClIpStretchRangeGlobal>();
    configure(*stretch);
    ClIpStretchRangeGlobal tableOnly;
    configure(tableOnly);
    ClImage probe;
    probe.Create(ClImage::eUInt8, 1, 1, 1, 0, 0, true);
    probe.Fill(0);
    tableOnly.Execute(&probe, nullptr);
    const cv::Mat lut = cv::Mat(1, 256, CV_8UC1, tableOnly.m_abTable.data()).clone();
    RegisterPair(
        "stretch" + suffix, grey, [stretch](Input& in, ClImage& out) { stretch->Execute(&in.image, &out); },
        [lut](const Input& in, cv::Mat& out) { cv::LUT(in.mat, lut, out); }, SameBytes);
}

const bool g_planesRegistered = [] {
    ForEachPattern(RegisterPlanes);
    return true;
}();

} // namespace
