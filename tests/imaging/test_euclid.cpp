// The two-input base and the Euclidean length built on it.
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpEuclidLength.h"
#include "support/RefusedImages.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imaging_test;

namespace {

// Checks the scaled Euclidean length of two images, from single values and whole lookup tables to
// plane mixing, refusals and inputs placed at an offset. Combine sets the three image pointers and
// returns the result of Execute; the offset, fill value and same-size switch stay with the caller
// and must be set before it. Refusals of Execute are compared as return codes, whereas
// GetDescription reports a short buffer by throwing.
int Combine(ClIpEuclidLength& euclid, ClImage* a, ClImage* b, ClImage* out)
{
    euclid.m_pInImage1 = a;
    euclid.m_pInImage2 = b;
    euclid.m_pOutImage = out;
    return euclid.Execute();
}

} // namespace

TEST(EuclidLength, ValueTablesForUnsignedAndSignedPairs)
{
    struct Case
    {
        bool isSigned;
        int a, b, expected;
    };
    // The scale keeps the result within a byte and the fraction is cut off. Unsigned 255, 255
    // gives 360.62 * 0.707 = 254.96, stored as 254; signed -128, -128 gives 181.02 * 1.414 =
    // 255.96, stored as 255.
    const Case cases[] = {
        {false, 3, 4, 3},        {false, 255, 255, 254}, {false, 255, 0, 180}, {false, 100, 0, 70}, {false, 0, 0, 0},
        {true, -128, -128, 255}, {true, 127, 127, 253},  {true, -128, 0, 180}, {true, -3, 4, 7},    {true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b) + (c.isSigned ? " signed" : ""));
        const auto type = c.isSigned ? ClImage::eInt8 : ClImage::eUInt8;
        ClImage a;
        ClImage b;
        // Signed values are stored as their byte pattern, so -3 goes in as 253, and the image type
        // alone makes the filter read it as signed.
        MakeImage<std::uint8_t>(a, type, 1, 1, {static_cast<std::uint8_t>(c.a)});
        MakeImage<std::uint8_t>(b, type, 1, 1, {static_cast<std::uint8_t>(c.b)});
        ClImage out;
        ClIpEuclidLength euclid;
        ASSERT_EQ(Combine(euclid, &a, &b, &out), 0);
        // The length is never negative, so signed inputs also produce an unsigned output.
        EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
        EXPECT_EQ(out.GetValueMin(), 0.0);
        EXPECT_EQ(out.GetValueMax(), 255.0);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.expected)}));
    }
    // Every entry against the formula.
    const auto& unsignedTable = ClIpEuclidLength::UnsignedTable();
    const auto& signedTable = ClIpEuclidLength::SignedTable();
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            // Both tables are indexed by raw bytes, first input times 256 plus second. For the
            // signed table the byte is reinterpreted before the formula: index byte 253 stands for
            // -3.
            const int sa = static_cast<std::int8_t>(a);
            const int sb = static_cast<std::int8_t>(b);
            ASSERT_EQ(unsignedTable[static_cast<std::size_t>(a * 256 + b)],
                      static_cast<int>(std::sqrt(a * a + b * b) * 0.707));
            ASSERT_EQ(signedTable[static_cast<std::size_t>(a * 256 + b)],
                      static_cast<int>(std::sqrt(sa * sa + sb * sb) * 1.414));
        }
}

TEST(EuclidLength, ThreePlanesWithOneCombineEachPlaneWithThePixelsSample)
{
    ClImage a;
    // The first pixel 3, 100, 0 is combined with 4 in each plane, giving 3, 70, 2; the second
    // pixel 255, 0, 4 meets 0 and gives 180, 0, 2.
    MakeImage<std::uint8_t>(a, ClImage::eUInt8, 2, 1, {3, 100, 0, 255, 0, 4}, false, 3);
    ClImage b;
    MakeBytes(b, 2, 1, {4, 0}, false);
    ClImage out;
    ClIpEuclidLength euclid;
    ASSERT_EQ(Combine(euclid, &a, &b, &out), 0);
    EXPECT_EQ(out.GetPlanes(), 3);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{3, 70, 2, 180, 0, 2}));
}

TEST(EuclidLength, RefusalsLeaveTheOutputUntouched)
{
    ClImage a;
    a.Create(ClImage::eUInt8, 100, 50, 1, 0, 0, true);
    a.Fill(1);
    ClImage taller;
    taller.Create(ClImage::eUInt8, 100, 51, 1, 0, 0, true);
    taller.Fill(1);
    // The refused images share the 100 x 50 size of the first input, so the type and plane cases
    // cannot be answered by the size check instead.
    zx_test::ClRefusedImages refused(100, 50);
    ClImage out;
    MakeBytes(out, 1, 1, {42});
    struct Case
    {
        const char* name;
        ClImage* a;
        ClImage* b;
        ClImage* out;
        std::int32_t offsetX;
        int result;
    };
    // Planes are not symmetrical: three with one is accepted in the test above, but one with three
    // is refused. A non-zero offset is refused here because the same-size switch keeps its
    // default.
    const Case cases[] = {
        {"sizes differ", &a, &taller, &out, 0, QRK_ERROR_BITMAP_DIMENSION},
        {"offset", &a, &a, &out, 2, QRK_ERROR_PARAM_OUT_OF_RANGE},
        {"no second input", &a, nullptr, &out, 0, QRK_ERROR_BITMAP_PTR},
        {"no output", &a, &a, nullptr, 0, QRK_ERROR_BITMAP_PTR},
        {"16-bit samples", &refused.Wide(), &refused.Wide(), &out, 0, QRK_ERROR_FORMAT_NOTSUPPORTED},
        {"one plane with three", &a, &refused.Planes(3), &out, 0, QRK_ERROR_BITMAP_PLANE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps the offset of one row from reaching the next.
        ClIpEuclidLength euclid;
        euclid.m_nOffsetX = c.offsetX;
        EXPECT_EQ(Combine(euclid, c.a, c.b, c.out), c.result);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
}

TEST(EuclidLength, PlacedModeCoversBothInputsAndCombinesTheOverlap)
{
    ClImage a;
    MakeBytes(a, 3, 1, {30, 30, 30});
    ClImage b;
    MakeBytes(b, 2, 2, {40, 40, 40, 40});
    ClImage out;
    ClIpEuclidLength euclid;
    // With the size check off, the output spans both inputs. The first covers columns 0 to 2 and
    // the second columns 2 to 3, so the result is 4 wide and 2 high; positions that neither covers
    // take the fill value 9.
    euclid.m_bCheckSameSize = false;
    euclid.m_nOffsetX = 2;
    euclid.m_nFillValue = 9;
    ASSERT_EQ(Combine(euclid, &a, &b, &out), 0);
    ASSERT_EQ(out.GetWidth(), 4);
    ASSERT_EQ(out.GetHeight(), 2);
    // Column 2 of row 0 is covered by both: sqrt(30^2 + 40^2) x 0.707 = 35.
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{30, 30, 35, 40, 9, 9, 40, 40}));

    // A negative offset puts the second input at columns -1 to 0. The output origin moves left
    // with it, so the first input starts at output column 1 and the overlap of 35 lands there.
    euclid.m_nOffsetX = -1;
    ASSERT_EQ(Combine(euclid, &a, &b, &out), 0);
    ASSERT_EQ(out.GetWidth(), 4);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{40, 35, 30, 30, 40, 40, 9, 9}));
}

TEST(Arithmetic2to1Base, DescriptionFollowsTheFirstInput)
{
    ClIpEuclidLength euclid;
    char text[16];
    euclid.GetDescription(text, sizeof text);
    EXPECT_STREQ(text, "Unknown Yet");
    ClImage a;
    MakeImage<std::int8_t>(a, ClImage::eInt8, 1, 1, {1});
    euclid.m_pInImage1 = &a;
    euclid.GetDescription(text, sizeof text);
    EXPECT_STREQ(text, "Signed");
    // "Signed" needs seven characters with its terminator, so six is the largest size that must
    // still fail.
    char small[6];
    EXPECT_EQ(ErrorOf([&] { euclid.GetDescription(small, sizeof small); }),
              "-101 String-Length exceeded available size");
}
