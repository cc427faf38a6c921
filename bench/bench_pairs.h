#pragma once

// The pair machinery of the imaging benchmark: synthetic 8-bit images shared by the pairs, and the
// registration of one pair (ours, OpenCV single-threaded, OpenCV at its own threading). Where the
// rules agree the outputs are compared first and a pair that disagrees is not timed; a pair whose
// rule differs from OpenCV's is timed only and labelled "speed only".
#include "foundation/FpImage.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace bench {

struct Size
{
    int width;
    int height;
};

std::string SizeName(Size size);

// Fingerprint-like ridges (a curved sine pattern with noise), uniform noise, a monotone ramp.
cv::Mat MakePattern(const std::string& kind, Size size);

// A ClImage sharing nothing with the Mat (any channel count): rows copied into aligned rows.
void ToImage(const cv::Mat& mat, ClImage& image);

bool SameBytes(const ClImage& image, const cv::Mat& mat);

// One synthetic image, shared by every pair that runs on it.
struct Input
{
    cv::Mat mat;
    ClImage image;
};

// The input of that pattern and size (three channels: three patterns of shifted sizes' seeds
// merged), built on first use and kept for the run.
std::shared_ptr<Input> SharedInput(const std::string& kind, Size size, int channels = 1);

using Ours = std::function<void(Input&, ClImage&)>;
using Theirs = std::function<void(const Input&, cv::Mat&)>;
using Agree = std::function<bool(const ClImage&, const cv::Mat&)>;
using InputSource = std::function<std::shared_ptr<Input>()>;

// Registers the pair. With `agree` both sides run once first and a pair whose outputs disagree is
// skipped with an error on both sides. Without it the pair is timed only ("speed only").
void RegisterPair(const std::string& name, InputSource input, Ours ours, Theirs theirs, Agree agree = {});
void RegisterPair(const std::string& name, const std::shared_ptr<Input>& input, Ours ours, Theirs theirs,
                  Agree agree = {});

// Registers name/memcpy: std::memcpy of `bytes` between two buffers laid out like our images
// (cache-line aligned), the floor of a pair that only moves memory. The bytes are those the pair
// moves once (its image for copy, flip, invert and histogram, its output for a cut, the
// three-plane image for split and join).
void RegisterCopyFloor(const std::string& name, std::size_t bytes);

// Calls `visit` for each pattern (ridges, noise, ramp) at 1600x1500 and 800x750.
void ForEachPattern(const std::function<void(const std::string& kind, Size size)>& visit);

// Set when any pair disagreed; the run then ends with a failure status.
extern bool g_anyMismatch;
// OpenCV's own thread count, before the pairs pin it to one.
extern int g_defaultThreads;

} // namespace bench
