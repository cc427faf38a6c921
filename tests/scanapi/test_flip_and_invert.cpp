// Turning an in-memory BMP upside down with inverted values, rows padded to four bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "scanapi/RDKMScanAPIWrapper.h"

namespace {

// Offset of the first stored row: 40 bytes of header plus 256 entries of 4 bytes, 1064 in all.
constexpr std::size_t kHeaderBytes = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);

// An 8-bit BMP block of 3 columns (stride 4) whose stored rows are the given ones.
std::vector<std::uint8_t> Block(const std::vector<std::vector<std::uint8_t>>& vRows)
{
    std::vector<std::uint8_t> vBlock(kHeaderBytes + 4 * vRows.size());
    ClBitmap::InitHeader(vBlock.data(), 3, static_cast<std::int32_t>(vRows.size()), 8, 0);
    for (std::size_t i = 0; i < vRows.size(); ++i)
        std::copy(vRows[i].begin(), vRows[i].end(), vBlock.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + 4 * i));
    return vBlock;
}

TEST(FlipAndInvertBitmap, SwapsAndInvertsRowPairsAndInvertsAMiddleRow)
{
    struct Case
    {
        std::vector<std::vector<std::uint8_t>> vRows;
        std::vector<std::vector<std::uint8_t>> vExpected;
    };
    // Each value v becomes 255 - v and the row order is reversed: {0, 1, 2, 3} at the top ends up
    // last as {255, 254, 253, 252}. With an odd number of rows the middle one stays in place and
    // is only inverted. The fourth value of a row is its padding byte, which is inverted too.
    const Case kCases[] = {
        {{{0, 1, 2, 3}, {10, 20, 30, 40}, {100, 90, 80, 70}},
         {{155, 165, 175, 185}, {245, 235, 225, 215}, {255, 254, 253, 252}}},
        {{{0, 1, 2, 3}, {10, 20, 30, 40}, {50, 60, 70, 80}, {255, 128, 127, 0}},
         {{0, 127, 128, 255}, {205, 195, 185, 175}, {245, 235, 225, 215}, {255, 254, 253, 252}}},
        {{{7, 8, 9, 10}}, {{248, 247, 246, 245}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.vRows.size());
        std::vector<std::uint8_t> vBlock = Block(c.vRows);
        const std::vector<std::uint8_t> vHeader(vBlock.begin(), vBlock.begin() + kHeaderBytes);

        FlipAndInvertBitmap(vBlock.data());

        EXPECT_EQ(vBlock, Block(c.vExpected));
        EXPECT_EQ(std::vector<std::uint8_t>(vBlock.begin(), vBlock.begin() + kHeaderBytes), vHeader);
    }
}

TEST(FlipAndInvertBitmap, TopDownBitmapIsRefused)
{
    std::vector<std::uint8_t> vBlock = Block({{1, 2, 3, 4}, {5, 6, 7, 8}});
    // A negative height marks a BMP whose rows are stored from the top down.
    reinterpret_cast<BITMAPINFOHEADER*>(vBlock.data())->biHeight = -2;
    // Copied after the height was changed, so the final comparison shows that the refusal touched
    // neither header nor pixels.
    const std::vector<std::uint8_t> vBefore = vBlock;

    try {
        FlipAndInvertBitmap(vBlock.data());
        // This failure does not end the test, so the block is still compared below.
        ADD_FAILURE() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_CORRUPT_DATA);
    }
    EXPECT_EQ(vBlock, vBefore);
}

} // namespace
