// Timings of the PR10 setup calibration and its image steps: the Lanczos-2 reduction beside
// OpenCV's Lanczos and area resizing (time only, the rules differ), the radial-basis interpolation
// of the brightness references, the whole setup with the threaded and a serial warm-up, and the
// calibration of one full raw frame.
#include "calibration/IpInterpolate2D.h"
#include "calibration/PR10SetupCalibrationDataR2.h"
#include "calibration/TpIpSubsampleFilter.h"
#include "support/CalibrationRecordWriter.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The reduction benchmarks shrink this frame to 2560 x 2720, which is 0.8 of each side.
constexpr int kRawWidth = 3200;
constexpr int kRawHeight = 3400;

// The fixed seed makes each call return the same frame, so our filter and OpenCV's resize read
// equal pixels. Values stay between 128 - 90 + 0 = 38 and 128 + 90 + 19 = 237, so the cast to a
// byte cannot wrap.
cv::Mat RawFrame()
{
    cv::Mat mat(kRawHeight, kRawWidth, CV_8UC1);
    std::mt19937 random(5);
    for (int y = 0; y < mat.rows; ++y)
        for (int x = 0; x < mat.cols; ++x)
            mat.at<std::uint8_t>(y, x) =
                static_cast<std::uint8_t>(128 + 90 * std::sin(x * 0.07 + y * 0.05) + (random() % 20));
    return mat;
}

void Pr10ToImage(const cv::Mat& mat, ClImage& image)
{
    image.Create(ClImage::eUInt8, mat.cols, mat.rows, 1, 39370, 41830, true);
    // Copied row by row because the image's rows may be padded, while the Mat's width counts
    // pixels only.
    for (int y = 0; y < mat.rows; ++y)
        std::copy_n(mat.ptr<std::uint8_t>(y), mat.cols, image.Row(y));
}

void BM_LanczosOurs(benchmark::State& state)
{
    ClImage in, out;
    Pr10ToImage(RawFrame(), in);
    ClIpSubsampleFilter<ClFilterLanczos2> filter;
    for (auto _ : state)
        filter.Execute(&in, &out, 2560, 2720);
}

void BM_LanczosOpenCv(benchmark::State& state)
{
    // This setting is process-wide and stays in force after the benchmark returns.
    cv::setNumThreads(1);
    const cv::Mat in = RawFrame();
    cv::Mat out;
    // The range argument is the interpolation flag passed with Arg below, so this one function
    // times both of OpenCV's rules.
    for (auto _ : state)
        cv::resize(in, out, cv::Size(2560, 2720), 0, 0, static_cast<int>(state.range(0)));
}

void BM_Interpolate(benchmark::State& state)
{
    TpArrayStatic<ClVector> points(64);
    std::vector<double> values(64);
    // An 8 x 8 grid with a pitch of 200, its x shifted by 0 to 12 so that the columns are not
    // straight. Point 9 lies at x = 100 + 200 + 63 % 13 = 311, y = 300 and has the value 80 + 333
    // % 120 = 173. All points fall inside the 1600 x 1600 target and all values inside the limits
    // set below.
    for (int i = 0; i < 64; ++i) {
        points[static_cast<std::size_t>(i)] = {100.0 + 200.0 * (i % 8) + (i * 7) % 13, 100.0 + 200.0 * (i / 8)};
        values[static_cast<std::size_t>(i)] = 80.0 + (i * 37) % 120;
    }
    ClImage out;
    ClIpInterpolate2D<ClRadialBasisSquaredDist> interpolator;
    // The interpolator is given addresses of locals here, so points, values and out must outlive
    // the timing loop.
    interpolator.m_pInReferencePoints = &points;
    interpolator.m_pdInValues = values.data();
    interpolator.m_nInTargetWidth = 1600;
    interpolator.m_nInTargetHeight = 1600;
    interpolator.m_nBlockSize = 4;
    interpolator.m_eOutImageType = ClImage::eUInt8;
    interpolator.m_dLowerLimit = 10.0;
    interpolator.m_dUpperLimit = 255.0;
    interpolator.m_apOutImages.Allocate(1);
    interpolator.m_apOutImages[0] = &out;
    for (auto _ : state)
        interpolator.Execute();
}

std::vector<std::uint8_t> BrightnessFile()
{
    std::vector<std::uint8_t> bytes(1088);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(90 + i % 61);
    return bytes;
}

// Starts no thread: the warm-up's second half runs on the caller, as a serial setup would.
class SerialSetup : public ClPR10SetupCalibrationDataR2
{
public:
    using ClPR10SetupCalibrationDataR2::ClPR10SetupCalibrationDataR2;

protected:
    // The body has finished before this returns, so its time adds to the caller's own work instead
    // of overlapping it. An exception goes into `failure`, as it must for a body on another
    // thread, and does not unwind through the caller. The returned jthread is empty, so destroying
    // it joins nothing.
    std::jthread StartWorker(std::function<void()> body, std::exception_ptr& failure) override
    {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        return {};
    }
};

template <class SetupClass>
void BM_SetupCalibration(benchmark::State& state)
{
    const std::vector<std::uint8_t> geometric = LayOutGeometricRecord(Pr10RecordContent());
    const std::vector<std::uint8_t> brightness = BrightnessFile();
    for (auto _ : state) {
        // Built anew in each iteration so that no run can reuse the results of the one before;
        // construction and destruction are therefore part of the time.
        SetupClass setup("PR10 AA", false);
        setup.SetupCalibration(geometric.data(), geometric.size(), brightness.data(), brightness.size(), nullptr, 0);
    }
}

void BM_CalibrateFull(benchmark::State& state)
{
    const std::vector<std::uint8_t> geometric = LayOutGeometricRecord(Pr10RecordContent());
    ClPR10SetupCalibrationDataR2 setup("PR10 AA", false);
    // The setup runs once, outside the timing, and with no brightness data; the loop measures the
    // calibration of the frame alone.
    setup.SetupCalibration(geometric.data(), geometric.size(), nullptr, 0, nullptr, 0);
    ClImage in, out;
    Pr10ToImage(RawFrame(), in);
    for (auto _ : state)
        setup.CalibrateFull(&in, &out);
}

BENCHMARK(BM_LanczosOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanczosOpenCv)->Arg(cv::INTER_LANCZOS4)->Arg(cv::INTER_AREA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interpolate)->Unit(benchmark::kMillisecond);
// Wall-clock time, because the default CPU time covers the main thread only and would miss the
// work done on the warm-up's thread.
BENCHMARK(BM_SetupCalibration<ClPR10SetupCalibrationDataR2>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetupCalibration<SerialSetup>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalibrateFull)->Unit(benchmark::kMillisecond);

} // namespace
