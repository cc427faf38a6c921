// Cutting rectangles out of images of every type and plane count.
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpCut.h"

#include <gtest/gtest.h>

#include <climits>

using namespace imaging_test;

// Drives ClIpCut through its argument checks, its pixel copy and its in-place form. The rectangle
// reaches Execute either as arguments or through the m_nX0, m_nY0, m_nDestWidth and m_nDestHeight
// fields, which must be set before the call. Thrown errors are captured as text by ErrorOf or as a
// code by CodeOf, while a successful cut is judged by the samples and metadata of the output.
TEST(IpCut, ChecksTheRectangleInOrderAndReportsTheFirstFailure)
{
    ClImage in;
    MakeBytes(in, 4, 3, std::vector<std::uint8_t>(12, 1));
    struct Case
    {
        int x0, y0, w, h;
        const char* error;
    };
    // Several rows break two rules at once, which pins the order of the checks. {-1, 0, 0, 1} has
    // a negative X0 and a zero width and must report X0; {4, 0, 1, 1} starts at the width and also
    // ends beyond it, and must report the start.
    const Case cases[] = {
        {0, 0, 4, 3, "no error"},
        {3, 2, 1, 1, "no error"},
        {-1, 0, 0, 1, "-35 ClIpCut::Process. m_nX0 < 0"},
        {0, -1, 1, 1, "-35 ClIpCut::Process. m_nY0 < 0"},
        {4, 0, 1, 1, "-35 ClIpCut::Process. m_nX0>=m_pInImage->Width()"},
        {0, 3, 1, 1, "-35 ClIpCut::Process. m_nY0>=m_pInImage->Height()"},
        {0, 0, 0, 0, "-35 ClIpCut::Process. m_nDestWidth <= 0"},
        {0, 0, 1, -2, "-35 ClIpCut::Process. m_nDestHeight <= 0"},
        {1, 0, 4, 1, "-35 ClIpCut::Process. m_nX0+m_nDestWidth > m_pInImage->Width()"},
        {0, 1, 1, 3, "-35 ClIpCut::Process. m_nY0+m_nDestHeight > m_pInImage->Height()"},
        // Sums that would wrap in 32 bits.
        {3, 0, INT_MAX, 1, "-35 ClIpCut::Process. m_nX0+m_nDestWidth > m_pInImage->Width()"},
        {0, 2, 1, INT_MAX, "-35 ClIpCut::Process. m_nY0+m_nDestHeight > m_pInImage->Height()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.error) + " at " + std::to_string(c.x0) + "," + std::to_string(c.y0));
        ClImage out;
        // The output starts as a single sample of 42, so a refusal that had already resized or
        // written it would show.
        MakeBytes(out, 1, 1, {42});
        ClIpCut cut;
        EXPECT_EQ(ErrorOf([&] { cut.Execute(&in, c.x0, c.y0, c.w, c.h, &out); }), c.error);
        if (std::string(c.error) != "no error") {
            EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
        } else {
            EXPECT_EQ(out.GetWidth(), c.w);
            EXPECT_EQ(out.GetHeight(), c.h);
        }
    }
}

TEST(IpCut, CopiesWholePixelsOfEveryTypeIntoAlignedRows)
{
    const ClImage::EDataType types[] = {ClImage::eUInt8,  ClImage::eInt8,  ClImage::eUInt16,  ClImage::eInt16,
                                        ClImage::eUInt32, ClImage::eInt32, ClImage::eFloat32, ClImage::eDouble64};
    for (const auto type : types) {
        SCOPED_TRACE(ClImage::GetDataTypeName(type));
        ClImage in;
        // Rows are created unaligned: an 8-bit row takes 5 * 3 = 15 bytes. The cut row of 9 bytes
        // must still come out padded to a multiple of 4.
        in.Create(type, 5, 4, 3, 500, 600, false);
        const std::int32_t bytes = in.GetBytesPerSample();
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t i = 0; i < 5 * 3 * bytes; ++i)
                in.Row(y)[i] = static_cast<unsigned char>(y * 64 + i);
        in.SetContent(ClImage::eHSV);
        in.SetAttribute(7);
        in.SetValueMin(-3.0);
        in.SetValueMax(9.0);

        ClImage out;
        ClIpCut cut;
        ASSERT_EQ(cut.Execute(&in, 2, 1, 3, 2, &out), 0);
        EXPECT_EQ(out.GetDataType(), type);
        EXPECT_EQ(out.GetPlanes(), 3);
        EXPECT_TRUE(out.IsRowAligned());
        EXPECT_EQ(out.GetLineBytes() % 4, 0u);
        EXPECT_EQ(out.GetContent(), ClImage::eHSV);
        EXPECT_EQ(out.GetAttribute(), 7);
        EXPECT_EQ(out.GetValueMin(), -3.0);
        EXPECT_EQ(out.GetValueMax(), 9.0);
        EXPECT_EQ(out.GetXResolution(), 500);
        // Output row r comes from input row r + 1 because the cut starts at Y 1. Three pixels of
        // three planes make 9 * bytes, and the comparison stops there, leaving row padding out.
        for (std::int32_t r = 0; r < 2; ++r) {
            // Pixel 2 starts at byte 2 * 3 * bytes of its row.
            EXPECT_EQ(std::vector<unsigned char>(out.Row(r), out.Row(r) + 9 * bytes),
                      std::vector<unsigned char>(in.Row(r + 1) + 6 * bytes, in.Row(r + 1) + 15 * bytes));
        }
    }
}

TEST(IpCut, InPlaceReplacesTheImageAndRefusesImagesWithoutSamples)
{
    ClImage image;
    MakeBytes(image, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false);
    ClIpCut cut;
    // This overload takes no rectangle, so it has to be in the fields first. Starting at (1, 1),
    // two columns and two rows of the 3 x 3 image leave 5, 6, 8, 9.
    cut.m_nX0 = 1;
    cut.m_nY0 = 1;
    cut.m_nDestWidth = 2;
    cut.m_nDestHeight = 2;
    ASSERT_EQ(cut.Execute(&image), 0);
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{5, 6, 8, 9}));

    ClImage typeless;
    ClImage out;
    EXPECT_EQ(CodeOf([&] { cut.Execute(&typeless, &out); }), QRK_ERROR_FORMAT_NOTSUPPORTED);
    EXPECT_EQ(CodeOf([&] { cut.Execute(nullptr, &out); }), QRK_ERROR_BAD_POINTER);
}
