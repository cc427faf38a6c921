#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/Vector.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Vertex arrays and readable pictures of 8-bit images for the polygon and hull tests.
namespace imaging_test {

using Vertices = TpArrayDynamic<ClVector, 10>;

inline Vertices MakeVertices(std::initializer_list<ClVector> points)
{
    Vertices vertices;
    for (const ClVector& p : points)
        vertices.Add(p);
    return vertices;
}

inline std::vector<std::pair<double, double>> Points(const Vertices& vertices)
{
    std::vector<std::pair<double, double>> points;
    for (std::int32_t i = 0; i < vertices.GetSize(); ++i)
        points.emplace_back(vertices[i].x, vertices[i].y);
    return points;
}

// Per row, the runs of samples equal to `value` as "a-b" (or "a" for one sample), comma-separated;
// "" for a row without any.
inline std::vector<std::string> Runs(const ClImage& image, std::uint8_t value)
{
    std::vector<std::string> rows;
    for (std::int32_t y = 0; y < image.GetHeight(); ++y) {
        const std::uint8_t* row = image.Row(y);
        std::string text;
        for (std::int32_t x = 0; x < image.GetWidth();) {
            if (row[x] != value) {
                ++x;
                continue;
            }
            const std::int32_t from = x;
            while (x < image.GetWidth() && row[x] == value)
                ++x;
            text += (text.empty() ? "" : ",") + std::to_string(from);
            if (x - 1 > from)
                text += "-" + std::to_string(x - 1);
        }
        rows.push_back(text);
    }
    return rows;
}

// The positions of the samples equal to `value`, row by row.
inline std::vector<std::pair<int, int>> PixelsOf(const ClImage& image, std::uint8_t value)
{
    std::vector<std::pair<int, int>> pixels;
    for (std::int32_t y = 0; y < image.GetHeight(); ++y)
        for (std::int32_t x = 0; x < image.GetWidth(); ++x)
            if (image.Row(y)[x] == value)
                pixels.emplace_back(x, y);
    return pixels;
}

} // namespace imaging_test
