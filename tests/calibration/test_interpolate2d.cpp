// Radial-basis interpolation: node placement, the bilinear fill between nodes (also where a side
// is not a whole number of blocks), clamping and conversion per output type, and the refusals.
#include "calibration/IpInterpolate2D.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Interpolator = ClIpInterpolate2D<ClRadialBasisSquaredDist>;

// The argument is a squared distance. At 0 the product would be 0 * -inf, which is NaN, so the
// limit 0 is returned instead. This also puts zeros on the diagonal of every kernel matrix built
// from it.
double Kernel(double s)
{
    return s > 0.0 ? s * std::log(s) : 0.0;
}

// The interpolating function, solved independently with OpenCV.
class Reference
{
public:
    // Solves kernel * weights = values with one weight per point and no added polynomial term, so
    // At passes through each value at its point. The points are copied because At needs them again
    // after the caller's vector may be gone.
    Reference(const std::vector<ClVector>& points, const std::vector<double>& values) : m_Points(points)
    {
        const int n = static_cast<int>(points.size());
        cv::Mat kernel(n, n, CV_64F);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double dx = points[i].x - points[j].x;
                const double dy = points[i].y - points[j].y;
                kernel.at<double>(i, j) = Kernel(dx * dx + dy * dy);
            }
        // This matrix header wraps the caller's values without copying them, which is why the
        // const has to be cast away. The solve only reads them.
        cv::Mat rhs(n, 1, CV_64F, const_cast<double*>(values.data()));
        cv::Mat weights;
        // LU copes with the zero diagonal, where a Cholesky solve would need a positive definite
        // matrix. The solve returns false for a singular matrix, as with coincident points. EXPECT
        // is used because a fatal assertion returns from its function and cannot stand in a
        // constructor.
        EXPECT_TRUE(cv::solve(kernel, rhs, weights, cv::DECOMP_LU));
        m_Weights.assign(weights.begin<double>(), weights.end<double>());
    }

    // Sums every point's kernel times its weight, so the result is exact at any position,
    // including outside the image and between pixels. With no points the sum is 0.
    double At(double x, double y) const
    {
        double sum = 0.0;
        for (std::size_t m = 0; m < m_Points.size(); ++m) {
            const double dx = m_Points[m].x - x;
            const double dy = m_Points[m].y - y;
            sum += Kernel(dx * dx + dy * dy) * m_Weights[m];
        }
        return sum;
    }

private:
    std::vector<ClVector> m_Points;
    std::vector<double> m_Weights;
};

// An interpolator over owned points and values with one or more outputs.
struct Rig
{
    // The interpolator is given raw pointers into this object's own members, so a Rig has to stay
    // where it was built: a copy's interpolator would still point into the original. For several
    // outputs, vals holds one full set of point values after another.
    explicit Rig(std::vector<ClVector> pts, std::vector<double> vals, int width, int height, int block,
                 ClImage::EDataType type, int outputs = 1)
        : values(std::move(vals)), outImages(static_cast<std::size_t>(outputs))
    {
        points.Allocate(pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i)
            points[i] = pts[i];
        interpolator.m_pdInValues = values.data();
        interpolator.m_pInReferencePoints = &points;
        interpolator.m_nInTargetWidth = width;
        interpolator.m_nInTargetHeight = height;
        interpolator.m_nBlockSize = block;
        interpolator.m_eOutImageType = type;
        interpolator.m_nValueSetCount = outputs;
        interpolator.m_apOutImages.Allocate(static_cast<std::size_t>(outputs));
        for (int i = 0; i < outputs; ++i)
            interpolator.m_apOutImages[static_cast<std::size_t>(i)] = &outImages[static_cast<std::size_t>(i)];
    }

    TpArrayStatic<ClVector> points;
    std::vector<double> values;
    std::vector<ClImage> outImages;
    Interpolator interpolator;
};

// T must match the sample type of the image, since x is scaled by sizeof(T) and nothing is
// checked. The bytes are copied out, so the row needs no particular alignment for T.
template <typename T>
T Pixel(const ClImage& image, int x, int y)
{
    T value;
    std::memcpy(&value, image.Row(y) + x * sizeof(T), sizeof(T));
    return value;
}

// Node positions with a last node at the image edge.
std::vector<int> Nodes(int length, int block)
{
    // The strict comparison keeps the last node from appearing twice. Length 8 with block 4 gives
    // 0, 4 and then 7; length 9 gives 0, 4 and then 8; length 1 skips the loop and gives only 0. A
    // block of 0 or less would not terminate for lengths above 1.
    std::vector<int> nodes;
    for (int p = 0; p < length - 1; p += block)
        nodes.push_back(p);
    nodes.push_back(length - 1);
    return nodes;
}

// Plain double bilinear interpolation between the node values that nodeValue gives.
template <typename NodeValue>
double NaiveBilinear(NodeValue nodeValue, const std::vector<int>& rows, const std::vector<int>& columns, int x, int y)
{
    // Finds the cell that holds y. The bound r + 2 stops at the last cell, so rows[r + 1] exists
    // and the final pixel belongs to that cell with fraction 1: for nodes 0, 4, 7 and y = 7, r
    // stays 1 and fy = (7 - 4) / 3 = 1.
    std::size_t r = 0;
    while (r + 2 < rows.size() && y >= rows[r + 1])
        ++r;
    std::size_t c = 0;
    while (c + 2 < columns.size() && x >= columns[c + 1])
        ++c;
    // An axis of one pixel has a single node, so a second one is assumed one pixel further on.
    // That avoids a division by zero, and as the only coordinate is 0, the assumed node gets
    // weight 0.
    const double x0 = columns[c], x1 = columns.size() > 1 ? columns[c + 1] : x0 + 1;
    const double y0 = rows[r], y1 = rows.size() > 1 ? rows[r + 1] : y0 + 1;
    const double fx = (x - x0) / (x1 - x0);
    const double fy = (y - y0) / (y1 - y0);
    return (1 - fy) * ((1 - fx) * nodeValue(x0, y0) + fx * nodeValue(x1, y0)) +
           fy * ((1 - fx) * nodeValue(x0, y1) + fx * nodeValue(x1, y1));
}

std::vector<ClVector> ScatteredPoints(int count, int width, int height, unsigned seed)
{
    // A fixed seed repeats the same points on every run. The exact numbers still depend on the
    // standard library's distribution, so expectations have to come from Reference and not from
    // constants.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> xs(0.0, width - 1.0), ys(0.0, height - 1.0);
    std::vector<ClVector> points;
    for (int i = 0; i < count; ++i)
        points.push_back({xs(random), ys(random)});
    return points;
}

std::vector<double> ScatteredValues(int count, unsigned seed)
{
    std::mt19937 random(seed);
    // The range lies well inside a byte, but the interpolated function is not bound to it between
    // or beyond the points, so clamping can still matter.
    std::uniform_real_distribution<double> values(40.0, 220.0);
    std::vector<double> result;
    for (int i = 0; i < count; ++i)
        result.push_back(values(random));
    return result;
}

TEST(Interpolate2DTest, NodesHoldTheExactValueAndTheRestIsBilinearBetweenThem)
{
    struct Case
    {
        int width, height, block;
    };
    // 8 x 8 with block 4 has the nodes 0, 4, 7; the other sizes end inside a block, and their last
    // node row and column lie on the image edge.
    for (const Case& c : {Case{8, 8, 4}, Case{30, 22, 4}, Case{13, 5, 4}, Case{1, 9, 4}, Case{9, 1, 3}}) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        // The points spread over an area 4 pixels larger on each axis. Without that, the sizes
        // with a side of 1 would place all points on one line; now some may also lie outside the
        // image.
        const auto points = ScatteredPoints(12, c.width + 4, c.height + 4, 7);
        const auto values = ScatteredValues(12, 8);
        Rig setup(points, values, c.width, c.height, c.block, ClImage::eDouble64);
        ASSERT_EQ(setup.interpolator.Execute(), 0) << name;
        const Reference reference(points, values);
        const auto rows = Nodes(c.height, c.block);
        const auto columns = Nodes(c.width, c.block);
        const ClImage& out = setup.outImages[0];
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                EXPECT_NEAR(
                    Pixel<double>(out, x, y),
                    NaiveBilinear([&](double px, double py) { return reference.At(px, py); }, rows, columns, x, y),
                    1e-9)
                    << name << " at " << x << "," << y;
    }
}

TEST(Interpolate2DTest, EightByEightBlockFourHasNodesAtZeroFourAndSeven)
{
    const std::vector<ClVector> points = {{1.5, 2.0}, {6.0, 6.5}, {3.0, 7.0}, {7.5, 0.5}};
    const std::vector<double> values = {10.0, 200.0, 90.0, 150.0};
    Rig setup(points, values, 8, 8, 4, ClImage::eDouble64);
    ASSERT_EQ(setup.interpolator.Execute(), 0);
    const Reference reference(points, values);
    for (int y : {0, 4, 7})
        for (int x : {0, 4, 7})
            EXPECT_NEAR(Pixel<double>(setup.outImages[0], x, y), reference.At(x, y), 1e-9) << x << "," << y;
    // (5, 5) lies in the 3 x 3 cell between the nodes 4 and 7.
    const double expected =
        (4.0 * reference.At(4, 4) + 2.0 * reference.At(7, 4) + 2.0 * reference.At(4, 7) + 1.0 * reference.At(7, 7)) /
        9.0;
    // Both fractions are (5 - 4) / 3 = 1/3, so the corner weights are 2/3 * 2/3 = 4/9, 2/9, 2/9
    // and 1/9.
    EXPECT_NEAR(Pixel<double>(setup.outImages[0], 5, 5), expected, 1e-9);
    // Guards the test itself: if the function happened to be nearly bilinear here, the check above
    // could not tell a filled cell from a direct evaluation.
    EXPECT_GT(std::fabs(reference.At(5, 5) - expected), 1e-3) << "the cell must be interpolated, not evaluated";
}

TEST(Interpolate2DTest, BlockOneEvaluatesEveryPixel)
{
    const auto points = ScatteredPoints(9, 11, 7, 3);
    const auto values = ScatteredValues(9, 4);
    // With block 1 every pixel is a node, so no bilinear fill takes part and the output must equal
    // the function everywhere.
    Rig setup(points, values, 11, 7, 1, ClImage::eDouble64);
    ASSERT_EQ(setup.interpolator.Execute(), 0);
    const Reference reference(points, values);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x)
            EXPECT_NEAR(Pixel<double>(setup.outImages[0], x, y), reference.At(x, y), 1e-9);
}

TEST(Interpolate2DTest, ByteFillStaysWithinOneOfADoubleBilinear)
{
    const auto points = ScatteredPoints(64, 200, 160, 11);
    const auto values = ScatteredValues(64, 12);
    // 15 is the largest block a uint8 output accepts. The last column is 197 = 13 * 15 + 2, so the
    // right edge ends in a narrow cell; for block 4 the last row, 160, falls on a whole block.
    for (int block : {4, 7, 15}) {
        Rig setup(points, values, 198, 161, block, ClImage::eUInt8);
        setup.interpolator.m_dLowerLimit = 10.0;
        setup.interpolator.m_dUpperLimit = 255.0;
        ASSERT_EQ(setup.interpolator.Execute(), 0);
        const Reference reference(points, values);
        const auto rows = Nodes(161, block);
        const auto columns = Nodes(198, block);
        // The nodes are the clamped values truncated to bytes; the pixels between them a plain
        // double bilinear of those, truncated once more.
        const auto node = [&](double px, double py) {
            // Clamping comes before truncation, and both come before the fill. Interpolating the
            // unrounded values instead would give other results between the nodes.
            return std::trunc(std::clamp(reference.At(px, py), 10.0, 255.0));
        };
        double worst = 0.0;
        for (int y = 0; y < 161; ++y)
            for (int x = 0; x < 198; ++x) {
                // The expected value is left untruncated, so a correct byte lies less than 1 below
                // it: 57.9 gives 57.
                const double expected = NaiveBilinear(node, rows, columns, x, y);
                const int got = Pixel<std::uint8_t>(setup.outImages[0], x, y);
                worst = std::max(worst, std::fabs(got - expected));
                // The fill may only round down. The small allowance covers a double result that
                // lands just under a whole number the integer fill reaches exactly.
                ASSERT_LE(got, expected + 1e-9) << x << "," << y;
            }
        EXPECT_LT(worst, 1.0) << "block " << block;
    }
}

TEST(Interpolate2DTest, NodeValuesAreClampedToTheLimitsAndTruncated)
{
    // Points on pixels: the function passes through their values there.
    const std::vector<ClVector> points = {{0, 0}, {7, 7}, {0, 7}, {7, 0}};
    // The four points are the corners of the 8 x 8 image, and block 1 makes each a node. No limits
    // are set here, so the byte range does the clamping: 300.7 becomes 255 and -5 becomes 0.
    Rig bytes(points, {300.7, -5.0, 17.9, 128.0}, 8, 8, 1, ClImage::eUInt8);
    ASSERT_EQ(bytes.interpolator.Execute(), 0);
    EXPECT_EQ(Pixel<std::uint8_t>(bytes.outImages[0], 0, 0), 255);
    EXPECT_EQ(Pixel<std::uint8_t>(bytes.outImages[0], 7, 7), 0);
    EXPECT_EQ(Pixel<std::uint8_t>(bytes.outImages[0], 0, 7), 17);
    EXPECT_EQ(Pixel<std::uint8_t>(bytes.outImages[0], 7, 0), 128);

    Rig shorts(points, {-40000.0, 40000.0, -17.9, 5.0}, 8, 8, 1, ClImage::eInt16);
    ASSERT_EQ(shorts.interpolator.Execute(), 0);
    EXPECT_EQ(Pixel<std::int16_t>(shorts.outImages[0], 0, 0), -32768);
    EXPECT_EQ(Pixel<std::int16_t>(shorts.outImages[0], 7, 7), 32767);
    // Truncation goes toward zero: -17.9 becomes -17, where rounding down would give -18.
    EXPECT_EQ(Pixel<std::int16_t>(shorts.outImages[0], 0, 7), -17);

    // Limits narrower than the output type take over from its range, so the same values now end at
    // 100 and 20.
    Rig limited(points, {300.7, -5.0, 17.9, 128.0}, 8, 8, 1, ClImage::eUInt8);
    limited.interpolator.m_dLowerLimit = 20.0;
    limited.interpolator.m_dUpperLimit = 100.0;
    ASSERT_EQ(limited.interpolator.Execute(), 0);
    EXPECT_EQ(Pixel<std::uint8_t>(limited.outImages[0], 0, 0), 100);
    EXPECT_EQ(Pixel<std::uint8_t>(limited.outImages[0], 7, 7), 20);
}

TEST(Interpolate2DTest, WithoutPointsEveryPixelIsTheLowerLimit)
{
    // The single value is unused by the absent points but keeps the values pointer from being
    // null, which would be refused. The lower limit of 10 set next makes an output left at zero
    // fail.
    Rig setup({}, {0.0}, 9, 6, 4, ClImage::eUInt8);
    setup.interpolator.m_dLowerLimit = 10.0;
    setup.interpolator.m_dUpperLimit = 255.0;
    ASSERT_EQ(setup.interpolator.Execute(), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(Pixel<std::uint8_t>(setup.outImages[0], x, y), 10);
}

TEST(Interpolate2DTest, WideOutputsSumTheFillInSixtyFourBits)
{
    // Nodes of 2e9 over a 64-pixel block: the weighted sum exceeds 32 bits.
    const std::vector<ClVector> points = {{3, 3}, {90, 40}, {40, 90}};
    Rig setup(points, {1.0, 2.0, 3.0}, 129, 129, 64, ClImage::eInt32);
    // The small point values keep the function far below this limit, so every node is clamped to
    // 2e9 and a correct fill is constant. With integer weights adding up to 64 * 64 = 4096, the
    // sum reaches 8.192e12, while the result itself still fits an int32.
    setup.interpolator.m_dLowerLimit = 2.0e9;
    ASSERT_EQ(setup.interpolator.Execute(), 0);
    for (int y = 0; y < 129; y += 5)
        for (int x = 0; x < 129; x += 3)
            ASSERT_EQ(Pixel<std::int32_t>(setup.outImages[0], x, y), 2000000000) << x << "," << y;
}

TEST(Interpolate2DTest, EachValueSetFillsItsOwnImage)
{
    const auto points = ScatteredPoints(6, 20, 20, 21);
    std::vector<double> values = ScatteredValues(6, 22);
    const std::vector<double> second = ScatteredValues(6, 23);
    // The two sets lie back to back: values 0 to 5 belong to the first image and 6 to 11 to the
    // second. Both sets share the same six points.
    values.insert(values.end(), second.begin(), second.end());
    Rig setup(points, values, 20, 20, 1, ClImage::eFloat32, 2);
    ASSERT_EQ(setup.interpolator.Execute(), 0);
    const Reference first(points, std::vector<double>(values.begin(), values.begin() + 6));
    const Reference other(points, second);
    for (int y = 0; y < 20; y += 3)
        for (int x = 0; x < 20; x += 3) {
            // The tolerance is wider than in the double tests because the output holds floats,
            // whose spacing near 200 is about 1.5e-5.
            EXPECT_NEAR(Pixel<float>(setup.outImages[0], x, y), first.At(x, y), 1e-3);
            EXPECT_NEAR(Pixel<float>(setup.outImages[1], x, y), other.At(x, y), 1e-3);
        }
}

TEST(Interpolate2DTest, UnusableSystemsAndTypesReturnMinus44WithoutWriting)
{
    // Two points at one position make the kernel matrix singular; a single point's matrix is 0.
    struct Case
    {
        const char* name;
        std::vector<ClVector> points;
        ClImage::EDataType type;
    };
    const Case cases[] = {
        {"coincident points", {{2, 2}, {5, 1}, {2, 2}}, ClImage::eUInt8},
        {"one point", {{2, 2}}, ClImage::eUInt8},
        {"type 0", {{2, 2}, {5, 1}}, ClImage::eTypeUnknown},
        {"type 3", {{2, 2}, {5, 1}}, static_cast<ClImage::EDataType>(3)},
    };
    for (const Case& c : cases) {
        // Three values serve every case; those with fewer points use only the leading ones. These
        // failures come back as a return value, unlike refused settings, which throw.
        Rig setup(c.points, {1.0, 2.0, 3.0}, 8, 4, 1, c.type);
        // A prior image of the same layout keeps its buffer, so unwritten pixels keep the pattern.
        setup.outImages[0].Create(ClImage::eUInt8, 8, 4, 1, 0, 0, true);
        setup.outImages[0].Fill(0xA5);
        EXPECT_EQ(setup.interpolator.Execute(), -44) << c.name;
        for (std::size_t i = 0; i < setup.outImages[0].GetImageBytes(); ++i)
            ASSERT_EQ(setup.outImages[0].Data()[i], 0xA5) << c.name;
    }
}

TEST(Interpolate2DTest, RefusedSettingsThrowTheirTextsInCheckOrder)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*spoil)(Rig&);
        const char* text;
    };
    const Case cases[] = {
        {"two outputs, one set", [](Rig& s) { s.interpolator.m_nValueSetCount = 2; },
         "invalid parameter (output image array)"},
        {"null output", [](Rig& s) { s.interpolator.m_apOutImages[0] = nullptr; },
         "invalid parameter (NULL output image)"},
        {"no values",
         [](Rig& s) {
             // The width is spoiled as well, and the expected text names the values, which proves
             // they are checked before the width.
             s.interpolator.m_pdInValues = nullptr;
             s.interpolator.m_nInTargetWidth = 0;
         },
         "invalid parameter (input interpolation values)"},
        {"no points",
         [](Rig& s) {
             // The same pairing shows that the reference points are checked before the width.
             s.interpolator.m_pInReferencePoints = nullptr;
             s.interpolator.m_nInTargetWidth = 0;
         },
         "invalid parameter (input reference points)"},
        {"width 0",
         [](Rig& s) {
             // With both sides at 0 the text must name the width, so it is checked before the
             // height.
             s.interpolator.m_nInTargetWidth = 0;
             s.interpolator.m_nInTargetHeight = 0;
         },
         "invalid parameter (target width)"},
        {"height -1", [](Rig& s) { s.interpolator.m_nInTargetHeight = -1; }, "invalid parameter (target height)"},
        {"block 0", [](Rig& s) { s.interpolator.m_nBlockSize = 0; }, "invalid parameter (blocksize)"},
        {"block -3", [](Rig& s) { s.interpolator.m_nBlockSize = -3; }, "invalid parameter (blocksize)"},
        {"uint8 block 16", [](Rig& s) { s.interpolator.m_nBlockSize = 16; }, "invalid parameter (blocksize)"},
        {"int8 block 12",
         [](Rig& s) {
             // The type changes along with the block, since 12 would be accepted for the uint8
             // output the rig starts with.
             s.interpolator.m_eOutImageType = ClImage::eInt8;
             s.interpolator.m_nBlockSize = 12;
         },
         "invalid parameter (blocksize)"},
        {"int16 block 182",
         [](Rig& s) {
             s.interpolator.m_eOutImageType = ClImage::eInt16;
             s.interpolator.m_nBlockSize = 182;
         },
         "invalid parameter (blocksize)"},
        {"uint16 block 256",
         [](Rig& s) {
             s.interpolator.m_eOutImageType = ClImage::eUInt16;
             s.interpolator.m_nBlockSize = 256;
         },
         "invalid parameter (blocksize)"},
    };
    for (const Case& c : cases) {
        // The rig is valid until one case spoils it, with block 4 and two distinct points, so the
        // refusal can only come from the spoiled settings.
        Rig setup({{1, 1}, {4, 2}}, {1.0, 2.0}, 8, 8, 4, ClImage::eUInt8);
        c.spoil(setup);
        // The query has to report the refusal by returning false; it stands outside the try block,
        // so an exception from it would fail the test.
        EXPECT_FALSE(setup.interpolator.IsInputSupported()) << c.name;
        try {
            setup.interpolator.Execute();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -44) << c.name;
            // Only a part of the message is compared, so the exception may add other text around
            // it.
            EXPECT_NE(std::string(e.GetMessageText()).find(c.text), std::string::npos)
                << c.name << ": " << e.GetMessageText();
        }
    }
}

TEST(Interpolate2DTest, LargestBlocksPerTypeAreAccepted)
{
    // For the 8- and 16-bit types these are the largest blocks whose square fits the type: 11 * 11
    // = 121 within 127, 15 * 15 = 225 within 255, 181 * 181 = 32761 within 32767 and 255 * 255 =
    // 65025 within 65535. One more is refused in the test above. For the two wider types, 999 is
    // only shown to be accepted.
    const std::pair<ClImage::EDataType, int> largest[] = {
        {ClImage::eInt8, 11},    {ClImage::eUInt8, 15},    {ClImage::eInt16, 181},
        {ClImage::eUInt16, 255}, {ClImage::eFloat32, 999}, {ClImage::eUInt32, 999},
    };
    for (const auto& [type, block] : largest) {
        // Every block here is larger than the 8 x 8 image, so the only nodes on each axis are 0
        // and 7, and the run must still succeed.
        Rig setup({{1, 1}, {4, 2}}, {1.0, 2.0}, 8, 8, block, type);
        EXPECT_TRUE(setup.interpolator.IsInputSupported()) << static_cast<int>(type);
        EXPECT_EQ(setup.interpolator.Execute(), 0) << static_cast<int>(type);
    }
}

TEST(Interpolate2DTest, BindsTheTargetSizeAndDefaultsRestoreEverySetting)
{
    Rig setup({{1, 1}, {4, 2}}, {1.0, 2.0}, 8, 8, 4, ClImage::eUInt8);
    ClParameterContainer container;
    setup.interpolator.BindParameters(container);
    // Only the target size is bound, width first; the other settings have to be assigned directly,
    // as Rig does.
    ASSERT_EQ(container.GetCount(), 2);
    EXPECT_STREQ(container.GetAt(0)->GetName(), "nInTargetWidth");
    EXPECT_STREQ(container.GetAt(1)->GetName(), "nInTargetHeight");
    EXPECT_STREQ(setup.interpolator.GetName(), "ClIpInterpolate2D");

    // The rig has changed most settings away from their defaults, so the checks below show a real
    // reset.
    setup.interpolator.SetDefaults();
    EXPECT_EQ(setup.interpolator.m_apOutImages.GetSize(), 0);
    EXPECT_EQ(setup.interpolator.m_nBlockSize, 1);
    EXPECT_EQ(setup.interpolator.m_nValueSetCount, 1);
    EXPECT_EQ(setup.interpolator.m_eOutImageType, ClImage::eTypeUnknown);
    EXPECT_EQ(setup.interpolator.m_nInTargetWidth, 0);
    // The default limits are the lowest and highest finite doubles, so they restrict no finite
    // value and leave clamping to the range of the output type.
    EXPECT_EQ(setup.interpolator.m_dLowerLimit, -1.7976931348623157e308);
    EXPECT_EQ(setup.interpolator.m_dUpperLimit, 1.7976931348623157e308);
    const auto fresh = setup.interpolator.New();
    EXPECT_STREQ(fresh->GetName(), "ClIpInterpolate2D");
}

} // namespace
