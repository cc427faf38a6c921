// The flips' row steps on every forcible path against their plain rules, at widths around each
// register width, and the flip processor's choice of buffer.
#include "imaging/FlipKernels.h"
#include "imaging/TpIp1To1.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using zx::imaging::KernelPath;

namespace {

// The values lie at and beside 16 and 64 bytes and on both sides of 32, so a row may be all
// remainder, exactly full registers, or registers plus a remainder. 1600 is 25 * 64, a long row
// without a remainder.
constexpr std::size_t kWidths[] = {1, 3, 15, 16, 17, 31, 33, 63, 64, 65, 1600};

class FlipKernelPaths : public imaging_test::KernelPathTest
{
};

} // namespace

TEST_P(FlipKernelPaths, ReversedRowIsThePlainMirrorAndWritesNothingBeyondIt)
{
    for (const std::size_t width : kWidths) {
        SCOPED_TRACE(width);
        const auto src = imaging_test::RandomBytes(width, static_cast<std::uint32_t>(width));
        // A guard byte on each side shows a write outside the row.
        std::vector<std::uint8_t> dst(width + 2, 0xA5);
        zx::imaging::ReverseBytes(src.data(), dst.data() + 1, width, GetParam());
        EXPECT_EQ(dst.front(), 0xA5);
        EXPECT_EQ(dst.back(), 0xA5);
        for (std::size_t i = 0; i < width; ++i)
            ASSERT_EQ(dst[i + 1], src[width - 1 - i]) << "at " << i;
    }
}

// Rows change places but the bytes within a row keep their order. With height 5, row 0 receives
// row 4 inverted, while row 2 has no partner and must still be inverted exactly once; height 1 has
// only such a row.
TEST_P(FlipKernelPaths, RowsTurnedAndInvertedInPlaceLikeThePlainRule)
{
    for (const std::size_t stride : kWidths) {
        for (const std::size_t height : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            SCOPED_TRACE(testing::Message() << stride << " x " << height);
            const auto before = imaging_test::RandomBytes(stride * height, static_cast<std::uint32_t>(stride + height));
            auto pixels = before;
            zx::imaging::FlipAndInvertRows(pixels.data(), stride, height, GetParam());
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < stride; ++x)
                    ASSERT_EQ(pixels[y * stride + x], 255 - before[(height - 1 - y) * stride + x])
                        << "row " << y << " byte " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, FlipKernelPaths, imaging_test::kAllPaths);

namespace {

void Fill(ClImage& image, std::int32_t width, std::int32_t height, std::uint32_t seed)
{
    image.Create(ClImage::eUInt8, width, height, 1, 0, 0, true);
    // The random bytes cover the whole buffer as GetImageBytes reports it, so the copy cannot run
    // past its end.
    const auto values = imaging_test::RandomBytes(image.GetImageBytes(), seed);
    std::memcpy(image.Data(), values.data(), values.size());
}

void Flip(ClImage& in, ClImage& out, bool mirror, bool vertical)
{
    ClTpIpFlip<unsigned char, unsigned char> flip;
    flip.m_poInImage = &in;
    flip.m_poOutImage = &out;
    flip.m_bMirror = mirror;
    flip.m_bFlipVertical = vertical;
    flip.Process();
}

} // namespace

TEST(FlipBuffer, AnOutputHoldingItsBufferAloneGetsTheFlipInItAndTheFieldsOfANewImage)
{
    for (const std::int32_t width : {1, 3, 17, 65, 1600}) {
        SCOPED_TRACE(width);
        ClImage in;
        Fill(in, width, 3, 7);
        ClImage out;
        Fill(out, width, 3, 8);
        // Both fields get values a new image does not have. Without this, a flip that reuses the
        // buffer but forgets to reset them would pass.
        out.SetAttribute(42);
        out.SetValueMax(5.0);
        const unsigned char* buffer = out.Data();
        Flip(in, out, true, true);
        EXPECT_EQ(out.Data(), buffer);
        EXPECT_EQ(out.GetAttribute(), 0);
        EXPECT_EQ(out.GetValueMax(), 255.0);
        // With both flags set the image is turned by 180 degrees: the first pixel of row 0 comes
        // from the last pixel of row 2.
        for (std::int32_t y = 0; y < 3; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                ASSERT_EQ(out.Row(y)[x], in.Row(2 - y)[width - 1 - x]) << y << ", " << x;
    }
}

TEST(FlipBuffer, AnOutputSharingItsBufferGetsANewOneAndTheSharerKeepsItsPixels)
{
    ClImage in;
    Fill(in, 17, 4, 1);
    ClImage out;
    Fill(out, 17, 4, 2);
    ClImage sharer;
    sharer.Share(out);
    // This is a copy of the bytes, not another share, so it keeps the old pixels even if the flip
    // wrote into the common buffer.
    const std::vector<std::uint8_t> kept(sharer.Data(), sharer.Data() + sharer.GetImageBytes());
    Flip(in, out, false, true);
    EXPECT_NE(out.Data(), sharer.Data());
    EXPECT_EQ(std::vector<std::uint8_t>(sharer.Data(), sharer.Data() + sharer.GetImageBytes()), kept);
    // Only the 17 pixels of each row are compared, which leaves out any padding behind them.
    for (std::int32_t y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(out.Row(y), in.Row(3 - y), 17), 0) << y;
}
