// The separable unsharp masking of the KM1 calibrator: its Gauss weights, the sharpening rule per
// sample, the skipped direction and the size check against the derived kernel.
#include "calibration/TpIpUnsharpMasking.h"
#include "foundation/Exception.h"
#include "imaging/ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace imaging_test;

namespace {

using Unsharp = ClTpIpUnsharpMasking<unsigned char, int, 4096>;

// The calibrator's configuration: no horizontal pass, a derived vertical kernel of sigma 0.9.
void SharpenDown(ClImage& in, ClImage& out)
{
    Unsharp filter;
    filter.m_poInImage = &in;
    filter.m_poOutImage = &out;
    filter.m_nFilterWidthX = 1;
    filter.m_nFilterWidthY = 0;
    filter.m_dSigmaX = 2.0;
    filter.m_dSigmaY = 0.9;
    filter.m_dAmount = 1.0;
    filter.Process();
}

} // namespace

TEST(UnsharpMasking, KernelIsTheGaussWeights)
{
    Unsharp filter;
    std::int32_t width = 0;
    filter.CreateKernel(width, 0.9);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(std::vector<std::int32_t>(filter.m_oKernel.GetData(), filter.m_oKernel.GetData() + 7),
              (std::vector<std::int32_t>{7, 153, 979, 1815, 979, 153, 7}));
    width = 0;
    filter.CreateKernel(width, 2.0);
    EXPECT_EQ(width, 17);
    for (const double sigma : {0.0, -0.5}) {
        width = 0;
        EXPECT_EQ(CodeOf([&] { filter.CreateKernel(width, sigma); }), -35) << sigma;
    }
}

TEST(UnsharpMasking, UniformImageGainsOneLevel)
{
    // The 7 weights add up to 4093, so the blur of a flat v is v - 1 and the result v + 1.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> cases{{0, 0}, {1, 2}, {100, 101}, {254, 255}, {255, 255}};
    for (const auto& [value, expected] : cases) {
        ClImage in;
        MakeBytes(in, 5, 9, std::vector<std::uint8_t>(45, value));
        ClImage out;
        SharpenDown(in, out);
        EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>(45, expected)) << int(value);
    }
}

TEST(UnsharpMasking, SingleRowDoublesItsDetailVertically)
{
    // Rows of 0 with row 4 of 100: the blur there is 44, so 100 becomes 156; the rows beside it
    // would go negative and stay 0. Each column is the same, so no horizontal pass shows.
    std::vector<std::uint8_t> samples(6 * 9, 0);
    for (std::size_t x = 0; x < 6; ++x)
        samples[4 * 6 + x] = 100;
    ClImage in;
    MakeBytes(in, 6, 9, samples, false);
    ClImage out;
    SharpenDown(in, out);
    std::vector<std::uint8_t> expected(6 * 9, 0);
    for (std::size_t x = 0; x < 6; ++x)
        expected[4 * 6 + x] = 156;
    EXPECT_EQ(Bytes(out), expected);
    EXPECT_EQ(out.GetWidth(), 6);
}

TEST(UnsharpMasking, HorizontalPassWhenItHasAWidth)
{
    // One column of 100 among 0s sharpened across only: 156 in that column, the rows unchanged.
    std::vector<std::uint8_t> samples(9 * 2, 0);
    samples[4] = samples[9 + 4] = 100;
    ClImage in;
    MakeBytes(in, 9, 2, samples);
    ClImage out;
    Unsharp filter;
    filter.m_poInImage = &in;
    filter.m_poOutImage = &out;
    filter.m_nFilterWidthX = 0;
    filter.m_nFilterWidthY = 1;
    filter.m_dSigmaX = 0.9;
    filter.Process();
    std::vector<std::uint8_t> expected(9 * 2, 0);
    expected[4] = expected[9 + 4] = 156;
    EXPECT_EQ(Bytes(out), expected);
}

TEST(UnsharpMasking, ImageShorterThanTheDerivedKernelIsRefused)
{
    ClImage in;
    MakeBytes(in, 8, 6, std::vector<std::uint8_t>(48, 9));
    ClImage out;
    EXPECT_EQ(ErrorOf([&] { SharpenDown(in, out); }), "-44 Filter size must be less/equal then image size.");
    EXPECT_EQ(out.Data(), nullptr);
    MakeBytes(in, 8, 7, std::vector<std::uint8_t>(56, 9));
    EXPECT_EQ(ErrorOf([&] { SharpenDown(in, out); }), "no error");
}
