// The 8-bit row kernels on every kernel path against their plain loops, on rows long
// enough for several vector steps and a tail.
#include "ImageFixtures.h"

#include "imaging/BinarizeKernels.h"
#include "imaging/LookupKernels.h"
#include "imaging/PlaneKernels.h"
#include "imaging/SubsampleKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace bytes = zx::imaging::bytes;

namespace {

using ByteKernelPaths = imaging_test::KernelPathTest;

// The lengths sit on and beside 32 and 64, where a vector loop hands over to its tail; 200 is
// three steps of 64 and 8 left over, and 0 must touch nothing.
constexpr std::ptrdiff_t kCounts[] = {0, 1, 31, 32, 63, 64, 65, 200};

} // namespace

// The split is checked against the source bytes before the planes are joined again, so a failure
// of the final comparison points at Interleave3 and not at its input.
TEST_P(ByteKernelPaths, ThreePlanesSplitAndJoinLikeThePlainLoops)
{
    for (const auto count : kCounts) {
        SCOPED_TRACE(count);
        const auto interleaved = imaging_test::RandomBytes(static_cast<std::size_t>(3 * count), 1);
        // p1 and p2 are copies of p0, which gives all three the same size; p0 has to come first in
        // the declaration.
        std::vector<std::uint8_t> p0(static_cast<std::size_t>(count)), p1(p0), p2(p0);
        bytes::Deinterleave3(interleaved.data(), p0.data(), p1.data(), p2.data(), count, GetParam());
        for (std::ptrdiff_t x = 0; x < count; ++x) {
            ASSERT_EQ(p0[x], interleaved[3 * x]);
            ASSERT_EQ(p1[x], interleaved[3 * x + 1]);
            ASSERT_EQ(p2[x], interleaved[3 * x + 2]);
        }
        std::vector<std::uint8_t> joined(interleaved.size());
        bytes::Interleave3(p0.data(), p1.data(), p2.data(), joined.data(), count, GetParam());
        EXPECT_EQ(joined, interleaved);
    }
}

TEST_P(ByteKernelPaths, TableLookUpAndPicking)
{
    std::vector<std::uint8_t> table(256);
    // The factor 37 is odd, so the 256 entries modulo 256 are all different and a look-up at a
    // wrong index cannot return the right value. Entry 7 is 270, stored as 14.
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
    for (const auto count : kCounts) {
        SCOPED_TRACE(count);
        // The largest factor, 4, reads up to index 4 * (count - 1), so 4 * count bytes are enough;
        // the 4 extra keep the row non-empty at count 0. The table look-up uses just the first
        // count bytes of it.
        const auto src = imaging_test::RandomBytes(static_cast<std::size_t>(4 * count + 4), 2);
        std::vector<std::uint8_t> mapped(static_cast<std::size_t>(count));
        bytes::MapThroughTable(table.data(), src.data(), mapped.data(), count, GetParam());
        for (std::ptrdiff_t x = 0; x < count; ++x)
            ASSERT_EQ(mapped[x], table[src[x]]);
        for (const int factor : {2, 3, 4}) {
            std::vector<std::uint8_t> picked(static_cast<std::size_t>(count));
            bytes::PickEvery(src.data(), picked.data(), count, factor, GetParam());
            for (std::ptrdiff_t x = 0; x < count; ++x)
                ASSERT_EQ(picked[x], src[x * factor]) << "factor " << factor;
        }
    }
}

// The order of the two truncations shows in the result. With factor 2 and the rows {1, 2} and {2,
// 3}, the row means are 3 / 2 = 1 and 5 / 2 = 2, and their mean is 3 / 2 = 1, whereas the four
// pixels taken together give 8 / 4 = 2.
TEST_P(ByteKernelPaths, BlockMeansTruncateEachRowThenTheirSum)
{
    for (const int factor : {2, 4}) {
        for (const auto count : kCounts) {
            SCOPED_TRACE(std::to_string(factor) + " " + std::to_string(count));
            std::vector<std::vector<std::uint8_t>> rows;
            // With factor 2 the last two pointers stay null, so the kernel may read no more than
            // factor rows.
            const std::uint8_t* pointers[4] = {};
            for (int r = 0; r < factor; ++r) {
                rows.push_back(imaging_test::RandomBytes(static_cast<std::size_t>(factor * count), 3 + r));
                // Growing the outer vector moves the inner ones, and a moved vector keeps its heap
                // buffer, so the pointers taken in earlier rounds stay valid.
                pointers[r] = rows.back().data();
            }
            std::vector<std::uint8_t> out(static_cast<std::size_t>(count), 0);
            // The kernel may stop before the end of the row and returns how many means it wrote.
            // The values are compared up to that point, and the rest of out is not looked at.
            const std::ptrdiff_t done = bytes::BlockMeans(pointers, out.data(), count, factor, GetParam());
            ASSERT_LE(done, count);
            for (std::ptrdiff_t x = 0; x < done; ++x) {
                int sum = 0;
                for (int r = 0; r < factor; ++r)
                    sum +=
                        std::accumulate(rows[r].begin() + x * factor, rows[r].begin() + (x + 1) * factor, 0) / factor;
                ASSERT_EQ(out[x], sum / factor) << "x " << x;
            }
        }
    }
}

TEST_P(ByteKernelPaths, PrefixSumsAndBinarisationDecisions)
{
    for (const auto count : kCounts) {
        SCOPED_TRACE(count);
        std::vector<std::uint16_t> columns(static_cast<std::size_t>(count));
        std::mt19937 random(4);
        // Full 16-bit values: even 200 of them at 65535 add up to 13107000, so the 32-bit running
        // sum cannot overflow.
        for (auto& c : columns)
            c = static_cast<std::uint16_t>(random());
        // Filled with 99 so that the leading zero has to be written by the kernel; the result has
        // one entry more than there are columns.
        std::vector<std::uint32_t> prefix(static_cast<std::size_t>(count) + 1, 99);
        bytes::PrefixSums(columns.data(), prefix.data(), count, GetParam());
        std::uint32_t running = 0;
        ASSERT_EQ(prefix[0], 0u);
        for (std::ptrdiff_t x = 0; x < count; ++x) {
            running += columns[x];
            ASSERT_EQ(prefix[x + 1], running);
        }

        // Small column sums so that the products stay in range; the prefix padded by its ends
        // on both sides, so that the clipped windows at the borders are differences as well.
        for (auto& c : columns)
            c = static_cast<std::uint16_t>(c % 1200);
        const std::int32_t half = 2;
        // Room for half zeros in front, the count + 1 sums, and half + 1 copies of the last sum
        // behind. At x = 0 the window is sums[3] - sums[-2], which is columns 0 to 2 because
        // sums[-2] is 0.
        std::vector<std::uint32_t> padded(static_cast<std::size_t>(count) + 2 * half + 2, 0);
        std::uint32_t* sums = padded.data() + half;
        bytes::PrefixSums(columns.data(), sums, count, GetParam());
        std::fill(sums + count + 1, sums + count + half + 2, sums[count]);
        std::vector<std::int32_t> columnCounts(static_cast<std::size_t>(count));
        // The number of columns left in the clipped window: for count 200 it is 3 at x = 0, 4 at x
        // = 1, 5 from x = 2 on, and 3 again at x = 199.
        for (std::ptrdiff_t x = 0; x < count; ++x)
            columnCounts[x] = static_cast<std::int32_t>(std::min<std::ptrdiff_t>(count - 1, x + half) -
                                                        std::max<std::ptrdiff_t>(0, x - half) + 1);
        const auto src = imaging_test::RandomBytes(static_cast<std::size_t>(count), 5);
        for (const std::int32_t offset : {-30, 0, 7}) {
            std::vector<std::uint8_t> out(static_cast<std::size_t>(count), 0);
            // In the order of the check below: half width, factor on the column count, offset on
            // the pixel, the byte written when the window sum reaches the threshold, and the byte
            // written otherwise.
            const bytes::Decision decision{half, 5, offset, 3, 250};
            const std::ptrdiff_t done =
                bytes::DecideRow(sums, columnCounts.data(), src.data(), out.data(), count, decision, GetParam());
            ASSERT_LE(done, count);
            for (std::ptrdiff_t x = 0; x < done; ++x) {
                std::int64_t window = 0;
                for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, x - half); i <= std::min(count - 1, x + half); ++i)
                    window += columns[i];
                // A full window with pixel 100 and offset 0 needs a sum of 5 * 5 * 100 = 2500.
                // With offset -30 a pixel below 30 makes the threshold negative, so the comparison
                // has to be signed and gives 3 whatever the sum.
                ASSERT_EQ(out[x], window >= 5 * columnCounts[x] * (src[x] + offset) ? 3 : 250) << "x " << x;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ByteKernelPaths, imaging_test::kAllPaths, imaging_test::PathName);
