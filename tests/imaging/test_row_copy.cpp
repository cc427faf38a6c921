// The block row copy on every forcible path: each row's bytes land in place and the destination's
// row padding between them is left alone, at row lengths around each register width.
#include "imaging/RowCopy.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class RowCopyPaths : public imaging_test::KernelPathTest
{
};

} // namespace

TEST_P(RowCopyPaths, EveryRowLandsInPlaceAndThePaddingIsLeftAlone)
{
    for (const std::size_t count : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 129, 801}) {
        SCOPED_TRACE(count);
        constexpr std::size_t kRows = 4;
        const std::size_t srcStride = count + 7;
        const std::size_t dstStride = count + 3;
        const auto src = imaging_test::RandomBytes(srcStride * kRows + 5, static_cast<std::uint32_t>(count));
        std::vector<std::uint8_t> dst(dstStride * kRows, 0xA5);
        // From 5 bytes in, so no row starts on a register boundary.
        zx::imaging::CopyRows(src.data() + 5, srcStride, dst.data(), dstStride, count, kRows, GetParam());
        for (std::size_t r = 0; r < kRows; ++r) {
            for (std::size_t x = 0; x < count; ++x)
                ASSERT_EQ(dst[r * dstStride + x], src[5 + r * srcStride + x]) << "row " << r << " byte " << x;
            for (std::size_t x = count; x < dstStride; ++x)
                ASSERT_EQ(dst[r * dstStride + x], 0xA5) << "padding of row " << r << " byte " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, RowCopyPaths, imaging_test::kAllPaths);
