// The square median through column histograms, built per instruction set. Every column keeps the
// counts of its W window rows (16 coarse bins of 16 values and the 256 values); moving down a row
// changes two samples per column. Along a row the window's coarse counts take one column in and
// one out per sample, and only the fine counts of the coarse bin holding the median are brought
// up to the current position, by stepping from where they were last used or by summing the W
// columns afresh, whichever is shorter. The time per sample thus hardly grows with W, and no
// count is updated twice in a row (in the plain histogram, repeated updates of one bin wait on
// each other where neighbouring samples are equal, as on a ramp).
#include "imaging/MedianKernels.h"

#include "foundation/BadAlloc.h"
#include "imaging/FilterKernelsDetail.h"
#include "imaging/TargetRegion.h"
#include "imaging/VectorLanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace zx::imaging {
namespace {

// 16 counts; signed 16 bits hold every window count for W <= kMaxColumnsWidth.
using Counts = lanes::Vec<std::int16_t, 32>::Type;

constexpr std::int32_t kGroups = 16;    // coarse bins
constexpr std::int32_t kGroupSize = 16; // values per coarse bin

// kSteps[k]: 1 in the lanes from k on.
constexpr auto kSteps = [] {
    std::array<std::array<std::int16_t, kGroups>, kGroups> steps{};
    for (std::int32_t k = 0; k < kGroups; ++k)
        for (std::int32_t lane = k; lane < kGroups; ++lane)
            steps[k][lane] = 1;
    return steps;
}();

// The counts of the columns -half .. n + half - 1, those outside the image repeating the border
// column. Each count holds the samples up to its value: the fine counts within their coarse bin,
// the coarse counts from 0. Sums of such columns are again such counts, so the window needs no
// prefix sums, and one sample changes one vector of each. The fine counts lie coarse bin by
// coarse bin, so that a row's walk through one bin reads consecutive columns.
struct ColumnCounts
{
    std::int32_t n;
    std::int32_t half;
    std::int16_t* fine;   // 16 counts per padded column and coarse bin
    std::int16_t* coarse; // 16 counts per padded column

    std::ptrdiff_t Padded() const { return static_cast<std::ptrdiff_t>(n) + 2 * half; }
    std::ptrdiff_t GroupStride() const { return Padded() * kGroupSize; }
};

} // namespace

// ---- AVX-512 ------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX512)
namespace {
namespace avx512 {

// Lanes of `counts` above `limit`.
[[gnu::always_inline]] inline std::int32_t CountAbove(Counts counts, std::int16_t limit)
{
    __m256i v;
    std::memcpy(&v, &counts, sizeof v);
    return std::popcount(_mm256_cmpgt_epi16_mask(v, _mm256_set1_epi16(limit)));
}

#include "imaging/MedianColumnsBody.inc"

} // namespace avx512
} // namespace
ZX_TARGET_REGION_END()

// ---- AVX2 ---------------------------------------------------------------------------------

ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
namespace {
namespace avx2 {

[[gnu::always_inline]] inline std::int32_t CountAbove(Counts counts, std::int16_t limit)
{
    __m256i v;
    std::memcpy(&v, &counts, sizeof v);
    const __m256i above = _mm256_cmpgt_epi16(v, _mm256_set1_epi16(limit));
    return std::popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(above))) / 2;
}

#include "imaging/MedianColumnsBody.inc"

} // namespace avx2
} // namespace
ZX_TARGET_REGION_END()

// ---- SSE2 ---------------------------------------------------------------------------------

namespace {
namespace sse2 {

[[gnu::always_inline]] inline std::int32_t CountAbove(Counts counts, std::int16_t limit)
{
    __m128i low;
    __m128i high;
    std::memcpy(&low, &counts, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&counts) + sizeof low, sizeof high);
    const __m128i bound = _mm_set1_epi16(limit);
    const __m128i above = _mm_packs_epi16(_mm_cmpgt_epi16(low, bound), _mm_cmpgt_epi16(high, bound));
    return std::popcount(static_cast<std::uint32_t>(_mm_movemask_epi8(above)));
}

#include "imaging/MedianColumnsBody.inc"

} // namespace sse2
} // namespace

bool MedianSquareColumns(ConstPlane in, Plane out, std::int32_t width, KernelPath path)
{
    if (path == KernelPath::Scalar || width > kMaxColumnsWidth || in.width <= 0 || in.height <= 0)
        return false;
    ColumnCounts columns{in.width, width / 2, nullptr, nullptr};
    std::vector<std::int16_t> storage;
    TranslateBadAlloc([&] { storage.resize(static_cast<std::size_t>(columns.Padded()) * (kGroups + 1) * kGroupSize); });
    columns.fine = storage.data();
    columns.coarse = storage.data() + columns.Padded() * kGroups * kGroupSize;
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            avx512::Square(in, out, width, columns);
            break;
        case InstructionSet::Avx2:
            avx2::Square(in, out, width, columns);
            break;
        default:
            sse2::Square(in, out, width, columns);
            break;
    }
    return true;
}

} // namespace zx::imaging
