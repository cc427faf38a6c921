// The convex hull with its rendering, and polygon fills, against OpenCV's hull and polygon fill.
// Their rasterisation rules differ from ours, so these pairs are timed, not compared bit for bit;
// a pair runs only when both filled areas overlap nearly (their rule sets every pixel an edge
// touches, ours rounds each crossing, which moves about half a pixel along the perimeter). Names
// as in the other pairs: <operation>/<image>/<size>/<side>.
#include "imaging/IpBuildConvexHull.h"
#include "imaging/IpRenderPolygon.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Vertices = TpArrayDynamic<ClVector, 10>;

constexpr int kPadding = 16;

// OpenCV's own thread count, taken before the benchmark's main pins it to one.
const int g_openCvThreads = cv::getNumThreads();

// Curved ridges of about nine pixels' period with noise, binarised; the largest 8-connected ridge
// region, padded with background so that it keeps off the border. Object 255 (OpenCV's side)
// and the same region as 0 on 255 (our side).
struct RidgeRegion
{
    cv::Mat object;
    ClImage image;
};

RidgeRegion MakeRidgeRegion(int width, int height)
{
    const int innerWidth = width - 2 * kPadding;
    const int innerHeight = height - 2 * kPadding;
    cv::Mat noise(innerHeight, innerWidth, CV_32F);
    cv::randn(noise, 0.0, 0.35);
    cv::Mat ridges(innerHeight, innerWidth, CV_8UC1);
    for (int y = 0; y < innerHeight; ++y)
        for (int x = 0; x < innerWidth; ++x) {
            const double dx = x - innerWidth * 0.45;
            const double dy = y - innerHeight * 0.55;
            const double phase = std::hypot(dx, dy) / 4.5 + 2.0 * std::atan2(dy, dx);
            ridges.at<std::uint8_t>(y, x) = std::sin(phase) + noise.at<float>(y, x) > 0.0 ? 255 : 0;
        }
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(ridges, labels, stats, centroids, 8, CV_32S);
    int largest = 1;
    for (int label = 2; label < count; ++label)
        if (stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA))
            largest = label;
    RidgeRegion region;
    cv::copyMakeBorder(labels == largest, region.object, kPadding, kPadding, kPadding, kPadding, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
    region.image.Create(ClImage::eUInt8, width, height, 1, 0, 0, true);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = region.object.ptr(y);
        std::uint8_t* to = region.image.Row(y);
        for (int x = 0; x < width; ++x)
            to[x] = from[x] != 0 ? 0 : 255;
    }
    return region;
}

// A polygon in both forms: our vertices and OpenCV's points.
struct Polygon
{
    Vertices vertices;
    std::vector<cv::Point> points;

    void Add(int x, int y)
    {
        vertices.Add({double(x), double(y)});
        points.emplace_back(x, y);
    }
};

Polygon MakeStar(int width, int height, int tips)
{
    Polygon star;
    const double outer = 0.48 * std::min(width, height);
    const double inner = 0.2 * std::min(width, height);
    for (int i = 0; i < 2 * tips; ++i) {
        const double angle = std::numbers::pi * i / tips;
        const double radius = i % 2 == 0 ? outer : inner;
        star.Add(static_cast<int>(std::lround(width / 2.0 + radius * std::cos(angle))),
                 static_cast<int>(std::lround(height / 2.0 + radius * std::sin(angle))));
    }
    return star;
}

// The hull of the ridge region of this size.
Polygon MakeHullPolygon(int width, int height)
{
    RidgeRegion region = MakeRidgeRegion(width, height);
    ClIpBuildConvexHull hull;
    hull.m_pInImage = &region.image;
    hull.Execute();
    Polygon polygon;
    for (std::int32_t i = 0; i < hull.m_aHull.GetSize(); ++i)
        polygon.Add(static_cast<int>(hull.m_aHull[i].x), static_cast<int>(hull.m_aHull[i].y));
    return polygon;
}

// Share of the union that both fills cover; ours fills 0 on 255, theirs 255 on 0.
double Overlap(const ClImage& ours, const cv::Mat& theirs)
{
    const cv::Mat view(ours.GetHeight(), ours.GetWidth(), CV_8UC1, const_cast<unsigned char*>(ours.Data()),
                       ours.GetLineBytes());
    const cv::Mat oursInside = view == 0;
    const double united = cv::countNonZero(oursInside | theirs);
    return united == 0.0 ? 1.0 : cv::countNonZero(oursInside & theirs) / united;
}

// One pair over a fixture that is built on first use, so that merely listing or filtering the
// benchmarks costs nothing.
template <typename Fixture>
class GeometryPair
{
public:
    using Make = std::function<Fixture()>;
    using Ours = std::function<void(Fixture&, ClImage&)>;
    using Theirs = std::function<void(Fixture&, cv::Mat&)>;

    // minOverlap: the share of the union that both fills must cover before the pair is timed.
    static void Register(const std::string& name, double minOverlap, Make make, Ours ours, Theirs theirs)
    {
        auto pair = std::make_shared<GeometryPair>(minOverlap, std::move(make), std::move(ours), std::move(theirs));
        const auto side = [pair](const std::string& suffix, auto body) {
            benchmark::RegisterBenchmark(suffix.c_str(), [pair, body](benchmark::State& state) {
                if (!pair->Agrees())
                    return state.SkipWithError("filled areas differ more than the rules explain; not timed");
                body(*pair, state);
            })->Unit(benchmark::kMillisecond);
        };
        side(name + "/ours", [](GeometryPair& p, benchmark::State& state) {
            ClImage out;
            for (auto _ : state)
                p.m_ours(*p.m_fixture, out);
        });
        side(name + "/opencv", [](GeometryPair& p, benchmark::State& state) { p.TimeTheirs(state); });
        side(name + "/opencv-threads", [](GeometryPair& p, benchmark::State& state) {
            cv::setNumThreads(g_openCvThreads);
            p.TimeTheirs(state);
            cv::setNumThreads(1);
        });
    }

    GeometryPair(double minOverlap, Make make, Ours ours, Theirs theirs)
        : m_minOverlap(minOverlap), m_make(std::move(make)), m_ours(std::move(ours)), m_theirs(std::move(theirs))
    {}

private:
    bool Agrees()
    {
        if (!m_fixture) {
            m_fixture = std::make_unique<Fixture>(m_make());
            ClImage ours;
            cv::Mat theirs;
            m_ours(*m_fixture, ours);
            m_theirs(*m_fixture, theirs);
            m_agrees = ours.GetWidth() == theirs.cols && ours.GetHeight() == theirs.rows &&
                       Overlap(ours, theirs) >= m_minOverlap;
        }
        return m_agrees;
    }

    void TimeTheirs(benchmark::State& state)
    {
        cv::Mat out;
        for (auto _ : state)
            m_theirs(*m_fixture, out);
    }

    double m_minOverlap;
    Make m_make;
    Ours m_ours;
    Theirs m_theirs;
    std::unique_ptr<Fixture> m_fixture;
    bool m_agrees = false;
};

struct HullFixture
{
    RidgeRegion region;
    ClIpBuildConvexHull hull;
    std::vector<cv::Point> points;
    std::vector<cv::Point> vertices;
};

struct PolygonFixture
{
    Polygon polygon;
    int width;
    int height;
    ClIpRenderPolygon renderer;
};

void RegisterHull(int width, int height)
{
    GeometryPair<HullFixture>::Register(
        "hull/ridge-region/" + std::to_string(width) + "x" + std::to_string(height), 0.99,
        [width, height] {
            return HullFixture{MakeRidgeRegion(width, height), {}, {}, {}};
        },
        [](HullFixture& f, ClImage& out) {
            f.hull.m_pInImage = &f.region.image;
            f.hull.m_pOutImage = &out;
            f.hull.Execute();
        },
        [](HullFixture& f, cv::Mat& out) {
            cv::findNonZero(f.region.object, f.points);
            cv::convexHull(f.points, f.vertices);
            out.create(f.region.object.size(), CV_8UC1);
            out.setTo(0);
            cv::fillConvexPoly(out, f.vertices, cv::Scalar(255));
        });
}

void RegisterPolygon(const std::string& kind, int width, int height, double minOverlap,
                     const std::function<Polygon()>& make)
{
    GeometryPair<PolygonFixture>::Register(
        "polygon/" + kind + "/" + std::to_string(width) + "x" + std::to_string(height), minOverlap,
        [make, width, height] {
            return PolygonFixture{make(), width, height, ClIpRenderPolygon(width, height, 0, 0)};
        },
        [](PolygonFixture& f, ClImage& out) {
            f.renderer.m_pPolygon = &f.polygon.vertices;
            f.renderer.m_pOutImage = &out;
            f.renderer.Execute();
        },
        [](PolygonFixture& f, cv::Mat& out) {
            out.create(f.height, f.width, CV_8UC1);
            out.setTo(0);
            const cv::Point* contour = f.polygon.points.data();
            const int count = static_cast<int>(f.polygon.points.size());
            cv::fillPoly(out, &contour, &count, 1, cv::Scalar(255));
        });
}

const bool g_registered = [] {
    for (const auto& [width, height] : {std::pair{800, 750}, std::pair{1600, 1500}, std::pair{3200, 3000}}) {
        RegisterHull(width, height);
        if (width >= 1600) {
            // The star's perimeter is long for its area: 0.984 at 1600x1500.
            RegisterPolygon("star200", width, height, 0.97, [width, height] { return MakeStar(width, height, 100); });
            RegisterPolygon("hull", width, height, 0.99, [width, height] { return MakeHullPolygon(width, height); });
        }
    }
    return true;
}();

} // namespace
