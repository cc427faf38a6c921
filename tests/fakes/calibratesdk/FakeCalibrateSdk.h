#pragma once

// What the fake calibration SDK (FakeCalibrateSdk.cpp) answers, for the tests that check its output.

#include <cstdint>

// Every calibrated image is a packed 8-bit block of this size: header, 256-entry palette, rows.
inline constexpr std::int32_t kFakeCalibratedWidth = 128;
inline constexpr std::int32_t kFakeCalibratedHeight = 160;
inline constexpr std::uint64_t kFakeCalibratedBytes =
    40 + 1024 + std::uint64_t{kFakeCalibratedWidth} * kFakeCalibratedHeight;
