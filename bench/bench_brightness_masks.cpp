// The calibration processors without a run of their own: the flat-field adjuster beside
// cv::divide (which rounds and divides by 0 to 0, so timed only), and the KM10 segmentation and
// mask on a 500 dpi synthetic print, timed alone (OpenCV has no counterpart).
// Names: <operation>/<image>/<size>/<side>.
#include "bench_pairs.h"

#include "calibration/IpAdjustBrightness.h"
#include "calibration/IpKM10MaskR2.h"
#include "calibration/IpKM10SegmentMaskR2.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace {

using namespace bench;

// A smooth flat field between 150 and 250, brightest in the middle.
std::shared_ptr<Input> FlatField(Size size)
{
    auto field = std::make_shared<Input>();
    field->mat.create(size.height, size.width, CV_8UC1);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double dx = (x - size.width * 0.5) / size.width;
            const double dy = (y - size.height * 0.5) / size.height;
            field->mat.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(250.0 - 400.0 * (dx * dx + dy * dy));
        }
    ToImage(field->mat, field->image);
    return field;
}

void RegisterAdjuster()
{
    const Size size{1600, 1600};
    const auto field = FlatField(size);
    auto adjust = std::make_shared<ClIpAdjustBrightness>();
    RegisterPair(
        "adjustbrightness/ridges/" + SizeName(size), SharedInput("ridges", size),
        [adjust, field](Input& in, ClImage& out) { adjust->Execute(&in.image, &field->image, &out, 128.0); },
        [field](const Input& in, cv::Mat& out) { cv::divide(in.mat, field->mat, out, 128.0); });
}

// Ridges in a disc on a flat dark background at 500 dpi.
std::shared_ptr<ClImage> Print(Size size)
{
    auto image = std::make_shared<ClImage>();
    image->Create(ClImage::eUInt8, size.width, size.height, 1, 19685, 19685, true);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double distance = std::hypot(x - size.width * 0.5, y - size.height * 0.5);
            const double phase = (0.8 * x + 0.6 * y) * 2.0 * std::numbers::pi / 10.0;
            image->Row(y)[x] =
                distance > size.height * 0.3 ? 20 : static_cast<std::uint8_t>(130.0 + 100.0 * std::sin(phase));
        }
    return image;
}

template <class Body>
void RegisterAlone(const std::string& name, Body body)
{
    benchmark::RegisterBenchmark((name + "/ours").c_str(), [body](benchmark::State& state) {
        for (auto _ : state)
            body();
    })->Unit(benchmark::kMillisecond);
}

void RegisterKM10()
{
    const Size size{800, 750};
    const auto print = Print(size);
    auto segmentation = std::make_shared<ClIpKM10SegmentMaskR2>(false);
    auto soft = std::make_shared<ClImage>();
    RegisterAlone("km10segment/print/" + SizeName(size), [=] { segmentation->Execute(print.get(), soft.get()); });
    auto mask = std::make_shared<ClIpKM10MaskR2>(false);
    auto out = std::make_shared<ClImage>();
    RegisterAlone("km10mask/print/" + SizeName(size), [=] { mask->Execute(print.get(), out.get()); });
}

const bool g_brightnessMasksRegistered = [] {
    RegisterAdjuster();
    RegisterKM10();
    return true;
}();

} // namespace
