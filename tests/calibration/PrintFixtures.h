/*
 * MakePrint turns a PrintShape into a single-plane 8-bit image, asking InsidePrint at each pixel
 * whether to write the background or a sine of the ridge phase, so a test that passes the same
 * shape to InsidePrint gets the exact mask.
 */
#pragma once

#include "foundation/FpImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

// Synthetic scanner images for the segmentation and the mask: a print of straight ridges inside a
// disc on a flat background.
namespace calibration_test {

// Samples per metre: 500 / 0.0254 is 19685.04, and 250 / 0.0254 = 9842.5 is cut to 9842.
constexpr std::int32_t k500Dpi = 19685;
constexpr std::int32_t k250Dpi = 9842;

struct PrintShape
{
    std::int32_t width = 800;
    std::int32_t height = 750;
    std::int32_t resolution = k500Dpi;
    double centreX = 400.0;
    double centreY = 375.0;
    double radius = 180.0;
    std::uint8_t background = 20;
    double ridgeMean = 130.0;
    double ridgeAmplitude = 100.0;
    double ridgePeriod = 10.0; // samples
    bool alignRows = true;
};

inline bool InsidePrint(const PrintShape& shape, double x, double y)
{
    return std::hypot(x - shape.centreX, y - shape.centreY) <= shape.radius;
}

inline void MakePrint(ClImage& image, const PrintShape& shape)
{
    image.Create(ClImage::eUInt8, shape.width, shape.height, 1, shape.resolution, shape.resolution, shape.alignRows);
    for (std::int32_t y = 0; y < shape.height; ++y) {
        std::uint8_t* row = image.Row(y);
        for (std::int32_t x = 0; x < shape.width; ++x) {
            if (!InsidePrint(shape, x, y)) {
                row[x] = shape.background;
                continue;
            }
            // (0.8, 0.6) has length 1, so ridgePeriod is the distance between ridges measured
            // straight across them.
            const double phase = (0.8 * x + 0.6 * y) * 2.0 * std::numbers::pi / shape.ridgePeriod;
            const double value = shape.ridgeMean + shape.ridgeAmplitude * std::sin(phase);
            // The default 130 +- 100 stays within 30 to 230; larger amplitudes need the clamp, as
            // casting an out-of-range double is undefined.
            row[x] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
        }
    }
}

} // namespace calibration_test
