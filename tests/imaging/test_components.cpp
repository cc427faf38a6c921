/*
 * Runs the component measurement on zero-valued regions and checks the records it fills, one for
 * each region. Small drawn pictures pin down single fields with values that can be worked out by
 * hand. Larger random masks are judged twice: Reference recomputes the fields from the label image
 * that the measurement itself wrote, and OpenCV labels the same mask independently. Both are
 * needed, since Reference takes the labels as given and would agree with a wrong labelling. The
 * last tests check that refused inputs give the expected error and leave the caller's data as it
 * was.
 */
#include "RegionFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpConnectedComponent2.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace imaging_test;

namespace {

using Component = ClIpConnectedComponent2::ClComponent;
using Records = ClIpConnectedComponent2::ComponentsArray_t;

// The grey and label images are optional and may stay null. A failing Execute is recorded as a
// test failure, yet the records are still returned, so callers assert the size before they index.
Records Measure(ClImage& in, ClImage* grey = nullptr, ClImage* labels = nullptr)
{
    Records records;
    ClIpConnectedComponent2 components;
    components.m_pInImage = &in;
    components.m_pInImageGrey = grey;
    components.m_pOutImage = labels;
    components.m_pOutObjectArray = &records;
    EXPECT_EQ(components.Execute(), 0);
    return records;
}

// With one pixel the centre, both extremes and the first pixel coincide and all moments are 0. The
// orientation is then half the arctangent of 0 / 0, hence NaN, while the eccentricity is expected
// as a plain 0. Without a grey image the grey mean stays 0.
TEST(Components, SinglePixel)
{
    ClImage in = Picture({"######", "######", "###.##", "######"});
    const Records records = Measure(in);
    ASSERT_EQ(records.GetSize(), 1);
    const Component& c = records[0];
    EXPECT_EQ(c.m_nLabel, 1);
    EXPECT_EQ(c.m_dArea, 1.0);
    for (const double v : {c.m_dCenterX, c.m_dMinX, c.m_dMaxX, c.m_dFirstX})
        EXPECT_EQ(v, 3.0);
    for (const double v : {c.m_dCenterY, c.m_dMinY, c.m_dMaxY, c.m_dFirstY})
        EXPECT_EQ(v, 2.0);
    EXPECT_EQ(c.m_dMomentXX, 0.0);
    EXPECT_EQ(c.m_dMomentYY, 0.0);
    EXPECT_EQ(c.m_dMomentXY, 0.0);
    EXPECT_EQ(c.m_dEccentricity, 0.0);
    EXPECT_TRUE(std::isnan(c.m_dOrientation));
    EXPECT_EQ(c.m_dGrey, 0.0);
}

TEST(Components, ShapesGiveEccentricityAndOrientation)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> rows;
        double eccentricity;
        double orientation; // NaN: not a number expected
    };
    const double nan = std::nan("");
    // In the pictures the dots are the object. The 3 x 3 square has equal moments and no mixed
    // one, so its axis is undefined. The diagonal band has moments 4 and 4 and a mixed moment of
    // 2, so the arctangent is taken of infinity and half of it is a quarter of pi.
    const Case cases[] = {
        {"horizontal line", {"#######", "#.....#", "#######"}, 1.0, 0.0},
        {"vertical line", {"#.#", "#.#", "#.#", "#.#", "#.#"}, 1.0, std::numbers::pi / 2.0},
        {"square", {"#####", "#...#", "#...#", "#...#", "#####"}, 0.0, nan},
        {"band along the diagonal", {"..#", "...", "#.."}, -1.0, std::numbers::pi / 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClImage in = Picture(c.rows);
        const Records records = Measure(in);
        ASSERT_EQ(records.GetSize(), 1);
        // A negative eccentricity in the table means that it is not checked for this shape.
        if (c.eccentricity >= 0.0) {
            EXPECT_DOUBLE_EQ(records[0].m_dEccentricity, c.eccentricity);
        }
        if (std::isnan(c.orientation))
            EXPECT_TRUE(std::isnan(records[0].m_dOrientation));
        else
            EXPECT_NEAR(records[0].m_dOrientation, c.orientation, 1e-12);
    }
}

// The region covers 10, 20, 20 and 10, so the mean is 60 / 4 = 15. The two 99s lie outside it;
// counting them would give 258 / 6 = 43.
TEST(Components, GreyMeanUnderRegion)
{
    ClImage in = Picture({"..#", "..#"});
    ClImage grey;
    MakeBytes(grey, 3, 2, {10, 20, 99, 20, 10, 99});
    const Records records = Measure(in, &grey);
    ASSERT_EQ(records.GetSize(), 1);
    EXPECT_EQ(records[0].m_dGrey, 15.0);
}

TEST(Components, SortByAreaDescending)
{
    Records records;
    for (const double area : {5.0, 9.0, 7.0}) {
        Component c;
        c.m_dArea = area;
        records.Add(c);
    }
    // The array is sorted in place through its raw storage, so the comparison must be a strict
    // ordering with the larger area first.
    std::sort(records.GetData(), records.GetData() + records.GetSize(), CompareComponentArea);
    EXPECT_EQ(records[0].m_dArea, 9.0);
    EXPECT_EQ(records[1].m_dArea, 7.0);
    EXPECT_EQ(records[2].m_dArea, 5.0);
}

// The plain per-pixel reference of every record field, summed in row-major order over the labels.
std::vector<Component> Reference(const ClImage& labels, const ClImage& grey, std::int32_t count)
{
    // Entry k belongs to label k + 1, so the labels must run from 1 to count without gaps: a
    // larger one would index past the end, and an unused one would divide by an area of 0 below.
    std::vector<Component> r(static_cast<std::size_t>(count));
    const auto label = [&](int x, int y) { return GetSample<std::int32_t>(labels, x, y); };
    for (std::int32_t y = 0; y < labels.GetHeight(); ++y)
        for (std::int32_t x = 0; x < labels.GetWidth(); ++x)
            if (label(x, y) > 0) {
                Component& c = r[std::size_t(label(x, y) - 1)];
                // An area of 0 marks the first pixel of a region, which relies on new records
                // starting at zero. In row-major order that is the leftmost pixel of the topmost
                // row, not the corner of the bounding box. Setting the extremes here keeps the
                // initial zeros out of the minimum.
                if (c.m_dArea == 0.0) {
                    c.m_dFirstX = c.m_dMinX = c.m_dMaxX = x;
                    c.m_dFirstY = c.m_dMinY = c.m_dMaxY = y;
                }
                c.m_dArea += 1.0;
                c.m_dCenterX += x;
                c.m_dCenterY += y;
                c.m_dMinX = std::min<double>(c.m_dMinX, x);
                c.m_dMaxX = std::max<double>(c.m_dMaxX, x);
                c.m_dMinY = std::min<double>(c.m_dMinY, y);
                c.m_dMaxY = std::max<double>(c.m_dMaxY, y);
                c.m_dGrey += grey.Row(y)[x];
            }
    // The sums have to become means before the next pass, because the moments are taken about the
    // finished centre.
    for (auto& c : r) {
        c.m_dCenterX /= c.m_dArea;
        c.m_dCenterY /= c.m_dArea;
        c.m_dGrey /= c.m_dArea;
    }
    for (std::int32_t y = 0; y < labels.GetHeight(); ++y)
        for (std::int32_t x = 0; x < labels.GetWidth(); ++x)
            if (label(x, y) > 0) {
                Component& c = r[std::size_t(label(x, y) - 1)];
                // These terms are generally not whole numbers, so the sums depend on the order of
                // adding. The exact comparison later holds the measurement to the result of this
                // row-major order.
                c.m_dMomentXX += (x - c.m_dCenterX) * (x - c.m_dCenterX);
                c.m_dMomentYY += (y - c.m_dCenterY) * (y - c.m_dCenterY);
                c.m_dMomentXY += (y - c.m_dCenterY) * (x - c.m_dCenterX);
            }
    // The shape measures as written out: the eigenvalue ratio, and the half arctangent turned by a
    // quarter when the axis moment along it is the larger one.
    const auto axisMoment = [](const Component& c, double phi) {
        // At angle 0 this is the moment in y, at a right angle the moment in x; a horizontal line
        // therefore has 0 along its own axis.
        return std::cos(phi) * std::cos(phi) * c.m_dMomentYY - std::sin(phi) * std::cos(phi) * c.m_dMomentXY +
               std::sin(phi) * std::sin(phi) * c.m_dMomentXX;
    };
    for (auto& c : r) {
        const double sxx = c.m_dMomentXX;
        const double syy = c.m_dMomentYY;
        const double sxy = c.m_dMomentXY;
        // A single pixel has no spread and would give 0 / 0, so its eccentricity keeps the initial
        // value. For a horizontal line of 5 pixels sxx is 10 and the others are 0, which gives 100
        // / 100 = 1.
        if (c.m_dArea > 1.0)
            c.m_dEccentricity = (4.0 * sxy * sxy + (sxx - syy) * (sxx - syy)) / ((sxx + syy) * (sxx + syy));
        // Equal moments with a mixed part divide by zero on purpose: the arctangent of infinity
        // gives a quarter of pi either way. If the mixed part is 0 as well, the quotient and the
        // angle are NaN.
        const double theta = 0.5 * std::atan(2.0 * sxy / (sxx - syy));
        const double turned = theta + std::numbers::pi / 2.0;
        // A comparison with NaN is false, so an undefined angle passes through as theta and is
        // stored as NaN. For a vertical line theta is 0 and the moment there is the large one, so
        // the turned angle, half of pi, is taken.
        c.m_dOrientation = axisMoment(c, theta) > axisMoment(c, turned) ? turned : theta;
    }
    return r;
}

// Bit for bit, with NaN equal to NaN.
void ExpectSameDouble(double got, double want, const char* field)
{
    // NaN is unequal to itself, so it needs its own branch; the other values are compared exactly,
    // without a tolerance.
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << field;
    else
        EXPECT_EQ(got, want) << field;
}

// Zero pixels with the given probability in every other row; the rows between are 255, so every
// region is a lone run, of lengths up to the width.
ClImage LoneRuns(std::int32_t width, std::int32_t height, double zeros, std::uint32_t seed)
{
    ClImage image = RandomMask(width, height, zeros, seed);
    // Blanking the odd rows removes the links between rows; of 23 rows, 12 keep their pixels.
    for (std::int32_t y = 1; y < height; y += 2)
        std::fill(image.Row(y), image.Row(y) + width, std::uint8_t{255});
    return image;
}

// Rows of 1 to 9 pixels are shorter than one of the run finder's 64-pixel blocks, 130 and 1100 end
// in a partial block; every field must be bit for bit the plain one.
// The densities give lone pixels and runs (0.3), many-run regions of every shape (0.6) and regions
// spanning the image (0.85); the lone-runs masks hold single runs up to the whole width.
TEST(Components, MatchPlainReferenceAndOpenCv)
{
    // The seed is raised before each use, so each mask and each grey image gets its own, and a
    // failing case comes out the same on the next run.
    std::uint32_t seed = 40;
    for (std::int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 37, 130, 1100}) {
        // A negative value selects LoneRuns and its magnitude is the density; with -1.0 each kept
        // row is one run over the whole width.
        for (const double zeros : {0.3, 0.6, 0.85, -0.95, -1.0}) {
            SCOPED_TRACE("width " + std::to_string(width) + " zeros " + std::to_string(zeros));
            ClImage in = zeros > 0.0 ? RandomMask(width, 23, zeros, ++seed, width % 2 == 0)
                                     : LoneRuns(width, 23, -zeros, ++seed);
            ClImage grey;
            MakeNoise(grey, width, 23, ++seed, false);
            ClImage labels;
            const Records records = Measure(in, &grey, &labels);
            const std::vector<Component> expected = Reference(labels, grey, records.GetSize());

            cv::Mat cvLabels, stats, centroids;
            // The comparison with 0 turns the zero-valued object into OpenCV's non-zero
            // foreground. Neighbours count in four directions, so pixels that touch at a corner
            // are separate regions.
            const int n = cv::connectedComponentsWithStats(AsMat(in) == 0, cvLabels, stats, centroids, 4, CV_32S);
            // OpenCV counts the background as label 0, hence n - 1. A different count has to end
            // the test here, since the loop indexes both results by k.
            ASSERT_EQ(records.GetSize(), n - 1);
            for (std::int32_t k = 0; k < records.GetSize(); ++k) {
                const Component& got = records[std::size_t(k)];
                const Component& want = expected[std::size_t(k)];
                EXPECT_EQ(got.m_dArea, want.m_dArea);
                EXPECT_EQ(got.m_dCenterX, want.m_dCenterX);
                EXPECT_EQ(got.m_dCenterY, want.m_dCenterY);
                EXPECT_EQ(got.m_dFirstX, want.m_dFirstX);
                EXPECT_EQ(got.m_dFirstY, want.m_dFirstY);
                EXPECT_EQ(got.m_dMomentXX, want.m_dMomentXX);
                EXPECT_EQ(got.m_dMomentYY, want.m_dMomentYY);
                EXPECT_EQ(got.m_dMomentXY, want.m_dMomentXY);
                EXPECT_EQ(got.m_dGrey, want.m_dGrey);
                EXPECT_EQ(got.m_dMinX, want.m_dMinX);
                EXPECT_EQ(got.m_dMaxX, want.m_dMaxX);
                EXPECT_EQ(got.m_dMinY, want.m_dMinY);
                EXPECT_EQ(got.m_dMaxY, want.m_dMaxY);
                ExpectSameDouble(got.m_dEccentricity, want.m_dEccentricity, "eccentricity");
                ExpectSameDouble(got.m_dOrientation, want.m_dOrientation, "orientation");
                // The pairing relies on both sides numbering the regions in the same order; a
                // different order fails here even if the regions themselves agree.
                const int label = k + 1;
                EXPECT_EQ(got.m_dArea, stats.at<int>(label, cv::CC_STAT_AREA));
                EXPECT_EQ(got.m_dMinX, stats.at<int>(label, cv::CC_STAT_LEFT));
                EXPECT_EQ(got.m_dMinY, stats.at<int>(label, cv::CC_STAT_TOP));
                // The extremes are pixel positions and both belong to the region: columns 3 to 7
                // are 5 wide.
                EXPECT_EQ(got.m_dMaxX - got.m_dMinX + 1, stats.at<int>(label, cv::CC_STAT_WIDTH));
                EXPECT_EQ(got.m_dMaxY - got.m_dMinY + 1, stats.at<int>(label, cv::CC_STAT_HEIGHT));
                // OpenCV computes its centroids in its own way, so a small tolerance is allowed
                // here, unlike in the comparison with Reference.
                EXPECT_NEAR(got.m_dCenterX, centroids.at<double>(label, 0), 1e-9);
                EXPECT_NEAR(got.m_dCenterY, centroids.at<double>(label, 1), 1e-9);
            }
        }
    }
}

// A lone run is measured in closed form up to 2^16 pixels and pixel by pixel beyond; both ends of
// that limit agree with the plain sums.
TEST(Components, LongLoneRunsMatchPlainReference)
{
    for (const std::int32_t width : {65536, 65537}) {
        SCOPED_TRACE(width);
        // One row with density 1.0 is a single region as long as the image is wide.
        ClImage in = LoneRuns(width, 1, 1.0, 1);
        ClImage grey;
        MakeNoise(grey, width, 1, 2, false);
        ClImage labels;
        const Records records = Measure(in, &grey, &labels);
        ASSERT_EQ(records.GetSize(), 1);
        const Component want = Reference(labels, grey, 1)[0];
        EXPECT_EQ(records[0].m_dCenterX, want.m_dCenterX);
        EXPECT_EQ(records[0].m_dMomentXX, want.m_dMomentXX);
        EXPECT_EQ(records[0].m_dMomentXY, want.m_dMomentXY);
        EXPECT_EQ(records[0].m_dGrey, want.m_dGrey);
        // With no spread in y the ratio is the squared moment over itself, exactly 1, and the axis
        // lies at angle 0.
        EXPECT_EQ(records[0].m_dEccentricity, 1.0);
        EXPECT_EQ(records[0].m_dOrientation, 0.0);
    }
}

TEST(Components, RefusedInputsLeaveTheArray)
{
    ClImage object = Picture({"..", "#."});
    ClImage smallGrey;
    MakeBytes(smallGrey, 1, 2, {1, 2});
    ClImage wide;
    MakeImage<std::uint16_t>(wide, ClImage::eUInt16, 2, 2, {0, 0, 0, 0});
    ClImage planes;
    planes.Create(ClImage::eUInt8, 2, 2, 3, 0, 0, true);
    Records records;
    // One record is put in beforehand, so that clearing the array before the refusal would show in
    // its size.
    records.Add(Component{});
    struct Case
    {
        ClImage* object;
        ClImage* grey;
        Records* out;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, nullptr, &records, "-37 Objectimage is missing"},
        {&object, nullptr, nullptr, "-37 Output object array is missing"},
        {&object, &smallGrey, &records, "-44 the given grayimage has not the same size as the object image"},
        {&wide, nullptr, &records, "-33 Components need samples of one byte."},
        {&object, &wide, &records, "-33 Components need samples of one byte."},
        {&planes, nullptr, &records, "-11 Components need images of one plane."},
    };
    for (const auto& c : cases) {
        ClIpConnectedComponent2 components;
        components.m_pInImage = c.object;
        components.m_pInImageGrey = c.grey;
        components.m_pOutObjectArray = c.out;
        // The query answers for missing pointers and a grey image of the wrong size, the first
        // three cases. For the 16-bit and the three-plane images it still returns true, and the
        // refusal comes from Execute.
        EXPECT_EQ(components.IsInputSupported(), c.object != nullptr && c.out != nullptr && c.grey != &smallGrey);
        EXPECT_EQ(ErrorOf([&] { components.Execute(); }), c.error);
        EXPECT_EQ(records.GetSize(), 1);
    }
}

// The labels would overwrite the pixels they are derived from, so the call is refused before
// anything is written: both object bytes are still 0 afterwards.
TEST(Components, LabelImageSameAsObjectIsRefused)
{
    ClImage object = Picture({".."});
    Records records;
    ClIpConnectedComponent2 components;
    components.m_pInImage = &object;
    components.m_pOutImage = &object;
    components.m_pOutObjectArray = &records;
    EXPECT_EQ(ErrorOf([&] { components.Execute(); }), "-44 Resize image with im self is senseless.");
    EXPECT_EQ(Bytes(object), (std::vector<std::uint8_t>{0, 0}));
}

} // namespace
