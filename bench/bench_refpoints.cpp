// The reference-point finder on the synthetic KM1 and PR10 targets, and OpenCV's circle-grid
// search on the same PR10 image. Each side reports the mean and largest distance of its centres
// from the projected dot centres as counters (pixels); the finder's centres come in target order,
// OpenCV's are matched to the nearest projected centre.
#include "DotTarget.h"

#include "calibration/IpCalibrateGeometricBuildRefPointsKM1.h"
#include "calibration/IpCalibrateGeometricBuildRefPointsPR10Donut.h"
#include "foundation/Exception.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct StScene
{
    dot_target::ClDotTarget target;
    ClImage image;
};

// Both scenes are rendered on the first call, whichever is asked for, and kept until the program
// ends, so the returned reference stays valid. The benchmarks call this before their loops, which
// keeps the rendering out of the timings.
const StScene& Scene(bool km1)
{
    static const auto make = [](bool isKm1) {
        auto scene = std::make_unique<StScene>(
            StScene{dot_target::ClDotTarget(isKm1 ? dot_target::Km1Spec() : dot_target::Pr10Spec()), ClImage()});
        scene->target.Render(scene->image);
        return scene;
    };
    static const std::unique_ptr<StScene> km1Scene = make(true);
    static const std::unique_ptr<StScene> pr10Scene = make(false);
    return km1 ? *km1Scene : *pr10Scene;
}

struct StErrors
{
    // Holds the sum of the distances until the last step of InOrder or ToNearest divides it by the
    // number of points.
    double mean = 0.0;
    double largest = 0.0;
};

// Point i is measured against dot i, so a finder that returned good centres in another order would
// show large errors here. The mean divides by the count, so there must be at least one point.
StErrors InOrder(const ClCalibrateGeometricData::PointSet& points, const dot_target::ClDotTarget& target)
{
    StErrors errors;
    for (std::size_t i = 0; i < points.GetCount(); ++i) {
        const ClVector centre = target.GetCentre(i);
        const double d = std::hypot(points[i].x - centre.x, points[i].y - centre.y);
        errors.mean += d;
        errors.largest = std::max(errors.largest, d);
    }
    errors.mean /= static_cast<double>(points.GetCount());
    return errors;
}

// Searches every dot for each point, so the order of the points does not matter. The matching is
// not one to one: two points may take the same dot, and a dot that no point is near leaves no
// trace in the errors. Needs at least one point for the mean.
StErrors ToNearest(const std::vector<cv::Point2f>& points, const dot_target::ClDotTarget& target)
{
    StErrors errors;
    for (const cv::Point2f& p : points) {
        // Larger than any distance in pixels, so the first dot always replaces it.
        double nearest = 1e300;
        for (std::size_t i = 0; i < target.GetDotCount(); ++i) {
            const ClVector centre = target.GetCentre(i);
            nearest = std::min(nearest, std::hypot(p.x - centre.x, p.y - centre.y));
        }
        errors.mean += nearest;
        errors.largest = std::max(errors.largest, nearest);
    }
    errors.mean /= static_cast<double>(points.size());
    return errors;
}

// The two sides find centres by different rules, so the pair is timed, not compared.
void Report(benchmark::State& state, const StErrors& errors, std::size_t found)
{
    state.SetLabel("speed only");
    state.counters["dots"] = static_cast<double>(found);
    state.counters["mean_px"] = errors.mean;
    state.counters["max_px"] = errors.largest;
}

// Both finders run through their common base, so the loop and the report are the same for the two
// targets. The record is reused by all iterations; the errors come from what the last one left in
// it and are computed after the timing.
void FinderProcess(benchmark::State& state, bool km1)
{
    const StScene& scene = Scene(km1);
    std::unique_ptr<ClIpCalibrateGeometricBuildRefPointsBase> builder;
    if (km1) {
        builder = std::make_unique<ClIpCalibrateGeometricBuildRefPointsKM1>(492.706, 1009.287, 0.25, 0.5);
    } else {
        builder = std::make_unique<ClIpCalibrateGeometricBuildRefPointsPR10Donut>();
    }
    ClImage input;
    // The scene is const and shared between benchmarks, so the finder is pointed at an image of
    // its own.
    input.Copy(scene.image);
    ClCalibrateGeometricData record;
    builder->m_pInImage = &input;
    builder->m_pOutData = &record;
    try {
        for (auto _ : state) {
            builder->Execute();
            benchmark::DoNotOptimize(record.GetMeasuredSet(0).GetCount());
        }
    } catch (const ClException& e) {
        // An exception ends the timing loop early. Returning here keeps Report from measuring a
        // record that may be incomplete.
        state.SkipWithError(e.GetMessageText());
        return;
    }
    Report(state, InOrder(record.GetMeasuredSet(0), scene.target), record.GetMeasuredSet(0).GetCount());
}

// OpenCV's blob detector tuned to the PR10 dots (area about 12000 pixels), its defaults otherwise.
cv::Ptr<cv::FeatureDetector> Pr10BlobDetector()
{
    // A dot of 12000 pixels is about 124 pixels across. OpenCV's default upper area limit of 5000
    // would reject it, hence the window from 6000 to 20000.
    cv::SimpleBlobDetector::Params params;
    params.minArea = 6000.0f;
    params.maxArea = 20000.0f;
    params.minDistBetweenBlobs = 100.0f;
    return cv::SimpleBlobDetector::create(params);
}

void OpenCvCirclesGrid(benchmark::State& state)
{
    const StScene& scene = Scene(false);
    const ClImage& image = scene.image;
    // A header over the image's own pixels, without a copy; the line length is passed as the step
    // because rows may be padded. The cast is needed only because the Mat constructor takes a
    // non-const pointer, and the search just reads.
    const cv::Mat mat(image.GetHeight(), image.GetWidth(), CV_8UC1, const_cast<unsigned char*>(image.Data()),
                      image.GetLineBytes());
    const cv::Ptr<cv::FeatureDetector> detector = Pr10BlobDetector();
    std::vector<cv::Point2f> centres;
    bool found = false;
    for (auto _ : state) {
        found = cv::findCirclesGrid(mat, cv::Size(8, 8), centres, cv::CALIB_CB_SYMMETRIC_GRID, detector);
        benchmark::DoNotOptimize(centres.data());
    }
    // The input is the same in each iteration, so the last result stands for all. Without a full
    // grid of 64 centres the errors would mean nothing, so the run is reported as failed.
    if (!found) {
        state.SkipWithError("cv::findCirclesGrid found no 8 x 8 grid");
        return;
    }
    Report(state, ToNearest(centres, scene.target), centres.size());
}

// The given names replace the function names, so that the two PR10 rows differ only in their last
// part, ours or opencv.
BENCHMARK_CAPTURE(FinderProcess, KM1, true)->Name("dotgrid-KM1/320x960/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FinderProcess, PR10, false)->Name("dotgrid-PR10/3200x3400/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCvCirclesGrid)->Name("dotgrid-PR10/3200x3400/opencv")->Unit(benchmark::kMillisecond);

} // namespace
