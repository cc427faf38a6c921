/*
 * Checks how regions of zero pixels, joined through their four direct neighbours, are numbered,
 * measured and filled. Labels run from 1 in the order in which a row-by-row scan meets each
 * region, and 0 marks pixels of any other value. A table of small pictures with hand-written
 * labels goes through labelling, component records and flood fill, so the three must agree with
 * each other as well as with the table. Random masks and a long spiral are compared with OpenCV
 * instead. The remaining tests cover the properties of the label image, a second run of the same
 * processor, and refused inputs.
 */
#include "RegionFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpConnectedComponent2.h"
#include "imaging/IpFloodFill.h"
#include "imaging/IpLabeling.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>

using namespace imaging_test;

namespace {

std::vector<std::int32_t> Labels(const ClImage& labels)
{
    return Samples<std::int32_t>(labels);
}

// A picture with its expected result: '.' stands for a zero pixel, '#' for 255, and any other
// character for its own byte value. The labels are listed row by row and must number width x
// height.
struct Topology
{
    const char* name;
    std::vector<std::string> rows;
    std::int32_t count;
    std::vector<std::int32_t> labels;
};

// Built once, on the first call. In a row written with hex escapes, the character after an escape
// must not be a hex digit, or the compiler takes it into the same number.
const std::vector<Topology>& Topologies()
{
    static const std::vector<Topology> cases = {
        {"no zero pixel", {"###", "###"}, 0, {0, 0, 0, 0, 0, 0}},
        {"all zero", {"...", "..."}, 1, {1, 1, 1, 1, 1, 1}},
        {"checkerboard", {".#.#", "#.#.", ".#.#"}, 6, {1, 0, 2, 0, 0, 3, 0, 4, 5, 0, 6, 0}},
        // The arms meet in the bottom row only; the pixel right of the U comes after it.
        {"U", {".#.#.", ".#.##", "...##"}, 2, {1, 0, 1, 0, 2, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0}},
        {"C", {"...", ".##", "..."}, 1, {1, 1, 1, 1, 0, 0, 1, 1, 1}},
        {"diagonal neighbours", {".#", "#."}, 2, {1, 0, 0, 2}},
        {"values 1..254 are background", {".\x01\xfe."}, 2, {1, 0, 0, 2}},
    };
    return cases;
}

TEST(Regions, TopologyTableForLabellingComponentsAndFloodFill)
{
    for (const auto& c : Topologies()) {
        SCOPED_TRACE(c.name);
        ClImage in = Picture(c.rows);
        for (std::int32_t y = 0; y < in.GetHeight(); ++y) // the picture helper makes 255: restore the odd values
            for (std::int32_t x = 0; x < in.GetWidth(); ++x)
                if (c.rows[std::size_t(y)][std::size_t(x)] != '.' && c.rows[std::size_t(y)][std::size_t(x)] != '#')
                    in.Row(y)[x] = static_cast<std::uint8_t>(c.rows[std::size_t(y)][std::size_t(x)]);

        ClImage labels;
        ClIpLabeling labelling;
        labelling.m_pInImage = &in;
        labelling.m_pOutImage = &labels;
        ASSERT_EQ(labelling.Execute(), 0);
        EXPECT_EQ(labelling.m_nLabelCount, c.count);
        EXPECT_EQ(Labels(labels), c.labels);

        // The expected area of a region is the number of times its label occurs in the table; a
        // new map entry starts at 0.
        std::map<std::int32_t, double> areas;
        for (const auto label : c.labels)
            if (label > 0)
                areas[label] += 1.0;
        ClIpConnectedComponent2::ComponentsArray_t records;
        ClIpConnectedComponent2 components;
        components.m_pInImage = &in;
        components.m_pOutObjectArray = &records;
        ASSERT_EQ(components.Execute(), 0);
        ASSERT_EQ(records.GetSize(), c.count);
        // Records come in label order without gaps, so record k belongs to label k + 1.
        for (std::int32_t k = 0; k < c.count; ++k) {
            EXPECT_EQ(records[std::size_t(k)].m_nLabel, k + 1);
            EXPECT_EQ(records[std::size_t(k)].m_dArea, areas[k + 1]);
        }

        // Every zero region filled with 255 in place, one fill per region left, as a mask counts them.
        ClImage work;
        // The fills write into their picture, so they get a copy.
        work.Copy(in);
        std::int32_t fills = 0;
        for (std::int32_t y = 0; y < work.GetHeight(); ++y)
            for (std::int32_t x = 0; x < work.GetWidth(); ++x) {
                // Background and regions already filled are passed over. Each region is therefore
                // entered once, at its first pixel in scan order, and the number of fills equals
                // the number of regions.
                if (work.Row(y)[x] != 0)
                    continue;
                const std::vector<std::uint8_t> before = Bytes(work);
                ClIpFloodFill::StFillInfo info{};
                ClIpFloodFill fill;
                fill.m_pInImage = &work;
                fill.m_pFillInfo = &info;
                fill.m_nFillColor = 255;
                fill.m_nStartX = x;
                fill.m_nStartY = y;
                ASSERT_EQ(fill.Execute(), 0);
                ++fills;
                // The start pixel is still zero, so its label from the table is above 0 and names
                // the region that this fill has to cover.
                const std::int32_t label = c.labels[std::size_t(y * work.GetWidth() + x)];
                const std::vector<std::uint8_t> after = Bytes(work);
                // A pixel must change exactly when it carries that label, which catches a fill
                // that leaks across a diagonal as well as one that stops early.
                for (std::size_t i = 0; i < after.size(); ++i)
                    EXPECT_EQ(after[i] != before[i], c.labels[i] == label) << "pixel " << i;
                EXPECT_EQ(info.nCount, areas[label]);
            }
        EXPECT_EQ(fills, c.count);
    }
}

// Our labels and count equal OpenCV's 4-connected labelling of the zero pixels.
void ExpectOpenCvLabels(ClImage in)
{
    // Labels are compared number for number, so both sides must number the regions in the same
    // order, not merely split the pixels alike.
    ClImage labels;
    ClIpLabeling labelling;
    labelling.m_pInImage = &in;
    labelling.m_pOutImage = &labels;
    ASSERT_EQ(labelling.Execute(), 0);
    cv::Mat expected;
    // OpenCV labels the non-zero pixels, so the comparison with 0 turns the mask round first. Its
    // count includes the background as label 0, hence n - 1 below.
    const int n = cv::connectedComponents(AsMat(in) == 0, expected, 4, CV_32S, cv::CCL_WU);
    EXPECT_EQ(labelling.m_nLabelCount, n - 1);
    const std::vector<std::int32_t> reference(expected.begin<std::int32_t>(), expected.end<std::int32_t>());
    EXPECT_EQ(Labels(labels), reference);
}

TEST(Labeling, AgreesWithOpenCvOnRandomMasks)
{
    struct Case
    {
        std::int32_t width;
        std::int32_t height;
        double zeros;
        bool aligned;
    };
    const Case cases[] = {{1, 1, 0.5, true},   {7, 5, 0.5, false},    {61, 47, 0.3, false},
                          {64, 64, 0.5, true}, {203, 101, 0.6, true}, {130, 90, 0.8, false}};
    // Raised before each use, so the six cases take the seeds 12 to 17 in every run.
    std::uint32_t seed = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ExpectOpenCvLabels(RandomMask(c.width, c.height, c.zeros, ++seed, c.aligned));
    }
}

TEST(Labeling, LabelImageTakesInputLayoutAndValueRange)
{
    ClImage in = Picture({"..#", "#.."}, false);
    // The two resolutions differ, so exchanging them would be noticed.
    in.SetXResolution(19685);
    in.SetYResolution(9842);
    in.SetValueMin(0.0);
    in.SetValueMax(255.0);
    in.SetDataType(ClImage::eInt8); // signed bytes are one byte too
    ClImage labels;
    ClIpLabeling labelling;
    labelling.m_pInImage = &in;
    labelling.m_pOutImage = &labels;
    ASSERT_EQ(labelling.Execute(), 0);
    EXPECT_EQ(labels.GetDataType(), ClImage::eInt32);
    EXPECT_EQ(labels.GetXResolution(), 19685);
    EXPECT_EQ(labels.GetYResolution(), 9842);
    EXPECT_EQ(labels.GetContent(), in.GetContent());
    EXPECT_EQ(labels.GetValueMin(), 0.0);
    EXPECT_EQ(labels.GetValueMax(), 255.0);
    EXPECT_EQ(Labels(labels), (std::vector<std::int32_t>{1, 1, 0, 0, 1, 1}));
    // A second run on another picture reuses the processor and starts counting anew.
    ClImage second = Picture({".#."});
    // The label image is reused as well and has to shrink from 3 x 2 to 3 x 1. A counter carried
    // over from the first run would start the new labels at 2.
    labelling.m_pInImage = &second;
    ASSERT_EQ(labelling.Execute(), 0);
    EXPECT_EQ(labelling.m_nLabelCount, 2);
    EXPECT_EQ(Labels(labels), (std::vector<std::int32_t>{1, 0, 2}));
}

TEST(Labeling, RefusesMissingSameAndWideInputs)
{
    ClImage bytes = Picture({".."});
    ClImage wide;
    MakeImage<std::uint16_t>(wide, ClImage::eUInt16, 2, 1, {0, 0});
    ClImage planes;
    planes.Create(ClImage::eUInt8, 2, 1, 3, 0, 0, true);
    // Shared by the cases and never filled, so a case that creates it before refusing fails the
    // check on its data.
    ClImage out;
    struct Case
    {
        ClImage* in;
        ClImage* out;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, &out, "-37 Inputimage is missing"},
        {&bytes, nullptr, "-37 Outputimage is missing"},
        {&bytes, &bytes, "-44 Resize image with im self is senseless."},
        {&wide, &out, "-33 Labelling needs samples of one byte."},
        {&planes, &out, "-11 Labelling needs an image of one plane."},
    };
    for (const auto& c : cases) {
        ClIpLabeling labelling;
        labelling.m_pInImage = c.in;
        labelling.m_pOutImage = c.out;
        EXPECT_EQ(ErrorOf([&] { labelling.Execute(); }), c.error);
        EXPECT_EQ(out.Data(), nullptr) << "the output is made only after the checks";
    }
    // Refusing the picture as its own output must leave its samples as they were.
    EXPECT_EQ(Bytes(bytes), (std::vector<std::uint8_t>{0, 0}));
}

// Nested corridors: each fill turns many times between rows pushed above and below.
TEST(Labeling, SpiralAgreesWithOpenCv)
{
    const std::int32_t size = 301;
    // Starts as solid wall, into which the loop cuts one corridor a pixel wide, ring by ring from
    // the outside.
    std::vector<std::string> rows(size, std::string(size, '#'));
    std::int32_t top = 0, left = 0, bottom = size - 1, right = size - 1;
    while (top <= bottom && left <= right) {
        for (std::int32_t x = left; x <= right; ++x)
            rows[std::size_t(top)][std::size_t(x)] = '.';
        for (std::int32_t y = top; y <= bottom; ++y)
            rows[std::size_t(y)][std::size_t(right)] = '.';
        for (std::int32_t x = left; x <= right; ++x)
            rows[std::size_t(bottom)][std::size_t(x)] = '.';
        // Starts two rows down, so the pixel below the ring's first corner stays wall and the ring
        // does not close on itself.
        for (std::int32_t y = top + 2; y <= bottom; ++y)
            rows[std::size_t(y)][std::size_t(left)] = '.';
        top += 2;
        left += 2;
        bottom -= 2;
        right -= 2;
        // Opens the wall between the end of this ring and the start of the next. After the first
        // ring, that is the pixel at row 2, column 1, between columns 0 and 2. All rings thus form
        // a single region.
        if (top <= bottom)
            rows[std::size_t(top)][std::size_t(left - 1)] = '.';
    }
    ExpectOpenCvLabels(Picture(rows));
}

} // namespace
