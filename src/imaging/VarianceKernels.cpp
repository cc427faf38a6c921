// The 8-bit variance on vectors, built per instruction set at its native register width
// (VarianceKernelsBody.inc), with the working lines of one call and the dispatch.
#include "imaging/VarianceKernels.h"

#include "foundation/Exception.h"
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"
#include "imaging/VectorLanes.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace zx::imaging {
namespace {

// Widest window whose running sums of squares, plus the sample entering before one leaves, stay
// at or below 2^24: (width + 1) * 255^2 <= 2^24.
constexpr std::int32_t kMaxExactWidth = 257;
// Lines are padded to whole registers of the widest kind, so that every block of the column pass
// is a full register; rows start on cache lines.
constexpr std::int32_t kPadLanes = 16;
constexpr std::size_t kLineAlignment = 64;

// Storage of one call's working lines, aligned and left uninitialised (every line is written
// before it is read): lines are taken once to count the bytes (null pointers), and once more from
// the allocated block.
class Scratch
{
public:
    template <typename T>
    T* Take(std::size_t count)
    {
        const std::size_t bytes = (count * sizeof(T) + kLineAlignment - 1) / kLineAlignment * kLineAlignment;
        T* p = m_block ? reinterpret_cast<T*>(m_block.get() + m_used) : nullptr;
        m_used += bytes;
        return p;
    }
    void Allocate()
    {
        m_block.reset(new (std::align_val_t{kLineAlignment}, std::nothrow) std::uint8_t[m_used]);
        if (!m_block)
            throw ClExBadAlloc();
        m_used = 0;
    }

private:
    struct Free
    {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kLineAlignment}); }
    };
    std::unique_ptr<std::uint8_t[], Free> m_block;
    std::size_t m_used = 0;
};

// Working lines of one call; `span` (the row width padded to whole registers) apart.
template <typename H>
struct Lines
{
    std::int32_t span;
    std::uint32_t* prefix;  // samples' prefix with the window's margins (see Prefixes)
    std::uint32_t* squares; // squares' prefix, likewise
    H* ring;                // row sums of the last `width` rows: samples, then squares
    H* sums;                // column sums of samples
    H* sumSquares;          //             and of squares
    std::int32_t* columns;  // columns inside each clipped window
    H* counts;              // n of every column's window in the current row
    H* countsLess;          // and n - 1
};

// Where one row of the column pass reads and writes.
template <typename H>
struct RowPointers
{
    std::uint32_t* prefix;
    std::uint32_t* squares;
    H* slot; // ring slot of the entering row, which held the leaving one
    H* dst;
    std::int32_t a, b;
    std::int32_t rows; // window rows inside the image for the output row
};

// The window counts of one output row; they change only with the row count, near the top and
// bottom borders.
template <typename H>
void FillCounts(const Lines<H>& lines, std::int32_t rows)
{
    for (std::int32_t x = 0; x < lines.span; ++x) {
        const std::int32_t count = lines.columns[x] * rows;
        lines.counts[x] = static_cast<H>(count);
        lines.countsLess[x] = static_cast<H>(count - 1);
    }
}

} // namespace

// ---- AVX-512 ------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512)
namespace {
namespace avx512 {

struct Ops
{
    static constexpr int kBytes = 64;
    using Words = lanes::Vec<std::uint32_t, kBytes>::Type;
    static Words Widen(const std::uint8_t* p)
    {
        // (The zero-masked form with a full mask is the plain instruction; GCC warns about the
        // undefined filler of the unmasked one.)
        return reinterpret_cast<Words>(
            _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    // Samples below 2^8 fill only the low half of each 32-bit lane.
    static Words Square(Words v)
    {
        const __m512i s = reinterpret_cast<__m512i>(v);
        return reinterpret_cast<Words>(_mm512_madd_epi16(s, s));
    }
    // Every lane plus the lanes below it, and the top lane in every lane.
    static Words Prefix(Words v)
    {
        const __m512i zero = _mm512_setzero_si512();
        __m512i s = reinterpret_cast<__m512i>(v);
        s = _mm512_add_epi32(s, _mm512_maskz_alignr_epi32(0xFFFF, s, zero, 15));
        s = _mm512_add_epi32(s, _mm512_maskz_alignr_epi32(0xFFFF, s, zero, 14));
        s = _mm512_add_epi32(s, _mm512_maskz_alignr_epi32(0xFFFF, s, zero, 12));
        return reinterpret_cast<Words>(_mm512_add_epi32(s, _mm512_maskz_alignr_epi32(0xFFFF, s, zero, 8)));
    }
    static Words Last(Words v)
    {
        return reinterpret_cast<Words>(
            _mm512_maskz_permutexvar_epi32(0xFFFF, _mm512_set1_epi32(15), reinterpret_cast<__m512i>(v)));
    }
};

#include "imaging/VarianceKernelsBody.inc"

} // namespace avx512
} // namespace
ZX_TARGET_REGION_END()

// ---- AVX2 ---------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
namespace {
namespace avx2 {

struct Ops
{
    static constexpr int kBytes = 32;
    using Words = lanes::Vec<std::uint32_t, kBytes>::Type;
    static Words Widen(const std::uint8_t* p)
    {
        return reinterpret_cast<Words>(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    static Words Square(Words v)
    {
        const __m256i s = reinterpret_cast<__m256i>(v);
        return reinterpret_cast<Words>(_mm256_madd_epi16(s, s));
    }
    // Within each 128-bit half first, then the low half's total added to the high half.
    static Words Prefix(Words v)
    {
        __m256i s = reinterpret_cast<__m256i>(v);
        s = _mm256_add_epi32(s, _mm256_slli_si256(s, 4));
        s = _mm256_add_epi32(s, _mm256_slli_si256(s, 8));
        const __m256i tops = _mm256_shuffle_epi32(s, 0xFF);
        return reinterpret_cast<Words>(_mm256_add_epi32(s, _mm256_permute2x128_si256(tops, tops, 0x08)));
    }
    static Words Last(Words v)
    {
        return reinterpret_cast<Words>(_mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(v), _mm256_set1_epi32(7)));
    }
};

#include "imaging/VarianceKernelsBody.inc"

} // namespace avx2
} // namespace
ZX_TARGET_REGION_END()

// ---- x86-64 baseline (SSE2) ---------------------------------------------------------------

namespace {
namespace sse2 {

struct Ops
{
    static constexpr int kBytes = 16;
    using Words = lanes::Vec<std::uint32_t, kBytes>::Type;
    static Words Widen(const std::uint8_t* p)
    {
        std::int32_t four;
        std::memcpy(&four, p, sizeof four);
        const __m128i zero = _mm_setzero_si128();
        return reinterpret_cast<Words>(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero));
    }
    static Words Square(Words v)
    {
        const __m128i s = reinterpret_cast<__m128i>(v);
        return reinterpret_cast<Words>(_mm_madd_epi16(s, s));
    }
    static Words Prefix(Words v)
    {
        __m128i s = reinterpret_cast<__m128i>(v);
        s = _mm_add_epi32(s, _mm_slli_si128(s, 4));
        return reinterpret_cast<Words>(_mm_add_epi32(s, _mm_slli_si128(s, 8)));
    }
    static Words Last(Words v)
    {
        return reinterpret_cast<Words>(_mm_shuffle_epi32(reinterpret_cast<__m128i>(v), 0xFF));
    }
};

#include "imaging/VarianceKernelsBody.inc"

} // namespace sse2
} // namespace

// ---- dispatch ----------------------------------------------------------------------------

template <typename TOut>
bool ByteVariance(TypedPlane<const std::uint8_t> in, TypedPlane<TOut> out, std::int32_t width, KernelPath path)
{
    if (path == KernelPath::Scalar || width < 1 || width > kMaxExactWidth || in.height <= 0 || in.width <= 0)
        return false;
    const InstructionSet set = UsedSet(path);
    const std::int32_t n = in.width;
    const std::int32_t b = width / 2;
    const std::int32_t a = width - 1 - b;
    Lines<TOut> lines{};
    lines.span = (n + kPadLanes - 1) / kPadLanes * kPadLanes;
    const auto span = static_cast<std::size_t>(lines.span);
    const std::size_t margins = static_cast<std::size_t>(a) + static_cast<std::size_t>(b) + 1;
    // Sized on a first walk, placed on the second.
    Scratch scratch;
    for (int walk = 0; walk < 2; ++walk) {
        lines.prefix = scratch.Take<std::uint32_t>(span + margins);
        lines.squares = scratch.Take<std::uint32_t>(span + margins);
        lines.ring = scratch.Take<TOut>(static_cast<std::size_t>(width) * 2 * span);
        lines.sums = scratch.Take<TOut>(span);
        lines.sumSquares = scratch.Take<TOut>(span);
        lines.columns = scratch.Take<std::int32_t>(span);
        lines.counts = scratch.Take<TOut>(span);
        lines.countsLess = scratch.Take<TOut>(span);
        if (walk == 0)
            scratch.Allocate();
    }
    std::fill(lines.prefix, lines.prefix + a + 1, 0u);
    std::fill(lines.squares, lines.squares + a + 1, 0u);
    // Padding columns repeat the last column's count, so that their lanes stay finite.
    for (std::int32_t x = 0; x < lines.span; ++x) {
        const std::int32_t c = std::min(x, n - 1);
        lines.columns[x] = std::min(n - 1, c + b) - std::max(0, c - a) + 1;
    }
    switch (set) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            avx512::Variance<TOut>(in, out, width, lines);
            break;
        case InstructionSet::Avx2:
            avx2::Variance<TOut>(in, out, width, lines);
            break;
        default:
            sse2::Variance<TOut>(in, out, width, lines);
            break;
    }
    return true;
}

template bool ByteVariance<float>(TypedPlane<const std::uint8_t>, TypedPlane<float>, std::int32_t, KernelPath);
template bool ByteVariance<double>(TypedPlane<const std::uint8_t>, TypedPlane<double>, std::int32_t, KernelPath);

} // namespace zx::imaging
