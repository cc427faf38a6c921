// The convex hull with its rendering, and polygon fills, against OpenCV's hull and polygon fill,
// clearing included. OpenCV sets every pixel an edge touches where we round each crossing, so
// these pairs are timed only (the tests hold the overlap of the filled areas).
#include "bench_pairs.h"

#include "imaging/IpBuildConvexHull.h"
#include "imaging/IpRenderPolygon.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace bench;

constexpr int kPadding = 16;

// The largest 8-connected region of the binarised ridges, padded with background so that it keeps
// off the border: 255 on 0 in the Mat (OpenCV's side), 0 on 255 in the image (ours).
std::shared_ptr<Input> RidgeRegion(Size size)
{
    static std::map<std::pair<int, int>, std::shared_ptr<Input>> inputs;
    auto& input = inputs[{size.width, size.height}];
    if (input)
        return input;
    const cv::Mat ridges = MakePattern("ridges", {size.width - 2 * kPadding, size.height - 2 * kPadding}) < 128;
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(ridges, labels, stats, centroids, 8, CV_32S);
    int largest = 1;
    for (int label = 2; label < count; ++label)
        if (stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
            largest = label;
    input = std::make_shared<Input>();
    cv::copyMakeBorder(labels == largest, input->mat, kPadding, kPadding, kPadding, kPadding, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
    ToImage(~input->mat, input->image);
    return input;
}

// A polygon in both forms, our vertices and OpenCV's points, over an image of its output size.
struct PolygonInput : Input
{
    TpArrayDynamic<ClVector, 10> vertices;
    std::vector<cv::Point> points;

    explicit PolygonInput(Size size) { mat.create(size.height, size.width, CV_8UC1); }

    void Add(int x, int y)
    {
        vertices.Add({double(x), double(y)});
        points.emplace_back(x, y);
    }
};

std::shared_ptr<Input> Star(Size size, int tips)
{
    auto star = std::make_shared<PolygonInput>(size);
    const double outer = 0.48 * std::min(size.width, size.height);
    const double inner = 0.2 * std::min(size.width, size.height);
    for (int i = 0; i < 2 * tips; ++i) {
        const double angle = std::numbers::pi * i / tips;
        const double radius = i % 2 == 0 ? outer : inner;
        star->Add(static_cast<int>(std::lround(size.width / 2.0 + radius * std::cos(angle))),
                  static_cast<int>(std::lround(size.height / 2.0 + radius * std::sin(angle))));
    }
    return star;
}

// The hull of the ridge region of this size, as a polygon to fill.
std::shared_ptr<Input> HullPolygon(Size size)
{
    ClIpBuildConvexHull hull;
    hull.m_pInImage = &RidgeRegion(size)->image;
    hull.Execute();
    auto polygon = std::make_shared<PolygonInput>(size);
    for (std::int32_t i = 0; i < hull.m_aHull.GetSize(); ++i)
        polygon->Add(static_cast<int>(hull.m_aHull[i].x), static_cast<int>(hull.m_aHull[i].y));
    return polygon;
}

// Built on first use and kept, so that listing or filtering the pairs costs nothing.
InputSource Once(std::function<std::shared_ptr<Input>()> make)
{
    auto kept = std::make_shared<std::shared_ptr<Input>>();
    return [kept, make] {
        if (!*kept)
            *kept = make();
        return *kept;
    };
}

void RegisterHull(Size size)
{
    auto hull = std::make_shared<ClIpBuildConvexHull>();
    RegisterPair(
        "hull/ridge-region/" + SizeName(size), [size] { return RidgeRegion(size); },
        [hull](Input& in, ClImage& out) {
            hull->m_pInImage = &in.image;
            hull->m_pOutImage = &out;
            hull->Execute();
        },
        [](const Input& in, cv::Mat& out) {
            std::vector<cv::Point> points;
            std::vector<cv::Point> vertices;
            cv::findNonZero(in.mat, points);
            cv::convexHull(points, vertices);
            out.create(in.mat.size(), CV_8UC1);
            out.setTo(0);
            cv::fillConvexPoly(out, vertices, cv::Scalar(255));
        });
}

void RegisterPolygon(const std::string& kind, Size size, InputSource polygon)
{
    auto renderer = std::make_shared<ClIpRenderPolygon>(size.width, size.height, 0, 0);
    RegisterPair(
        "polygon/" + kind + "/" + SizeName(size), std::move(polygon),
        [renderer](Input& in, ClImage& out) {
            renderer->m_pPolygon = &static_cast<PolygonInput&>(in).vertices;
            renderer->m_pOutImage = &out;
            renderer->Execute();
        },
        [](const Input& in, cv::Mat& out) {
            const std::vector<cv::Point>& points = static_cast<const PolygonInput&>(in).points;
            out.create(in.mat.size(), CV_8UC1);
            out.setTo(0);
            const cv::Point* contour = points.data();
            const int count = static_cast<int>(points.size());
            cv::fillPoly(out, &contour, &count, 1, cv::Scalar(255));
        });
}

const bool g_geometryRegistered = [] {
    for (const Size size : {Size{1600, 1500}, Size{800, 750}, Size{3200, 3000}}) {
        RegisterHull(size);
        if (size.width >= 1600) {
            RegisterPolygon("star200", size, Once([size] { return Star(size, 100); }));
            RegisterPolygon("hull", size, Once([size] { return HullPolygon(size); }));
        }
    }
    return true;
}();

} // namespace
