// The 8-bit variance on generic vectors, built per instruction set at its native register width.
// Helpers taking vectors are always inlined into the entry points, so that no vector crosses a
// call between builds.
#include "imaging/VarianceKernels.h"

#include "foundation/Exception.h"
#include "imaging/FilterKernelsDetail.h"
#include "imaging/VectorLanes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace zx::imaging {
namespace {

// Widest window whose running sums of squares, plus the sample entering before one leaves, stay
// at or below 2^24: (width + 1) * 255^2 <= 2^24.
constexpr std::int32_t kMaxExactWidth = 257;

using lanes::BroadcastLast;
using lanes::Load;
using lanes::Store;
template <typename T, int Bytes>
using Vec = lanes::Vec<T, Bytes>;

// Working lines of one call.
template <typename H>
struct Lines
{
    std::vector<std::uint32_t> prefix;  // samples' prefix, padded (see RowSums)
    std::vector<std::uint32_t> squares; // squares' prefix, padded
    std::vector<H> ring;                // row sums of the last width + 1 rows, samples then squares
    std::vector<H> sums;                // column pass: running sums of samples
    std::vector<H> sumSquares;          //              and of squares
    std::vector<std::int32_t> columns;  // columns inside each clipped window
};

// The row pass of one row: window sums of samples and squares over x - a .. x + b, clipped, from
// prefixes extended by a zeros before and b copies of the total after the row.
template <int W, typename H>
[[gnu::always_inline]] inline void RowSums(const std::uint8_t* src, std::int32_t n, std::int32_t a, std::int32_t b,
                                           Lines<H>& lines, H* sums, H* squares)
{
    using U = typename Vec<std::uint32_t, W>::Type;
    using Narrow = typename Vec<std::uint8_t, W / 4>::Type;
    constexpr std::int32_t kWide = W / 4;
    constexpr std::int32_t kLanes = W / static_cast<std::int32_t>(sizeof(H));
    using I = typename Vec<std::int32_t, kLanes * 4>::Type;
    using F = typename Vec<H, W>::Type;
    std::uint32_t* p = lines.prefix.data() + a; // p[-a] .. p[n + b]
    std::uint32_t* q = lines.squares.data() + a;
    std::fill(p - a, p + 1, 0u);
    std::fill(q - a, q + 1, 0u);
    U carryP = {};
    U carryQ = {};
    std::int32_t x = 0;
    for (; x + kWide <= n; x += kWide) {
        const U v = __builtin_convertvector(Load<Narrow>(src + x), U);
        const U sumV = lanes::PrefixInRegister<1, kWide>(v) + carryP;
        const U sumQ = lanes::PrefixInRegister<1, kWide>(v * v) + carryQ;
        Store(p + x + 1, sumV);
        Store(q + x + 1, sumQ);
        carryP = BroadcastLast(sumV, std::make_index_sequence<kWide>{});
        carryQ = BroadcastLast(sumQ, std::make_index_sequence<kWide>{});
    }
    for (; x < n; ++x) {
        p[x + 1] = p[x] + src[x];
        q[x + 1] = q[x] + std::uint32_t{src[x]} * src[x];
    }
    std::fill(p + n + 1, p + n + b + 1, p[n]);
    std::fill(q + n + 1, q + n + b + 1, q[n]);
    for (x = 0;; x += kLanes) {
        x = x < n - kLanes ? x : n - kLanes; // the last block overlaps
        const I sumV = Load<I>(p + x + b + 1) - Load<I>(p + x - a);
        const I sumQ = Load<I>(q + x + b + 1) - Load<I>(q + x - a);
        Store(sums + x, __builtin_convertvector(sumV, F));
        Store(squares + x, __builtin_convertvector(sumQ, F));
        if (x == n - kLanes)
            break;
    }
}

template <int W, typename H>
[[gnu::always_inline]] inline void Variance(TypedPlane<const std::uint8_t> in, TypedPlane<H> out, std::int32_t w,
                                            Lines<H>& lines)
{
    constexpr std::int32_t kLanes = W / static_cast<std::int32_t>(sizeof(H));
    using F = typename Vec<H, W>::Type;
    using I = typename Vec<std::int32_t, kLanes * 4>::Type;
    const std::int32_t n = in.width;
    const std::int32_t height = in.height;
    const std::int32_t b = w / 2;
    const std::int32_t a = w - 1 - b;
    const std::size_t line = static_cast<std::size_t>(n);
    auto slot = [&](std::int32_t k) { return lines.ring.data() + static_cast<std::size_t>(k % (w + 1)) * 2 * line; };
    H* sums = lines.sums.data();
    H* sumSquares = lines.sumSquares.data();
    std::fill(sums, sums + n, H{0});
    std::fill(sumSquares, sumSquares + n, H{0});
    for (std::int32_t k = 0; k < height + b; ++k) {
        // The rule's order per column: add the entering row, subtract the leaving one, each rounded.
        if (k < height) {
            H* entering = slot(k);
            RowSums<W, H>(in.Row(k), n, a, b, lines, entering, entering + line);
            for (std::int32_t x = 0; x + kLanes <= n; x += kLanes) {
                Store(sums + x, Load<F>(sums + x) + Load<F>(entering + x));
                Store(sumSquares + x, Load<F>(sumSquares + x) + Load<F>(entering + line + x));
            }
            for (std::int32_t x = n - n % kLanes; x < n; ++x) {
                sums[x] = sums[x] + entering[x];
                sumSquares[x] = sumSquares[x] + entering[line + x];
            }
        }
        if (k >= w) {
            const H* leaving = slot(k - w);
            for (std::int32_t x = 0; x + kLanes <= n; x += kLanes) {
                Store(sums + x, Load<F>(sums + x) - Load<F>(leaving + x));
                Store(sumSquares + x, Load<F>(sumSquares + x) - Load<F>(leaving + line + x));
            }
            for (std::int32_t x = n - n % kLanes; x < n; ++x) {
                sums[x] = sums[x] - leaving[x];
                sumSquares[x] = sumSquares[x] - leaving[line + x];
            }
        }
        if (k < b)
            continue;
        const std::int32_t y = k - b;
        const std::int32_t rows = std::min(height - 1, y + b) - std::max(0, y - a) + 1;
        H* dst = out.Row(y);
        for (std::int32_t x = 0;; x += kLanes) {
            x = x < n - kLanes ? x : n - kLanes;
            const I count = Load<I>(lines.columns.data() + x) * rows;
            const F s1 = Load<F>(sums + x);
            const F q = (s1 * s1) / __builtin_convertvector(count, F);
            const F d = Load<F>(sumSquares + x) - q;
            Store(dst + x, d / __builtin_convertvector(count - 1, F));
            if (x == n - kLanes)
                break;
        }
    }
}

template <typename H>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"))) void
Variance512(TypedPlane<const std::uint8_t> in, TypedPlane<H> out, std::int32_t w, Lines<H>& lines)
{
    Variance<64, H>(in, out, w, lines);
}
template <typename H>
__attribute__((target("avx2"))) void Variance256(TypedPlane<const std::uint8_t> in, TypedPlane<H> out, std::int32_t w,
                                                 Lines<H>& lines)
{
    Variance<32, H>(in, out, w, lines);
}
template <typename H>
void Variance128(TypedPlane<const std::uint8_t> in, TypedPlane<H> out, std::int32_t w, Lines<H>& lines)
{
    Variance<16, H>(in, out, w, lines);
}

} // namespace

template <typename TOut>
bool ByteVariance(TypedPlane<const std::uint8_t> in, TypedPlane<TOut> out, std::int32_t width, KernelPath path)
{
    if (path == KernelPath::Scalar || width < 1 || width > kMaxExactWidth || in.height <= 0)
        return false;
    const std::int32_t bytes = path == KernelPath::Vector128 ? 16 : path == KernelPath::Vector256 ? 32 : 64;
    const Isa isa = ChooseIsa(bytes);
    const std::int32_t registerBytes = isa == Isa::Avx512 ? 64 : isa == Isa::Avx2 ? 32 : 16;
    // The prefix pass reads four-byte lanes per register.
    if (in.width < registerBytes / 4)
        return false;
    const std::int32_t n = in.width;
    const std::int32_t b = width / 2;
    const std::int32_t a = width - 1 - b;
    Lines<TOut> lines;
    try {
        const std::size_t line = static_cast<std::size_t>(n);
        lines.prefix.resize(line + a + b + 1);
        lines.squares.resize(lines.prefix.size());
        lines.ring.resize(static_cast<std::size_t>(width + 1) * 2 * line);
        lines.sums.resize(line);
        lines.sumSquares.resize(line);
        lines.columns.resize(line);
    } catch (const std::bad_alloc&) {
        throw ClExBadAlloc();
    }
    for (std::int32_t x = 0; x < n; ++x)
        lines.columns[static_cast<std::size_t>(x)] = std::min(n - 1, x + b) - std::max(0, x - a) + 1;
    switch (isa) {
        case Isa::Avx512:
            Variance512<TOut>(in, out, width, lines);
            break;
        case Isa::Avx2:
            Variance256<TOut>(in, out, width, lines);
            break;
        default:
            Variance128<TOut>(in, out, width, lines);
            break;
    }
    return true;
}

template bool ByteVariance<float>(TypedPlane<const std::uint8_t>, TypedPlane<float>, std::int32_t, KernelPath);
template bool ByteVariance<double>(TypedPlane<const std::uint8_t>, TypedPlane<double>, std::int32_t, KernelPath);

} // namespace zx::imaging
