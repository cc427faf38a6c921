// The 2 : 1 sample picker: which samples it keeps, the halved resolution, and its checks in order.
#include "ImageFixtures.h"

#include "imaging/TpIpDownsample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imaging_test;

namespace {

// Runs ClTpIpDownsample through its two image pointers and checks which samples survive, what
// happens to the resolution and which inputs are refused. One helper sets the pointers and calls
// Process; the other builds images whose values encode their position, so an expected list can be
// read as coordinates. Refusals arrive as exceptions, and the output is compared afterwards with
// the sample it held before.
void Downsample(ClImage* in, ClImage* out)
{
    ClTpIpDownsample downsample;
    downsample.m_poInImage = in;
    downsample.m_poOutImage = out;
    downsample.Process();
}

// Sample (x, y) = 10 * y + x, so every kept sample names its position.
void MakePositions(ClImage& image, std::int32_t width, std::int32_t height, bool alignRows)
{
    // Values stay distinct only for widths up to 10 and while 10 * y + x is at most 255; larger
    // images would repeat or wrap.
    std::vector<std::uint8_t> samples;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            samples.push_back(static_cast<std::uint8_t>(10 * y + x));
    MakeBytes(image, width, height, samples, alignRows);
}

} // namespace

TEST(TpIpDownsample, KeepsEvenColumnsOfEvenRowsAndHalvesTheResolution)
{
    // A six-sample row occupies 8 bytes when aligned and 6 when not, so both layouts are needed to
    // show that rows are found by their real stride.
    for (const bool aligned : {true, false}) {
        SCOPED_TRACE(aligned ? "aligned input rows" : "unaligned input rows");
        ClImage in;
        MakePositions(in, 6, 4, aligned);
        in.SetXResolution(19685);
        in.SetYResolution(19686);
        ClImage out;
        Downsample(&in, &out);
        EXPECT_EQ(out.GetWidth(), 3);
        EXPECT_EQ(out.GetHeight(), 2);
        EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
        // The odd resolution is halved with truncation: 19685 / 2 gives 9842, while 19686 / 2 is
        // exactly 9843.
        EXPECT_EQ(out.GetXResolution(), 9842);
        EXPECT_EQ(out.GetYResolution(), 9843);
        // Three samples are padded to 4 bytes, whichever row layout the input had.
        EXPECT_EQ(out.GetLineBytes(), 4u);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{0, 2, 4, 20, 22, 24}));
    }
}

TEST(TpIpDownsample, MayReplaceItsInputAndPicksWholePixelsOfSeveralPlanes)
{
    ClImage image;
    MakePositions(image, 4, 2, true);
    Downsample(&image, &image);
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{0, 2}));

    ClImage colour;
    // The twelve samples form four pixels of three interleaved planes. Only the pixel at (0, 0)
    // has an even column and row, so 1, 2, 3 remain together.
    MakeImage<std::uint8_t>(colour, ClImage::eUInt8, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, 3);
    ClImage out;
    Downsample(&colour, &out);
    EXPECT_EQ(out.GetPlanes(), 3);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(TpIpDownsample, RefusesInOrderAndLeavesTheOutputAlone)
{
    ClImage even;
    MakePositions(even, 4, 4, true);
    ClImage oddWidth;
    MakePositions(oddWidth, 5, 4, true);
    ClImage oddHeight;
    MakePositions(oddHeight, 4, 3, true);
    ClImage wide;
    wide.Create(ClImage::eUInt16, 4, 4, 1, 0, 0, true);
    ClImage wideOdd;
    wideOdd.Create(ClImage::eUInt16, 3, 4, 1, 0, 0, true);
    ClImage out;
    MakeBytes(out, 1, 1, {42});
    struct Case
    {
        ClImage* in;
        ClImage* out;
        const char* error;
    };
    // The last row breaks two rules, an odd width and 16-bit samples, and must report the width.
    // This fixes the geometry check ahead of the sample size check.
    const Case cases[] = {
        {nullptr, &out, "-44 No input image supplied."},
        {&even, nullptr, "-44 No output image supplied."},
        {&oddWidth, &out, "-44 Input image width is no multiple of sample width."},
        {&oddHeight, &out, "-44 Input image height is no multiple of sample height."},
        {&wide, &out, "-44 Datatype size of functor differs from image data type size."},
        {&wideOdd, &out, "-44 Input image width is no multiple of sample width."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(ErrorOf([&] { Downsample(c.in, c.out); }), c.error);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
}
