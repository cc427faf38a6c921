/*
 * Makes the synthetic images and registers the benchmarks that set our code beside OpenCV's. A
 * pattern is drawn into a Mat, copied into a ClImage and cached, so both sides read the same
 * pixels. RegisterPair turns one operation into three benchmarks that share a verdict: the first
 * to run compares the outputs, and a mismatch stops all three from being timed and sets
 * g_anyMismatch, which main turns into the exit code. OpenCV's thread count is global state: main
 * sets it to 1, and only the threaded side raises it, for its own loop.
 */
#include "bench_pairs.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace bench {

bool g_anyMismatch = false;
// Main stores OpenCV's own thread count here before it sets the count to 1.
int g_defaultThreads = 1;

std::string SizeName(Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Draws "ridges" or "noise"; any other kind gives the ramp. The seed is fixed, so a repeated run
// of the same build gets the same pixels. The size must be larger than 1x1, or the ramp divides by
// zero.
cv::Mat MakePattern(const std::string& kind, Size size)
{
    cv::Mat image(size.height, size.width, CV_8UC1);
    std::mt19937 random(12345);
    std::normal_distribution<double> noise(0.0, 12.0);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            double value = 0.0;
            if (kind == "ridges") {
                const double dx = x - size.width * 0.5;
                const double dy = y - size.height * 0.6;
                // Rings about 28 pixels apart (2 * pi * 4.5), wound into a spiral by the angle
                // term. Where atan2 jumps by 2 * pi the phase jumps by 4 * pi, two whole periods,
                // so no seam shows.
                const double phase = std::sqrt(dx * dx + dy * dy) / 4.5 + std::atan2(dy, dx) * 2.0;
                value = 128.0 + 90.0 * std::sin(phase) + noise(random);
            } else if (kind == "noise") {
                value = static_cast<double>(random() % 256);
            } else {
                // Runs from 0 to 255 between opposite corners. At 1600x1500 the divisor is 3098,
                // so x + y = 1549 gives 127.5, stored as 127.
                value = (x + y) * 255.0 / (size.width + size.height - 2);
            }
            // The noise can push a ridge value out of range, and converting such a double to a
            // byte would be undefined without the clamp.
            image.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
        }
    return image;
}

// For 8-bit Mats only: the row length counts one byte per sample.
void ToImage(const cv::Mat& mat, ClImage& image)
{
    image.Create(ClImage::eUInt8, mat.cols, mat.rows, mat.channels(), 0, 0, true);
    const auto rowBytes = static_cast<std::size_t>(mat.cols) * mat.channels();
    for (int y = 0; y < mat.rows; ++y)
        std::memcpy(image.Row(y), mat.ptr(y), rowBytes);
}

// The shapes are compared first, so that the row loop stays inside both images. Sample types are
// told apart by their size alone, and floats must match in every bit: 0.0 and -0.0 count as
// different.
bool SameBytes(const ClImage& image, const cv::Mat& mat)
{
    if (image.GetWidth() != mat.cols || image.GetHeight() != mat.rows || image.GetPlanes() != mat.channels() ||
        image.GetBytesPerSample() != static_cast<int>(mat.elemSize1()))
        return false;
    const auto rowBytes = static_cast<std::size_t>(mat.cols) * mat.elemSize();
    for (int y = 0; y < mat.rows; ++y)
        if (std::memcmp(image.Row(y), mat.ptr(y), rowBytes) != 0)
            return false;
    return true;
}

std::shared_ptr<Input> SharedInput(const std::string& kind, Size size, int channels)
{
    static std::map<std::tuple<std::string, int, int, int>, std::shared_ptr<Input>> inputs;
    auto& input = inputs[{kind, size.width, size.height, channels}];
    if (!input) {
        input = std::make_shared<Input>();
        if (channels == 1) {
            input->mat = MakePattern(kind, size);
        } else {
            // Planes that differ: the pattern, its mirror and its transpose-like flip.
            const cv::Mat plane = MakePattern(kind, size);
            std::vector<cv::Mat> planes{plane, cv::Mat(), cv::Mat()};
            cv::flip(plane, planes[1], 1);
            cv::flip(plane, planes[2], 0);
            // Three channels keep the planes as they are, two drop the last, and a fourth would
            // repeat the pattern.
            planes.resize(static_cast<std::size_t>(channels), plane);
            cv::merge(planes, input->mat);
        }
        ToImage(input->mat, input->image);
    }
    return input;
}

void ForEachPattern(const std::function<void(const std::string& kind, Size size)>& visit)
{
    for (const Size size : {Size{1600, 1500}, Size{800, 750}})
        for (const std::string kind : {"ridges", "noise", "ramp"})
            visit(kind, size);
}

// An empty agree means that there is nothing to compare: the verdict becomes 1 at once and the
// times carry the "speed only" label.
void RegisterPair(const std::string& name, InputSource input, Ours ours, Theirs theirs, Agree agree)
{
    auto verdict = std::make_shared<int>(-1); // -1 unknown, 0 mismatch, 1 agree
    const bool speedOnly = !agree;
    // Runs before the timed loop of each side, but compares only while the verdict is unknown, so
    // the result does not depend on which side a filter selects first. It returns a bare pointer,
    // so the input source must itself keep the input alive, as the caches here do.
    auto check = [input, ours, theirs, agree, verdict]() -> Input* {
        auto source = input();
        if (*verdict < 0) {
            ClImage oursOut;
            cv::Mat theirsOut;
            if (agree) {
                ours(*source, oursOut);
                theirs(*source, theirsOut);
            }
            *verdict = !agree || agree(oursOut, theirsOut) ? 1 : 0;
            g_anyMismatch = g_anyMismatch || *verdict == 0;
        }
        return *verdict == 1 ? source.get() : nullptr;
    };
    const auto side = [&](const std::string& suffix, auto body) {
        // The body runs long after RegisterPair has returned, so it captures copies; only the
        // outer lambda, used up during registration, may capture by reference.
        benchmark::RegisterBenchmark((name + suffix).c_str(), [check, body, speedOnly](benchmark::State& state) {
            Input* source = check();
            if (source == nullptr)
                return state.SkipWithError("outputs differ from OpenCV; not timed");
            if (speedOnly)
                state.SetLabel("speed only");
            body(*source, state);
        })->Unit(benchmark::kMillisecond);
    };
    side("/ours", [ours](Input& source, benchmark::State& state) {
        // Declared outside the loop, so later passes can reuse the buffer of the first. In-place
        // pairs such as flipinvert also need it to start empty and then persist.
        ClImage out;
        for (auto _ : state)
            ours(source, out);
    });
    side("/opencv", [theirs](Input& source, benchmark::State& state) {
        cv::Mat out;
        for (auto _ : state)
            theirs(source, out);
    });
    side("/opencv-threads", [theirs](Input& source, benchmark::State& state) {
        cv::Mat out;
        cv::setNumThreads(g_defaultThreads);
        for (auto _ : state)
            theirs(source, out);
        // Without this reset, the single-threaded OpenCV sides that run later would use all the
        // threads.
        cv::setNumThreads(1);
    });
}

// The bytes become the width of a one-row image, so their number must fit in an int32.
void RegisterCopyFloor(const std::string& name, std::size_t bytes)
{
    benchmark::RegisterBenchmark((name + "/memcpy").c_str(), [bytes](benchmark::State& state) {
        ClImage from;
        ClImage to;
        from.Create(ClImage::eUInt8, static_cast<std::int32_t>(bytes), 1, 1, 0, 0, false);
        to.Create(ClImage::eUInt8, static_cast<std::int32_t>(bytes), 1, 1, 0, 0, false);
        // Writing both buffers first brings their pages into memory, so that the loop times the
        // copy and not the first touch.
        from.Fill(1);
        to.Fill(0);
        for (auto _ : state) {
            std::memcpy(to.Data(), from.Data(), bytes);
            benchmark::DoNotOptimize(to.Data());
            benchmark::ClobberMemory();
        }
    })->Unit(benchmark::kMillisecond);
}

void RegisterPair(const std::string& name, const std::shared_ptr<Input>& input, Ours ours, Theirs theirs, Agree agree)
{
    // The lambda holds a reference to the input, which keeps it alive for the bare pointer that
    // check returns.
    RegisterPair(name, InputSource([input] { return input; }), std::move(ours), std::move(theirs), std::move(agree));
}

} // namespace bench
