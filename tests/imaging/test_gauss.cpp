// The fixed-point Gauss filter: weights and widths from sigma, both forms, the guard of the
// combined step, and both kernel paths against the weighted-sum definition.
#include "ImageFixtures.h"
#include "WindowReference.h"

#include "foundation/Exception.h"
#include "imaging/TpIpFilterGauss.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace imaging_test;
using zx::imaging::KernelPath;

namespace {

using Gauss = ClTpIpFilterGauss<unsigned char, int, 4096>;

std::vector<std::int32_t> Weights(double sigma, std::int32_t width = 0)
{
    Gauss gauss;
    gauss.BuildWeights(width, sigma);
    return {gauss.m_oWeights.GetData(), gauss.m_oWeights.GetData() + gauss.m_oWeights.GetSize()};
}

void Smooth(Gauss& gauss, ClImage& in, ClImage& out, std::int32_t wx, std::int32_t wy, double sigma)
{
    gauss.m_poInImage = &in;
    gauss.m_poOutImage = &out;
    gauss.m_nFilterWidthX = wx;
    gauss.m_nFilterWidthY = wy;
    gauss.m_dSigmaX = sigma;
    gauss.m_dSigmaY = sigma;
    gauss.Process();
}

class GaussPaths : public KernelPathTest
{};

} // namespace

TEST(GaussWeights, WidthFromSigmaAndTheTruncatedWeights)
{
    EXPECT_EQ(Weights(1.0), (std::vector<std::int32_t>{0, 18, 221, 990, 1633, 990, 221, 18, 0}));
    EXPECT_EQ(Weights(2.0).size(), 17u);
    EXPECT_EQ(Weights(0.1), (std::vector<std::int32_t>{0, 4095, 0}));
    EXPECT_EQ(Weights(1.0, 5).size(), 5u); // a given width is kept
    std::int32_t width = 0;
    Gauss gauss;
    gauss.BuildWeights(width, 2.0);
    EXPECT_EQ(width, 17); // written back
}

TEST(GaussWeights, SigmaMustBePositive)
{
    for (double sigma : {0.0, -1.0, 1e12}) {
        Gauss gauss;
        std::int32_t width = 0;
        try {
            gauss.BuildWeights(width, sigma);
            ADD_FAILURE() << sigma;
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -35) << sigma;
        }
    }
}

TEST_P(GaussPaths, FlatImageLosesOneLevelPerPass)
{
    for (const std::int32_t width : {5, 20, 70}) {
        ClImage in;
        MakeBytes(in, width, 12, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 12, 255));
        ClImage out;
        Gauss twoPass;
        twoPass.m_eKernelPath = GetParam();
        Smooth(twoPass, in, out, 0, 0, 1.0);
        EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 12, 253)) << width;
        EXPECT_EQ(twoPass.m_nFilterWidthX, 9);

        Gauss combined;
        combined.m_bCombinedPasses = true;
        Smooth(combined, in, out, 0, 0, 1.0);
        EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 12, 254)) << width;
    }
}

TEST_P(GaussPaths, WidthOneCopies)
{
    ClImage in;
    MakeNoise(in, 30, 7, 4, false);
    ClImage out;
    Gauss gauss;
    gauss.m_eKernelPath = GetParam();
    Smooth(gauss, in, out, 1, 1, 1.0);
    EXPECT_EQ(Bytes(out), Bytes(in));
    EXPECT_NE(out.Data(), in.Data());
}

// Both forms against the weighted sums with repeated border samples, on aligned and unaligned
// rows, for widths from sigma (wider than the image as well) and given widths.
TEST_P(GaussPaths, AgreesWithTheWeightedSums)
{
    for (const auto& [width, height, aligned] :
         {std::tuple{7, 6, false}, std::tuple{40, 9, true}, std::tuple{83, 21, false}}) {
        ClImage in;
        MakeNoise(in, width, height, static_cast<std::uint32_t>(width), aligned);
        const Flat flat{width, height, Bytes(in)};
        for (const double sigma : {0.6, 1.0, 2.0}) {
            SCOPED_TRACE(::testing::Message() << width << "x" << height << " sigma " << sigma);
            ClImage out;
            Gauss gauss;
            gauss.m_eKernelPath = GetParam();
            Smooth(gauss, in, out, 0, 0, sigma);
            const auto weights = Weights(sigma);
            const Flat expected = GaussPassReference(GaussPassReference(flat, true, weights), false, weights);
            ASSERT_EQ(Bytes(out), expected.samples);

            const std::int32_t given = std::min(height, 5);
            Smooth(gauss, in, out, given, given, sigma);
            const auto givenWeights = Weights(sigma, given);
            ASSERT_EQ(Bytes(out),
                      GaussPassReference(GaussPassReference(flat, true, givenWeights), false, givenWeights).samples);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, GaussPaths, kAllPaths, PathName);

TEST(GaussCombined, DividesTheDoubleSumOnce)
{
    ClImage in;
    MakeNoise(in, 23, 11, 8, false);
    ClImage out;
    Gauss gauss;
    gauss.m_bCombinedPasses = true;
    Smooth(gauss, in, out, 0, 0, 1.0);
    const auto w = Weights(1.0);
    const auto size = static_cast<std::int32_t>(w.size());
    for (std::int32_t y = 0; y < 11; ++y)
        for (std::int32_t x = 0; x < 23; ++x) {
            std::uint64_t sum = 0;
            for (std::int32_t j = 0; j < size; ++j)
                for (std::int32_t i = 0; i < size; ++i)
                    sum += std::uint64_t(w[static_cast<std::size_t>(j)]) *
                           std::uint64_t(w[static_cast<std::size_t>(i)]) *
                           GetSample<std::uint8_t>(in, std::clamp(x + i - size / 2, 0, 22),
                                                   std::clamp(y + j - size / 2, 0, 10));
            ASSERT_EQ(GetSample<std::uint8_t>(out, x, y), sum / (4096 * 4096)) << x << "," << y;
        }
}

TEST(GaussCombined, RefusesWindowsWhoseSumsCouldOverflow)
{
    ClImage in;
    MakeNoise(in, 8, 8, 1);
    ClImage out;
    MakeNoise(out, 2, 2, 2);
    Gauss gauss;
    gauss.m_bCombinedPasses = true;
    try {
        Smooth(gauss, in, out, 0, 0, 512.0); // 4097 x 4097 x 256 >= 2^32
        ADD_FAILURE() << "no exception";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), -44);
        EXPECT_NE(std::string(e.GetMessageText()).find("Intern type size is too small."), std::string::npos);
    }
    EXPECT_EQ(out.GetWidth(), 2); // untouched
}

// Weights of both signs (a derivative kernel): negative sums divide toward zero and keep their
// low 8 bits, on both paths.
TEST(GaussKernel, SignedWeightsDivideTowardZero)
{
    const std::vector<std::int32_t> weights{-1000, -3000, 5, 3000, 1000};
    for (const std::int32_t width : {9, 70}) {
        ClImage in;
        MakeNoise(in, width, 6, 9, false);
        const Flat flat{width, 6, Bytes(in)};
        for (const auto axis : {zx::imaging::Axis::Rows, zx::imaging::Axis::Columns}) {
            const Flat expected = GaussPassReference(flat, axis == zx::imaging::Axis::Rows, weights);
            for (const auto path : {KernelPath::Scalar, KernelPath::Vector}) {
                ClImage out;
                out.CreateLike(in);
                zx::imaging::GaussPass(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out), axis, weights.data(),
                                       static_cast<std::int32_t>(weights.size()), path);
                EXPECT_EQ(Bytes(out), expected.samples) << width;
            }
        }
    }
}

// Every path against the weighted-sum definition, for each pass alone and both at once: symmetric
// weights with zero ends (taps are paired and zeros skipped), with an odd and an even number of
// pairs, with negative sides (no plain shift), lopsided and antisymmetric weights,
// a window wider than the image, all-zero weights, and weights beyond 16 bits (scalar fallback);
// on odd and unaligned widths below, at and above a register's block, and one row high.
TEST(GaussKernel, EveryPathMatchesTheDefinition)
{
    const std::vector<std::vector<std::int32_t>> weightSets{
        Weights(1.0),
        Weights(0.6),
        Weights(2.0, 13),
        {-300, 2000, 5000, 2000, -300},
        {7, 300, 1200, 2000, 500},
        {-1000, -3000, 0, 3000, 1000},
        Weights(8.0, 63),
        {0, 0, 0},
        {70000, -66000, 100},
        {4095},
    };
    const std::vector<std::tuple<std::int32_t, std::int32_t, bool>> shapes{
        {1, 4, true}, {7, 3, false}, {8, 1, false}, {17, 9, false}, {33, 5, false}, {64, 2, true}, {101, 13, false}};
    for (const auto& weights : weightSets)
        for (const auto& [width, height, aligned] : shapes) {
            ClImage in;
            MakeNoise(in, width, height, static_cast<std::uint32_t>(width * 31 + height), aligned);
            const Flat flat{width, height, Bytes(in)};
            const auto size = static_cast<std::int32_t>(weights.size());
            const Flat rows = GaussPassReference(flat, true, weights);
            const Flat columns = GaussPassReference(flat, false, weights);
            const Flat both = GaussPassReference(rows, false, weights);
            for (const auto path : {KernelPath::Scalar, KernelPath::Vector128, KernelPath::Vector256,
                                    KernelPath::Vector512, KernelPath::Vector512Vbmi, KernelPath::Vector}) {
                SCOPED_TRACE(::testing::Message()
                             << width << "x" << height << " taps " << size << " path " << static_cast<int>(path));
                ClImage out;
                out.CreateLike(in);
                zx::imaging::GaussPass(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out), zx::imaging::Axis::Rows,
                                       weights.data(), size, path);
                EXPECT_EQ(Bytes(out), rows.samples);
                zx::imaging::GaussPass(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out), zx::imaging::Axis::Columns,
                                       weights.data(), size, path);
                EXPECT_EQ(Bytes(out), columns.samples);
                zx::imaging::GaussBothPasses(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out), weights.data(), size,
                                             weights.data(), size, path);
                EXPECT_EQ(Bytes(out), both.samples);
            }
        }
}

// The two directions with different windows through the filter, the vertical one taller than the
// image; the horizontal weights must not be lost when the vertical ones are built.
TEST_P(GaussPaths, DifferentWindowsPerDirection)
{
    ClImage in;
    MakeNoise(in, 75, 6, 3, false);
    const Flat flat{75, 6, Bytes(in)};
    ClImage out;
    Gauss gauss;
    gauss.m_eKernelPath = GetParam();
    gauss.m_poInImage = &in;
    gauss.m_poOutImage = &out;
    gauss.m_dSigmaX = 2.0; // width 17
    gauss.m_dSigmaY = 1.0; // width 9, taller than the image
    gauss.Process();
    EXPECT_EQ(gauss.m_nFilterWidthX, 17);
    EXPECT_EQ(gauss.m_nFilterWidthY, 9);
    EXPECT_EQ(Bytes(out),
              GaussPassReference(GaussPassReference(flat, true, Weights(2.0)), false, Weights(1.0)).samples);
    EXPECT_EQ(gauss.m_oWeights.GetSize(), 9); // the weights of the last pass
}
