// The typed minimum and maximum on generic vectors, built once per instruction set at its native
// register width (as ExtremeKernels.cpp does for bytes). Helpers taking vectors are always
// inlined into the entry points, so that no vector crosses a call between builds.
#include "imaging/ExtremeTyped.h"

#include "foundation/BadAlloc.h"
#include "imaging/ExtremeBlocks.h"
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"
#include "imaging/VectorLanes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace zx::imaging {
namespace {

using lanes::Load;
using lanes::Pick;
using lanes::Store;
template <typename T, int W>
using Vec = lanes::Vec<T, W>;

// Working memory of one call: the padded lines of one band for the horizontal pass, and the
// suffix extremes of the band's upper half.
template <typename T>
struct Scratch
{
    std::vector<T> lines;
    std::vector<T> suffix;
};

// True when a floating row holds NaN or negative zero, checked on the bit patterns in vectors.
template <typename T, int W>
[[gnu::always_inline]] inline bool Unordered(const T* row, std::int32_t n)
{
    if constexpr (std::is_floating_point_v<T>) {
        // As signed integers a NaN's magnitude lies above infinity's and negative zero is the
        // smallest value; the largest magnitude and the smallest value are kept per lane with
        // select forms, which stay in registers on every instruction set.
        using Bits = std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>;
        using V = typename Vec<Bits, W>::Type;
        constexpr std::int32_t kLanes = W / sizeof(T);
        constexpr Bits kMagnitude = std::numeric_limits<Bits>::max();
        constexpr Bits kSign = std::numeric_limits<Bits>::min();
        constexpr Bits kInfinity = sizeof(T) == 4 ? Bits{0x7F800000} : static_cast<Bits>(0x7FF0000000000000);
        V largest = {};
        V smallest = largest + kMagnitude;
        std::int32_t x = 0;
        for (; x + kLanes <= n; x += kLanes) {
            const V bits = Load<V>(row + x);
            const V magnitude = bits & kMagnitude;
            largest = magnitude > largest ? magnitude : largest;
            smallest = bits < smallest ? bits : smallest;
        }
        for (std::int32_t l = 0; l < kLanes; ++l)
            if (largest[l] > kInfinity || smallest[l] == kSign)
                return true;
        for (; x < n; ++x) {
            Bits bits;
            std::memcpy(&bits, row + x, sizeof bits);
            if ((bits & kMagnitude) > kInfinity || bits == kSign)
                return true;
        }
    }
    return false;
}

// The window extremes of a row padded by half a window of never-winning samples on each side
// (and a register more after it), scanned directly for the narrow widths.
template <typename T, int W, bool Maximum, int K>
[[gnu::always_inline]] inline void Direct(const T* b, T* dst, std::int32_t n)
{
    using V = typename Vec<T, W>::Type;
    constexpr std::int32_t kLanes = W / sizeof(T);
    for (std::int32_t x = 0;; x += kLanes) {
        x = x < n - kLanes ? x : n - kLanes; // the last block overlaps
        V extreme = Load<V>(b + x);
        [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline))
        {
            ((extreme = Pick<Maximum>(extreme, Load<V>(b + x + I + 1))), ...);
        }
        (std::make_index_sequence<K - 1>{});
        Store(dst + x, extreme);
        if (x == n - kLanes)
            break;
    }
}

// The horizontal pass of one line padded by half a window before it (the vertical pass's result
// sits at b + half) into `dst`.
template <typename T, int W, bool Maximum>
[[gnu::always_inline]] inline void Horizontal(T* b, T* dst, std::int32_t n, std::int32_t w)
{
    constexpr std::int32_t kLanes = W / sizeof(T);
    constexpr T identity = Extremes<T, Maximum>::Identity();
    const std::int32_t half = w / 2;
    std::fill(b, b + half, identity);
    std::fill(b + half + n, b + 2 * half + n + 2 * kLanes, identity);
    switch (w) {
        case 3:
            return Direct<T, W, Maximum, 3>(b, dst, n);
        case 5:
            return Direct<T, W, Maximum, 5>(b, dst, n);
        case 7:
            return Direct<T, W, Maximum, 7>(b, dst, n);
        case 9:
            return Direct<T, W, Maximum, 9>(b, dst, n);
        default:
            return lanes::PaddedPowers<T, W, Maximum>(b, dst, n, w);
    }
}

// The 3 x 3 window in one pass straight from the input rows into the output: the extreme of
// three rows at three neighbouring columns, so no line is written between the passes. The two
// border columns take the two columns inside. Lines of at least a register and two samples.
template <typename T, int W, bool Maximum>
[[gnu::always_inline]] inline bool Both3(TypedPlane<const T> in, TypedPlane<T> out)
{
    using V = typename Vec<T, W>::Type;
    constexpr std::int32_t kLanes = W / sizeof(T);
    const std::int32_t n = in.width;
    const std::int32_t height = in.height;
    const std::int32_t last = n - 1 - kLanes;
    auto pick = [](T a, T b) { return Maximum ? std::max(a, b) : std::min(a, b); };
    for (std::int32_t y = 0; y < height; ++y) {
        // Each row is checked once, just before the first output row that reads it.
        if ((y == 0 && Unordered<T, W>(in.Row(0), n)) || (y + 1 < height && Unordered<T, W>(in.Row(y + 1), n)))
            return false;
        const T* a = in.Row(std::max(y - 1, 0));
        const T* b = in.Row(y);
        const T* c = in.Row(std::min(y + 1, height - 1));
        T* dst = out.Row(y);
        auto column = [&](std::int32_t x) __attribute__((always_inline))
        {
            return Pick<Maximum>(Pick<Maximum>(Load<V>(a + x), Load<V>(b + x)), Load<V>(c + x));
        };
        for (std::int32_t x = 1;; x += kLanes) {
            x = x < last ? x : last; // the last block overlaps
            Store(dst + x, Pick<Maximum>(Pick<Maximum>(column(x - 1), column(x)), column(x + 1)));
            if (x == last)
                break;
        }
        dst[0] = pick(pick(pick(a[0], a[1]), pick(b[0], b[1])), pick(c[0], c[1]));
        dst[n - 1] = pick(pick(pick(a[n - 2], a[n - 1]), pick(b[n - 2], b[n - 1])), pick(c[n - 2], c[n - 1]));
    }
    return true;
}

// Both passes, the vertical one first, band by band. The windows of the w = 2h + 1 output rows
// y0 .. y0 + 2h all hold the middle row c = y0 + h: each is the extreme of a suffix of rows
// c - 2h .. c and a prefix of rows c .. c + 2h, about three vector steps per output row whatever
// the width. Row indices clamped to the image give the extreme of the clipped window.
template <typename T, int W, bool Maximum>
[[gnu::always_inline]] inline bool Both(TypedPlane<const T> in, TypedPlane<T> out, std::int32_t widthX,
                                        std::int32_t widthY, Scratch<T>& scratch)
{
    using V = typename Vec<T, W>::Type;
    constexpr std::int32_t kLanes = W / sizeof(T);
    const std::int32_t n = in.width;
    const std::int32_t height = in.height;
    const std::int32_t wx = widthX | 1;
    const std::int32_t h = (widthY | 1) / 2;
    if (wx == 3 && h == 1 && n >= kLanes + 2)
        return Both3<T, W, Maximum>(in, out);
    const std::int32_t last = n - kLanes;
    auto row = [&](std::int32_t r) { return in.Row(std::clamp(r, 0, height - 1)); };
    T* suffix = scratch.suffix.data();
    // The vertical results of a band go straight to the output without a horizontal pass, else
    // into padded lines of the scratch that the horizontal pass reads from the cache.
    const std::ptrdiff_t padded = n + wx + 2 * kLanes;
    std::int32_t y0 = 0;
    auto target = [&](std::int32_t j) {
        return wx > 1 ? scratch.lines.data() + j * padded + wx / 2 : out.Row(y0 + j);
    };                        // register k of the suffix at suffix + k * kLanes
    std::int32_t checked = 0; // rows below this were checked for unordered values
    for (; y0 < height; y0 += 2 * h + 1) {
        const std::int32_t c = y0 + h;
        const std::int32_t rows = std::min(2 * h + 1, height - y0);
        for (; checked < std::min(c + 2 * h + 1, height); ++checked)
            if (Unordered<T, W>(in.Row(checked), n))
                return false;
        for (std::int32_t x = 0;; x += kLanes) {
            x = x < last ? x : last;
            V s = Load<V>(row(c) + x);
            const V middle = s;
            for (std::int32_t k = 1; k <= 2 * h; ++k) {
                s = Pick<Maximum>(s, Load<V>(row(c - k) + x));
                Store(suffix + k * kLanes, s);
            }
            V p = middle;
            for (std::int32_t j = 0; j < rows; ++j) {
                if (j > 0)
                    p = Pick<Maximum>(p, Load<V>(row(c + j) + x));
                // Output row y0 + j spans rows c + j - 2h .. c + j: suffix 2h - j and prefix j.
                const std::int32_t k = 2 * h - j;
                Store(target(j) + x, k == 0 ? p : Pick<Maximum>(p, Load<V>(suffix + k * kLanes)));
            }
            if (x == last)
                break;
        }
        if (wx > 1)
            for (std::int32_t j = 0; j < rows; ++j)
                Horizontal<T, W, Maximum>(target(j) - wx / 2, out.Row(y0 + j), n, wx);
    }
    return true;
}

// One build per instruction set, each at its native register width.
#define ZX_SET_BODY "imaging/ExtremeTypedBody.inc"
#include "imaging/InstructionSetBodies.inc"
#undef ZX_SET_BODY

template <typename T, bool Maximum>
bool Dispatch(TypedPlane<const T> in, TypedPlane<T> out, std::int32_t widthX, std::int32_t widthY, KernelPath path)
{
    const InstructionSet set = UsedSet(path);
    const std::int32_t registerBytes = RowOf(set).registerBytes;
    const std::int32_t lanes = registerBytes / static_cast<std::int32_t>(sizeof(T));
    if (in.width < lanes || in.height <= 0)
        return false;
    Scratch<T> scratch;
    TranslateBadAlloc([&] {
        scratch.lines.resize((static_cast<std::size_t>(in.width) + (widthX | 1) + 2 * lanes) * (widthY | 1));
        scratch.suffix.resize(static_cast<std::size_t>(widthY | 1) * lanes);
    });
    switch (set) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return avx512::BothPasses<T, Maximum>(in, out, widthX, widthY, scratch);
        case InstructionSet::Avx2:
            return avx2::BothPasses<T, Maximum>(in, out, widthX, widthY, scratch);
        default:
            return sse2::BothPasses<T, Maximum>(in, out, widthX, widthY, scratch);
    }
}

} // namespace

template <typename T>
bool TypedExtremeBoth(TypedPlane<const T> in, TypedPlane<T> out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                      KernelPath path)
{
    if (path == KernelPath::Scalar)
        return false;
    return maximum ? Dispatch<T, true>(in, out, widthX, widthY, path)
                   : Dispatch<T, false>(in, out, widthX, widthY, path);
}

template bool TypedExtremeBoth<std::int8_t>(TypedPlane<const std::int8_t>, TypedPlane<std::int8_t>, std::int32_t,
                                            std::int32_t, bool, KernelPath);
template bool TypedExtremeBoth<std::uint16_t>(TypedPlane<const std::uint16_t>, TypedPlane<std::uint16_t>, std::int32_t,
                                              std::int32_t, bool, KernelPath);
template bool TypedExtremeBoth<std::int16_t>(TypedPlane<const std::int16_t>, TypedPlane<std::int16_t>, std::int32_t,
                                             std::int32_t, bool, KernelPath);
template bool TypedExtremeBoth<std::uint32_t>(TypedPlane<const std::uint32_t>, TypedPlane<std::uint32_t>, std::int32_t,
                                              std::int32_t, bool, KernelPath);
template bool TypedExtremeBoth<std::int32_t>(TypedPlane<const std::int32_t>, TypedPlane<std::int32_t>, std::int32_t,
                                             std::int32_t, bool, KernelPath);
template bool TypedExtremeBoth<float>(TypedPlane<const float>, TypedPlane<float>, std::int32_t, std::int32_t, bool,
                                      KernelPath);
template bool TypedExtremeBoth<double>(TypedPlane<const double>, TypedPlane<double>, std::int32_t, std::int32_t, bool,
                                       KernelPath);

} // namespace zx::imaging
