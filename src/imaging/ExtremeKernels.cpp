// The minimum and maximum of 8-bit planes (rows, columns, both passes fused), and the 16-bit
// column-sum update the local binarisation shares, on generic vectors: written once over the
// register width and built once per instruction set (ExtremeKernelsBody.inc), 64 bytes for
// AVX-512, 32 for AVX2, 16 for the x86-64 baseline; UsedSet(path) picks one. Helpers that take or
// return vectors are always inlined into the entry points: a call between code built for different
// instruction sets would not agree on how vectors are passed.
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"
#include "imaging/VectorLanes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zx::imaging::wide {
namespace {

// The vectors of one width W (bytes per register): 64 for AVX-512, 32 for AVX2, 16 for SSE2.
// Each width is spelled out: GCC drops a vector size that depends on a template argument.
template <typename B, typename QB, typename HB, typename Wd, typename HW, typename F, typename I, typename S>
struct VectorSet
{
    using Bytes = B;
    using QuarterBytes = QB;
    using HalfBytes = HB;
    using Words = Wd;
    using HalfWords = HW;
    using Floats = F;
    using Ints = I;
    using Sums = S;
    static constexpr int kSums = sizeof(S) / 4; // 32-bit lanes
};

template <int W>
struct Lanes;

template <>
struct Lanes<64>
    : VectorSet<std::uint8_t __attribute__((vector_size(64))), std::uint8_t __attribute__((vector_size(16))),
                std::uint8_t __attribute__((vector_size(32))), std::uint16_t __attribute__((vector_size(64))),
                std::uint16_t __attribute__((vector_size(32))), float __attribute__((vector_size(64))),
                std::int32_t __attribute__((vector_size(64))), std::uint32_t __attribute__((vector_size(64)))>
{};
template <>
struct Lanes<32>
    : VectorSet<std::uint8_t __attribute__((vector_size(32))), std::uint8_t __attribute__((vector_size(8))),
                std::uint8_t __attribute__((vector_size(16))), std::uint16_t __attribute__((vector_size(32))),
                std::uint16_t __attribute__((vector_size(16))), float __attribute__((vector_size(32))),
                std::int32_t __attribute__((vector_size(32))), std::uint32_t __attribute__((vector_size(32)))>
{};
template <>
struct Lanes<16>
    : VectorSet<std::uint8_t __attribute__((vector_size(16))), std::uint8_t __attribute__((vector_size(4))),
                std::uint8_t __attribute__((vector_size(8))), std::uint16_t __attribute__((vector_size(16))),
                std::uint16_t __attribute__((vector_size(8))), float __attribute__((vector_size(16))),
                std::int32_t __attribute__((vector_size(16))), std::uint32_t __attribute__((vector_size(16)))>
{};

using lanes::Load;
using lanes::Pick;
using lanes::Store;

// One row into `dst` through the padded copy in `b`: direct window extremes for narrow windows,
// powers of two for wider ones.
template <int W, bool Maximum>
[[gnu::always_inline]] inline void Row(const std::uint8_t* src, std::uint8_t* dst, std::int32_t n, std::int32_t width,
                                       std::uint8_t* b)
{
    using Bytes = typename Lanes<W>::Bytes;
    const std::int32_t w = width | 1;
    const std::int32_t half = w / 2;
    const std::uint8_t neutral = Maximum ? 0 : 255;
    std::memset(b, neutral, static_cast<std::size_t>(half));
    std::memcpy(b + half, src, static_cast<std::size_t>(n));
    std::memset(b + half + n, neutral, static_cast<std::size_t>(half + 2 * W));
    if (w <= kDirectWindow) {
        for (std::int32_t x = 0;; x += W) {
            x = x < n - W ? x : n - W; // the last block overlaps
            Bytes extreme = Load<Bytes>(b + x);
            for (std::int32_t k = 1; k < w; ++k)
                extreme = Pick<Maximum>(extreme, Load<Bytes>(b + x + k));
            Store(dst + x, extreme);
            if (x == n - W)
                break;
        }
        return;
    }
    lanes::PaddedPowers<std::uint8_t, W, Maximum>(b, dst, n, w);
}

template <int W, bool Maximum>
[[gnu::always_inline]] inline void Rows(ConstPlane in, Plane out, std::int32_t width, std::uint8_t* b)
{
    for (std::int32_t y = 0; y < in.height; ++y)
        Row<W, Maximum>(in.data + y * in.stride, out.data + y * out.stride, in.width, width, b);
}

// The entry points of the wider sets, declared ahead of the templates inside their target regions:
// that makes GCC declare the built-ins of those sets that ShiftDown uses.
ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512)
namespace avx512 {
void ExtremeBoth(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                 std::uint8_t* scratch);
} // namespace avx512
ZX_TARGET_REGION_END()
ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
namespace avx2 {
void ExtremeBoth(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                 std::uint8_t* scratch);
} // namespace avx2
ZX_TARGET_REGION_END()

// The samples of `low` followed by `high` from sample Shift (0 < Shift < 16) on, for 32 and 64
// byte registers. This replaces unaligned loads, which are slow where they cross a cache line.
#if defined(__clang__)
// Clang refuses a built-in of an instruction set in a template without that target, and picks the
// byte-align instructions itself from a plain shuffle.
template <int Shift, typename Bytes, std::size_t... I>
[[gnu::always_inline]] inline Bytes ShiftDownBytes(Bytes low, Bytes high, std::index_sequence<I...>)
{
    return __builtin_shufflevector(low, high, (I + Shift)...);
}

template <int Shift, typename Bytes>
[[gnu::always_inline]] inline Bytes ShiftDown(Bytes low, Bytes high)
{
    return ShiftDownBytes<Shift>(low, high, std::make_index_sequence<sizeof(Bytes)>{});
}
#else
using Quads512 = long long __attribute__((vector_size(64)));
using Quads256 = long long __attribute__((vector_size(32)));

// GCC builds the plain shuffle as a chain of permutes, so the registers one 16-byte lane further
// on are taken and a byte align within each lane follows. Built-ins rather than intrinsics: an
// intrinsic carries its instruction set and cannot be inlined into these generic templates.
template <int Shift, typename Bytes>
[[gnu::always_inline]] inline Bytes ShiftDown(Bytes low, Bytes high)
{
    if constexpr (sizeof(Bytes) == 64) {
        const auto lowQuads = reinterpret_cast<const Quads512&>(low);
        const auto highQuads = reinterpret_cast<const Quads512&>(high);
        const Quads512 next = __builtin_shufflevector(lowQuads, highQuads, 2, 3, 4, 5, 6, 7, 8, 9);
        const Quads512 shifted = __builtin_ia32_palignr512(next, lowQuads, Shift * 8);
        return reinterpret_cast<const Bytes&>(shifted);
    } else {
        const auto lowQuads = reinterpret_cast<const Quads256&>(low);
        const auto highQuads = reinterpret_cast<const Quads256&>(high);
        const Quads256 next = __builtin_shufflevector(lowQuads, highQuads, 2, 3, 4, 5);
        const Quads256 shifted = __builtin_ia32_palignr256(next, lowQuads, Shift * 8);
        return reinterpret_cast<const Bytes&>(shifted);
    }
}
#endif

// The window extremes of a row padded by half a window on each side (neutral samples, and 2 * W
// more after the row), scanned directly for the narrow widths the compiler unrolls.
template <int W, bool Maximum, int K>
[[gnu::always_inline]] inline void PaddedDirect(const std::uint8_t* b, std::uint8_t* dst, std::int32_t n)
{
    using Bytes = typename Lanes<W>::Bytes;
    for (std::int32_t x = 0;; x += W) {
        x = x < n - W ? x : n - W; // the last block overlaps
        Bytes extreme = Load<Bytes>(b + x);
        if constexpr (W == 16) {
            [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline))
            {
                ((extreme = Pick<Maximum>(extreme, Load<Bytes>(b + x + I + 1))), ...);
            }
            (std::make_index_sequence<K - 1>{});
        } else {
            const Bytes low = extreme;
            const Bytes high = Load<Bytes>(b + x + W);
            [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline))
            {
                ((extreme = Pick<Maximum>(extreme, ShiftDown<I + 1>(low, high))), ...);
            }
            (std::make_index_sequence<K - 1>{});
        }
        Store(dst + x, extreme);
        if (x == n - W)
            break;
    }
}

// Both passes with a narrow vertical window V, the vertical one first: four output rows at a time
// take their vertical extremes straight from the input rows (clamping a row index to the image
// gives the extreme of the clipped window), sharing the V - 3 rows common to all four windows,
// into padded rows of `b` that the horizontal pass then reads from the cache.
template <int W, bool Maximum, int V>
[[gnu::always_inline]] inline void BothVertical(ConstPlane in, Plane out, std::int32_t widthX, std::uint8_t* b)
{
    using Bytes = typename Lanes<W>::Bytes;
    constexpr std::int32_t half = V / 2;
    const std::int32_t wx = widthX | 1;
    const std::int32_t halfX = wx / 2;
    const std::int32_t n = in.width;
    const std::int32_t height = in.height;
    const std::int32_t last = n - W;
    const std::ptrdiff_t padded = n + wx + 2 * W;
    const std::uint8_t neutral = Maximum ? 0 : 255;
    auto row = [&](std::int32_t r) { return in.data + std::clamp(r, 0, height - 1) * in.stride; };
    auto horizontal = [&](std::uint8_t * line, std::uint8_t * dst) __attribute__((always_inline))
    {
        std::memset(line, neutral, static_cast<std::size_t>(halfX));
        std::memset(line + halfX + n, neutral, static_cast<std::size_t>(halfX + 2 * W));
        switch (wx) {
            case 1:
                return std::memcpy(dst, line, static_cast<std::size_t>(n)), void();
            case 3:
                return PaddedDirect<W, Maximum, 3>(line, dst, n);
            case 5:
                return PaddedDirect<W, Maximum, 5>(line, dst, n);
            case 7:
                return PaddedDirect<W, Maximum, 7>(line, dst, n);
            case 9:
                return PaddedDirect<W, Maximum, 9>(line, dst, n);
            default:
                return lanes::PaddedPowers<std::uint8_t, W, Maximum>(line, dst, n, wx);
        }
    };
    std::int32_t y = 0;
    if constexpr (V >= 3) {
        for (; y + 4 <= height; y += 4) {
            const std::uint8_t* common[V - 3 > 0 ? V - 3 : 1];
            for (std::int32_t i = 0; i < V - 3; ++i)
                common[i] = row(y + 3 - half + i);
            const std::uint8_t* above[3] = {row(y - half), row(y + 1 - half), row(y + 2 - half)};
            const std::uint8_t* below[3] = {row(y + 1 + half), row(y + 2 + half), row(y + 3 + half)};
            for (std::int32_t x = 0;; x += W) {
                x = x < last ? x : last;
                const Bytes a2 = Load<Bytes>(above[2] + x);
                const Bytes b1 = Load<Bytes>(below[0] + x);
                Bytes c = a2;
                Bytes d = b1;
                if constexpr (V > 3) {
                    Bytes shared = Load<Bytes>(common[0] + x);
                    [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline))
                    {
                        ((shared = Pick<Maximum>(shared, Load<Bytes>(common[I + 1] + x))), ...);
                    }
                    (std::make_index_sequence<V - 4>{});
                    c = Pick<Maximum>(shared, a2);
                    d = Pick<Maximum>(shared, b1);
                }
                c = Pick<Maximum>(c, Load<Bytes>(above[1] + x)); // rows of windows 0 and 1
                d = Pick<Maximum>(d, Load<Bytes>(below[1] + x)); // rows of windows 2 and 3
                Store(b + halfX + x, Pick<Maximum>(c, Load<Bytes>(above[0] + x)));
                Store(b + padded + halfX + x, Pick<Maximum>(c, b1));
                Store(b + 2 * padded + halfX + x, Pick<Maximum>(d, a2));
                Store(b + 3 * padded + halfX + x, Pick<Maximum>(d, Load<Bytes>(below[2] + x)));
                if (x == last)
                    break;
            }
            for (std::int32_t i = 0; i < 4; ++i)
                horizontal(b + i * padded, out.data + (y + i) * out.stride);
        }
    }
    for (; y < height; ++y) {
        for (std::int32_t x = 0;; x += W) {
            x = x < last ? x : last;
            Bytes extreme = Load<Bytes>(row(y - half) + x);
            for (std::int32_t r = y - half + 1; r <= y + half; ++r)
                extreme = Pick<Maximum>(extreme, Load<Bytes>(row(r) + x));
            Store(b + halfX + x, extreme);
            if (x == last)
                break;
        }
        horizontal(b, out.data + y * out.stride);
    }
}

template <int W, bool Maximum>
[[gnu::always_inline]] inline void Both(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY,
                                        std::uint8_t* b)
{
    switch (widthY | 1) {
        case 1:
            return BothVertical<W, Maximum, 1>(in, out, widthX, b);
        case 3:
            return BothVertical<W, Maximum, 3>(in, out, widthX, b);
        case 5:
            return BothVertical<W, Maximum, 5>(in, out, widthX, b);
        case 7:
            return BothVertical<W, Maximum, 7>(in, out, widthX, b);
        case 9:
            return BothVertical<W, Maximum, 9>(in, out, widthX, b);
        case 11:
            return BothVertical<W, Maximum, 11>(in, out, widthX, b);
        case 13:
            return BothVertical<W, Maximum, 13>(in, out, widthX, b);
        default:
            return BothVertical<W, Maximum, kMaxFusedWindow>(in, out, widthX, b);
    }
}

// Down the columns: narrow windows directly over the clipped rows; wider ones with the padded
// column cut into blocks of w rows, a forward and a backward running extreme per block, and
// every window taken from two of those.
template <int W, bool Maximum>
[[gnu::always_inline]] inline void Columns(ConstPlane in, Plane out, std::int32_t width, std::uint8_t* forward,
                                           std::uint8_t* backward)
{
    using Bytes = typename Lanes<W>::Bytes;
    const std::int32_t w = width | 1;
    const std::int32_t half = w / 2;
    const std::int32_t last = in.width - W;
    if (w <= kDirectWindow) {
        for (std::int32_t y = 0; y < in.height; ++y) {
            const std::int32_t first = y - half < 0 ? 0 : y - half;
            const std::int32_t end = y + half < in.height ? y + half : in.height - 1;
            for (std::int32_t x = 0;; x += W) {
                x = x < last ? x : last;
                Bytes extreme = Load<Bytes>(in.data + first * in.stride + x);
                for (std::int32_t r = first + 1; r <= end; ++r)
                    extreme = Pick<Maximum>(extreme, Load<Bytes>(in.data + r * in.stride + x));
                Store(out.data + y * out.stride + x, extreme);
                if (x == last)
                    break;
            }
        }
        return;
    }
    const std::int32_t length = in.height + 2 * half;
    Bytes neutral;
    std::memset(&neutral, Maximum ? 0 : 255, sizeof neutral);
    for (std::int32_t x = 0;; x += W) {
        x = x < last ? x : last;
        Bytes run = neutral;
        for (std::int32_t j = 0, inBlock = 0; j < length; ++j, ++inBlock) {
            const std::int32_t row = j - half;
            const Bytes sample = row < 0 || row >= in.height ? neutral : Load<Bytes>(in.data + row * in.stride + x);
            if (inBlock == w)
                inBlock = 0;
            run = inBlock == 0 ? sample : Pick<Maximum>(run, sample);
            Store(forward + j * W, run);
        }
        for (std::int32_t j = length - 1, inBlock = (length - 1) % w; j >= 0; --j, --inBlock) {
            const std::int32_t row = j - half;
            const Bytes sample = row < 0 || row >= in.height ? neutral : Load<Bytes>(in.data + row * in.stride + x);
            if (inBlock < 0)
                inBlock = w - 1;
            run = j == length - 1 || inBlock == w - 1 ? sample : Pick<Maximum>(run, sample);
            Store(backward + j * W, run);
        }
        for (std::int32_t y = 0; y < in.height; ++y)
            Store(out.data + y * out.stride + x,
                  Pick<Maximum>(Load<Bytes>(backward + y * W), Load<Bytes>(forward + (y + w - 1) * W)));
        if (x == last)
            break;
    }
}

// columns += entering row - leaving row (either may be null), 16-bit lanes.
template <int W>
[[gnu::always_inline]] inline void ColumnSums(std::uint16_t* columns, const std::uint8_t* entering,
                                              const std::uint8_t* leaving, std::int32_t n)
{
    using L = Lanes<W>;
    constexpr std::int32_t kStep = sizeof(typename L::Words) / 2;
    std::int32_t x = 0;
    for (; x + kStep <= n; x += kStep) {
        auto sum = Load<typename L::Words>(columns + x);
        if (entering)
            sum += __builtin_convertvector(Load<typename L::HalfBytes>(entering + x), typename L::Words);
        if (leaving)
            sum -= __builtin_convertvector(Load<typename L::HalfBytes>(leaving + x), typename L::Words);
        Store(columns + x, sum);
    }
    for (; x < n; ++x)
        columns[x] = static_cast<std::uint16_t>(columns[x] + (entering ? entering[x] : 0) - (leaving ? leaving[x] : 0));
}

// ---- one build per instruction set, each at its native register width ---------------------

#define ZX_SET_BODY "imaging/ExtremeKernelsBody.inc"
#include "imaging/InstructionSetBodies.inc"
#undef ZX_SET_BODY

} // namespace

void ExtremeRows(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* scratch, KernelPath path)
{
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return avx512::ExtremeRows(in, out, width, maximum, scratch);
        case InstructionSet::Avx2:
            return avx2::ExtremeRows(in, out, width, maximum, scratch);
        case InstructionSet::Sse2:
            return sse2::ExtremeRows(in, out, width, maximum, scratch);
    }
}

void ExtremeBoth(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                 std::uint8_t* scratch, KernelPath path)
{
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return avx512::ExtremeBoth(in, out, widthX, widthY, maximum, scratch);
        case InstructionSet::Avx2:
            return avx2::ExtremeBoth(in, out, widthX, widthY, maximum, scratch);
        case InstructionSet::Sse2:
            return sse2::ExtremeBoth(in, out, widthX, widthY, maximum, scratch);
    }
}

void ExtremeColumns(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* forward,
                    std::uint8_t* backward, KernelPath path)
{
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return avx512::ExtremeColumns(in, out, width, maximum, forward, backward);
        case InstructionSet::Avx2:
            return avx2::ExtremeColumns(in, out, width, maximum, forward, backward);
        case InstructionSet::Sse2:
            return sse2::ExtremeColumns(in, out, width, maximum, forward, backward);
    }
}

void UpdateColumnSums(std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving, std::int32_t n,
                      KernelPath path)
{
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return avx512::ColumnSums(columns, entering, leaving, n);
        case InstructionSet::Avx2:
            return avx2::ColumnSums(columns, entering, leaving, n);
        case InstructionSet::Sse2:
            return sse2::ColumnSums(columns, entering, leaving, n);
    }
}

} // namespace zx::imaging::wide
