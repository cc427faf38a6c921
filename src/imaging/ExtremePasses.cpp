// The minimum and maximum over a window: the running-state steps that fix the bits, and the
// driving of the wide kernels (ExtremeKernels.cpp, TallExtremeKernels.cpp) with their scratch,
// falling back to the steps where a line is shorter than the widest register.
#include "imaging/FilterKernelsDetail.h"

#include <cstdint>
#include <utility>

namespace zx::imaging {
namespace scalar {
namespace {

// `Better(a, b)`: a replaces the extreme b (a >= b for the maximum, a <= b for the minimum).
template <bool Maximum>
bool Better(std::uint8_t a, std::uint8_t b) noexcept
{
    return Maximum ? a >= b : a <= b;
}

template <bool Maximum>
std::uint8_t ExtremeOf(Line in, std::int32_t first, std::int32_t count, std::uint8_t seed) noexcept
{
    std::uint8_t extreme = seed;
    for (std::int32_t i = first; i < first + count; ++i)
        if (Better<Maximum>(in[i], extreme))
            extreme = in[i];
    return extreme;
}

// Keeps the extreme of the window and rescans only when the leaving sample was the extreme and
// the entering one does not replace it.
template <bool Maximum>
void ExtremeLine(Line in, OutLine out, std::int32_t n, std::int32_t width)
{
    const std::int32_t half = (width | 1) / 2;
    std::uint8_t extreme = ExtremeOf<Maximum>(in, 1, half - 1, in[0]);
    std::int32_t count = half;
    std::int32_t pos = 0;
    for (; pos <= half; ++pos) {
        if (Better<Maximum>(in[pos + half], extreme))
            extreme = in[pos + half];
        ++count;
        out[pos] = extreme;
    }
    for (; pos <= n - half - 1; ++pos) {
        const std::uint8_t entering = in[pos + half];
        const std::uint8_t leaving = in[pos - half - 1];
        if (Better<Maximum>(entering, extreme))
            extreme = entering;
        else if (leaving != entering && Better<Maximum>(leaving, entering) && leaving == extreme)
            extreme = ExtremeOf<Maximum>(in, pos - half, count - 1, entering);
        out[pos] = extreme;
    }
    for (; pos < n; ++pos) {
        if (in[pos - half - 1] == extreme)
            extreme = ExtremeOf<Maximum>(in, pos - half + 1, count - 2, in[pos - half]);
        --count;
        out[pos] = extreme;
    }
}

} // namespace

void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum)
{
    if (maximum)
        ForEachLine(in, out, axis, [width](Line i, OutLine o, std::int32_t n) { ExtremeLine<true>(i, o, n, width); });
    else
        ForEachLine(in, out, axis, [width](Line i, OutLine o, std::int32_t n) { ExtremeLine<false>(i, o, n, width); });
}

} // namespace scalar

namespace vector {

#if defined(__SSE2__)
namespace {

// Whether the bytes of two planes of the same size may share memory (the fused minimum and
// maximum read input rows after writing output rows).
bool Overlap(ConstPlane in, Plane out) noexcept
{
    auto span = [](const std::uint8_t* data, std::ptrdiff_t stride, std::int32_t width, std::int32_t height) {
        const std::uint8_t* a = data + std::min<std::ptrdiff_t>(0, stride * (height - 1));
        const std::uint8_t* b = data + std::max<std::ptrdiff_t>(0, stride * (height - 1)) + width;
        return std::pair{reinterpret_cast<std::uintptr_t>(a), reinterpret_cast<std::uintptr_t>(b)};
    };
    const auto [inFirst, inEnd] = span(in.data, in.stride, in.width, in.height);
    const auto [outFirst, outEnd] = span(out.data, out.stride, out.width, out.height);
    return inFirst < outEnd && outFirst < inEnd;
}

} // namespace

bool ExtremeBoth(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum, KernelPath path)
{
    const std::int32_t wy = widthY | 1;
    if (in.width < kWideLanes || Overlap(in, out))
        return false;
    if (wy > kMaxFusedWindow || (wy >= kMinBlocksWindowVbmi && UsedSet(path) == InstructionSet::Avx512Vbmi)) {
        simd::ExtremeBlocks(in, out, widthX, widthY, maximum, path);
        return true;
    }
    const std::size_t padded = static_cast<std::size_t>(in.width) + (widthX | 1) + 2 * kWideLanes;
    auto scratch = Scratch<std::uint8_t>(4 * padded);
    wide::ExtremeBoth(in, out, widthX, widthY, maximum, scratch.get(), path);
    return true;
}

void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum, KernelPath path)
{
    if (in.width < kWideLanes)
        return scalar::ExtremePass(in, out, axis, width, maximum);
    const std::int32_t w = width | 1;
    if (axis == Axis::Rows) {
        auto scratch = Scratch<std::uint8_t>(static_cast<std::size_t>(in.width) + w + 2 * kWideLanes);
        wide::ExtremeRows(in, out, width, maximum, scratch.get(), path);
    } else {
        const std::size_t bytes = w <= kDirectWindow ? 0 : (static_cast<std::size_t>(in.height) + w) * kWideLanes;
        auto forward = Scratch<std::uint8_t>(bytes);
        auto backward = Scratch<std::uint8_t>(bytes);
        wide::ExtremeColumns(in, out, width, maximum, forward.get(), backward.get(), path);
    }
}

#else // no SSE2: the scalar steps serve both paths

bool ExtremeBoth(ConstPlane, Plane, std::int32_t, std::int32_t, bool, KernelPath)
{
    return false;
}

void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum, KernelPath)
{
    scalar::ExtremePass(in, out, axis, width, maximum);
}
#endif

} // namespace vector

void ExtremePass(ConstPlane in, Plane out, Axis axis, std::int32_t width, bool maximum, KernelPath path)
{
    if (path != KernelPath::Scalar)
        vector::ExtremePass(in, out, axis, width, maximum, path);
    else
        scalar::ExtremePass(in, out, axis, width, maximum);
}

bool ExtremeBothPasses(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                       KernelPath path)
{
    return path != KernelPath::Scalar && vector::ExtremeBoth(in, out, widthX, widthY, maximum, path);
}

} // namespace zx::imaging
