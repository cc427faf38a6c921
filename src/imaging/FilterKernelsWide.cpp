// Window kernels on 64-byte generic vectors. Each entry point is compiled once per CPU level
// (AVX-512, AVX2, baseline) and picked at load time, so one source serves every machine. Helpers
// that take or return vectors are always inlined into the entry point: a call between code built
// for different levels would not agree on how vectors are passed.
#include "imaging/FilterKernelsDetail.h"

#include <algorithm>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi" // vectors never cross a real call (see above)

namespace zx::imaging::wide {
namespace {

using Bytes = std::uint8_t __attribute__((vector_size(kWideLanes)));
using HalfBytes = std::uint8_t __attribute__((vector_size(kWideLanes / 4)));
using Words = std::uint16_t __attribute__((vector_size(kWideLanes)));
using HalfWords = std::uint16_t __attribute__((vector_size(kWideLanes / 2)));
using Floats = float __attribute__((vector_size(kWideLanes)));
using Ints = std::int32_t __attribute__((vector_size(kWideLanes)));

template <typename V>
[[gnu::always_inline]] inline V Load(const void* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline void Store(void* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <bool Maximum>
[[gnu::always_inline]] inline Bytes Pick(Bytes a, Bytes b)
{
    if constexpr (Maximum)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

// One row into `dst` through the padded copy in `b`: direct window extremes for narrow windows;
// for wider ones, extremes of 2, 4, 8, ... samples built in place and two overlapping
// power-of-two windows.
template <bool Maximum>
[[gnu::always_inline]] inline void Row(const std::uint8_t* src, std::uint8_t* dst, std::int32_t n, std::int32_t width,
                                       std::uint8_t* b)
{
    const std::int32_t w = width | 1;
    const std::int32_t half = w / 2;
    const std::int32_t length = n + 2 * half;
    const std::uint8_t neutral = Maximum ? 0 : 255;
    std::memset(b, neutral, static_cast<std::size_t>(half));
    std::memcpy(b + half, src, static_cast<std::size_t>(n));
    std::memset(b + half + n, neutral, static_cast<std::size_t>(half + 2 * kWideLanes));
    if (w <= kDirectWindow) {
        for (std::int32_t x = 0;; x += kWideLanes) {
            x = x < n - kWideLanes ? x : n - kWideLanes; // the last block overlaps
            Bytes extreme = Load<Bytes>(b + x);
            for (std::int32_t k = 1; k < w; ++k)
                extreme = Pick<Maximum>(extreme, Load<Bytes>(b + x + k));
            Store(dst + x, extreme);
            if (x == n - kWideLanes)
                break;
        }
        return;
    }
    std::int32_t power = 1;
    while (power * 2 <= w)
        power *= 2;
    for (std::int32_t step = 1; step < power; step *= 2)
        for (std::int32_t i = 0; i <= length - 2 * step; i += kWideLanes)
            Store(b + i, Pick<Maximum>(Load<Bytes>(b + i), Load<Bytes>(b + i + step)));
    const std::int32_t offset = w - power;
    for (std::int32_t x = 0;; x += kWideLanes) {
        x = x < n - kWideLanes ? x : n - kWideLanes;
        Store(dst + x, Pick<Maximum>(Load<Bytes>(b + x), Load<Bytes>(b + x + offset)));
        if (x == n - kWideLanes)
            break;
    }
}

template <bool Maximum>
[[gnu::always_inline]] inline void Rows(ConstPlane in, Plane out, std::int32_t width, std::uint8_t* b)
{
    for (std::int32_t y = 0; y < in.height; ++y)
        Row<Maximum>(in.data + y * in.stride, out.data + y * out.stride, in.width, width, b);
}

// Both passes with a narrow vertical window: the horizontal results of the rows the vertical
// window needs are kept in a ring of (widthY | 1) rows, so no intermediate image is written. Output
// rows go in pairs: their windows share all rows but the first of the upper one and the last of
// the lower one, so the shared part is scanned once.
template <bool Maximum>
[[gnu::always_inline]] inline void Both(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY,
                                        std::uint8_t* b, std::uint8_t* ring, std::ptrdiff_t ringStride)
{
    const std::int32_t w = widthY | 1;
    const std::int32_t half = w / 2;
    const std::int32_t last = in.width - kWideLanes;
    const std::int32_t height = in.height;
    auto ringRow = [&](std::int32_t row) { return ring + (row % (w + 1)) * ringStride; };
    std::int32_t next = 0; // next input row to filter horizontally
    for (std::int32_t y = 0; y < height; y += 2) {
        const bool pair = y + 1 < height && half > 0;
        const std::int32_t end = std::min(height - 1, y + half + (pair ? 1 : 0));
        for (; next <= end; ++next)
            Row<Maximum>(in.data + next * in.stride, ringRow(next), in.width, widthX, b);
        // Shared rows [y + 1 - half, y + half] (all of y's window when there is no pair).
        const std::int32_t sharedFirst = std::max(0, pair ? y + 1 - half : y - half);
        const std::int32_t sharedLast = std::min(height - 1, y + half);
        const std::uint8_t* shared[kMaxFusedWindow];
        const std::int32_t count = sharedLast - sharedFirst + 1;
        for (std::int32_t i = 0; i < count; ++i)
            shared[i] = ringRow(sharedFirst + i);
        const std::uint8_t* upperOnly = pair && y - half >= 0 ? ringRow(y - half) : nullptr;
        const std::uint8_t* lowerOnly = pair && y + 1 + half < height ? ringRow(y + 1 + half) : nullptr;
        std::uint8_t* upper = out.data + y * out.stride;
        std::uint8_t* lower = upper + out.stride;
        for (std::int32_t x = 0;; x += kWideLanes) {
            x = x < last ? x : last;
            Bytes common = Load<Bytes>(shared[0] + x);
            for (std::int32_t i = 1; i < count; ++i)
                common = Pick<Maximum>(common, Load<Bytes>(shared[i] + x));
            Store(upper + x, upperOnly ? Pick<Maximum>(common, Load<Bytes>(upperOnly + x)) : common);
            if (pair)
                Store(lower + x, lowerOnly ? Pick<Maximum>(common, Load<Bytes>(lowerOnly + x)) : common);
            if (x == last)
                break;
        }
        if (!pair && y + 1 < height) // a window of one row: no pairs
            y -= 1;
    }
}

// Down the columns: narrow windows directly over the clipped rows; wider ones with the padded
// column cut into blocks of w rows, a forward and a backward running extreme per block, and
// every window taken from two of those.
template <bool Maximum>
[[gnu::always_inline]] inline void Columns(ConstPlane in, Plane out, std::int32_t width, std::uint8_t* forward,
                                           std::uint8_t* backward)
{
    const std::int32_t w = width | 1;
    const std::int32_t half = w / 2;
    const std::int32_t last = in.width - kWideLanes;
    if (w <= kDirectWindow) {
        for (std::int32_t y = 0; y < in.height; ++y) {
            const std::int32_t first = y - half < 0 ? 0 : y - half;
            const std::int32_t end = y + half < in.height ? y + half : in.height - 1;
            for (std::int32_t x = 0;; x += kWideLanes) {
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
    for (std::int32_t x = 0;; x += kWideLanes) {
        x = x < last ? x : last;
        Bytes run = neutral;
        for (std::int32_t j = 0, inBlock = 0; j < length; ++j, ++inBlock) {
            const std::int32_t row = j - half;
            const Bytes sample = row < 0 || row >= in.height ? neutral : Load<Bytes>(in.data + row * in.stride + x);
            if (inBlock == w)
                inBlock = 0;
            run = inBlock == 0 ? sample : Pick<Maximum>(run, sample);
            Store(forward + j * kWideLanes, run);
        }
        for (std::int32_t j = length - 1, inBlock = (length - 1) % w; j >= 0; --j, --inBlock) {
            const std::int32_t row = j - half;
            const Bytes sample = row < 0 || row >= in.height ? neutral : Load<Bytes>(in.data + row * in.stride + x);
            if (inBlock < 0)
                inBlock = w - 1;
            run = j == length - 1 || inBlock == w - 1 ? sample : Pick<Maximum>(run, sample);
            Store(backward + j * kWideLanes, run);
        }
        for (std::int32_t y = 0; y < in.height; ++y)
            Store(out.data + y * out.stride + x, Pick<Maximum>(Load<Bytes>(backward + y * kWideLanes),
                                                               Load<Bytes>(forward + (y + w - 1) * kWideLanes)));
        if (x == last)
            break;
    }
}

} // namespace

__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
void ExtremeRows(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* scratch)
{
    if (maximum)
        Rows<true>(in, out, width, scratch);
    else
        Rows<false>(in, out, width, scratch);
}

__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
void ExtremeBoth(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                 std::uint8_t* scratch, std::uint8_t* ring, std::ptrdiff_t ringStride)
{
    if (maximum)
        Both<true>(in, out, widthX, widthY, scratch, ring, ringStride);
    else
        Both<false>(in, out, widthX, widthY, scratch, ring, ringStride);
}

__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
void ExtremeColumns(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* forward,
                    std::uint8_t* backward)
{
    if (maximum)
        Columns<true>(in, out, width, forward, backward);
    else
        Columns<false>(in, out, width, forward, backward);
}

// A row of the combined mean through a 32-bit prefix of the column sums (sums below 2^24). The
// prefix is extended with its first and last value by half a window on each side, so that the
// difference of two prefixes is the sum over the clipped window at every position, borders
// included; `counts` holds the number of columns inside each clipped window.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
void CombinedMeanRow(const std::uint16_t* columns, std::uint32_t* prefix, const float* counts, std::uint8_t* dst,
                     std::int32_t n, std::int32_t widthX, std::uint32_t rows)
{
    using Sums = std::uint32_t __attribute__((vector_size(kWideLanes)));
    constexpr std::int32_t kStep = kWideLanes / 4; // 16 lanes of 32 bits
    const std::int32_t halfX = widthX / 2;
    std::uint32_t* p = prefix + halfX; // p[-halfX] .. p[n + halfX]
    for (std::int32_t i = -halfX; i <= 0; ++i)
        p[i] = 0;
    const Sums zero = {};
    Sums carry = {};
    std::int32_t x = 0;
    for (; x + kStep <= n; x += kStep) {
        Sums v = __builtin_convertvector(Load<HalfWords>(columns + x), Sums);
        v += __builtin_shufflevector(v, zero, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
        v += __builtin_shufflevector(v, zero, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
        v += __builtin_shufflevector(v, zero, 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
        v += __builtin_shufflevector(v, zero, 16, 16, 16, 16, 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7);
        v += carry;
        Store(p + x + 1, v);
        carry = __builtin_shufflevector(v, v, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15);
    }
    for (; x < n; ++x)
        p[x + 1] = p[x] + columns[x];
    for (std::int32_t i = n + 1; i <= n + halfX; ++i)
        p[i] = p[n];

    Floats rowCount;
    for (auto i = 0; i < kStep; ++i)
        rowCount[i] = static_cast<float>(rows);
    for (x = 0;; x += kStep) {
        x = x < n - kStep ? x : n - kStep; // the last block overlaps
        const Sums sum = Load<Sums>(p + x + halfX + 1) - Load<Sums>(p + x - halfX);
        const Floats area = Load<Floats>(counts + x) * rowCount;
        const Ints quotient = __builtin_convertvector(__builtin_convertvector(sum, Floats) / area, Ints);
        Store(dst + x, __builtin_convertvector(quotient, HalfBytes));
        if (x == n - kStep)
            break;
    }
}

// columns += entering row - leaving row (either may be null), 16-bit lanes.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
void UpdateColumnSums(std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving,
                      std::int32_t n)
{
    using Narrow = std::uint8_t __attribute__((vector_size(kWideLanes / 2)));
    constexpr std::int32_t kStep = kWideLanes / 2;
    std::int32_t x = 0;
    for (; x + kStep <= n; x += kStep) {
        Words sum = Load<Words>(columns + x);
        if (entering)
            sum += __builtin_convertvector(Load<Narrow>(entering + x), Words);
        if (leaving)
            sum -= __builtin_convertvector(Load<Narrow>(leaving + x), Words);
        Store(columns + x, sum);
    }
    for (; x < n; ++x)
        columns[x] = static_cast<std::uint16_t>(columns[x] + (entering ? entering[x] : 0) - (leaving ? leaving[x] : 0));
}

} // namespace zx::imaging::wide
