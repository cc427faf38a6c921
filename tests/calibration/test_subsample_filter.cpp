// Lanczos-2 reduction: the weights of one output sample, the three paths against a plain double
// reference, constants, resolutions, and the sizes it refuses.
#include "calibration/TpIpSubsampleFilter.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Lanczos = ClIpSubsampleFilter<ClFilterLanczos2>;

// A seeded std::mt19937 yields the same sequence on every platform, so a failing case can be
// repeated. The samples are written through Row(y), which stays right when a row is padded beyond
// its width.
ClImage RandomImage(int width, int height, unsigned seed)
{
    ClImage image;
    image.Create(ClImage::eUInt8, width, height, 1, 0, 0, true);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.Row(y)[x] = static_cast<std::uint8_t>(random() & 0xFF);
    return image;
}

ClImage ConstantImage(int width, int height, std::uint8_t value)
{
    ClImage image;
    image.Create(ClImage::eUInt8, width, height, 1, 0, 0, true);
    image.Fill(value);
    return image;
}

// The kernel written out from its definition, sin(pi g / 2) sin(pi g) / (pi^2 g^2 / 2) inside the
// widened support, scaled by 1024 and truncated; the sums in double.
std::vector<double> ReferenceLine(const std::vector<double>& source, int outLength)
{
    // One pass of the filter in double arithmetic. Each output sample finds its source position,
    // weighs the taps around it and divides by the sum of the weights it used. outLength must not
    // be 0, since it divides both the position and the support.
    const int inLength = static_cast<int>(source.size());
    std::vector<double> result;
    for (int i = 0; i < outLength; ++i) {
        // Positions map without a half-sample shift: reducing 100 to 50, output 10 sits exactly on
        // source sample 20, and output 0 on sample 0.
        const double x = double(inLength) * i / outLength;
        // Half the support in source samples. It grows with the reduction, so halving gives 4 and
        // 150 to 5 gives 60, which makes the kernel average over what is dropped.
        const double c = 2.0 * inLength / outLength;
        double sum = 0.0, weights = 0.0;
        for (int k = 0; k < inLength; ++k) {
            const double g = (k - x) * 2.0 / c;
            // The window goes one sample beyond the support on both sides and is clipped to the
            // line. For 100 to 50 at x = 20 it is 15 to 25, and at x = 0 it is 0 to 5.
            const bool inside = k >= std::max(int(x - c) - 1, 0) && k <= std::min(int(c + x) + 1, inLength - 1);
            // The second condition matters only for slight reductions. From 40 to 39, c is 2.05
            // and tap 3 of output 0 has g = 2.92, so it is dropped; when halving, g reaches only
            // 2.5 against c = 4.
            if (!inside || std::fabs(g) >= c)
                continue;
            // At g = 0 the formula would be 0 / 0, so its limit 1 is written directly.
            const double w = g == 0.0 ? 1.0 : std::sin(M_PI * g / 2) * std::sin(M_PI * g) / (M_PI * M_PI * g * g / 2);
            // The weight is truncated before it is used, once for the sample and once for the sum.
            // Rounding instead would give 587 rather than 586 for g = 0.5 and move the reference
            // away from the integer weights.
            sum += std::trunc(w * 1024.0) * source[static_cast<std::size_t>(k)];
            weights += std::trunc(w * 1024.0);
        }
        // Dividing by the weights really used keeps the level right where the window is clipped at
        // an edge or truncation has shrunk the sum.
        result.push_back(sum / weights);
    }
    return result;
}

// Columns first, then rows; the intermediate kept as bytes as the filter keeps it.
std::vector<std::vector<double>> Reference(const ClImage& in, int newWidth, int newHeight)
{
    // Indexed as [y][x], with the new height but still the old width, because only the columns
    // have been filtered at this point.
    std::vector<std::vector<double>> columns(static_cast<std::size_t>(newHeight),
                                             std::vector<double>(static_cast<std::size_t>(in.GetWidth())));
    for (int x = 0; x < in.GetWidth(); ++x) {
        std::vector<double> column;
        for (int y = 0; y < in.GetHeight(); ++y)
            column.push_back(in.Row(y)[x]);
        // A direction whose size is unchanged is skipped, not filtered with a ratio of 1. The
        // fraction of the column pass is cut off only when a row pass follows; a single pass keeps
        // its double for the comparison.
        const auto filtered = newHeight == in.GetHeight() ? column : ReferenceLine(column, newHeight);
        for (int y = 0; y < newHeight; ++y)
            columns[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
                newWidth == in.GetWidth() ? filtered[static_cast<std::size_t>(y)]
                                          : std::trunc(std::clamp(filtered[static_cast<std::size_t>(y)], 0.0, 255.0));
    }
    std::vector<std::vector<double>> result;
    for (const auto& row : columns)
        result.push_back(newWidth == in.GetWidth() ? row : ReferenceLine(row, newWidth));
    return result;
}

// With c = 4, tap k has g = k / 2. Tap 1 gives 0.5732 * 1024 = 586.9, cut to 586; taps 2 and 4
// fall on zeros of the sine; tap 3 gives -65.2, cut to -65. The sum is 1024 + 586 - 65 - 23 =
// 1522.
TEST(SubsampleFilterTest, HalvingWeightsOfTheFirstColumn)
{
    ClFilterLanczos2 filter;
    ASSERT_TRUE(filter.ComputeWeights(100, 50, 0));
    EXPECT_EQ(filter.m_nFirst, 0);
    EXPECT_EQ(filter.m_nLast, 5);
    const int expected[] = {1024, 586, 0, -65, 0, -23};
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(filter.m_anIntWeights[t], expected[t]) << "tap " << t;
    EXPECT_EQ(filter.m_nIntWeightSum, 1522);
    // The double weights stay unscaled, so the centre tap is 1.0 here and 1024 in the integer
    // table.
    EXPECT_EQ(filter.m_adWeights[0], 1.0);
    EXPECT_NEAR(filter.m_dWeightSum, 1.0 + 0.5732 - 0.0637 - 0.0229, 1e-3);

    // An inner column: taps on both sides of its source position 2 * 10 = 20.
    ASSERT_TRUE(filter.ComputeWeights(100, 50, 10));
    EXPECT_EQ(filter.m_nFirst, 15);
    EXPECT_EQ(filter.m_nLast, 25);
    // Weights are stored relative to m_nFirst, so source sample 20 is entry 20 - 15 = 5, and
    // entries 4 and 6 are its neighbours at equal distance.
    EXPECT_EQ(filter.m_anIntWeights[5], 1024);
    EXPECT_EQ(filter.m_anIntWeights[4], filter.m_anIntWeights[6]);
}

TEST(SubsampleFilterTest, EachPathAgreesWithAPlainDoubleReference)
{
    struct Case
    {
        int width, height, newWidth, newHeight;
    };
    // Widths that leave row padding, one-pass paths in both directions and the two-pass path.
    const Case cases[] = {{100, 100, 50, 100}, {37, 23, 13, 23}, {37, 23, 37, 9},
                          {64, 48, 40, 30},    {61, 77, 17, 31}, {150, 40, 5, 39}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                                 std::to_string(c.newWidth) + "x" + std::to_string(c.newHeight);
        // The seed depends on the case alone, so each case keeps its image when others are added
        // or reordered.
        ClImage in = RandomImage(c.width, c.height, static_cast<unsigned>(c.width * c.newHeight));
        ClImage out;
        Lanczos filter;
        ASSERT_EQ(filter.Execute(&in, &out, c.newWidth, c.newHeight), 0) << name;
        ASSERT_EQ(out.GetWidth(), c.newWidth) << name;
        ASSERT_EQ(out.GetHeight(), c.newHeight) << name;
        EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
        EXPECT_EQ(out.GetPlanes(), 1);
        const auto reference = Reference(in, c.newWidth, c.newHeight);
        double worst = 0.0;
        for (int y = 0; y < c.newHeight; ++y)
            for (int x = 0; x < c.newWidth; ++x) {
                // The negative lobes can carry a weighted sum below 0 or above 255 at hard edges,
                // so the reference is limited to the byte range before it is compared.
                const double expected =
                    std::clamp(reference[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)], 0.0, 255.0);
                worst = std::max(worst, std::fabs(out.Row(y)[x] - expected));
            }
        // A byte output may lose the fraction of the exact value, which is less than 1. A
        // difference of a whole level or more means wrong taps, weights or order of passes.
        EXPECT_LT(worst, 1.0) << name;
    }
}

// Exact equality holds only if the divisor is the sum of the weights used: 1522 * 137 / 1522 is
// 137, while a fixed divisor of 1024 would give 203. The samples at the edges check the same for
// clipped windows.
TEST(SubsampleFilterTest, ConstantImagesStayExactlyConstant)
{
    struct Case
    {
        int width, height, newWidth, newHeight;
    };
    for (const Case& c : {Case{100, 100, 50, 100}, Case{100, 100, 100, 31}, Case{99, 57, 22, 19}}) {
        for (const std::uint8_t value : {0, 1, 137, 255}) {
            ClImage in = ConstantImage(c.width, c.height, value);
            ClImage out;
            Lanczos filter;
            ASSERT_EQ(filter.Execute(&in, &out, c.newWidth, c.newHeight), 0);
            for (int y = 0; y < c.newHeight; ++y)
                for (int x = 0; x < c.newWidth; ++x)
                    ASSERT_EQ(out.Row(y)[x], value) << c.newWidth << "x" << c.newHeight << " at " << x << "," << y;
        }
    }
}

// Each resolution scales with its own side: 19685 * 2560 / 3200 = 15748. Halving the width gives
// 9842.5, which is cut to 9842, and the unchanged height keeps its 19685.
TEST(SubsampleFilterTest, ResolutionsScaleWithTheSides)
{
    ClImage in = ConstantImage(3200, 3400, 90);
    in.SetXResolution(19685);
    in.SetYResolution(19685);
    ClImage out;
    Lanczos filter;
    ASSERT_EQ(filter.Execute(&in, &out, 2560, 2720), 0);
    EXPECT_EQ(out.GetXResolution(), 15748);
    EXPECT_EQ(out.GetYResolution(), 15748);

    ClImage halved;
    ASSERT_EQ(filter.Execute(&in, &halved, 1600, 3400), 0);
    EXPECT_EQ(halved.GetXResolution(), 9842);
    EXPECT_EQ(halved.GetYResolution(), 19685);
}

// The result for a separate output, computed from a copy, is the expected value. Passing the input
// as output must read the source samples before they are replaced, also across two passes.
TEST(SubsampleFilterTest, AnOutputThatIsTheInputReceivesTheResult)
{
    ClImage in = RandomImage(40, 30, 5);
    ClImage copy;
    copy.Copy(in);
    ClImage expected;
    Lanczos filter;
    ASSERT_EQ(filter.Execute(&copy, &expected, 20, 11), 0);
    ASSERT_EQ(filter.Execute(&in, &in, 20, 11), 0);
    ASSERT_EQ(in.GetWidth(), 20);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(in.Row(y)[x], expected.Row(y)[x]);
}

TEST(SubsampleFilterTest, RefusedSizesAreInvalidParameters)
{
    struct Case
    {
        const char* name;
        int newWidth, newHeight;
        bool withOutput;
    };
    // 400 to 5 needs about 320 taps per sample, more than the weight state holds.
    const Case cases[] = {
        {"same size", 400, 80, true},          {"width not reduced", 420, 80, true},
        {"height not reduced", 400, 90, true}, {"new width 0", 0, 40, true},
        {"new height -1", 50, -1, true},       {"no output", 50, 40, false},
        {"enlarged width", 420, 40, true},     {"enlarged height", 50, 81, true},
        {"too many taps", 5, 80, true},        {"too many taps, both", 5, 40, true},
    };
    for (const Case& c : cases) {
        ClImage in = ConstantImage(400, 80, 50);
        ClImage out;
        Lanczos filter;
        // A try block instead of EXPECT_THROW gives access to both the code and the text of the
        // exception.
        try {
            filter.Execute(&in, c.withOutput ? &out : nullptr, c.newWidth, c.newHeight);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -44) << c.name;
            EXPECT_NE(std::string(e.GetMessageText()).find("invalid parameter"), std::string::npos) << c.name;
        }
        // Sizes of 0 or below must be refused before the output is created, so the output still
        // holds no data.
        if (c.newWidth <= 0 || c.newHeight <= 0) {
            EXPECT_EQ(out.Data(), nullptr) << c.name << ": created before the check";
        }
    }
    // A reduction by 25 still fits the taps.
    ClImage in = ConstantImage(400, 80, 50);
    // From 400 to 16, c is 50 and an inner sample uses 51 taps on either side of its centre, 103
    // in total.
    ClImage out;
    Lanczos filter;
    EXPECT_EQ(filter.Execute(&in, &out, 16, 80), 0);
    EXPECT_EQ(out.Row(0)[7], 50);
}

// The order of binding is part of the interface, as parameters are read back by index: the two
// images first, then width and height.
TEST(SubsampleFilterTest, BindsItsSizesAfterTheImages)
{
    Lanczos filter;
    ClParameterContainer container;
    filter.BindParameters(container);
    ASSERT_EQ(container.GetCount(), 4);
    const char* names[] = {"pInImage", "pOutImage", "nNewWidth", "nNewHeight"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(container.GetAt(i)->GetName(), names[i]);
    filter.m_nNewWidth = 7;
    filter.SetDefaults();
    EXPECT_EQ(filter.m_nNewWidth, 0);
    EXPECT_STREQ(filter.New()->GetName(), "ClIpSubsampleFilter");
}

} // namespace
