#pragma once

// The three calibration files of a PR10 scanner, built from their stored layouts.
#include "support/CalibrationRecordWriter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace pr10_test {

using Bytes = std::vector<std::uint8_t>;

// A raw 3200 x 3400 image calibrated to 1600 x 1600 at 500 dpi, its 8 x 8 dots in grid order.
inline StGeometricRecordContent Pr10Record()
{
    return Pr10RecordContent();
}

// An undistorted grid in row order (index = row * 8 + column): dots 350 pixels apart across and
// 360 down in the raw image, targets every 200 pixels from (100, 100).
inline StGeometricRecordContent UniformPr10Record()
{
    StGeometricRecordContent content = Pr10RecordContent();
    content.target.clear();
    content.measured.assign(1, {});
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            content.target.push_back({100.0f + 200.0f * column, 100.0f + 200.0f * row});
            content.measured[0].push_back({300.0f + 350.0f * column, 250.0f + 360.0f * row});
        }
    return content;
}

inline Bytes GeometricFile(const StGeometricRecordContent& content)
{
    return LayOutGeometricRecord(content);
}

// The legacy gain file: for the modes 16, 1, 8, 2, 4 the gain and second bytes interleaved.
inline Bytes LegacyGainFile(const std::map<int, std::uint32_t>& gains)
{
    Bytes bytes;
    for (const int mode : {16, 1, 8, 2, 4}) {
        const auto found = gains.find(mode);
        const std::uint32_t gain = found == gains.end() ? 0 : found->second;
        for (int shift = 0; shift < 24; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(gain >> shift));
            bytes.push_back(0x11);
        }
    }
    return bytes;
}

using DotColour = std::function<std::array<std::uint8_t, 3>(int dot)>;

// The legacy brightness file: 64 dots, the three planes of each mode at their fixed offsets. Mode 1
// takes its colours from colourOfMode1; the other modes hold a pattern that must not be used.
inline Bytes LegacyBrightnessFile(const DotColour& colourOfMode1)
{
    Bytes bytes(1088);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(200 + i % 31);
    constexpr std::size_t kModeOneOffset = 320;
    for (int dot = 0; dot < 64; ++dot) {
        const auto colour = colourOfMode1(dot);
        for (std::size_t plane = 0; plane < 3; ++plane)
            bytes[kModeOneOffset + plane * 64 + static_cast<std::size_t>(dot)] = colour[plane];
    }
    return bytes;
}

inline Bytes GreyBrightnessFile(std::uint8_t value)
{
    return LegacyBrightnessFile([value](int) { return std::array<std::uint8_t, 3>{value, value, value}; });
}

// The tagged brightness file with `dots` dots per mode, every value `value`.
inline Bytes TaggedBrightnessFile(std::uint16_t dots, std::uint8_t value)
{
    Bytes bytes{'C', 'B', 'D', 0, 1, 0, static_cast<std::uint8_t>(dots), static_cast<std::uint8_t>(dots >> 8)};
    for (const std::uint64_t mode : {16u, 1u, 8u, 2u, 4u}) {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<std::uint8_t>(mode >> (8 * i)));
        bytes.insert(bytes.end(), 3u * dots, value);
    }
    return bytes;
}

} // namespace pr10_test
