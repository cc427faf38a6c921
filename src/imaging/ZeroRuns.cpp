#include "imaging/ZeroRuns.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zx::imaging {
namespace {

// Bit i set where p[i] == 0, for `count` <= 64 bytes.
std::uint64_t ZeroBits(const std::uint8_t* p, std::int32_t count)
{
#if defined(__SSE2__)
    if (count == 64) {
        const __m128i zero = _mm_setzero_si128();
        std::uint64_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))} << (16 * k);
        }
        return bits;
    }
#endif
    std::uint64_t bits = 0;
    for (std::int32_t i = 0; i < count; ++i)
        bits |= std::uint64_t{p[i] == 0} << i;
    return bits;
}

// Appends the row's runs of zeros: every change between zero and non-zero is one set bit of the
// mask XOR the mask shifted by one pixel.
void AppendRuns(const std::uint8_t* row, std::int32_t width, std::int32_t y, std::vector<LabelledRun>& runs)
{
    std::uint64_t previous = 0; // the pixel before the block is zero
    for (std::int32_t x0 = 0; x0 < width; x0 += 64) {
        const std::int32_t count = std::min(64, width - x0);
        const std::uint64_t zeros = ZeroBits(row + x0, count);
        std::uint64_t changes = zeros ^ ((zeros << 1) | previous);
        while (changes != 0) {
            const std::int32_t i = std::countr_zero(changes);
            changes &= changes - 1;
            if ((zeros >> i) & 1)
                runs.push_back({y, x0 + i, width, static_cast<std::int32_t>(runs.size())});
            else
                runs.back().end = x0 + i;
        }
        previous = zeros >> (count - 1) & 1;
    }
}

// Union-find over run indices; every link points to the smaller index, so a root is the first
// run of its region in raster order. `parent` is the label field during the scan.
std::int32_t Find(std::vector<LabelledRun>& runs, std::int32_t i)
{
    while (runs[i].label != i) {
        runs[i].label = runs[runs[i].label].label;
        i = runs[i].label;
    }
    return i;
}

void Join(std::vector<LabelledRun>& runs, std::int32_t a, std::int32_t b)
{
    a = Find(runs, a);
    b = Find(runs, b);
    if (a < b)
        runs[b].label = a;
    else if (b < a)
        runs[a].label = b;
}

constexpr std::int32_t kLabelBlock = 8;

// Sets [begin, end) to `value` in blocks of kLabelBlock, writing up to a block past `end`.
void FillBlocks(std::int32_t* line, std::int32_t begin, std::int32_t end, std::int32_t value)
{
#if defined(__SSE2__)
    // Two explicit stores: a plain loop of zeros would become a call to memset per block.
    const __m128i v = _mm_set1_epi32(value);
    for (std::int32_t x = begin; x < end; x += kLabelBlock) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x + 4), v);
    }
#else
    for (std::int32_t x = begin; x < end; x += kLabelBlock)
        std::fill(line + x, line + x + kLabelBlock, value);
#endif
}

} // namespace

std::int32_t LabelZeroRuns(ConstPlane in, std::vector<LabelledRun>& runs, std::int32_t* labels,
                           std::ptrdiff_t labelStride)
{
    runs.clear();
    std::size_t above = 0; // first run of the row above
    for (std::int32_t y = 0; y < in.height; ++y) {
        const std::size_t first = runs.size();
        AppendRuns(in.data + y * in.stride, in.width, y, runs);
        // Runs of the row above that share a column with a run of this row belong to its region.
        std::size_t j = above;
        for (std::size_t r = first; r < runs.size(); ++r) {
            while (j < first && runs[j].end <= runs[r].begin)
                ++j;
            for (std::size_t k = j; k < first && runs[k].begin < runs[r].end; ++k)
                Join(runs, static_cast<std::int32_t>(r), static_cast<std::int32_t>(k));
        }
        above = first;
    }

    // A link points to a smaller index, whose label is final by then. Roots and linked runs come in
    // no order a branch could learn on noise, so both labels are formed and one is picked. The
    // label rows are written in the same pass, while the runs are at hand: each is built in a
    // scratch row with a block of spare columns, runs and the gaps between them written left to
    // right in whole blocks of eight, each block's overshoot put right by the next write. Runs on
    // noise are a few pixels long, so a block or two covers each without the unpredictable loop
    // ends of filling them pixel by pixel.
    std::vector<std::int32_t> scratch(labels != nullptr ? static_cast<std::size_t>(in.width) + kLabelBlock : 0);
    std::int32_t* const line = scratch.data();
    std::int32_t count = 0;
    std::size_t i = 0;
    for (std::int32_t y = 0; y < in.height; ++y) {
        std::int32_t x = 0;
        for (; i < runs.size() && runs[i].y == y; ++i) {
            LabelledRun& run = runs[i];
            const bool root = run.label == static_cast<std::int32_t>(i);
            const std::int32_t inherited = runs[static_cast<std::size_t>(run.label)].label;
            count += root ? 1 : 0;
            run.label = root ? count : inherited;
            if (labels != nullptr) {
                FillBlocks(line, x, run.begin, 0);
                FillBlocks(line, run.begin, run.end, run.label);
                x = run.end;
            }
        }
        if (labels != nullptr) {
            FillBlocks(line, x, in.width, 0);
            std::memcpy(labels + y * labelStride, line, static_cast<std::size_t>(in.width) * sizeof(std::int32_t));
        }
    }
    return count;
}

} // namespace zx::imaging
