// Counting over rectangles, and every statistic on hand-counted histograms.
#include "ImageFixtures.h"

#include "foundation/Exception.h"
#include "imaging/Histogram.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

using namespace imaging_test;

namespace {

// Lays the samples out as a picture one row high and counts all of it. The picture is local, so
// callers read their statistics after it is gone.
ClHistogram Of(const std::vector<std::uint8_t>& samples)
{
    ClImage image;
    MakeBytes(image, static_cast<std::int32_t>(samples.size()), 1, samples);
    ClHistogram histogram;
    histogram.Create(&image);
    return histogram;
}

} // namespace

TEST(Histogram, MeansOfTheDarkestAndBrightestCountOnlyTheNeededPart)
{
    // One sample per bin, sum 100: the two darkest give (10 + 20) / 2 = 15, and all four give 100
    // / 4 = 25.
    const ClHistogram h = Of({10, 20, 30, 40});
    EXPECT_EQ(h.GetMeanOfDarkest(2), 15.0);
    EXPECT_EQ(h.GetMeanOfBrightest(1), 40.0);
    EXPECT_EQ(h.GetMeanOfDarkest(4), 25.0);
    // Asking for more samples than were counted, 5 of 4, is an error rather than a mean over what
    // there is.
    EXPECT_EQ(CodeOf([&] { h.GetMeanOfDarkest(5); }), -44);
    EXPECT_EQ(CodeOf([&] { h.GetMeanOfBrightest(5); }), -44);
    // A count of zero is not refused: the result is NaN, so callers that may pass 0 have to test
    // for it.
    EXPECT_TRUE(std::isnan(h.GetMeanOfDarkest(0)));

    // Two samples in each of two bins, so a count of 3 ends inside a bin and takes one of its two
    // samples: 10 + 10 + 20 = 40 from the dark end, 20 + 20 + 10 = 50 from the bright end.
    const ClHistogram pairs = Of({10, 20, 10, 20});
    EXPECT_DOUBLE_EQ(pairs.GetMeanOfDarkest(3), 40.0 / 3.0);
    EXPECT_DOUBLE_EQ(pairs.GetMeanOfBrightest(3), 50.0 / 3.0);
}

TEST(Histogram, SignedImagesCountInShiftedBins)
{
    // The one sample -1 lands in bin -1 + 128 = 127. GetMean takes the offset off again and gives
    // -1, the minimum and maximum come back as the raw byte 0xFF, and GetMeanOfDarkest stays in
    // bin numbers and gives 127.
    ClImage image;
    MakeImage<std::int8_t>(image, ClImage::eInt8, 1, 1, {-1});
    ClHistogram h;
    h.Create(&image);
    EXPECT_EQ(h.GetBins()[127], 1);
    EXPECT_EQ(h.GetValueOffset(), 128);
    EXPECT_EQ(h.GetMean(0, 255), -1.0);
    EXPECT_EQ(h.GetMinValue(), 0xFF);
    EXPECT_EQ(h.GetMaxValue(), 0xFF);
    EXPECT_EQ(h.GetMeanOfDarkest(1), 127.0);

    ClHistogram empty;
    empty.Create(&image, 5, 0, 6, 1); // outside: nothing counted, the offset still set by the type
    EXPECT_EQ(empty.GetUsedBinCount(), 0);
}

// Counts over rectangles of every start and width against one count per sample, unsigned and
// signed (whose bins are shifted by 128), so that whole words and the leftover bytes both count.
TEST(Histogram, CountsEverySampleOfTheRectangle)
{
    ClImage noise;
    MakeNoise(noise, 45, 3, 77, false);
    std::vector<std::int8_t> signedSamples;
    for (const auto b : Bytes(noise))
        signedSamples.push_back(static_cast<std::int8_t>(b));
    for (const bool isSigned : {false, true}) {
        ClImage image;
        if (isSigned)
            MakeImage<std::int8_t>(image, ClImage::eInt8, 45, 3, signedSamples, false);
        else
            MakeBytes(image, 45, 3, Bytes(noise), false);
        // Nine starts in a row put the left edge at every position within an eight-byte word, and
        // the widths grow by 3 so that the number of leftover bytes changes too.
        for (std::int32_t x0 = 0; x0 < 9; ++x0)
            for (std::int32_t x1 = x0 + 1; x1 <= 45; x1 += 3) {
                std::array<std::int32_t, 256> expected{};
                // The rectangle begins at row 1, so samples of row 0 counted by mistake would show
                // up in the bins.
                for (std::int32_t y = 1; y < 3; ++y)
                    for (std::int32_t x = x0; x < x1; ++x)
                        ++expected[static_cast<std::uint8_t>(GetSample<std::uint8_t>(image, x, y) +
                                                             (isSigned ? 128 : 0))];
                ClHistogram h;
                h.Create(&image, x0, 1, x1, 3);
                ASSERT_EQ(h.GetBins(), expected) << isSigned << " " << x0 << ".." << x1;
            }
    }
}

// Large areas are counted differently from small ones (by pairs of neighbouring samples): noise over
// rectangles of both kinds, odd and even widths, unsigned and signed, against one count per sample,
// twice in a row (the pair counts are kept between calls and must start from nothing each time).
TEST(Histogram, LargeAndSmallAreasCountAlike)
{
    constexpr std::int32_t kWidth = 521;
    constexpr std::int32_t kHeight = 300;
    ClImage noise;
    MakeNoise(noise, kWidth, kHeight, 91, false, true);
    std::vector<std::int8_t> signedSamples;
    for (const auto b : Bytes(noise))
        signedSamples.push_back(static_cast<std::int8_t>(b));
    // Given as x0, y0, x1, y1 with the ends excluded. The whole picture has 521 x 300 = 156300
    // samples, the second rectangle has an even width of 520, and the last one is just 7 x 300 =
    // 2100 samples.
    const std::array<std::array<std::int32_t, 4>, 4> rectangles{{
        {0, 0, kWidth, kHeight}, {1, 3, kWidth, kHeight}, {0, 0, kWidth, 200}, {2, 0, 9, kHeight}}};
    for (const bool isSigned : {false, true}) {
        ClImage image;
        if (isSigned)
            MakeImage<std::int8_t>(image, ClImage::eInt8, kWidth, kHeight, signedSamples, false);
        else
            MakeBytes(image, kWidth, kHeight, Bytes(noise), false);
        for (const auto& [x0, y0, x1, y1] : rectangles) {
            std::array<std::int32_t, 256> expected{};
            for (std::int32_t y = y0; y < y1; ++y)
                for (std::int32_t x = x0; x < x1; ++x)
                    ++expected[static_cast<std::uint8_t>(image.Row(y)[x] + (isSigned ? 128 : 0))];
            for (int run = 0; run < 2; ++run) {
                // A new histogram for each run, so counts left over from the first run could come
                // only from storage outside the object.
                ClHistogram h;
                h.Create(&image, x0, y0, x1, y1);
                ASSERT_EQ(h.GetBins(), expected) << isSigned << " " << x0 << "," << y0 << ".." << x1 << "," << y1;
            }
        }
    }
}

// Far more equal samples than a small counter holds, in rows that do not split into whole groups:
// every one must still be counted.
TEST(Histogram, CountsRunsOfEqualSamplesBeyondSixteenBits)
{
    // Width 1603 leaves 3 samples over in groups of 4, 8, 16, 32 or 64, while 4096 leaves none.
    // Bin 7 reaches 1603 x 700 - 1 = 1122099 in the first case, far above 65535.
    for (const std::int32_t width : {1603, 4096}) {
        SCOPED_TRACE(width);
        const std::int32_t height = 700;
        ClImage image;
        MakeBytes(image, width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 7));
        // The very last sample differs from the rest, so a lost or doubled end of the last row
        // changes bin 9.
        image.Row(height - 1)[width - 1] = 9;
        ClHistogram h;
        h.Create(&image);
        EXPECT_EQ(h.GetBins()[7], width * height - 1);
        EXPECT_EQ(h.GetBins()[9], 1);
    }
}

TEST(Histogram, MeanOverBinsFallsBackToTheMiddle)
{
    const ClHistogram h = Of({10, 20, 20, 100});
    // With no sample in the range the result is the middle of its two ends, in whole numbers and
    // in either order: (5 + 3) / 2 = 4, and (3 + 6) / 2 = 4 rather than 4.5.
    EXPECT_EQ(h.GetMean(5, 3), 4.0);
    EXPECT_EQ(h.GetMean(3, 6), 4.0);
    // The sample at 100 lies outside the range and is left out of both sum and count: (10 + 20 +
    // 20) / 3.
    EXPECT_EQ(h.GetMean(0, 50), 50.0 / 3.0);
    EXPECT_EQ(h.GetMean(0, 255), 37.5);
}

TEST(Histogram, RectanglesAreClippedAndEmptyOnesRefused)
{
    std::vector<std::uint8_t> samples(100);
    for (int i = 0; i < 100; ++i)
        samples[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    ClImage image;
    MakeBytes(image, 10, 10, samples, false);
    ClHistogram h;
    h.Create(&image, -10, -10, 5, 5); // the 5 x 5 corner
    EXPECT_EQ(h.GetUsedBinCount(), 25);
    // Samples equal their index, so the last one of the corner, at column 4 of row 4, is 44.
    EXPECT_EQ(h.GetMaxValue(), 44);
    // A rectangle that clipping empties counts nothing and raises no error. One whose own ends
    // meet or cross, as in the next two calls, is refused.
    h.Create(&image, 10, 0, 15, 1);
    EXPECT_EQ(h.GetUsedBinCount(), 0);
    EXPECT_EQ(CodeOf([&] { h.Create(&image, 5, 0, 5, 1); }), -101);
    EXPECT_EQ(CodeOf([&] { h.Create(&image, 0, 3, 5, 2); }), -101);

    ClImage colour;
    colour.Create(ClImage::eUInt8, 2, 2, 3, 0, 0, true);
    EXPECT_EQ(CodeOf([&] { h.Create(&colour); }), -101);
    EXPECT_EQ(h.GetUsedBinCount(), 0); // the bins were cleared first
    EXPECT_EQ(CodeOf([&] { h.Create(nullptr); }), -10);

    ClImage noPixels;
    noPixels.Create(ClImage::eUInt8, 4, 4, 0, 0, 0, true);
    h.Create(&noPixels);
    EXPECT_EQ(h.GetUsedBinCount(), 0);
}

TEST(Histogram, RangeMinMaxAndUsedBins)
{
    std::vector<std::uint8_t> samples;
    for (int v = 10; v <= 200; v += 10)
        samples.push_back(static_cast<std::uint8_t>(v));
    const ClHistogram h = Of(samples);
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    h.GetRange(0.0, 0.0, low, high);
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 200);
    h.GetRange(0.1, 0.25, low, high); // 2 and 5 samples cut from the ends
    EXPECT_EQ(low, 30);
    EXPECT_EQ(high, 150);
    // Cutting everything from both ends gives the crossed pair 255 and 0, the same answer as an
    // empty histogram below. Callers can recognise it by low > high.
    h.GetRange(1.0, 1.0, low, high);
    EXPECT_EQ(low, 255);
    EXPECT_EQ(high, 0);
    // Negative shares open the range to the full 0 to 255, beyond the samples' own 10 to 200.
    h.GetRange(-0.5, -0.5, low, high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
    EXPECT_EQ(h.GetMinValue(), 10);
    EXPECT_EQ(h.GetMaxValue(), 200);
    EXPECT_EQ(h.GetUsedBinCount(), 20);

    const ClHistogram empty;
    empty.GetRange(0.0, 0.0, low, high);
    EXPECT_EQ(low, 255);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(empty.GetMinValue(), 255);
    EXPECT_EQ(empty.GetMaxValue(), 0);
    EXPECT_EQ(Of(std::vector<std::uint8_t>(9, 77)).GetUsedBinCount(), 1);
}

TEST(Histogram, DerivativeWritesOnlyItsRange)
{
    ClHistogram h = Of({100, 101, 101, 103});
    // The filler -7 marks the elements that the call leaves alone.
    std::vector<double> out(256, -7.0);
    h.GetDerivative(10, out.data());
    // A width of 10 needs ten neighbours on each side, so bins 10 to 245 are written and those
    // outside keep their filler.
    EXPECT_EQ(out[9], -7.0);
    EXPECT_EQ(out[246], -7.0);
    // At bin 102: (1/10) * [(b103 - b101) * 0.5 / 1 + (b104 - b100) * 0.5 / 2] = 0.1 * (-0.5 - 0.25)
    EXPECT_DOUBLE_EQ(out[102], 0.1 * (-0.5 - 0.25));
    EXPECT_EQ(out[10], 0.0);
    EXPECT_EQ(out[245], 0.0);

    std::vector<double> zero(256, -7.0);
    h.GetDerivative(0, zero.data());
    EXPECT_EQ(zero, std::vector<double>(256, 0.0));
    // No bin of 256 has 128 neighbours on both sides, so nothing is written, not even zeros.
    // Widths of 0 and below do the opposite and clear the whole array.
    std::vector<double> untouched(256, -7.0);
    h.GetDerivative(128, untouched.data());
    EXPECT_EQ(untouched, std::vector<double>(256, -7.0));
    std::vector<double> negative(256, -7.0);
    h.GetDerivative(-3, negative.data()); // never outside the array
    EXPECT_EQ(negative, std::vector<double>(256, 0.0));
}
