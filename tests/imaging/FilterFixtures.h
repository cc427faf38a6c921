#pragma once

#include "ImageFixtures.h"
#include "WindowReference.h"

#include "foundation/FpImage.h"
#include "imaging/WindowLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

// Typed images for the window filter processors: the pixel type of each sample type, images made
// from and read into grids, and noise over each type's range.
namespace imaging_test {

using zx::imaging::TypeOf;

using AllSampleTypes = ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t, std::int8_t, std::int16_t,
                                        std::int32_t, float, double>;

template <typename T>
void MakeGridImage(ClImage& image, const Grid<T>& grid, bool alignRows = true)
{
    MakeImage<T>(image, TypeOf<T>(), grid.width, grid.height, grid.samples, alignRows);
}

template <typename T>
Grid<T> GridOf(const ClImage& image)
{
    return {image.GetWidth(), image.GetHeight(), Samples<T>(image)};
}

// Every byte of every row's samples (padding left out), whatever the sample type.
inline std::vector<std::uint8_t> RawRows(const ClImage& image)
{
    std::vector<std::uint8_t> bytes;
    const auto perRow = static_cast<std::size_t>(image.GetWidth()) * image.GetPlanes() * image.GetBytesPerSample();
    for (std::int32_t y = 0; y < image.GetHeight(); ++y)
        bytes.insert(bytes.end(), image.Row(y), image.Row(y) + perRow);
    return bytes;
}

// Integers over the type's whole range; floating samples as integers of up to 12 bits, so that
// every window sum is exact whatever its order.
template <typename T>
Grid<T> NoiseGrid(std::int32_t width, std::int32_t height, std::uint32_t seed)
{
    std::mt19937_64 random(seed);
    Grid<T> grid{width, height, std::vector<T>(static_cast<std::size_t>(width) * height)};
    for (T& s : grid.samples) {
        if constexpr (std::is_floating_point_v<T>)
            s = static_cast<T>(static_cast<std::int32_t>(random() % 4096) - 2048);
        else
            s = static_cast<T>(random());
    }
    return grid;
}

} // namespace imaging_test
