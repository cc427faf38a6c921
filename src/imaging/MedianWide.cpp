// The 3x3 and 5x5 medians on generic byte vectors, built per instruction set at its native register
// width. Each output row first sorts every column of its window (shared by the K outputs that
// read that column), then selects the middle of the K sorted columns with a merging network
// pruned to the exchanges the middle depends on. The networks were checked on every input of
// zeros and ones with sorted columns, which proves them for every input of that form.
#include "imaging/MedianKernels.h"

#include "foundation/BadAlloc.h"
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"
#include "imaging/VectorLanes.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace zx::imaging {
namespace {

using lanes::Load;
using lanes::Store;

// min to wire `low`, max to wire `high`; a side nobody reads later is not computed.
struct Exchange
{
    int low;
    int high;
    bool keepLow;
    bool keepHigh;
};

// Sorting networks of the columns.
constexpr Exchange kSort3[] = {{0, 1, true, true}, {1, 2, true, true}, {0, 1, true, true}};
constexpr Exchange kSort5[] = {{0, 1, true, true}, {3, 4, true, true}, {2, 4, true, true},
                               {2, 3, true, true}, {0, 3, true, true}, {0, 2, true, true},
                               {1, 4, true, true}, {1, 3, true, true}, {1, 2, true, true}};

// Wire K * c + r holds rank r of column c. Odd-even merges of the sorted columns, pruned to the
// middle; the result ends on wire kMiddle.
constexpr Exchange kMerge3[] = {{3, 6, true, true},  {5, 8, true, true},  {5, 6, true, true},  {4, 7, true, true},
                                {4, 5, true, true},  {7, 6, true, true},  {0, 3, false, true}, {6, 3, true, false},
                                {2, 5, true, false}, {2, 6, false, true}, {1, 4, false, true}, {8, 4, true, false},
                                {7, 8, true, false}, {7, 6, false, true}};
constexpr int kMiddle3 = 6;
constexpr Exchange kMerge5[] = {
    {0, 5, true, true},    {4, 9, true, true},    {4, 5, true, true},    {2, 7, true, true},    {2, 4, true, true},
    {7, 5, true, true},    {1, 6, true, true},    {3, 8, true, true},    {3, 6, true, true},    {1, 2, true, true},
    {3, 4, true, true},    {6, 7, true, true},    {8, 5, true, true},    {15, 20, true, true},  {19, 24, true, true},
    {19, 20, true, true},  {17, 22, true, true},  {17, 19, true, true},  {22, 20, true, true},  {16, 21, true, true},
    {18, 23, true, true},  {18, 21, true, true},  {16, 17, true, true},  {18, 19, true, true},  {21, 22, true, true},
    {23, 20, true, true},  {10, 15, true, true},  {20, 15, true, true},  {14, 19, true, true},  {14, 20, true, true},
    {19, 15, true, true},  {12, 17, true, true},  {22, 17, true, true},  {12, 14, true, true},  {22, 20, true, true},
    {17, 19, true, true},  {11, 16, true, true},  {24, 16, true, true},  {21, 24, true, true},  {13, 18, true, true},
    {23, 18, true, true},  {13, 21, true, true},  {23, 24, true, true},  {18, 16, true, true},  {11, 12, true, true},
    {13, 14, true, true},  {21, 22, true, true},  {23, 20, true, true},  {24, 17, true, true},  {18, 19, true, true},
    {16, 15, true, false}, {0, 10, false, true},  {5, 20, true, false},  {5, 10, false, true},  {4, 14, false, true},
    {19, 14, true, false}, {19, 10, true, false}, {2, 12, false, true},  {17, 12, true, false}, {7, 22, true, false},
    {7, 17, false, true},  {17, 19, false, true}, {1, 11, false, true},  {9, 24, true, false},  {9, 11, false, true},
    {6, 21, false, true},  {16, 21, true, false}, {16, 11, true, false}, {3, 13, false, true},  {18, 13, true, false},
    {8, 23, true, false},  {8, 18, false, true},  {18, 16, true, false}, {18, 19, false, true}};
constexpr int kMiddle5 = 19;

// The exchange goes by network and index: clang 14 takes no reference to an array element as a
// template argument.
template <const auto& Net, std::size_t I, typename V>
[[gnu::always_inline]] inline void Apply(V* v)
{
    constexpr Exchange E = Net[I];
    const V a = v[E.low];
    const V b = v[E.high];
    if constexpr (E.keepLow)
        v[E.low] = a < b ? a : b;
    if constexpr (E.keepHigh)
        v[E.high] = a < b ? b : a;
}

template <const auto& Net, typename V, std::size_t... I>
[[gnu::always_inline]] inline void Run(V* v, std::index_sequence<I...>)
{
    (Apply<Net, I>(v), ...);
}

template <int K>
struct Networks;
template <>
struct Networks<3>
{
    static constexpr const auto& kSort = kSort3;
    static constexpr const auto& kMerge = kMerge3;
    static constexpr int kMiddle = kMiddle3;
};
template <>
struct Networks<5>
{
    static constexpr const auto& kSort = kSort5;
    static constexpr const auto& kMerge = kMerge5;
    static constexpr int kMiddle = kMiddle5;
};

// `ranks`: K lines of n + K - 1 + W bytes; line r holds rank r of each column of the window rows,
// the columns outside the image repeating the border column.
template <int W, int K>
[[gnu::always_inline]] inline void Square(ConstPlane in, Plane out, std::uint8_t* ranks)
{
    using V = typename lanes::Vec<std::uint8_t, W>::Type;
    using N = Networks<K>;
    constexpr std::int32_t h = K / 2;
    const std::int32_t n = in.width;
    const std::int32_t last = n - W;
    const std::ptrdiff_t span = n + K - 1 + W;
    for (std::int32_t y = 0; y < in.height; ++y) {
        const std::uint8_t* rows[K];
        for (std::int32_t k = 0; k < K; ++k)
            rows[k] = in.data + std::clamp(y - h + k, 0, in.height - 1) * in.stride;
        for (std::int32_t x = 0;; x += W) {
            x = x < last ? x : last;
            V v[K];
            [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline))
            {
                ((v[I] = Load<V>(rows[I] + x)), ...);
                Run<N::kSort>(v, std::make_index_sequence<std::size(N::kSort)>{});
                (Store(ranks + I * span + h + x, v[I]), ...);
            }
            (std::make_index_sequence<K>{});
            if (x == last)
                break;
        }
        for (std::int32_t r = 0; r < K; ++r) {
            std::uint8_t* line = ranks + r * span;
            std::fill(line, line + h, line[h]);
            std::fill(line + h + n, line + 2 * h + n, line[h + n - 1]);
        }
        std::uint8_t* dst = out.data + y * out.stride;
        for (std::int32_t x = 0;; x += W) {
            x = x < last ? x : last;
            V v[K * K];
            [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline))
            {
                ((v[I] = Load<V>(ranks + (I % K) * span + x + I / K)), ...);
            }
            (std::make_index_sequence<K * K>{});
            Run<N::kMerge>(v, std::make_index_sequence<std::size(N::kMerge)>{});
            Store(dst + x, v[N::kMiddle]);
            if (x == last)
                break;
        }
    }
}

template <int W>
[[gnu::always_inline]] inline void SquareOf(ConstPlane in, Plane out, std::int32_t width, std::uint8_t* ranks)
{
    if (width == 3)
        Square<W, 3>(in, out, ranks);
    else
        Square<W, 5>(in, out, ranks);
}

// One build per instruction set, each at its native register width.
#define ZX_SET_BODY "imaging/MedianWideBody.inc"
#include "imaging/InstructionSetBodies.inc"
#undef ZX_SET_BODY

} // namespace

bool MedianSquareNetwork(ConstPlane in, Plane out, std::int32_t width, KernelPath path)
{
    if (path == KernelPath::Scalar || (width != 3 && width != 5) || in.height <= 0)
        return false;
    const InstructionSet set = UsedSet(path);
    const std::int32_t registerBytes = RowOf(set).registerBytes;
    if (in.width < registerBytes)
        return false;
    std::vector<std::uint8_t> ranks;
    TranslateBadAlloc([&] {
        ranks.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(in.width + width - 1 + registerBytes));
    });
    switch (set) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            avx512::SquareNetwork(in, out, width, ranks.data());
            break;
        case InstructionSet::Avx2:
            avx2::SquareNetwork(in, out, width, ranks.data());
            break;
        default:
            sse2::SquareNetwork(in, out, width, ranks.data());
            break;
    }
    return true;
}

} // namespace zx::imaging
