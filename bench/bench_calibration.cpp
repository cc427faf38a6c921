// The spline solve and the geometric warps beside OpenCV on the same work: the thin-plate system
// solved by cv::solve (LU), the KM1 table beside float maps from the same spline converted by
// cv::convertMaps, and both warps beside cv::remap (bicubic, constant border) over the same map in
// float and in 16-bit fixed-point form. Every pair is checked for agreement before it is timed.
// Names: <operation>/<case>/<side>, side ours, opencv or opencv-threads.
#include "OpenCvThinPlate.h"
#include "bench_pairs.h"

#include "calibration/CalibrateGeometricData.h"
#include "calibration/IpCalibrateGeometricBicubic.h"
#include "calibration/ThinPlateSplinesBOOST.h"
#include "calibration/TpIpCalibrateGeometricSubsample.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bench;

using Spline = TpThinPlateSplines<double, Default<double>>;
using Subsample = TpIpCalibrateGeometricSubsample<ClInterpolationBicubicQuantized<1, 5, 600, 375, 750>, Spline>;

// Entry i of both vectors belongs to one dot: its place in the calibrated output and the place in
// the raw image it was seen at. The vectors must stay equally long, because Build is given only
// the size of origin.
struct PointPairs
{
    std::vector<ClVector> origin;
    std::vector<ClVector> target;
};

// A columns x rows dot grid over an output of width x height, seen through a mild barrel
// distortion in a raw image scaled by (scaleX, scaleY).
PointPairs DistortedGrid(int columns, const std::vector<int>& rows, double width, double height, double scaleX,
                         double scaleY)
{
    PointPairs pairs;
    // rows[i] is the number of dots in column i, and the tallest column sets the spacing for them
    // all. With 10 dots beside columns of 11 over a height of 480, the last dot lies at 414.5 and
    // the place at 458.2 stays empty.
    const int tallest = *std::max_element(rows.begin(), rows.end());
    for (int i = 0; i < columns; ++i) {
        for (int j = 0; j < rows[static_cast<std::size_t>(i)]; ++j) {
            const double x = width * (i + 0.5) / columns;
            const double y = height * (j + 0.5) / tallest;
            const double u = x - width / 2;
            const double v = y - height / 2;
            // The stretch grows with the squared distance from the centre. On the 8 x 8 grid over
            // 1600 x 1600 the corner dot has u = v = 700, so the factor is 1.196 and its raw x is
            // 1280 + 700 * 1.196 * 1.6 = 2619.5, beyond a raw width of 2560. Output near the
            // corners therefore has no source.
            const double stretch = 1.0 + 2e-7 * (u * u + v * v);
            pairs.origin.push_back({x, y});
            pairs.target.push_back(
                {width * scaleX / 2 + u * stretch * scaleX, height * scaleY / 2 + v * stretch * scaleY});
        }
    }
    return pairs;
}

// The case 75 has uneven columns, 10 + 5 * 11 + 10 dots. The default expects a square number, such
// as 64 for 8 x 8: 50 would give 49 dots under a benchmark name that still says 50.
PointPairs GridOf(int n)
{
    switch (n) {
        case 75:
            return DistortedGrid(7, {10, 11, 11, 11, 11, 11, 10}, 320, 480, 1.0, 2.0);
        default: {
            const int side = static_cast<int>(std::lround(std::sqrt(n)));
            return DistortedGrid(side, std::vector<int>(static_cast<std::size_t>(side), side), 1600, 1600, 1.6, 1.7);
        }
    }
}

// The thin-plate system and its two right-hand sides, solved by OpenCV's LU.
cv::Mat SolveWithOpenCv(const PointPairs& pairs)
{
    return calibration_test::SolveThinPlateWithOpenCv(pairs.origin, pairs.target);
}

void RegisterSplineBuild(int n)
{
    // Held by shared pointer because the benchmarks run from main long after this function has
    // returned.
    const auto pairs = std::make_shared<PointPairs>(GridOf(n));
    const std::string name = "build/n=" + std::to_string(n);
    // -1 until compared, then 1 for agreement or 0 for a difference. The copies of check in both
    // benchmarks share this value, so the comparison runs once, in whichever side starts first,
    // and outside the timed loop.
    auto agreed = std::make_shared<int>(-1);
    const auto check = [pairs, agreed] {
        if (*agreed < 0) {
            Spline spline;
            spline.Build(static_cast<int>(pairs->origin.size()), pairs->origin.data(), pairs->target.data());
            const cv::Mat weights = SolveWithOpenCv(*pairs);
            bool same = true;
            for (int i = 0; i < weights.rows; ++i) {
                const double wx = weights.at<double>(i, 0);
                const double wy = weights.at<double>(i, 1);
                // The tolerance is relative above 1 and absolute below it: a weight of 500 may
                // differ by 5e-7, one of 0.01 by 1e-9.
                same = same && std::abs(spline.GetXWeights()[i] - wx) <= 1e-9 * std::max(1.0, std::abs(wx)) &&
                       std::abs(spline.GetYWeights()[i] - wy) <= 1e-9 * std::max(1.0, std::abs(wy));
            }
            *agreed = same ? 1 : 0;
            // Only ever raised, so that a later case that agrees cannot hide an earlier difference
            // from the exit status.
            g_anyMismatch = g_anyMismatch || !same;
        }
        return *agreed == 1;
    };
    benchmark::RegisterBenchmark((name + "/ours").c_str(), [pairs, check](benchmark::State& state) {
        if (!check())
            return state.SkipWithError("weights differ from OpenCV; not timed");
        for (auto _ : state) {
            // A new spline in each pass, so that its construction and release are timed along with
            // the build.
            Spline spline;
            spline.Build(static_cast<int>(pairs->origin.size()), pairs->origin.data(), pairs->target.data());
            benchmark::DoNotOptimize(spline.GetXWeights().data());
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/opencv").c_str(), [pairs, check](benchmark::State& state) {
        if (!check())
            return state.SkipWithError("weights differ from OpenCV; not timed");
        for (auto _ : state)
            benchmark::DoNotOptimize(SolveWithOpenCv(*pairs).data);
    })->Unit(benchmark::kMillisecond);
}

// A geometric record of one measured set from point pairs.
std::shared_ptr<ClCalibrateGeometricData> RecordOf(const PointPairs& pairs, int inputWidth, int inputHeight,
                                                   int outputWidth, int outputHeight)
{
    auto record = std::make_shared<ClCalibrateGeometricData>();
    record->SetInputSize(inputWidth, inputHeight);
    record->SetOutputSize(outputWidth, outputHeight);
    record->SetOutputResolution(19685, 19685);
    record->SetBackgroundIntensity(255);
    record->SetMeasuredSetCount(1);
    for (std::size_t i = 0; i < pairs.origin.size(); ++i) {
        // The names cross here: the record's target set takes the output positions (origin), and
        // its measured set takes the raw positions (target).
        record->GetTargetSet().Add(pairs.origin[i]);
        record->GetMeasuredSet(0).Add(pairs.target[i]);
    }
    return record;
}

// Float maps of the spline at every calibrated pixel, as OpenCV takes them.
void SplineMaps(const PointPairs& pairs, int width, int height, cv::Mat& mapX, cv::Mat& mapY)
{
    Spline spline;
    spline.Build(static_cast<int>(pairs.origin.size()), pairs.origin.data(), pairs.target.data());
    mapX.create(height, width, CV_32FC1);
    mapY.create(height, width, CV_32FC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sx = 0;
            double sy = 0;
            // The spline runs from output to raw: for an output pixel it gives the place to read
            // from, which is the direction cv::remap expects of its maps.
            spline.Evaluate(x, y, &sx, &sy);
            mapX.at<float>(y, x) = static_cast<float>(sx);
            mapY.at<float>(y, x) = static_cast<float>(sy);
        }
    }
}

// The KM1 table (n = 75, 320 x 480) beside float maps from the same spline plus their conversion.
void RegisterKm1Table()
{
    const auto pairs = std::make_shared<PointPairs>(GridOf(75));
    // The raw height of 960 is the output height of 480 times the vertical scale of 2.0 that
    // GridOf(75) applies; the two must change together.
    const auto record = RecordOf(*pairs, 320, 960, 320, 480);
    auto agreed = std::make_shared<int>(-1);
    const auto check = [pairs, record, agreed] {
        if (*agreed < 0) {
            ClIpCalibrateGeometricBicubic calibrator;
            calibrator.SetCalibrationData(record.get());
            calibrator.Initiate();
            cv::Mat mapX;
            cv::Mat mapY;
            cv::Mat fixed;
            cv::Mat fractions;
            SplineMaps(*pairs, 320, 480, mapX, mapY);
            cv::convertMaps(mapX, mapY, fixed, fractions, CV_16SC2);
            // The table is read as one entry per output pixel, row by row. The entry pointer
            // advances in the loop header, so that skipping an entry below still keeps it in step
            // with x.
            const auto* entry = reinterpret_cast<const STBicubicEntry*>(calibrator.GetTable());
            bool same = true;
            for (int y = 0; y < 480; ++y) {
                for (int x = 0; x < 320; ++x, ++entry) {
                    // An offset of -1 marks an output pixel without a source, which leaves nothing
                    // to compare.
                    if (entry->offset == -1)
                        continue;
                    // OpenCV rounds to the nearest 32nd, we truncate: the same pixel or the next.
                    const cv::Vec2s whole = fixed.at<cv::Vec2s>(y, x);
                    // convertMaps packs the fraction in 32nds of a pixel, x in the low five bits
                    // and y in the five above. A fraction of 272 is 16 for x and 8 for y; with
                    // whole pixel 11 in both directions that gives cvX = 368 and cvY = 360.
                    const int fraction = fractions.at<std::uint16_t>(y, x);
                    // The offset counts raw pixels in rows of 320 and names the one up and left of
                    // the pixel the position falls in. Offset 3210 is column 10, row 10, so the
                    // position lies in pixel (11, 11).
                    const int ix = entry->offset % 320 + 1;
                    const int iy = entry->offset / 320 + 1;
                    const int cvX = whole[0] * 32 + (fraction & 31);
                    const int cvY = whole[1] * 32 + (fraction >> 5);
                    // The upper bound is inclusive for the rounding: a position of 11.99 becomes
                    // 384 32nds, the start of pixel 12, while our entry still says 11.
                    same = same && cvX >= ix * 32 && cvX <= ix * 32 + 32 && cvY >= iy * 32 && cvY <= iy * 32 + 32;
                }
            }
            *agreed = same ? 1 : 0;
            g_anyMismatch = g_anyMismatch || !same;
        }
        return *agreed == 1;
    };
    benchmark::RegisterBenchmark("table/km1-n=75-320x480/ours", [record, check](benchmark::State& state) {
        if (!check())
            return state.SkipWithError("table differs from OpenCV's maps; not timed");
        ClIpCalibrateGeometricBicubic calibrator;
        calibrator.SetCalibrationData(record.get());
        for (auto _ : state) {
            calibrator.Reset();
            calibrator.Initiate();
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("table/km1-n=75-320x480/opencv", [pairs, check](benchmark::State& state) {
        if (!check())
            return state.SkipWithError("table differs from OpenCV's maps; not timed");
        // Declared outside the loop, so that the buffers are allocated in the first pass and
        // reused afterwards, as size and type stay the same.
        cv::Mat mapX;
        cv::Mat mapY;
        cv::Mat fixed;
        cv::Mat fractions;
        for (auto _ : state) {
            SplineMaps(*pairs, 320, 480, mapX, mapY);
            cv::convertMaps(mapX, mapY, fixed, fractions, CV_16SC2);
        }
    })->Unit(benchmark::kMillisecond);
}

// A smooth raw image (slow waves over a ramp): the kernels differ, so agreement is judged where
// every interpolator gives nearly the same value.
std::shared_ptr<Input> SmoothRaw(int width, int height)
{
    auto input = std::make_shared<Input>();
    input->mat.create(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For the two sizes used the values stay between about 13 and 240, clear of the
            // background of 255 that CloseInside skips. The slope along x stays below 2 grey
            // levels per pixel, which keeps the interpolators close together.
            const double v = 128 + 60 * std::sin(x * 0.031) * std::cos(y * 0.027) + 0.02 * (x - y);
            input->mat.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    ToImage(input->mat, input->image);
    return input;
}

// One map in two forms: float positions, and whole pixels with a separate index of their fractions
// in 32nds.
struct Maps
{
    cv::Mat floatX;
    cv::Mat floatY;
    cv::Mat fixed;
    cv::Mat fractions;
};

// Our output beside remap's, on the pixels both give a source: at most `tolerance` apart.
Agree CloseInside(int tolerance, std::uint8_t background)
{
    return [tolerance, background](const ClImage& ours, const cv::Mat& theirs) {
        // Checked first, because the loops index our image by the size of OpenCV's.
        if (ours.GetWidth() != theirs.cols || ours.GetHeight() != theirs.rows)
            return false;
        int worst = 0;
        int compared = 0;
        for (int y = 0; y < theirs.rows; ++y) {
            for (int x = 0; x < theirs.cols; ++x) {
                const int value = ours.Row(y)[x];
                // The background value is the only sign of a pixel without a source, so a real
                // result of that value is skipped too.
                if (value == background)
                    continue;
                worst = std::max(worst, std::abs(value - theirs.at<std::uint8_t>(y, x)));
                ++compared;
            }
        }
        if (worst > tolerance)
            std::fprintf(stderr, "largest difference %d over %d pixels\n", worst, compared);
        // More than half of the pixels must have been compared, at least 76801 of 320 x 480.
        // Otherwise an output of nothing but background would pass with a largest difference of 0.
        return worst <= tolerance && compared > theirs.rows * theirs.cols / 2;
    };
}

// Registers our warp twice, against remap with each form of the map. The calibrator must already
// be initiated, since the timed body only sets the images and executes.
template <class Calibrator>
void RegisterWarp(const std::string& name, std::shared_ptr<Calibrator> calibrator, std::shared_ptr<Input> raw,
                  std::shared_ptr<Maps> maps, int tolerance)
{
    const Ours ours = [calibrator](Input& input, ClImage& out) {
        calibrator->SetInImage(&input.image);
        calibrator->SetOutImage(&out);
        calibrator->Execute();
    };
    const Agree agree = CloseInside(tolerance, calibrator->GetBackgroundIntensity());
    RegisterPair(
        name + "/float-map", raw, ours,
        [maps](const Input& input, cv::Mat& out) {
            // The constant border is 0 by default, not our background. The two differ where there
            // is no source, and CloseInside leaves those pixels out.
            cv::remap(input.mat, out, maps->floatX, maps->floatY, cv::INTER_CUBIC, cv::BORDER_CONSTANT);
        },
        agree);
    RegisterPair(
        name + "/16s-map", raw, ours,
        [maps](const Input& input, cv::Mat& out) {
            cv::remap(input.mat, out, maps->fixed, maps->fractions, cv::INTER_CUBIC, cv::BORDER_CONSTANT);
        },
        agree);
}

std::shared_ptr<Maps> MapsFrom(cv::Mat floatX, cv::Mat floatY)
{
    auto maps = std::make_shared<Maps>();
    maps->floatX = std::move(floatX);
    maps->floatY = std::move(floatY);
    cv::convertMaps(maps->floatX, maps->floatY, maps->fixed, maps->fractions, CV_16SC2);
    return maps;
}

void RegisterBicubicWarp()
{
    const PointPairs pairs = GridOf(75);
    // Static, so that the record outlives this function: the calibrator is given a bare pointer
    // and executes later, when main runs the benchmarks.
    static const auto record = RecordOf(pairs, 320, 960, 320, 480);
    auto calibrator = std::make_shared<ClIpCalibrateGeometricBicubic>();
    calibrator->SetCalibrationData(record.get());
    calibrator->Initiate();
    cv::Mat mapX;
    cv::Mat mapY;
    SplineMaps(pairs, 320, 480, mapX, mapY);
    RegisterWarp("warp-bicubic/320x480", calibrator, SmoothRaw(320, 960), MapsFrom(mapX, mapY), 3);
}

// The PR10 subsample calibrator: 2560 x 2720 raw to 1600 x 1600, positions from its coarse grid.
void RegisterSubsampleWarp()
{
    const PointPairs pairs = GridOf(64);
    static const auto record = RecordOf(pairs, 2560, 2720, 1600, 1600);
    auto calibrator = std::make_shared<Subsample>();
    calibrator->SetCalibrationData(record.get());
    calibrator->Initiate();
    Spline spline;
    spline.Build(static_cast<int>(pairs.origin.size()), pairs.origin.data(), pairs.target.data());
    cv::Mat mapX(1600, 1600, CV_32FC1);
    cv::Mat mapY(1600, 1600, CV_32FC1);
    // Built with the calibrator's own step, so that OpenCV's maps carry the same error from
    // interpolating between grid points as our positions do. Exact spline positions would count
    // that error as a difference between the warps.
    const ClSubsampledPositions positions(1600, 1600, calibrator->GetStep(), [&](double x, double y) {
        double sx = 0;
        double sy = 0;
        spline.Evaluate(x, y, &sx, &sy);
        return std::pair<double, double>(sx, sy);
    });
    positions.ForEachPixel([&](std::uint32_t x, std::uint32_t y, double sx, double sy) {
        mapX.at<float>(static_cast<int>(y), static_cast<int>(x)) = static_cast<float>(sx);
        mapY.at<float>(static_cast<int>(y), static_cast<int>(x)) = static_cast<float>(sy);
    });
    RegisterWarp("warp-subsample/2560x2720-1600x1600", calibrator, SmoothRaw(2560, 2720), MapsFrom(mapX, mapY), 4);
}

} // namespace

int main(int argc, char** argv)
{
    // Read before the next line limits OpenCV to one thread; afterwards the default would be lost.
    g_defaultThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    for (const int n : {16, 64, 75, 256})
        RegisterSplineBuild(n);
    RegisterKm1Table();
    RegisterBicubicWarp();
    RegisterSubsampleWarp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Read only after the run, because the spline and table comparisons happen inside the
    // benchmarks. Cases left out by a filter are not compared and do not affect the status.
    return g_anyMismatch ? 1 : 0;
}
