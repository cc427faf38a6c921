#pragma once

#include "imaging/ExtremeLine.h"
#include "imaging/Vectorise.h"
#include "imaging/WindowLines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

// The extreme over the clipped window without the scan rule's branches: windows of up to seven
// samples taken directly, wider ones from running extremes over blocks of the window's length
// (each window is the end of one block and the start of the next). Exact for any order of
// samples that has no unordered or equal-but-distinct values: every integer plane, and floating
// planes without NaN and negative zero (PlainExtremes checks).
namespace zx::imaging {

template <typename T, bool Maximum>
struct Extremes
{
    static T Of(T a, T b) noexcept { return Maximum ? (a < b ? b : a) : (b < a ? b : a); }
    // The value that never wins.
    static constexpr T Identity() noexcept
    {
        if constexpr (std::is_floating_point_v<T>)
            return Maximum ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        else
            return Maximum ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
    }
};

// Checked on the bit patterns (NaN: all exponent bits and a non-zero fraction; negative zero:
// the sign bit alone), so that the scan takes vector lanes.
template <typename T>
ZX_VECTORISE bool PlainExtremes(TypedPlane<const T> plane)
{
    if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        constexpr Bits kSign = Bits{1} << (sizeof(T) * 8 - 1);
        constexpr Bits kInfinity =
            sizeof(T) == 4 ? static_cast<Bits>(0x7F800000u) : static_cast<Bits>(0x7FF0000000000000u);
        for (std::int32_t y = 0; y < plane.height; ++y) {
            const T* row = plane.Row(y);
            Bits odd = 0;
            for (std::int32_t x = 0; x < plane.width; ++x) {
                Bits bits;
                std::memcpy(&bits, row + x, sizeof bits);
                odd |= static_cast<Bits>(((bits & ~kSign) > kInfinity) | (bits == kSign));
            }
            if (odd != 0)
                return false;
        }
    }
    return true;
}

constexpr std::int32_t kDirectRadius = 3;

// `lanes` lines side by side, padded by `radius` identity values at each end in `padded`
// (length + 2 * radius rows of `lanes` elements): out[i] = extreme of padded[i .. i + 2 * radius],
// lane by lane, out's rows `outStep` apart (a single line is written contiguously). `forward` and
// `backward`: scratch of padded's size.
template <typename T, bool Maximum>
ZX_VECTORISE void BlockExtremes(const T* padded, T* out, std::ptrdiff_t outStep, std::int32_t length,
                                std::int32_t lanes, std::int32_t radius, T* forward, T* backward)
{
    using E = Extremes<T, Maximum>;
    const std::int32_t window = 2 * radius + 1;
    const std::int32_t total = length + 2 * radius;
    if (lanes == 1 && outStep == 1) {
        // One line: each step runs along the whole line, so that it takes vector lanes.
        if (radius <= kDirectRadius) {
            std::copy(padded, padded + length, out);
            for (std::int32_t k = 1; k < window; ++k)
                for (std::int32_t i = 0; i < length; ++i)
                    out[i] = E::Of(out[i], padded[i + k]);
            return;
        }
        for (std::int32_t i = 0; i < total; ++i)
            forward[i] = i % window == 0 ? padded[i] : E::Of(forward[i - 1], padded[i]);
        backward[total - 1] = padded[total - 1];
        for (std::int32_t i = total - 2; i >= 0; --i)
            backward[i] = i % window == window - 1 ? padded[i] : E::Of(backward[i + 1], padded[i]);
        for (std::int32_t i = 0; i < length; ++i)
            out[i] = E::Of(backward[i], forward[i + 2 * radius]);
        return;
    }
    if (radius <= kDirectRadius) {
        for (std::int32_t i = 0; i < length; ++i) {
            T* dst = out + i * outStep;
            const T* src = padded + static_cast<std::ptrdiff_t>(i) * lanes;
            for (std::int32_t l = 0; l < lanes; ++l)
                dst[l] = src[l];
            for (std::int32_t k = 1; k < window; ++k) {
                const T* next = src + static_cast<std::ptrdiff_t>(k) * lanes;
                for (std::int32_t l = 0; l < lanes; ++l)
                    dst[l] = E::Of(dst[l], next[l]);
            }
        }
        return;
    }
    for (std::int32_t i = 0; i < total; ++i) {
        const T* src = padded + static_cast<std::ptrdiff_t>(i) * lanes;
        T* f = forward + static_cast<std::ptrdiff_t>(i) * lanes;
        if (i % window == 0) {
            for (std::int32_t l = 0; l < lanes; ++l)
                f[l] = src[l];
        } else {
            const T* previous = f - lanes;
            for (std::int32_t l = 0; l < lanes; ++l)
                f[l] = E::Of(previous[l], src[l]);
        }
    }
    for (std::int32_t i = total - 1; i >= 0; --i) {
        const T* src = padded + static_cast<std::ptrdiff_t>(i) * lanes;
        T* b = backward + static_cast<std::ptrdiff_t>(i) * lanes;
        if (i % window == window - 1 || i == total - 1) {
            for (std::int32_t l = 0; l < lanes; ++l)
                b[l] = src[l];
        } else {
            const T* following = b + lanes;
            for (std::int32_t l = 0; l < lanes; ++l)
                b[l] = E::Of(following[l], src[l]);
        }
    }
    for (std::int32_t i = 0; i < length; ++i) {
        T* dst = out + i * outStep;
        const T* b = backward + static_cast<std::ptrdiff_t>(i) * lanes;
        const T* f = forward + static_cast<std::ptrdiff_t>(i + 2 * radius) * lanes;
        for (std::int32_t l = 0; l < lanes; ++l)
            dst[l] = E::Of(b[l], f[l]);
    }
}

// One pass of the clipped-window extreme over a plane with PlainExtremes.
template <typename T, bool Maximum>
void BlockExtremePass(TypedPlane<const T> in, TypedPlane<T> out, Axis axis, std::int32_t radius)
{
    const std::int32_t n = axis == Axis::Rows ? in.width : in.height;
    radius = std::min(radius, n - 1);
    constexpr T identity = Extremes<T, Maximum>::Identity();
    if (axis == Axis::Rows) {
        const auto total = static_cast<std::size_t>(n + 2 * radius);
        std::vector<T> padded(total, identity), forward(total), backward(total);
        for (std::int32_t y = 0; y < in.height; ++y) {
            std::copy(in.Row(y), in.Row(y) + n, padded.begin() + radius);
            BlockExtremes<T, Maximum>(padded.data(), out.Row(y), 1, n, 1, radius, forward.data(), backward.data());
        }
        return;
    }
    // Columns in strips, each row of a strip one lane vector.
    constexpr std::int32_t kStrip = 256;
    const auto total = static_cast<std::size_t>(n + 2 * radius) * kStrip;
    std::vector<T> padded(total, identity), forward(total), backward(total);
    for (std::int32_t x0 = 0; x0 < in.width; x0 += kStrip) {
        const std::int32_t lanes = std::min(kStrip, in.width - x0);
        for (std::int32_t y = 0; y < n; ++y)
            std::copy(in.Row(y) + x0, in.Row(y) + x0 + lanes,
                      padded.begin() + static_cast<std::ptrdiff_t>(y + radius) * lanes);
        std::fill(padded.begin() + static_cast<std::ptrdiff_t>(n + radius) * lanes,
                  padded.begin() + static_cast<std::ptrdiff_t>(n + 2 * radius) * lanes, identity);
        std::fill(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(radius) * lanes, identity);
        BlockExtremes<T, Maximum>(padded.data(), out.Row(0) + x0, out.stride, n, lanes, radius, forward.data(),
                                  backward.data());
    }
}

// One pass of the extreme over the window clipped to the line, on any plane: by blocks where that
// is exact, by the scan rule where the plane holds NaN or negative zero.
template <typename T, bool Maximum>
void TypedExtremePass(TypedPlane<const T> in, TypedPlane<T> out, Axis axis, std::int32_t radius)
{
    if (PlainExtremes(in)) {
        BlockExtremePass<T, Maximum>(in, out, axis, radius);
        return;
    }
    ForEachLine<T>(in, out, axis, [radius](const T* src, T* dst, std::int32_t count) {
        ExtremeLine<T, Maximum>(src, dst, count, radius);
    });
}

} // namespace zx::imaging
