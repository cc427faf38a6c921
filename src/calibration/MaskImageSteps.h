#pragma once

#include "foundation/FpImage.h"

#include <cstdint>

// One-call forms of the 8-bit operators that the KM1 mask chains; each writes a fresh output
// (which may be the input where the operator allows it) and throws the operator's exceptions.
namespace zx::calibration::steps {

// Two-dimensional box mean of width x width, clipped at the borders.
void Mean(ClImage& in, ClImage& out, std::int32_t width);
// The mean run twice.
void MeanOfMean(ClImage& image, std::int32_t width);
void Minimum(ClImage& in, ClImage& out, std::int32_t width);
void Maximum(ClImage& in, ClImage& out, std::int32_t width);
// high where in >= threshold, else low.
void Binarize(ClImage& in, ClImage& out, std::uint8_t threshold, std::uint8_t high = 255, std::uint8_t low = 0);
// out = clamp(in + offset, 0, 255).
void Offset(ClImage& in, ClImage& out, std::int32_t offset);
// out = clamp(trunc(in * factor), 0, 255).
void Scale(ClImage& in, ClImage& out, double factor);
void Invert(ClImage& image);
// out = min(255, a + b); max(0, a - b); a & b; max(a, b).
void Add(ClImage& a, ClImage& b, ClImage& out);
void Subtract(ClImage& a, ClImage& b, ClImage& out);
void And(ClImage& a, ClImage& b, ClImage& out);
void Max(ClImage& a, ClImage& b, ClImage& out);
// The image with the given numbers of `fill` samples added on each side.
void Extend(ClImage& in, ClImage& out, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
            std::uint8_t fill);
// The rectangle (x, y, width, height) of the image, in place.
void Cut(ClImage& image, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
// Sets a frame of `border` samples on every side to 0 (the whole image when it is narrower).
void ClearBorder(ClImage& image, std::int32_t border);

} // namespace zx::calibration::steps
