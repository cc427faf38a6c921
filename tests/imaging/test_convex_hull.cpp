#include "GeometryFixtures.h"
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpBuildConvexHull.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace imaging_test;

namespace {

using PointList = std::vector<std::pair<double, double>>;

// An 8-bit image of 255 whose pixels for which object(x, y) holds are 0.
ClImage MakeObject(std::int32_t width, std::int32_t height, const std::function<bool(int, int)>& object,
                   std::uint8_t value = 0)
{
    ClImage image;
    image.Create(ClImage::eUInt8, width, height, 1, 0, 0, true);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            image.Row(y)[x] = object(x, y) ? value : 255;
    return image;
}

struct HullRun
{
    int result;
    PointList hull;
    ClImage out;
};

HullRun RunHull(ClImage& in, double objectValue = -1.0)
{
    HullRun run;
    ClIpBuildConvexHull hull;
    hull.m_pInImage = &in;
    hull.m_pOutImage = &run.out;
    hull.m_dObjectValue = objectValue;
    run.result = hull.Execute();
    run.hull = Points(hull.m_aHull);
    return run;
}

struct HullCase
{
    const char* name;
    std::int32_t width;
    std::int32_t height;
    std::function<bool(int, int)> object;
    PointList hull;
    std::vector<std::string> rendered; // runs of 0 per row; empty: all 255
};

TEST(ConvexHull, VerticesAndRendering)
{
    const std::vector<HullCase> cases = {
        {"rectangle",
         10,
         8,
         [](int x, int y) { return x >= 3 && x <= 7 && y >= 2 && y <= 5; },
         {{3, 2}, {3, 5}, {7, 5}, {7, 2}},
         {"", "", "3-7", "3-7", "3-7", "3-7", "", ""}},
        {"column",
         9,
         10,
         [](int x, int y) { return x == 5 && y >= 3 && y <= 7; },
         {{5, 3}, {5, 7}},
         {"", "", "", "5", "5", "5", "5", "5", "", ""}},
        // The apex is taken twice (as first and last vertex): for u = v = (-8, -8) the cosine
        // computes just below 1, so the removal pass keeps it.
        {"triangle",
         24,
         16,
         [](int x, int y) { return y >= 3 && y <= 11 && x >= 13 - y && x <= y + 7; },
         {{10, 3}, {2, 11}, {18, 11}, {10, 3}},
         {"", "", "", "10", "9-11", "8-12", "7-13", "6-14", "5-15", "4-16", "3-17", "2-18", "", "", "", ""}},
        {"disk",
         20,
         20,
         [](int x, int y) { return (x - 9.5) * (x - 9.5) + (y - 9.5) * (y - 9.5) <= 36.0; },
         {{8, 4},
          {6, 5},
          {5, 6},
          {4, 8},
          {4, 11},
          {5, 13},
          {6, 14},
          {8, 15},
          {11, 15},
          {13, 14},
          {14, 13},
          {15, 11},
          {15, 8},
          {14, 6},
          {13, 5},
          {11, 4}},
         {"",     "",     "",     "",     "8-11", "6-13", "5-14", "5-15", "4-15", "4-15",
          "4-15", "4-15", "5-15", "5-14", "6-13", "8-11", "",     "",     "",     ""}},
        // A one-row object has no crossings to fill; the closing copy of its first point lies on
        // the ray back and is removed.
        {"one row", 12, 6, [](int x, int y) { return y == 2 && x >= 3 && x <= 8; }, {{3, 2}, {8, 2}}, {}},
        {"one pixel", 6, 6, [](int x, int y) { return x == 2 && y == 3; }, {{2, 3}, {2, 3}}, {}},
        // An L: its inner corner is no vertex.
        {"L",
         10,
         10,
         [](int x, int y) { return (x >= 2 && x <= 3 && y >= 2 && y <= 7) || (y >= 6 && y <= 7 && x >= 2 && x <= 7); },
         {{2, 2}, {2, 7}, {7, 7}, {7, 6}, {3, 2}},
         {"", "", "2-3", "2-4", "2-5", "2-6", "2-7", "2-7", "", ""}},
    };
    for (const HullCase& c : cases) {
        ClImage in = MakeObject(c.width, c.height, c.object);
        const HullRun run = RunHull(in);
        EXPECT_EQ(run.result, 0) << c.name;
        EXPECT_EQ(run.hull, c.hull) << c.name;
        std::vector<std::string> rendered = c.rendered;
        rendered.resize(static_cast<std::size_t>(c.height));
        EXPECT_EQ(Runs(run.out, 0), rendered) << c.name;
        EXPECT_EQ(run.out.GetWidth(), c.width) << c.name;
    }
}

TEST(ConvexHull, NoObjectLeavesTheOutputAndAnEmptyHull)
{
    ClImage in = MakeObject(8, 6, [](int, int) { return false; });
    ClImage out;
    MakeBytes(out, 2, 2, {1, 2, 3, 4});
    ClIpBuildConvexHull hull;
    hull.m_pInImage = &in;
    hull.m_pOutImage = &out;
    EXPECT_EQ(hull.Execute(), 0);
    EXPECT_EQ(hull.m_aHull.GetSize(), 0);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// The object byte is the low 8 bits of the value's integer part; -1 stands for the value minimum.
TEST(ConvexHull, ObjectValue)
{
    struct Case
    {
        ClImage::EDataType type;
        double value;
        std::uint8_t objectByte;
    };
    const Case cases[] = {
        {ClImage::eUInt8, -1.0, 0},
        {ClImage::eUInt8, 300.0, 44},
        {ClImage::eUInt8, 44.9, 44},
        {ClImage::eInt8, -1.0, 128}, // -128
    };
    for (const Case& c : cases) {
        // Read with another object byte, the right edge's change points would move to column 5.
        ClImage in = MakeObject(
            12, 10, [](int x, int y) { return x >= 2 && x <= 4 && y >= 2 && y <= 4; }, c.objectByte);
        in.SetDataType(c.type);
        in.SetValueRange();
        const HullRun run = RunHull(in, c.value);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.hull, (PointList{{2, 2}, {2, 4}, {4, 4}, {4, 2}})) << c.value << " on type " << int(c.type);
    }
}

// Region: width, height, x and y resolution.
int RunWithRegion(ClIpBuildConvexHull& hull, ClImage& in, ClImage& out, const std::array<std::int32_t, 4>& region)
{
    hull.m_pInImage = &in;
    hull.m_pOutImage = &out;
    hull.m_nWidth = region[0];
    hull.m_nHeight = region[1];
    hull.m_nResX = region[2];
    hull.m_nResY = region[3];
    return hull.Execute();
}

TEST(ConvexHull, RenderedRegion)
{
    ClImage in = MakeObject(10, 8, [](int x, int y) { return x >= 3 && x <= 7 && y >= 2 && y <= 5; });
    in.SetXResolution(500);
    in.SetYResolution(600);
    const PointList rectangle = {{3, 2}, {3, 5}, {7, 5}, {7, 2}};

    // A region that is set in full is used as it stands.
    ClImage out;
    ClIpBuildConvexHull larger;
    EXPECT_EQ(RunWithRegion(larger, in, out, {14, 7, 1, 2}), 0);
    EXPECT_EQ(out.GetWidth(), 14);
    EXPECT_EQ(out.GetHeight(), 7);
    EXPECT_EQ(out.GetXResolution(), 1);
    EXPECT_EQ(Runs(out, 0), (std::vector<std::string>{"", "", "3-7", "3-7", "3-7", "3-7", ""}));

    // One member unset: all four follow the input.
    ClIpBuildConvexHull partial;
    EXPECT_EQ(RunWithRegion(partial, in, out, {14, 0, 1, 2}), 0);
    EXPECT_EQ(partial.m_nWidth, 10);
    EXPECT_EQ(partial.m_nHeight, 8);
    EXPECT_EQ(out.GetWidth(), 10);
    EXPECT_EQ(out.GetXResolution(), 500);
    EXPECT_EQ(out.GetYResolution(), 600);

    // Too small for the hull: the renderer refuses, the hull is still there.
    ClImage untouched;
    MakeBytes(untouched, 2, 1, {9, 8});
    ClIpBuildConvexHull smaller;
    EXPECT_EQ(RunWithRegion(smaller, in, untouched, {7, 8, 1, 1}), 0);
    EXPECT_EQ(Points(smaller.m_aHull), rectangle);
    EXPECT_EQ(Bytes(untouched), (std::vector<std::uint8_t>{9, 8}));
}

TEST(ConvexHull, InPlaceReplacesTheImageByTheFilledHull)
{
    ClImage image =
        MakeObject(12, 10, [](int x, int y) { return (x == 2 && y == 2) || (x == 9 && y == 7) || (x == 2 && y == 7); });
    ClIpBuildConvexHull hull;
    hull.m_pInImage = &image;
    hull.m_pOutImage = &image;
    ASSERT_EQ(hull.Execute(), 0);
    EXPECT_EQ(Points(hull.m_aHull), (PointList{{2, 2}, {2, 7}, {9, 7}}));
    EXPECT_EQ(Runs(image, 0), (std::vector<std::string>{"", "", "2", "2-3", "2-5", "2-6", "2-8", "2-9", "", ""}));
}

TEST(ConvexHull, RefusesInputsItCannotRead)
{
    struct Case
    {
        const char* name;
        ClImage::EDataType type;
        std::int32_t width;
        std::int32_t height;
        std::int32_t planes;
        int code;
    };
    const Case cases[] = {
        {"three planes", ClImage::eUInt8, 6, 6, 3, QRK_ERROR_BITMAP_PLANE},
        {"two planes", ClImage::eUInt8, 6, 6, 2, QRK_ERROR_BITMAP_PLANE},
        {"uint16", ClImage::eUInt16, 6, 6, 1, QRK_ERROR_FORMAT_NOTSUPPORTED},
        {"float", ClImage::eFloat32, 6, 6, 1, QRK_ERROR_FORMAT_NOTSUPPORTED},
        {"one row", ClImage::eUInt8, 6, 1, 1, QRK_ERROR_BITMAP_DIMENSION},
        {"no rows", ClImage::eUInt8, 6, 0, 1, QRK_ERROR_BITMAP_DIMENSION},
        {"no columns", ClImage::eUInt8, 0, 6, 1, QRK_ERROR_BITMAP_DIMENSION},
    };
    for (const Case& c : cases) {
        ClImage in;
        in.Create(c.type, c.width, c.height, c.planes, 0, 0, true);
        in.Fill(0);
        ClImage out;
        MakeBytes(out, 2, 1, {9, 8});
        ClIpBuildConvexHull hull;
        hull.m_pInImage = &in;
        hull.m_pOutImage = &out;
        EXPECT_EQ(hull.Execute(), c.code) << c.name;
        EXPECT_EQ(hull.m_aHull.GetSize(), 0) << c.name;
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{9, 8})) << c.name;
    }
    ClIpBuildConvexHull missing;
    EXPECT_EQ(missing.Execute(), QRK_ERROR_BITMAP_PTR);
}

// Objects that touch the border have no defined hull, but reading them stays inside the image
// (down to one column) and every vertex is a pixel position of it.
TEST(ConvexHull, ObjectsOnTheBorderStayInsideTheImage)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        const int width = 1 + trial % 9;
        const int height = 2 + trial / 9 % 7;
        const int density = 1 + trial % 5;
        ClImage image = MakeObject(width, height, [&](int, int) { return int(random() % 6) < density; });
        const HullRun run = RunHull(image);
        ASSERT_EQ(run.result, 0);
        for (const auto& [x, y] : run.hull) {
            EXPECT_TRUE(x >= 0 && x < width && y >= 0 && y < height)
                << "trial " << trial << ": vertex (" << x << ", " << y << ") of " << width << "x" << height;
        }
    }
}

// Blobs of a few random ellipses and scattered pixels, kept off a 3-pixel border.
cv::Mat RandomBlob(std::mt19937& random, int width, int height)
{
    cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
    std::uniform_int_distribution<int> count(1, 3);
    for (int i = count(random); i > 0; --i) {
        const int rx = std::uniform_int_distribution<int>(width / 8, width / 3)(random);
        const int ry = std::uniform_int_distribution<int>(width / 8, height / 3)(random);
        const int cx = std::uniform_int_distribution<int>(3 + rx, width - 4 - rx)(random);
        const int cy = std::uniform_int_distribution<int>(3 + ry, height - 4 - ry)(random);
        const double angle = std::uniform_real_distribution<double>(0.0, 180.0)(random);
        cv::ellipse(mask, {cx, cy}, {rx, ry}, angle, 0.0, 360.0, cv::Scalar(1), cv::FILLED);
    }
    for (int i = std::uniform_int_distribution<int>(0, 6)(random); i > 0; --i)
        mask.at<std::uint8_t>(std::uniform_int_distribution<int>(3, height - 4)(random),
                              std::uniform_int_distribution<int>(3, width - 4)(random)) = 1;
    mask.rowRange(0, 3).setTo(0);
    mask.rowRange(height - 3, height).setTo(0);
    mask.colRange(0, 3).setTo(0);
    mask.colRange(width - 3, width).setTo(0);
    return mask;
}

// The rendered hull covers every object pixel and turns one way only; against OpenCV's hull,
// filled by its own rule, the areas nearly coincide. (Their rule sets every pixel an edge
// touches, ours rounds the crossings, so the areas differ by about half the perimeter: hulls
// need a radius of some hundred pixels before the overlap reaches 0.99.)
TEST(ConvexHull, RandomBlobsAgainstOpenCv)
{
    std::mt19937 random(2026);
    for (int trial = 0; trial < 40; ++trial) {
        const int width = 400 + trial * 10;
        const int height = 380 + trial * 8;
        const cv::Mat mask = RandomBlob(random, width, height);
        ClImage image = MakeObject(width, height, [&](int x, int y) { return mask.at<std::uint8_t>(y, x) != 0; });
        const HullRun run = RunHull(image);
        ASSERT_EQ(run.result, 0);
        ASSERT_GE(run.hull.size(), 2u);

        const cv::Mat ours(height, width, CV_8UC1, const_cast<unsigned char*>(run.out.Data()), run.out.GetLineBytes());
        const cv::Mat oursInside = ours == 0;
        EXPECT_EQ(cv::countNonZero(mask & ~oursInside), 0) << "trial " << trial << ": object pixels outside the hull";

        int sign = 0;
        const std::size_t n = run.hull.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& [ux, uy] = run.hull[i];
            const auto& [vx, vy] = run.hull[(i + 1) % n];
            const auto& [px, py] = run.hull[(i + 2) % n];
            const double turn = (vy - uy) * (px - ux) - (vx - ux) * (py - uy);
            if (turn != 0.0) {
                const int s = turn > 0 ? 1 : -1;
                EXPECT_TRUE(sign == 0 || s == sign) << "trial " << trial << ": reflex turn at vertex " << i + 1;
                sign = s;
            }
        }

        std::vector<cv::Point> points;
        cv::findNonZero(mask, points);
        std::vector<cv::Point> hull;
        cv::convexHull(points, hull);
        cv::Mat theirs(height, width, CV_8UC1, cv::Scalar(0));
        cv::fillConvexPoly(theirs, hull, cv::Scalar(255));
        const double intersection = cv::countNonZero(oursInside & theirs);
        const double united = cv::countNonZero(oursInside | theirs);
        EXPECT_GE(intersection / united, 0.99) << "trial " << trial;
    }
}

} // namespace
