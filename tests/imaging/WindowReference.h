#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

// The window rules written as their definitions (every window summed or scanned afresh), to
// check the running and vector forms against. Images are flat row-major vectors.
namespace imaging_test {

struct Flat
{
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint8_t> samples;
    std::uint8_t at(std::int32_t x, std::int32_t y) const { return samples[static_cast<std::size_t>(y * width + x)]; }
};

// One pass along rows (horizontal) or columns with the window clipped to the image; `reduce`
// gets the samples inside the window and the pass width.
template <typename Reduce>
Flat ClippedPass(const Flat& in, bool horizontal, std::int32_t width, Reduce reduce)
{
    const std::int32_t half = (width | 1) / 2;
    Flat out{in.width, in.height, std::vector<std::uint8_t>(in.samples.size())};
    for (std::int32_t y = 0; y < in.height; ++y)
        for (std::int32_t x = 0; x < in.width; ++x) {
            std::vector<std::uint8_t> window;
            for (std::int32_t k = -half; k <= half; ++k) {
                const std::int32_t xx = horizontal ? x + k : x;
                const std::int32_t yy = horizontal ? y : y + k;
                if (xx >= 0 && xx < in.width && yy >= 0 && yy < in.height)
                    window.push_back(in.at(xx, yy));
            }
            out.samples[static_cast<std::size_t>(y * in.width + x)] = reduce(window, width);
        }
    return out;
}

inline std::uint8_t RoundedMean(const std::vector<std::uint8_t>& window, std::int32_t width)
{
    std::uint32_t sum = static_cast<std::uint32_t>(width / 2);
    for (auto s : window)
        sum += s;
    return static_cast<std::uint8_t>(sum / window.size());
}

inline std::uint8_t Largest(const std::vector<std::uint8_t>& window, std::int32_t)
{
    return *std::max_element(window.begin(), window.end());
}

inline std::uint8_t Smallest(const std::vector<std::uint8_t>& window, std::int32_t)
{
    return *std::min_element(window.begin(), window.end());
}

// Horizontal pass (skipped for width 1), then vertical pass on its 8-bit result.
template <typename Reduce>
Flat TwoPasses(const Flat& in, std::int32_t widthX, std::int32_t widthY, Reduce reduce)
{
    const Flat rows = widthX == 1 ? in : ClippedPass(in, true, widthX, reduce);
    return widthY == 1 ? rows : ClippedPass(rows, false, widthY, reduce);
}

// Floor of the mean over the clipped two-dimensional window.
inline Flat FlooredMean2D(const Flat& in, std::int32_t widthX, std::int32_t widthY)
{
    Flat out{in.width, in.height, std::vector<std::uint8_t>(in.samples.size())};
    for (std::int32_t y = 0; y < in.height; ++y)
        for (std::int32_t x = 0; x < in.width; ++x) {
            std::uint64_t sum = 0;
            std::uint64_t count = 0;
            for (std::int32_t yy = std::max(0, y - widthY / 2); yy <= std::min(in.height - 1, y + widthY / 2); ++yy)
                for (std::int32_t xx = std::max(0, x - widthX / 2); xx <= std::min(in.width - 1, x + widthX / 2);
                     ++xx) {
                    sum += in.at(xx, yy);
                    ++count;
                }
            out.samples[static_cast<std::size_t>(y * in.width + x)] = static_cast<std::uint8_t>(sum / count);
        }
    return out;
}

// Weighted sum with the border sample repeated, / 4096 toward zero, low 8 bits.
inline Flat GaussPassReference(const Flat& in, bool horizontal, const std::vector<std::int32_t>& weights)
{
    const auto width = static_cast<std::int32_t>(weights.size());
    Flat out{in.width, in.height, std::vector<std::uint8_t>(in.samples.size())};
    for (std::int32_t y = 0; y < in.height; ++y)
        for (std::int32_t x = 0; x < in.width; ++x) {
            std::int64_t sum = 0;
            for (std::int32_t k = 0; k < width; ++k) {
                const std::int32_t xx = horizontal ? std::clamp(x + k - width / 2, 0, in.width - 1) : x;
                const std::int32_t yy = horizontal ? y : std::clamp(y + k - width / 2, 0, in.height - 1);
                sum += std::int64_t{weights[static_cast<std::size_t>(k)]} * in.at(xx, yy);
            }
            out.samples[static_cast<std::size_t>(y * in.width + x)] = static_cast<std::uint8_t>(sum / 4096);
        }
    return out;
}

// Typed images and the window rules for every sample type: the window of a sample is collected
// whole under one of the three border rules and reduced afresh.
template <typename T>
struct Grid
{
    std::int32_t width;
    std::int32_t height;
    std::vector<T> samples;
    T at(std::int32_t x, std::int32_t y) const { return samples[static_cast<std::size_t>(y * width + x)]; }
    T& at(std::int32_t x, std::int32_t y) { return samples[static_cast<std::size_t>(y * width + x)]; }
};

enum class Border
{
    Clip,      // positions outside the image are left out
    Replicate, // the nearest sample inside stands in
    Shrink     // the radius drops to the distance from the nearer end of the line
};

// The samples of the window of radius (rx, ry) around (x, y), row by row.
template <typename T>
std::vector<T> WindowOf(const Grid<T>& in, std::int32_t x, std::int32_t y, std::int32_t rx, std::int32_t ry,
                        Border border)
{
    if (border == Border::Shrink) {
        rx = std::min({rx, x, in.width - 1 - x});
        ry = std::min({ry, y, in.height - 1 - y});
    }
    std::vector<T> window;
    for (std::int32_t yy = y - ry; yy <= y + ry; ++yy)
        for (std::int32_t xx = x - rx; xx <= x + rx; ++xx) {
            const bool inside = xx >= 0 && xx < in.width && yy >= 0 && yy < in.height;
            if (inside)
                window.push_back(in.at(xx, yy));
            else if (border == Border::Replicate)
                window.push_back(in.at(std::clamp(xx, 0, in.width - 1), std::clamp(yy, 0, in.height - 1)));
        }
    return window;
}

// Every sample replaced by reduce(window) over the window of radius (rx, ry).
template <typename T, typename Reduce>
Grid<T> Windowed(const Grid<T>& in, std::int32_t rx, std::int32_t ry, Border border, Reduce reduce)
{
    Grid<T> out{in.width, in.height, std::vector<T>(in.samples.size())};
    for (std::int32_t y = 0; y < in.height; ++y)
        for (std::int32_t x = 0; x < in.width; ++x)
            out.at(x, y) = static_cast<T>(reduce(WindowOf(in, x, y, rx, ry, border)));
    return out;
}

// floor((sum + rounding) / count) for integers, the plain quotient for floating types, as exact
// values (long double holds every sum of the test images exactly).
template <typename T>
T MeanOf(const std::vector<T>& window, std::int64_t rounding)
{
    long double sum = 0;
    for (T s : window)
        sum += static_cast<long double>(s);
    const auto count = static_cast<long double>(window.size());
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(static_cast<double>(sum / count));
    else
        return static_cast<T>(std::floor((sum + static_cast<long double>(rounding)) / count));
}

template <typename T>
T MedianOf(std::vector<T> window)
{
    std::sort(window.begin(), window.end());
    return window[window.size() / 2];
}

template <typename T>
T LargestOf(const std::vector<T>& window)
{
    return *std::max_element(window.begin(), window.end());
}

template <typename T>
T SmallestOf(const std::vector<T>& window)
{
    return *std::min_element(window.begin(), window.end());
}

// Sample variance (divisor n - 1) of the clipped square window, exact up to the final rounding.
template <typename T>
Grid<double> VarianceOf(const Grid<T>& in, std::int32_t width)
{
    Grid<double> out{in.width, in.height, std::vector<double>(in.samples.size())};
    const std::int32_t r = width / 2;
    for (std::int32_t y = 0; y < in.height; ++y)
        for (std::int32_t x = 0; x < in.width; ++x) {
            long double s1 = 0;
            long double s2 = 0;
            const auto window = WindowOf(in, x, y, r, r, Border::Clip);
            for (T v : window) {
                s1 += static_cast<long double>(v);
                s2 += static_cast<long double>(v) * static_cast<long double>(v);
            }
            const auto n = static_cast<long double>(window.size());
            out.at(x, y) = static_cast<double>((s2 - s1 * s1 / n) / (n - 1));
        }
    return out;
}

} // namespace imaging_test
