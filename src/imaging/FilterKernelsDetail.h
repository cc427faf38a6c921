#pragma once

#include "imaging/FilterKernels.h"

#include "foundation/BadAlloc.h"

#include <algorithm>
#include <cstdint>
#include <memory>

// What the kernel files of the window filters share: the scalar steps and vector paths each
// family's entry points pick between (MeanPasses.cpp, ExtremePasses.cpp, GaussPasses.cpp).
namespace zx::imaging {

// One line of samples: `count` samples `step` bytes apart.
struct Line
{
    const std::uint8_t* data;
    std::ptrdiff_t step;
    std::uint8_t operator[](std::int32_t i) const noexcept { return data[i * step]; }
};
struct OutLine
{
    std::uint8_t* data;
    std::ptrdiff_t step;
    std::uint8_t& operator[](std::int32_t i) const noexcept { return data[i * step]; }
};

// Number of positions of a window [pos - half, pos + half] that lie inside 0..length-1.
inline std::int32_t ClippedCount(std::int32_t pos, std::int32_t half, std::int32_t length) noexcept
{
    return std::min(length - 1, pos + half) - std::max(0, pos - half) + 1;
}

inline std::int32_t ClampIndex(std::int64_t i, std::int32_t length) noexcept
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, length - 1));
}

// Signed 32-bit sum divided by 4096 toward zero, low 8 bits kept.
inline std::uint8_t GaussResult(std::uint32_t wrappedSum) noexcept
{
    const auto sum = static_cast<std::int32_t>(wrappedSum);
    return static_cast<std::uint8_t>(sum / 4096);
}

// floor(S / N) for 0 <= S <= 255 N as trunc((S + 1/2) * fl(1 / N)) in single precision (the
// combined mean's vector lanes take these steps). (S + 1/2) / N lies at least 1/(2N) from every
// integer, and the two roundings move it by less than 256 * 2^-23, which is smaller up to this N.
constexpr std::int32_t kMaxReciprocalArea = 16383;
inline std::int32_t FloorByReciprocal(std::int32_t sum, float reciprocal) noexcept
{
    return static_cast<std::int32_t>((static_cast<float>(sum) + 0.5f) * reciprocal);
}

namespace scalar {
// Each line of the pass, as samples `step` bytes apart.
template <typename Body>
void ForEachLine(ConstPlane in, Plane out, Axis axis, Body&& body)
{
    if (axis == Axis::Rows) {
        for (std::int32_t y = 0; y < in.height; ++y)
            body(Line{in.data + y * in.stride, 1}, OutLine{out.data + y * out.stride, 1}, in.width);
    } else {
        for (std::int32_t x = 0; x < in.width; ++x)
            body(Line{in.data + x, in.stride}, OutLine{out.data + x, out.stride}, in.height);
    }
}

void MeanPass(ConstPlane in, Plane out, Axis axis, std::int32_t width);
void CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY);
void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum);
void GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width);
} // namespace scalar

// Kernels on generic vectors, built for several instruction sets (ExtremeKernels.cpp); each
// uses the set UsedSet(path) gives. Lines must hold at least kWideLanes samples.
constexpr std::int32_t kWideLanes = 64;
constexpr std::int32_t kDirectWindow = 9;    // up to this width a window is scanned directly
constexpr std::int32_t kMaxFusedWindow = 15; // up to this height both passes run at once
// With byte permutes (VBMI) the blocks of rows with the doubling in registers are faster from this
// height on than both passes at once (measured: half the time at 15, a tenth less at 7).
constexpr std::int32_t kMinBlocksWindowVbmi = 7;

namespace wide {
// `scratch`: row width + window + 2 * kWideLanes bytes.
void ExtremeRows(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* scratch, KernelPath path);
// Both passes for (widthY | 1) <= kMaxFusedWindow, output not overlapping the input; `scratch`:
// 4 * (row width + (widthX | 1) + 2 * kWideLanes) bytes.
void ExtremeBoth(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                 std::uint8_t* scratch, KernelPath path);
// `forward`, `backward`: (height + window) * kWideLanes bytes each (unused for narrow windows).
void ExtremeColumns(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* forward,
                    std::uint8_t* backward, KernelPath path);
// columns += entering row - leaving row (either may be null), 16-bit lanes.
void UpdateColumnSums(std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving, std::int32_t n,
                      KernelPath path);
} // namespace wide

// Kernels on x86 intrinsics, one build per instruction set (GaussKernels.cpp,
// TallExtremeKernels.cpp, InvertKernels.cpp). The Gauss forms return false, without writing, where
// they do not apply (lines below 8 samples, weights beyond 16 bits); the caller then takes the
// scalar steps.
namespace simd {
bool GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width, KernelPath path);
// Both passes, the vertical one on the 8-bit horizontal result; `out` must not overlap `in`.
bool GaussBoth(ConstPlane in, Plane out, const std::int32_t* weightsX, std::int32_t widthX,
               const std::int32_t* weightsY, std::int32_t widthY, KernelPath path);
// Both passes of the minimum or maximum for any widths, in time independent of the height of the
// window; lines of at least 64 samples, `out` not overlapping `in`.
void ExtremeBlocks(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum, KernelPath path);
// The combined mean (the floor of the sum over the clipped window by its area) for row windows of
// at most 257 samples and window sums below 2^24 (MeanKernels.cpp); false, nothing written, for
// larger ones.
bool CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, KernelPath path);
// dst[i] = 255 - src[i]; the two may be the same bytes.
void Invert(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, KernelPath path);
} // namespace simd

namespace vector {
// Scratch memory of a pass; an allocation failure is the library's out-of-memory exception.
template <typename T>
std::unique_ptr<T[]> Scratch(std::size_t count)
{
    return TranslateBadAlloc([&] { return std::make_unique<T[]>(count); });
}

// False when the two passes cannot be fused (the caller then runs them one by one).
bool ExtremeBoth(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum, KernelPath path);
void MeanPass(ConstPlane in, Plane out, Axis axis, std::int32_t width);
void CombinedMean(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, KernelPath path);
void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum, KernelPath path);
} // namespace vector

} // namespace zx::imaging
