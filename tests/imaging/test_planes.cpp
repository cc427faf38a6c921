// Splitting interleaved images into planes and joining planes back, and the plane-by-plane run
// built on both.
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpJoinPlanes.h"
#include "imaging/IpSplitPlanes.h"
#include "imaging/PlaneByPlane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

using namespace imaging_test;

namespace {

// Integer and floating-point types of 1, 2, 4 and 8 bytes per sample, so each copy width is run at
// least once.
constexpr ClImage::EDataType kSampleTypes[] = {
    ClImage::eUInt8,  ClImage::eInt8,  ClImage::eUInt16,  ClImage::eInt16,
    ClImage::eUInt32, ClImage::eInt32, ClImage::eFloat32, ClImage::eDouble64,
};

// Every byte of every sample distinct, so a sample taken from the wrong plane or column shows.
void MakeDistinct(ClImage& image, ClImage::EDataType type, std::int32_t width, std::int32_t height, std::int32_t planes,
                  bool alignRows)
{
    image.Create(type, width, height, planes, 3780, 3780, alignRows);
    // Counts pixel bytes only; row padding is not written by this helper, and PixelBytes does not
    // read it either.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * planes * image.GetBytesPerSample();
    // The byte is y * 31 + i * 7 + 1 cut to 8 bits: row 0 begins 1, 8, 15 and row 1 begins 32. As
    // 7 is odd, values within a row repeat only after 256 bytes.
    for (std::int32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            image.Row(y)[i] = static_cast<unsigned char>(y * 31 + i * 7 + 1);
}

// The pixel bytes of an image, row padding left out.
std::vector<unsigned char> PixelBytes(const ClImage& image)
{
    // Leaves the padding out so that an aligned and an unaligned image with the same samples
    // compare equal.
    std::vector<unsigned char> bytes;
    const std::size_t rowBytes =
        static_cast<std::size_t>(image.GetWidth()) * image.GetPlanes() * image.GetBytesPerSample();
    for (std::int32_t y = 0; y < image.GetHeight(); ++y)
        bytes.insert(bytes.end(), image.Row(y), image.Row(y) + rowBytes);
    return bytes;
}

// Reads the given plane of the pixel at the top left. T must match the sample type of the image,
// since the plane offset is counted in units of T; memcpy spares the read any alignment demand.
template <typename T>
T FirstSample(const ClImage& image, std::int32_t plane)
{
    T value;
    std::memcpy(&value, image.Row(0) + plane * sizeof(T), sizeof(T));
    return value;
}

} // namespace

TEST(SplitJoinPlanes, RoundTripReproducesEveryTypeAndPlaneCount)
{
    for (const auto type : kSampleTypes) {
        for (const std::int32_t planes : {1, 3, 4}) {
            // Width 5 runs with and without row alignment, and 77 adds a longer unaligned row.
            // Naming std::pair in the first entry fixes the element type of the whole list.
            for (const auto& [width, aligned] : {std::pair{5, true}, {5, false}, {77, false}}) {
                SCOPED_TRACE(std::string(ClImage::GetDataTypeName(type)) + " planes " + std::to_string(planes) +
                             " width " + std::to_string(width) + (aligned ? " aligned" : " unaligned"));
                ClImage in;
                MakeDistinct(in, type, width, 3, planes, aligned);
                ClImage p[4];
                ClIpSplitPlanes split;
                // All four outputs are offered whatever the plane count. ASSERT ends the test on
                // failure, because the join below depends on the planes written here.
                ASSERT_EQ(split.Execute(&in, &p[0], &p[1], &p[2], &p[3]), 0);
                for (std::int32_t k = 0; k < planes; ++k) {
                    EXPECT_EQ(p[k].GetPlanes(), 1);
                    EXPECT_EQ(p[k].GetContent(), ClImage::eGrayscale);
                    EXPECT_EQ(p[k].GetXResolution(), 3780);
                    // Holds for unaligned inputs too: the split creates its planes with its own
                    // row layout.
                    EXPECT_TRUE(p[k].IsRowAligned());
                }
                ClIpJoinPlanes join;
                // The content decides how many planes the join writes, so it is taken over from
                // the input to get the same count back.
                join.m_eOutContent = in.GetContent();
                ClImage out;
                // Planes the input does not have are passed as null.
                ASSERT_EQ(join.Execute(&out, planes > 0 ? &p[0] : nullptr, planes > 1 ? &p[1] : nullptr,
                                       planes > 2 ? &p[2] : nullptr, planes > 3 ? &p[3] : nullptr),
                          0);
                EXPECT_EQ(out.GetDataType(), type);
                EXPECT_EQ(out.GetPlanes(), planes);
                EXPECT_EQ(out.GetContent(), in.GetContent());
                // Compared without padding, since the joined image need not have the row layout of
                // the input.
                EXPECT_EQ(PixelBytes(out), PixelBytes(in));
            }
        }
    }
}

// 8-bit rows that lie end to end (no padding) are split and joined as one long row; padded rows
// one by one. Both must put every sample in its place, across row ends and the vector tail.
TEST(SplitJoinPlanes, EightBitPlanesHoldTheirSamplesWithAndWithoutRowPadding)
{
    struct Shape
    {
        std::int32_t width;
        std::int32_t height;
        bool aligned;
    };
    // Rows of 60, 66, 192, 4800 and 129 bytes, aligned and unaligned, so that short and long runs
    // as well as leftover samples at the end are covered.
    for (const Shape shape :
         {Shape{20, 7, true}, Shape{22, 7, true}, Shape{64, 3, false}, Shape{1600, 3, true}, Shape{43, 5, false}}) {
        SCOPED_TRACE("width " + std::to_string(shape.width) + " height " + std::to_string(shape.height));
        ClImage in;
        MakeDistinct(in, ClImage::eUInt8, shape.width, shape.height, 3, shape.aligned);
        ClImage p[3];
        ClIpSplitPlanes split;
        ASSERT_EQ(split.Execute(&in, &p[0], &p[1], &p[2], nullptr), 0);
        // The planes are compared with the source sample by sample, because matching mistakes in
        // split and join would cancel out in the round trip below.
        for (std::int32_t k = 0; k < 3; ++k)
            for (std::int32_t y = 0; y < shape.height; ++y)
                for (std::int32_t x = 0; x < shape.width; ++x)
                    ASSERT_EQ(p[k].Row(y)[x], in.Row(y)[3 * x + k]) << "plane " << k << " x " << x << " y " << y;
        ClIpJoinPlanes join;
        join.m_eOutContent = ClImage::eRGB;
        ClImage out;
        ASSERT_EQ(join.Execute(&out, &p[0], &p[1], &p[2], nullptr), 0);
        EXPECT_EQ(PixelBytes(out), PixelBytes(in));
    }
}

TEST(SplitPlanes, TakesOnlyWantedPlanesAndLeavesTheRestAlone)
{
    ClImage in;
    // Two pixels of three planes, 1 2 3 and 4 5 6, so plane 1 consists of 2 and 5.
    MakeImage<std::uint8_t>(in, ClImage::eUInt8, 2, 1, {1, 2, 3, 4, 5, 6}, true, 3);
    ClImage plane1;
    ClImage untouched;
    MakeBytes(untouched, 1, 1, {99});
    ClIpSplitPlanes split;
    // Null entries are skipped. The last entry is bound although the input has no fourth plane,
    // and its image must keep its sample.
    ASSERT_EQ(split.Execute(&in, nullptr, &plane1, nullptr, &untouched), 0);
    EXPECT_EQ(Bytes(plane1), (std::vector<std::uint8_t>{2, 5}));
    EXPECT_EQ(Bytes(untouched), (std::vector<std::uint8_t>{99}));

    // One plane: only entry 0 receives it.
    ClImage grey;
    MakeBytes(grey, 3, 1, {7, 8, 9}, false);
    ClImage first;
    ClImage second;
    MakeBytes(second, 1, 1, {42});
    ASSERT_EQ(split.Execute(&grey, &first, &second, nullptr, nullptr), 0);
    EXPECT_EQ(Bytes(first), (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(Bytes(second), (std::vector<std::uint8_t>{42}));
}

// One output with the sample 42 is bound in each call and checked once near the end, so a write by
// one of the calls in between shows there.
TEST(SplitPlanes, RefusalsLeaveEveryOutputUntouched)
{
    ClImage five;
    five.Create(ClImage::eUInt8, 2, 2, 5, 0, 0, true);
    ClImage out;
    MakeBytes(out, 1, 1, {42});
    ClIpSplitPlanes split;
    // Too many planes are reported by an exception, whereas a missing input in the next call is
    // reported by the return value.
    EXPECT_EQ(ErrorOf([&] { split.Execute(&five, &out, nullptr, nullptr, nullptr); }),
              "-35 Image has more than 4 planes.");
    EXPECT_EQ(split.Execute(nullptr, &out, nullptr, nullptr, nullptr), QRK_ERROR_BITMAP_PTR);

    // An image that was never created has no sample type. The split reports success and writes
    // nothing.
    ClImage typeless;
    EXPECT_EQ(split.Execute(&typeless, &out, nullptr, nullptr, nullptr), 0);
    // A type byte of no sample type (three bytes per sample) is not copied either.
    ClImage odd;
    odd.Create(static_cast<ClImage::EDataType>(3), 2, 2, 3, 0, 0, true);
    EXPECT_EQ(split.Execute(&odd, &out, nullptr, nullptr, nullptr), 0);
    ClIpJoinPlanes join;
    // The join treats such a type in the same way: it returns 0 and does not create the
    // three-plane output asked for here.
    join.m_eOutContent = ClImage::eRGB;
    ClImage oddPlane;
    oddPlane.Create(static_cast<ClImage::EDataType>(3), 2, 2, 1, 0, 0, true);
    EXPECT_EQ(join.Execute(&out, &oddPlane, nullptr, nullptr, nullptr), 0);

    ClImage rgb;
    MakeImage<std::uint8_t>(rgb, ClImage::eUInt8, 1, 1, {1, 2, 3}, true, 3);
    // The input is also bound as the output for plane 1. The call must be refused before plane 0
    // is written, or the first output would already have lost its 42.
    EXPECT_EQ(split.Execute(&rgb, &out, &rgb, nullptr, nullptr), QRK_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    EXPECT_EQ(Bytes(rgb), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A known content fixes the plane count by itself; eUnknown leaves it to m_nPlanes. One plane is
// supplied in each case, so a larger count also shows that missing planes do not stop the join.
TEST(JoinPlanes, ContentDecidesThePlaneCount)
{
    struct Case
    {
        // Kept as a plain integer so that the table can also hold values outside the range the
        // join accepts, such as -1 and 10.
        std::int32_t content;
        std::int32_t planesForUnknown;
        int result;
        std::int32_t planes; // 0: output untouched
    };
    // For eUnknown, 0 planes means success without output, 2 gives two planes and 5 is refused
    // with -35. The rows with a refused content leave the output as it was.
    const Case cases[] = {
        {ClImage::eUnknown, 0, 0, 0},
        {ClImage::eUnknown, 2, 0, 2},
        {ClImage::eUnknown, 5, -35, 0},
        {ClImage::eGrayscale, 0, 0, 1},
        {ClImage::eRGB, 0, 0, 3},
        {ClImage::eRGBA, 0, 0, 4},
        {ClImage::eHSV, 0, 0, 3},
        {ClImage::eXYZ, 0, -35, 0},
        {ClImage::eCIELab, 0, -35, 0},
        {ClImage::eCIELUV, 0, 0, 3},
        {8, 0, -35, 0},
        {9, 0, 0, 3},
        {-1, 0, -35, 0},
        {10, 0, -35, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("content " + std::to_string(c.content) + " planes " + std::to_string(c.planesForUnknown));
        ClImage plane;
        MakeBytes(plane, 2, 1, {5, 6});
        ClImage out;
        // The marker tells an untouched output from one that was created anew.
        MakeBytes(out, 1, 1, {42});
        ClIpJoinPlanes join;
        join.m_eOutContent = static_cast<ClImage::EContent>(c.content);
        join.m_nPlanes = c.planesForUnknown;
        EXPECT_EQ(join.Execute(&out, &plane, nullptr, nullptr, nullptr), c.result);
        if (c.planes == 0) {
            EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
            continue;
        }
        EXPECT_EQ(out.GetPlanes(), c.planes);
        EXPECT_EQ(out.GetWidth(), 2);
        // With eUnknown the output does not stay unknown by request: its content is derived from
        // the plane count.
        const auto expectedContent = c.content == ClImage::eUnknown ? ClImage::ContentFromPlanes(c.planes)
                                                                    : static_cast<ClImage::EContent>(c.content);
        EXPECT_EQ(out.GetContent(), expectedContent);
        // Samples are counted across the row, so index c.planes is the first sample of the second
        // pixel, where plane 0 holds 6.
        EXPECT_EQ(GetSample<std::uint8_t>(out, c.planes, 0), 6);
    }
}

// Follows a fill value from double to each sample type: the fraction is dropped and, for the small
// types, the low bits of the integer are kept.
TEST(JoinPlanes, FillValuesAreTruncatedAndCutToTheSampleType)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Joins one zeroed plane into a three-plane image. Plane 1 is not supplied, so its sample
    // comes from the fill value. EXPECT is used because ASSERT cannot return from a lambda that
    // yields a value.
    auto joinFilled = [](ClImage::EDataType type, double fill) {
        ClImage plane;
        plane.Create(type, 1, 1, 1, 0, 0, true);
        std::memset(plane.Row(0), 0, plane.GetLineBytes());
        ClIpJoinPlanes join;
        join.m_eOutContent = ClImage::eRGB;
        join.m_dInFillcolors[1] = fill;
        ClImage out;
        EXPECT_EQ(join.Execute(&out, &plane, nullptr, nullptr, nullptr), 0);
        return out;
    };
    // 300 - 256 = 44: the value wraps and does not saturate at 255.
    EXPECT_EQ(FirstSample<std::uint8_t>(joinFilled(ClImage::eUInt8, 300.0), 1), 44);
    // Truncation goes towards zero, so -1.9 becomes -1 and not -2.
    EXPECT_EQ(FirstSample<std::int8_t>(joinFilled(ClImage::eInt8, -1.9), 1), -1);
    EXPECT_EQ(FirstSample<std::uint16_t>(joinFilled(ClImage::eUInt16, -1.0), 1), 65535);
    EXPECT_EQ(FirstSample<std::uint32_t>(joinFilled(ClImage::eUInt32, 4294967295.0), 1), 4294967295u);
    // The same value that fits the unsigned type lies beyond the signed range and gives INT32_MIN,
    // not the wrapped -1.
    EXPECT_EQ(FirstSample<std::int32_t>(joinFilled(ClImage::eInt32, 4294967295.0), 1), INT32_MIN);
    // NaN has no integer value, and the outcome is pinned per type: 0 for the unsigned and 8-bit
    // types tested, INT32_MIN for the signed 32-bit type.
    EXPECT_EQ(FirstSample<std::uint32_t>(joinFilled(ClImage::eUInt32, nan), 1), 0u);
    EXPECT_EQ(FirstSample<std::int32_t>(joinFilled(ClImage::eInt32, nan), 1), INT32_MIN);
    EXPECT_EQ(FirstSample<std::uint8_t>(joinFilled(ClImage::eUInt8, nan), 1), 0);
    EXPECT_TRUE(std::isnan(FirstSample<float>(joinFilled(ClImage::eFloat32, nan), 1)));
    // A double passes without rounding, so exact equality can be asked for.
    EXPECT_EQ(FirstSample<double>(joinFilled(ClImage::eDouble64, 0.1), 1), 0.1);
}

TEST(JoinPlanes, FirstSetPlaneDefinesTheOutputAndEmptyPlanesFollowTheFlag)
{
    ClImage plane1;
    // Bound as the second plane while the first is null, so type, size and resolution of the
    // output have to come from here.
    MakeImage<std::uint16_t>(plane1, ClImage::eUInt16, 2, 1, {10, 20});
    plane1.SetXResolution(100);
    ClIpJoinPlanes join;
    join.m_eOutContent = ClImage::eHSV;
    // Entry 1 has no effect, since plane 1 is supplied; planes 0 and 2 are filled with 1 and 3.
    join.m_dInFillcolors = {1.0, 0.0, 3.0, 0.0};
    ClImage out;
    ASSERT_EQ(join.Execute(&out, nullptr, &plane1, nullptr, nullptr), 0);
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt16);
    EXPECT_EQ(out.GetContent(), ClImage::eHSV);
    EXPECT_EQ(out.GetXResolution(), 100);
    // Interleaved by pixel: 1, 10, 3 and then 1, 20, 3.
    EXPECT_EQ(Samples<std::uint16_t>(out), (std::vector<std::uint16_t>{1, 10, 3, 1, 20, 3}));

    // The buffer is reused for the same layout, so an unfilled plane keeps its old samples.
    join.m_bFillEmptyPlanes = false;
    // New fill values make a wrong fill visible: a 7 in the output would mean that the flag was
    // ignored.
    join.m_dInFillcolors = {7.0, 0.0, 7.0, 0.0};
    ASSERT_EQ(join.Execute(&out, nullptr, &plane1, nullptr, nullptr), 0);
    EXPECT_EQ(Samples<std::uint16_t>(out), (std::vector<std::uint16_t>{1, 10, 3, 1, 20, 3}));

    // No plane set: nothing created, nothing filled.
    join.m_bFillEmptyPlanes = true;
    ClImage empty;
    EXPECT_EQ(join.Execute(&empty, nullptr, nullptr, nullptr, nullptr), 0);
    // Success is returned although no output exists; a caller that passes no planes has to expect
    // an image without a type.
    EXPECT_EQ(empty.GetDataType(), ClImage::eTypeUnknown);
}

TEST(JoinPlanes, MismatchedOrMissingImagesAreRefusedBeforeTheOutputIsTouched)
{
    ClImage a;
    MakeBytes(a, 2, 2, {1, 2, 3, 4});
    ClImage smaller;
    MakeBytes(smaller, 1, 2, {5, 6});
    ClImage wider;
    MakeBytes(wider, 3, 2, {1, 2, 3, 4, 5, 6});
    ClImage taller;
    MakeBytes(taller, 2, 3, {1, 2, 3, 4, 5, 6});
    ClImage otherType;
    MakeImage<std::int8_t>(otherType, ClImage::eInt8, 2, 2, {1, 2, 3, 4});

    struct Case
    {
        const char* name;
        ClImage* p1;
        bool bindOutput;
        int result;
    };
    // Declared before the table because one case binds the output as an input plane as well.
    ClImage out;
    const Case cases[] = {
        {"smaller plane", &smaller, true, 0},
        {"wider plane", &wider, true, QRK_ERROR_INVALID_PARAMETER},
        {"taller plane", &taller, true, QRK_ERROR_INVALID_PARAMETER},
        {"other type", &otherType, true, QRK_ERROR_INVALID_PARAMETER},
        {"plane is the output", &out, true, QRK_ERROR_INVALID_PARAMETER},
        {"no output", &smaller, false, QRK_ERROR_BITMAP_PTR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The accepted first case creates a new output, so the marker is put back for each case.
        MakeBytes(out, 1, 1, {42});
        ClIpJoinPlanes join;
        join.m_eOutContent = ClImage::eRGB;
        // The 2 by 2 image is plane 0 throughout and sets the size; the case supplies plane 1,
        // which may be smaller but not larger.
        EXPECT_EQ(join.Execute(c.bindOutput ? &out : nullptr, &a, c.p1, nullptr, nullptr), c.result);
        if (c.result != 0) {
            EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
        }
    }
    // The smaller plane fills its own columns only.
    MakeBytes(out, 1, 1, {42});
    ClIpJoinPlanes join;
    join.m_eOutContent = ClImage::eRGB;
    ASSERT_EQ(join.Execute(&out, &a, &smaller, nullptr, nullptr), 0);
    // Sample 1 of each row is plane 1 of the first pixel and takes 5 and 6 from the one-column
    // plane. Sample 3 of row 1 is plane 0 of the second pixel, which still gets its 4.
    EXPECT_EQ(GetSample<std::uint8_t>(out, 1, 0), 5);
    EXPECT_EQ(GetSample<std::uint8_t>(out, 1, 1), 6);
    EXPECT_EQ(GetSample<std::uint8_t>(out, 3, 1), 4);
}

// Resetting restores the parameters but not the bindings, so a caller can reset a join without
// binding its planes again.
TEST(JoinPlanes, SetDefaultsKeepsTheImages)
{
    ClImage plane;
    ClIpJoinPlanes join;
    join.m_pInPlane[2] = &plane;
    join.m_eOutContent = ClImage::eRGB;
    join.m_bFillEmptyPlanes = false;
    join.m_dInFillcolors[0] = 3.0;
    join.SetDefaults();
    EXPECT_EQ(join.m_pInPlane[2], &plane);
    EXPECT_EQ(join.m_eOutContent, ClImage::eUnknown);
    EXPECT_TRUE(join.m_bFillEmptyPlanes);
    // The default fill value is NaN, which compares unequal even to itself, so isnan is needed.
    EXPECT_TRUE(std::isnan(join.m_dInFillcolors[0]));
}

TEST(PlaneByPlane, RunsEachPlaneFromTheLastAndJoinsIntoTheOutput)
{
    ClImage in;
    // Four planes go in, but the content asks for three, so the samples 4 and 8 must not reach the
    // callback or the output.
    MakeImage<std::uint8_t>(in, ClImage::eUInt8, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, false, 4);
    const auto before = Bytes(in);
    std::vector<std::uint8_t> order;
    ClImage out;
    zx::imaging::PlaneRunSettings settings;
    settings.content = ClImage::eRGB;
    // The callback gets one plane and a result image that it has to create itself. The first
    // sample of each plane, 3, 2 and 1, records the order of the calls.
    const int result = zx::imaging::RunPlaneByPlane(in, out, settings, [&](ClImage& plane, ClImage& r) {
        order.push_back(GetSample<std::uint8_t>(plane, 0, 0));
        r.CreateLike(plane);
        for (std::int32_t x = 0; x < plane.GetWidth(); ++x)
            SetSample<std::uint8_t>(r, x, 0, static_cast<std::uint8_t>(GetSample<std::uint8_t>(plane, x, 0) * 10));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(order, (std::vector<std::uint8_t>{3, 2, 1}));
    EXPECT_EQ(Bytes(in), before);
    EXPECT_EQ(out.GetPlanes(), 3);
    // Each sample times 10 in its old place. Running from the last plane does not reverse the
    // order in the output.
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{10, 20, 30, 50, 60, 70}));
}

TEST(PlaneByPlane, OutputMayBeTheInputAndIsUntouchedWhenAPlaneThrows)
{
    ClImage image;
    MakeImage<std::uint8_t>(image, ClImage::eUInt8, 1, 1, {1, 2, 3}, true, 3);
    zx::imaging::PlaneRunSettings settings;
    // Changes only the result image. With one pixel per plane, adding 1 to the first byte covers
    // the whole plane.
    auto copyPlus = [](ClImage& plane, ClImage& r) {
        r.Copy(plane);
        r.Row(0)[0] = static_cast<unsigned char>(r.Row(0)[0] + 1);
    };
    // Works in place because the input is split into separate planes before the joined result
    // replaces it.
    ASSERT_EQ(zx::imaging::RunPlaneByPlane(image, image, settings, copyPlus), 0);
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{2, 3, 4}));

    ClImage out;
    MakeBytes(out, 1, 1, {42});
    // The exception of the callback reaches the caller unchanged. The join comes after the planes
    // have been run, so neither the output nor the input is altered by then.
    EXPECT_THROW(zx::imaging::RunPlaneByPlane(image, out, settings,
                                              [](ClImage&, ClImage&) { throw std::runtime_error("plane failed"); }),
                 std::runtime_error);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{2, 3, 4}));
}

TEST(PlaneByPlane, ScopeGuardsGiveTheirValuesBackOnThrow)
{
    ClImage image;
    MakeBytes(image, 2, 1, {1, 2});
    ClImage* bound = nullptr;
    ClImage other;
    try {
        // Takes the samples out of the image for the length of the scope: the image has no data
        // meanwhile, and the samples are reached through Parked.
        zx::imaging::ScopedParkedImage parked(image);
        zx::imaging::ScopedValue<ClImage*> rebind(bound, &other);
        EXPECT_EQ(image.Data(), nullptr);
        EXPECT_EQ(Bytes(parked.Parked()), (std::vector<std::uint8_t>{1, 2}));
        EXPECT_EQ(bound, &other);
        // Leaves the scope by exception, so the checks after the catch depend on the destructors
        // of both guards.
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{1, 2}));
    // The pointer was null before the guard and has to be null again, not left at the other image.
    EXPECT_EQ(bound, nullptr);
}

TEST(PlaneByPlane, RefusesTwoPlanesAndUncountableContents)
{
    ClImage image;
    // Two planes are refused even with the second argument false, so this rule does not depend on
    // the content.
    image.Create(ClImage::eUInt8, 1, 1, 2, 0, 0, true);
    EXPECT_TRUE(zx::imaging::IsRefusedPlaneLayout(image, false));
    image.Create(ClImage::eUInt8, 1, 1, 3, 0, 0, true);
    EXPECT_FALSE(zx::imaging::IsRefusedPlaneLayout(image, true));
    // The plane count is still three; only the content changed. It is looked at when the second
    // argument is true, which is why the same image passes with false.
    image.SetContent(ClImage::eXYZ);
    EXPECT_TRUE(zx::imaging::IsRefusedPlaneLayout(image, true));
    EXPECT_FALSE(zx::imaging::IsRefusedPlaneLayout(image, false));
    // An unknown content gives no plane count of its own, so it is refused like eXYZ when the
    // content matters.
    image.SetContent(ClImage::eUnknown);
    EXPECT_TRUE(zx::imaging::IsRefusedPlaneLayout(image, true));
}
