// The operators of the print masks: the 1 : 2 upsampler and the derivative-of-Gauss filter.
#include "ImageFixtures.h"

#include "foundation/Exception.h"
#include "imaging/TpIpFilterDGauss.h"
#include "imaging/TpIpUpsample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace imaging_test;
using zx::imaging::KernelPath;

namespace {

using DGauss = ClTpIpFilterDGauss<unsigned char, int, 4096>;

// A width of 0 lets BuildWeights choose the number of taps from sigma. The result is a copy
// because the filter and its weights end with this call. The reference sum below uses these same
// taps, so it checks how they are applied, while the DerivativeKernel tests check their values.
std::vector<std::int32_t> DerivativeTaps(double sigma, std::int32_t width = 0)
{
    DGauss filter;
    filter.BuildWeights(width, sigma);
    return {filter.m_oWeights.GetData(), filter.m_oWeights.GetData() + filter.m_oWeights.GetSize()};
}

// The weighted sum of the definition, border samples repeated, divided by 4096 toward zero.
std::int8_t ReferenceDerivative(const ClImage& in, std::int32_t x, std::int32_t y, bool horizontal,
                                const std::vector<std::int32_t>& taps)
{
    // The middle tap lies on the sample itself: with 9 taps, half is 4 and the window runs from x
    // - 4 to x + 4.
    const auto half = static_cast<std::int32_t>(taps.size()) / 2;
    std::int32_t sum = 0;
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(taps.size()); ++k) {
        const std::int32_t at = (horizontal ? x : y) + k - half;
        const std::int32_t last = (horizontal ? in.GetWidth() : in.GetHeight()) - 1;
        // At x = 0 with 9 taps, the positions -4 to -1 all read sample 0.
        const std::int32_t clamped = std::min(std::max(at, 0), last);
        sum += taps[static_cast<std::size_t>(k)] *
               GetSample<std::uint8_t>(in, horizontal ? clamped : x, horizontal ? y : clamped);
    }
    // Integer division drops the fraction toward zero, where a right shift would round negative
    // sums down: -4097 / 4096 is -1, but -4097 >> 12 is -2. For sigma 1 the positive taps add up
    // to at most 2047, so the largest result is 2047 * 255 / 4096 = 127 and the cast loses
    // nothing.
    return static_cast<std::int8_t>(sum / 4096);
}

class DerivativePaths : public KernelPathTest
{};

} // namespace

TEST(Upsample, FillsATwoByTwoBlockPerSample)
{
    ClImage in;
    MakeBytes(in, 2, 2, {1, 2, 3, 4}, false);
    in.SetXResolution(9842);
    in.SetYResolution(5000);
    ClImage out;
    ClTpIpUpsample upsample;
    upsample.m_poInImage = &in;
    upsample.m_poOutImage = &out;
    upsample.Process();
    ASSERT_EQ(out.GetWidth(), 4);
    ASSERT_EQ(out.GetHeight(), 4);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    // Twice the samples over the same length means twice the resolution: 2 * 9842 = 19684.
    EXPECT_EQ(out.GetXResolution(), 19684);
    EXPECT_EQ(out.GetYResolution(), 10000);
    EXPECT_TRUE(out.IsRowAligned());
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
}

// The 3 x 1 image becomes 6 x 2 in the same object, so the old samples must still be readable
// while the larger output is written.
TEST(Upsample, InPlaceReadsTheSamplesItReplaces)
{
    ClImage image;
    MakeBytes(image, 3, 1, {7, 8, 9});
    ClTpIpUpsample upsample;
    upsample.m_poInImage = &image;
    upsample.m_poOutImage = &image;
    upsample.Process();
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{7, 7, 8, 8, 9, 9, 7, 7, 8, 8, 9, 9}));
}

TEST(Upsample, RefusesMissingImagesAndWideSamples)
{
    ClImage in;
    MakeBytes(in, 2, 2, {1, 2, 3, 4});
    ClImage words;
    words.Create(ClImage::eUInt16, 2, 2, 1, 0, 0, true);
    ClImage out;
    // Builds a new operator per call, so no image pointer is left over from the call before.
    auto run = [](ClImage* input, ClImage* output) {
        return ErrorOf([&] {
            ClTpIpUpsample upsample;
            upsample.m_poInImage = input;
            upsample.m_poOutImage = output;
            upsample.Process();
        });
    };
    EXPECT_EQ(run(nullptr, &out), "-44 No input image supplied.");
    EXPECT_EQ(run(&in, nullptr), "-44 No output image supplied.");
    EXPECT_EQ(run(&words, &out), "-44 Datatype size of functor differs from image data type size.");
    // The same output went into the first and third calls, so this covers both the missing input
    // and the wrong sample size.
    EXPECT_EQ(out.Data(), nullptr); // refused before the output is made
}

TEST(DerivativeKernel, NineAntisymmetricTapsForSigmaOne)
{
    // The width is passed in and out: 0 asks for a choice, and the chosen count comes back in the
    // variable.
    std::int32_t width = 0;
    DGauss filter;
    filter.BuildWeights(width, 1.0);
    EXPECT_EQ(width, 9);
    const std::vector<std::int32_t> taps = DerivativeTaps(1.0);
    ASSERT_EQ(taps.size(), 9u);
    EXPECT_EQ(taps[4], 0);
    std::int32_t positive = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        // Each tap is the negative of its mirror image, so the taps add up to 0 and a flat area
        // gives 0.
        EXPECT_EQ(taps[i], -taps[8 - i]) << i;
        positive += std::max(taps[i], 0);
    }
    // Falling to the right: the left side carries the positive half, scaled to about 4095 / 2.
    EXPECT_GT(taps[3], taps[2]);
    EXPECT_GT(taps[0], 0);
    // Half of 4095 is 2047.5, and the lower bound leaves room for what is lost when the taps
    // become integers.
    EXPECT_GE(positive, 2040);
    EXPECT_LE(positive, 2047);
    EXPECT_EQ(DerivativeTaps(1.0, 5).size(), 5u); // a given width is kept
    // Both chosen widths fit 8 * sigma + 1: 9 taps for sigma 1 and 17 for sigma 2.
    EXPECT_EQ(DerivativeTaps(2.0).size(), 17u);
}

TEST(DerivativeKernel, SigmaMustBePositive)
{
    for (const double sigma : {0.0, -1.0}) {
        std::int32_t width = 0;
        DGauss filter;
        EXPECT_EQ(CodeOf([&] { filter.BuildWeights(width, sigma); }), -35) << sigma;
    }
}

TEST_P(DerivativePaths, BothDirectionsMatchTheWeightedSumAndReadAsSigned)
{
    ClImage in;
    MakeNoise(in, 37, 23, 11);
    for (const bool horizontal : {true, false}) {
        ClImage out;
        DGauss filter;
        filter.m_eKernelPath = GetParam();
        filter.m_poInImage = &in;
        filter.m_poOutImage = &out;
        // Width 0 selects the derived direction and lets the filter choose the tap count, while
        // width 1 leaves the other direction out. No sigma is set, so the match with
        // DerivativeTaps(1.0) also fixes the default sigma at 1.
        filter.m_nFilterWidthX = horizontal ? 0 : 1;
        filter.m_nFilterWidthY = horizontal ? 1 : 0;
        filter.Process();
        EXPECT_EQ(out.GetDataType(), ClImage::eInt8);
        EXPECT_EQ(static_cast<int>(out.GetDataType()), 129);
        EXPECT_EQ(out.GetValueMin(), -128.0);
        EXPECT_EQ(out.GetValueMax(), 127.0);
        const std::vector<std::int32_t> taps = DerivativeTaps(1.0);
        for (std::int32_t y = 0; y < in.GetHeight(); ++y)
            for (std::int32_t x = 0; x < in.GetWidth(); ++x)
                ASSERT_EQ(GetSample<std::int8_t>(out, x, y), ReferenceDerivative(in, x, y, horizontal, taps))
                    << (horizontal ? "across" : "down") << " at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DerivativePaths, kAllPaths, PathName);

TEST(DerivativeFilter, RampGivesAConstantSlopeInside)
{
    // A rising ramp has a negative derivative with this kernel's orientation (it falls left to right).
    std::vector<std::uint8_t> samples;
    // The highest sample is 10 * 19 = 190, so the ramp never wraps in a byte.
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 20; ++x)
            samples.push_back(static_cast<std::uint8_t>(10 * x));
    ClImage in;
    MakeBytes(in, 20, 3, samples);
    ClImage out;
    DGauss filter;
    filter.m_poInImage = &in;
    filter.m_poOutImage = &out;
    filter.m_nFilterWidthX = 0;
    filter.m_nFilterWidthY = 1;
    filter.Process();
    // The 9 taps reach 4 samples to each side, so x = 4 to 15 reads only real samples 0 to 19, and
    // the slope must be the same everywhere.
    for (std::int32_t x = 4; x < 16; ++x)
        EXPECT_EQ(GetSample<std::int8_t>(out, x, 1), GetSample<std::int8_t>(out, 4, 1)) << x;
    EXPECT_LT(GetSample<std::int8_t>(out, 4, 1), -5);
    // At x = 0 the left half of the window sees only the repeated first sample, so the step across
    // it is smaller and the result less negative.
    EXPECT_GT(GetSample<std::int8_t>(out, 0, 1), GetSample<std::int8_t>(out, 4, 1)); // border sample repeated
}

// PostProcess is called alone on an output that is already signed. It must keep the range set by
// the caller and not put in the -128 to 127 that a full Process gives.
TEST(DerivativeFilter, PostProcessOnASignedOutputKeepsItsRange)
{
    ClImage out;
    out.Create(ClImage::eInt8, 2, 2, 1, 0, 0, true);
    out.SetValueMin(-100.0);
    out.SetValueMax(100.0);
    DGauss filter;
    filter.m_poOutImage = &out;
    filter.PostProcess();
    EXPECT_EQ(out.GetDataType(), ClImage::eInt8);
    EXPECT_EQ(out.GetValueMin(), -100.0);
    EXPECT_EQ(out.GetValueMax(), 100.0);
}
