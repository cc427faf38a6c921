/*
 * Builds 8-bit, single-plane images from strings or from seeded random draws by filling a
 * row-major vector and handing it to MakeBytes. AsMat copies such an image into an OpenCV matrix,
 * the form OpenCV's own functions take.
 */
#pragma once

#include "ImageFixtures.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Pictures of regions for the labelling, component and fill tests: '.' is a zero pixel, any other
// character 255.
namespace imaging_test {

inline ClImage Picture(const std::vector<std::string>& rows, bool alignRows = true)
{
    ClImage image;
    std::vector<std::uint8_t> samples;
    for (const auto& row : rows)
        for (const char c : row)
            samples.push_back(c == '.' ? 0 : 255);
    // The first row sets the width for all, so every row needs that length: MakeBytes reads sample
    // y * width + x. {"#.", "##"} gives 255, 0, 255, 255; an empty list gives width and height 0.
    const auto width = static_cast<std::int32_t>(rows.empty() ? 0 : rows[0].size());
    MakeBytes(image, width, static_cast<std::int32_t>(rows.size()), samples, alignRows);
    return image;
}

// Zero pixels with the given probability, elsewhere 255.
inline ClImage RandomMask(std::int32_t width, std::int32_t height, double zeros, std::uint32_t seed,
                          bool alignRows = true)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution zero(zeros);
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height);
    for (auto& s : samples)
        s = zero(random) ? 0 : 255;
    ClImage image;
    MakeBytes(image, width, height, samples, alignRows);
    return image;
}

inline cv::Mat AsMat(const ClImage& image)
{
    // Copied sample by sample, so row padding stays behind.
    cv::Mat mat(image.GetHeight(), image.GetWidth(), CV_8UC1);
    for (std::int32_t y = 0; y < image.GetHeight(); ++y)
        for (std::int32_t x = 0; x < image.GetWidth(); ++x)
            mat.at<std::uint8_t>(y, x) = image.Row(y)[x];
    return mat;
}

} // namespace imaging_test
