// Window kernels on generic vectors, written once over the register width and built three times:
// 64 bytes for AVX-512, 32 for AVX2, 16 for the x86-64 baseline; the machine's instruction set picks
// one on the first call. Helpers that take or return vectors are always inlined into the entry
// points: a call between code built for different instruction sets would not agree on how vectors
// are passed.
#include "imaging/FilterKernelsDetail.h"

#include <algorithm>
#include <cstring>
#include <utility>

#pragma GCC diagnostic ignored "-Wpsabi" // vectors never cross a real call (see above)

namespace zx::imaging::wide {
namespace {

// The vectors of one width W (bytes per register): 64 for AVX-512, 32 for AVX2, 16 for SSE2.
// Each width is spelled out: GCC drops a vector size that depends on a template argument.
template <typename B, typename QB, typename HB, typename Wd, typename HW, typename F, typename I, typename S>
struct VectorSet {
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
struct Lanes<64> : VectorSet<std::uint8_t __attribute__((vector_size(64))), std::uint8_t __attribute__((vector_size(16))),
                             std::uint8_t __attribute__((vector_size(32))), std::uint16_t __attribute__((vector_size(64))),
                             std::uint16_t __attribute__((vector_size(32))), float __attribute__((vector_size(64))),
                             std::int32_t __attribute__((vector_size(64))), std::uint32_t __attribute__((vector_size(64)))> {};
template <>
struct Lanes<32> : VectorSet<std::uint8_t __attribute__((vector_size(32))), std::uint8_t __attribute__((vector_size(8))),
                             std::uint8_t __attribute__((vector_size(16))), std::uint16_t __attribute__((vector_size(32))),
                             std::uint16_t __attribute__((vector_size(16))), float __attribute__((vector_size(32))),
                             std::int32_t __attribute__((vector_size(32))), std::uint32_t __attribute__((vector_size(32)))> {};
template <>
struct Lanes<16> : VectorSet<std::uint8_t __attribute__((vector_size(16))), std::uint8_t __attribute__((vector_size(4))),
                             std::uint8_t __attribute__((vector_size(8))), std::uint16_t __attribute__((vector_size(16))),
                             std::uint16_t __attribute__((vector_size(8))), float __attribute__((vector_size(16))),
                             std::int32_t __attribute__((vector_size(16))), std::uint32_t __attribute__((vector_size(16)))> {};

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

template <bool Maximum, typename Bytes>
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
template <int W, bool Maximum>
[[gnu::always_inline]] inline void Row(const std::uint8_t* src, std::uint8_t* dst, std::int32_t n, std::int32_t width,
                                       std::uint8_t* b)
{
    using Bytes = typename Lanes<W>::Bytes;
    const std::int32_t w = width | 1;
    const std::int32_t half = w / 2;
    const std::int32_t length = n + 2 * half;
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
    std::int32_t power = 1;
    while (power * 2 <= w)
        power *= 2;
    for (std::int32_t step = 1; step < power; step *= 2)
        for (std::int32_t i = 0; i <= length - 2 * step; i += W)
            Store(b + i, Pick<Maximum>(Load<Bytes>(b + i), Load<Bytes>(b + i + step)));
    const std::int32_t offset = w - power;
    for (std::int32_t x = 0;; x += W) {
        x = x < n - W ? x : n - W;
        Store(dst + x, Pick<Maximum>(Load<Bytes>(b + x), Load<Bytes>(b + x + offset)));
        if (x == n - W)
            break;
    }
}

template <int W, bool Maximum>
[[gnu::always_inline]] inline void Rows(ConstPlane in, Plane out, std::int32_t width, std::uint8_t* b)
{
    for (std::int32_t y = 0; y < in.height; ++y)
        Row<W, Maximum>(in.data + y * in.stride, out.data + y * out.stride, in.width, width, b);
}

// Both passes with a narrow vertical window: the horizontal results of the rows the vertical
// window needs are kept in a ring of (widthY | 1) rows, so no intermediate image is written. Output
// rows go in pairs: their windows share all rows but the first of the upper one and the last of
// the lower one, so the shared part is scanned once.
template <int W, bool Maximum>
[[gnu::always_inline]] inline void Both(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY,
                                        std::uint8_t* b, std::uint8_t* ring, std::ptrdiff_t ringStride)
{
    using Bytes = typename Lanes<W>::Bytes;
    const std::int32_t w = widthY | 1;
    const std::int32_t half = w / 2;
    const std::int32_t last = in.width - W;
    const std::int32_t height = in.height;
    auto ringRow = [&](std::int32_t row) { return ring + (row % (w + 1)) * ringStride; };
    std::int32_t next = 0; // next input row to filter horizontally
    for (std::int32_t y = 0; y < height; y += 2) {
        const bool pair = y + 1 < height && half > 0;
        const std::int32_t end = std::min(height - 1, y + half + (pair ? 1 : 0));
        for (; next <= end; ++next)
            Row<W, Maximum>(in.data + next * in.stride, ringRow(next), in.width, widthX, b);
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
        for (std::int32_t x = 0;; x += W) {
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
            Store(out.data + y * out.stride + x, Pick<Maximum>(Load<Bytes>(backward + y * W),
                                                               Load<Bytes>(forward + (y + w - 1) * W)));
        if (x == last)
            break;
    }
}

// Adds to every lane the lanes below it (the prefix sum inside one register).
template <int Shift, typename V, std::size_t... I>
[[gnu::always_inline]] inline V ShiftUp(V v, std::index_sequence<I...>)
{
    const V zero = {};
    return __builtin_shufflevector(v, zero, (I < Shift ? sizeof...(I) : I - Shift)...);
}

template <int Shift, int Count, typename V>
[[gnu::always_inline]] inline V PrefixInRegister(V v)
{
    if constexpr (Shift < Count)
        return PrefixInRegister<Shift * 2, Count>(v + ShiftUp<Shift>(v, std::make_index_sequence<Count>{}));
    else
        return v;
}

// The low byte of every 32-bit lane (a byte shuffle; a converting narrow is element by element
// below AVX-512).
template <typename Bytes, typename V, std::size_t... I>
[[gnu::always_inline]] inline auto LowBytes(V v, std::index_sequence<I...>)
{
    const Bytes bytes = reinterpret_cast<const Bytes&>(v);
    return __builtin_shufflevector(bytes, bytes, (I * 4)...);
}

template <typename V, std::size_t... I>
[[gnu::always_inline]] inline V BroadcastLast(V v, std::index_sequence<I...>)
{
    return __builtin_shufflevector(v, v, ((void)I, sizeof...(I) - 1)...);
}

// A row of the combined mean through a 32-bit prefix of the column sums (sums below 2^24). The
// prefix is extended with its first and last value by half a window on each side, so that the
// difference of two prefixes is the sum over the clipped window at every position, borders
// included; `counts` holds the number of columns inside each clipped window.
template <int W>
[[gnu::always_inline]] inline void MeanRow(const std::uint16_t* columns, std::uint32_t* prefix, const float* counts,
                                           std::uint8_t* dst, std::int32_t n, std::int32_t widthX, std::uint32_t rows)
{
    using L = Lanes<W>;
    using Sums = typename L::Sums;
    constexpr std::int32_t kStep = L::kSums;
    const std::int32_t halfX = widthX / 2;
    std::uint32_t* p = prefix + halfX; // p[-halfX] .. p[n + halfX]
    for (std::int32_t i = -halfX; i <= 0; ++i)
        p[i] = 0;
    using Narrow = typename L::HalfWords;
    Sums carry = {};
    std::int32_t x = 0;
    for (; x + kStep <= n; x += kStep) {
        Sums v = PrefixInRegister<1, kStep>(__builtin_convertvector(Load<Narrow>(columns + x), Sums)) + carry;
        Store(p + x + 1, v);
        carry = BroadcastLast(v, std::make_index_sequence<kStep>{});
    }
    for (; x < n; ++x)
        p[x + 1] = p[x] + columns[x];
    for (std::int32_t i = n + 1; i <= n + halfX; ++i)
        p[i] = p[n];

    using Floats = typename L::Floats;
    Floats rowCount;
    for (auto i = 0; i < kStep; ++i)
        rowCount[i] = static_cast<float>(rows);
    for (x = 0;; x += kStep) {
        x = x < n - kStep ? x : n - kStep; // the last block overlaps
        const Sums sum = Load<Sums>(p + x + halfX + 1) - Load<Sums>(p + x - halfX);
        const Floats area = Load<Floats>(counts + x) * rowCount;
        // Signed conversions (the sums are below 2^24): only AVX-512 converts unsigned lanes directly.
        const auto exact = __builtin_convertvector(reinterpret_cast<const typename L::Ints&>(sum), Floats);
        const auto quotient = __builtin_convertvector(exact / area, typename L::Ints);
        Store(dst + x, LowBytes<typename L::Bytes>(quotient, std::make_index_sequence<kStep>{}));
        if (x == n - kStep)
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

// One body per instruction set, each with the register width native to it.
#define ZX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))
#define ZX_AVX2 __attribute__((target("avx2")))

ZX_AVX512 void ExtremeRows512(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* scratch)
{
    maximum ? Rows<64, true>(in, out, width, scratch) : Rows<64, false>(in, out, width, scratch);
}
ZX_AVX2 void ExtremeRows256(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* scratch)
{
    maximum ? Rows<32, true>(in, out, width, scratch) : Rows<32, false>(in, out, width, scratch);
}
ZX_AVX512 void ExtremeBoth512(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                              std::uint8_t* scratch, std::uint8_t* ring, std::ptrdiff_t ringStride)
{
    maximum ? Both<64, true>(in, out, widthX, widthY, scratch, ring, ringStride)
            : Both<64, false>(in, out, widthX, widthY, scratch, ring, ringStride);
}
ZX_AVX2 void ExtremeBoth256(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                            std::uint8_t* scratch, std::uint8_t* ring, std::ptrdiff_t ringStride)
{
    maximum ? Both<32, true>(in, out, widthX, widthY, scratch, ring, ringStride)
            : Both<32, false>(in, out, widthX, widthY, scratch, ring, ringStride);
}
ZX_AVX512 void ExtremeColumns512(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* forward,
                                 std::uint8_t* backward)
{
    maximum ? Columns<64, true>(in, out, width, forward, backward) : Columns<64, false>(in, out, width, forward, backward);
}
ZX_AVX2 void ExtremeColumns256(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* forward,
                               std::uint8_t* backward)
{
    maximum ? Columns<32, true>(in, out, width, forward, backward) : Columns<32, false>(in, out, width, forward, backward);
}
ZX_AVX512 void MeanRow512(const std::uint16_t* columns, std::uint32_t* prefix, const float* counts, std::uint8_t* dst,
                          std::int32_t n, std::int32_t widthX, std::uint32_t rows)
{
    MeanRow<64>(columns, prefix, counts, dst, n, widthX, rows);
}
ZX_AVX2 void MeanRow256(const std::uint16_t* columns, std::uint32_t* prefix, const float* counts, std::uint8_t* dst,
                        std::int32_t n, std::int32_t widthX, std::uint32_t rows)
{
    MeanRow<32>(columns, prefix, counts, dst, n, widthX, rows);
}
ZX_AVX512 void ColumnSums512(std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving, std::int32_t n)
{
    ColumnSums<64>(columns, entering, leaving, n);
}
ZX_AVX2 void ColumnSums256(std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving, std::int32_t n)
{
    ColumnSums<32>(columns, entering, leaving, n);
}

#undef ZX_AVX512
#undef ZX_AVX2

enum class Isa { Base, Avx2, Avx512 };

// The widest instruction set the processor has, and at most registerBytes wide.
Isa Detect(std::int32_t registerBytes)
{
    static const Isa available = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") ? Isa::Avx512
                                 : __builtin_cpu_supports("avx2")                                        ? Isa::Avx2
                                                                                                         : Isa::Base;
    const Isa requested = registerBytes >= 64 ? Isa::Avx512 : registerBytes >= 32 ? Isa::Avx2 : Isa::Base;
    return std::min(available, requested);
}

} // namespace

void ExtremeRows(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* scratch,
                 std::int32_t registerBytes)
{
    switch (Detect(registerBytes)) {
    case Isa::Avx512: return ExtremeRows512(in, out, width, maximum, scratch);
    case Isa::Avx2: return ExtremeRows256(in, out, width, maximum, scratch);
    case Isa::Base: return maximum ? Rows<16, true>(in, out, width, scratch) : Rows<16, false>(in, out, width, scratch);
    }
}

void ExtremeBoth(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum,
                 std::uint8_t* scratch, std::uint8_t* ring, std::ptrdiff_t ringStride, std::int32_t registerBytes)
{
    switch (Detect(registerBytes)) {
    case Isa::Avx512: return ExtremeBoth512(in, out, widthX, widthY, maximum, scratch, ring, ringStride);
    case Isa::Avx2: return ExtremeBoth256(in, out, widthX, widthY, maximum, scratch, ring, ringStride);
    case Isa::Base:
        return maximum ? Both<16, true>(in, out, widthX, widthY, scratch, ring, ringStride)
                       : Both<16, false>(in, out, widthX, widthY, scratch, ring, ringStride);
    }
}

void ExtremeColumns(ConstPlane in, Plane out, std::int32_t width, bool maximum, std::uint8_t* forward,
                    std::uint8_t* backward, std::int32_t registerBytes)
{
    switch (Detect(registerBytes)) {
    case Isa::Avx512: return ExtremeColumns512(in, out, width, maximum, forward, backward);
    case Isa::Avx2: return ExtremeColumns256(in, out, width, maximum, forward, backward);
    case Isa::Base:
        return maximum ? Columns<16, true>(in, out, width, forward, backward)
                       : Columns<16, false>(in, out, width, forward, backward);
    }
}

void CombinedMeanRow(const std::uint16_t* columns, std::uint32_t* prefix, const float* counts, std::uint8_t* dst,
                     std::int32_t n, std::int32_t widthX, std::uint32_t rows, std::int32_t registerBytes)
{
    switch (Detect(registerBytes)) {
    case Isa::Avx512: return MeanRow512(columns, prefix, counts, dst, n, widthX, rows);
    case Isa::Avx2: return MeanRow256(columns, prefix, counts, dst, n, widthX, rows);
    case Isa::Base: return MeanRow<16>(columns, prefix, counts, dst, n, widthX, rows);
    }
}

void UpdateColumnSums(std::uint16_t* columns, const std::uint8_t* entering, const std::uint8_t* leaving, std::int32_t n,
                      std::int32_t registerBytes)
{
    switch (Detect(registerBytes)) {
    case Isa::Avx512: return ColumnSums512(columns, entering, leaving, n);
    case Isa::Avx2: return ColumnSums256(columns, entering, leaving, n);
    case Isa::Base: return ColumnSums<16>(columns, entering, leaving, n);
    }
}

} // namespace zx::imaging::wide
