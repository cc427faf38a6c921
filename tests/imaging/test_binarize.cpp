// Local binarisation against the mean of the clipped window.
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/BinarizeKernels.h"
#include "imaging/IpBinarizeLocal2.h"
#include "support/RefusedImages.h"

#include <gtest/gtest.h>

using namespace imaging_test;

namespace {

// Every window summed afresh over the samples inside the image.
std::vector<std::uint8_t> BruteForce(const ClImage& in, std::int32_t wx, std::int32_t wy, std::int32_t offset,
                                     std::uint8_t black = 0, std::uint8_t white = 255)
{
    std::vector<std::uint8_t> out;
    const std::int32_t w = in.GetWidth();
    const std::int32_t h = in.GetHeight();
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            long long sum = 0;
            long long count = 0;
            // The half widths are wx / 2 and wy / 2, so an even width covers the same samples as
            // the next odd one: 10 reaches 5 to each side, 11 columns in all. Near a border the
            // window loses samples and count falls with it; in a corner an 11x11 window keeps 6x6
            // = 36.
            for (std::int32_t j = std::max(0, y - wy / 2); j <= std::min(h - 1, y + wy / 2); ++j)
                for (std::int32_t i = std::max(0, x - wx / 2); i <= std::min(w - 1, x + wx / 2); ++i, ++count)
                    sum += GetSample<std::uint8_t>(in, i, j);
            const long long p = GetSample<std::uint8_t>(in, x, y);
            // Black when the window's mean is at least p + offset. Multiplying by count instead of
            // dividing the sum keeps the test exact, and a tie goes to black: with sum 10 over 4
            // samples and p + offset = 3, 10 < 12 gives white, where a mean rounded up to 3 would
            // give black.
            out.push_back(sum >= count * (p + offset) ? black : white);
        }
    return out;
}

std::vector<std::uint8_t> Binarized(ClImage& in, std::int32_t wx, std::int32_t wy, std::int32_t offset)
{
    ClImage out;
    ClIpBinarizeLocal2 binarize;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a vector.
    EXPECT_EQ(binarize.Execute(&in, &out, wx, wy, offset), 0);
    return Bytes(out);
}

} // namespace

TEST(BinarizeLocal2, MatchesTheBruteForceWindowForOddEvenAndFlatWindows)
{
    struct Case
    {
        std::int32_t w, h, wx, wy, offset;
    };
    // Windows as large as the image (11x11 on 11x11, 21x13 on 21x13) must still be filtered, not
    // copied. 32x16 on 33x17 reaches 16 and 8 samples to each side, so only the centre pixel sees
    // the whole image.
    const Case cases[] = {
        {20, 15, 11, 11, 0},  {20, 15, 10, 4, 0},  {20, 15, 7, 1, 3},  {20, 15, 1, 1, 0},   {11, 11, 11, 11, 0},
        {12, 12, 11, 11, -5}, {21, 13, 21, 13, 0}, {40, 9, 3, 9, -20}, {33, 17, 32, 16, 1}, {70, 5, 45, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " window " + std::to_string(c.wx) + "x" +
                     std::to_string(c.wy) + " offset " + std::to_string(c.offset));
        for (const bool aligned : {true, false}) {
            ClImage in;
            // The seed leaves out the alignment, so both layouts hold the same picture. Runs of
            // equal values produce windows whose mean equals the pixel, the tie that decides
            // between black and white at offset 0.
            MakeNoise(in, c.w, c.h, static_cast<std::uint32_t>(c.w * 7 + c.wx), aligned, true);
            EXPECT_EQ(Binarized(in, c.wx, c.wy, c.offset), BruteForce(in, c.wx, c.wy, c.offset));
        }
    }
}

TEST(BinarizeLocal2, ImagesSmallerThanTheWindowAreCopied)
{
    ClImage in;
    MakeNoise(in, 10, 20, 4);
    in.SetAttribute(3);
    ClImage out;
    ClIpBinarizeLocal2 binarize;
    // One side too small is enough for the copy: here the width of 10 is below 11 while the height
    // fits, and in the second call the height of 20 is below 21 while the width fits.
    ASSERT_EQ(binarize.Execute(&in, &out, 11, 11, 0), 0);
    EXPECT_EQ(Bytes(out), Bytes(in));
    EXPECT_EQ(out.GetAttribute(), 3);
    ASSERT_EQ(binarize.Execute(&in, &out, 5, 21, 0), 0);
    EXPECT_EQ(Bytes(out), Bytes(in));
}

TEST(BinarizeLocal2, UniformImagesAndSwappedValues)
{
    ClImage flat;
    MakeBytes(flat, 12, 12, std::vector<std::uint8_t>(144, 90));
    // Every window mean is 90, clipped or not. Offset 0 compares 90 with 90, a tie and so black;
    // offset 1 compares 90 with 91 and gives white.
    EXPECT_EQ(Binarized(flat, 5, 5, 0), std::vector<std::uint8_t>(144, 0));
    EXPECT_EQ(Binarized(flat, 5, 5, 1), std::vector<std::uint8_t>(144, 255));

    ClImage in;
    MakeNoise(in, 16, 16, 9);
    ClImage normal;
    ClImage swapped;
    ClIpBinarizeLocal2 binarize;
    ASSERT_EQ(binarize.Execute(&in, &normal, 5, 5, 0), 0);
    binarize.m_nBlack = 255;
    binarize.m_nWhite = 0;
    ASSERT_EQ(binarize.Execute(&in, &swapped, 5, 5, 0), 0);
    auto inverted = Bytes(normal);
    for (auto& v : inverted)
        v = static_cast<std::uint8_t>(255 - v);
    // The swap changes only the values written, not the decision per pixel, so each byte must be
    // 255 minus the one from the first run.
    EXPECT_EQ(Bytes(swapped), inverted);

    // In place: the image is replaced by its binarised form.
    const auto expected = Bytes(normal);
    // A new object, since binarize still holds the swapped values and would give the inverse of
    // expected.
    ClIpBinarizeLocal2 fresh;
    ASSERT_EQ(fresh.Execute(&in, &in, 5, 5, 0), 0);
    EXPECT_EQ(Bytes(in), expected);
}

TEST(BinarizeLocal2, RefusesBadWindowsWideSamplesAndPlanesBeforeTouchingTheOutput)
{
    ClImage grey;
    MakeNoise(grey, 20, 20, 1);
    zx_test::ClRefusedImages refused(20, 20);
    ClImage out;
    // A 1x1 image holding 42 serves as a marker: resizing it or writing to it would show in
    // Bytes(out). It is shared by the cases, so it must survive each refusal in turn.
    MakeBytes(out, 1, 1, {42});
    struct Case
    {
        const char* name;
        ClImage* in;
        ClImage* out;
        std::int32_t wx, wy;
        int result;
    };
    const Case cases[] = {
        {"width 0", &grey, &out, 0, 11, QRK_ERROR_PARAM_OUT_OF_RANGE},
        {"negative height", &grey, &out, 11, -1, QRK_ERROR_PARAM_OUT_OF_RANGE},
        {"16-bit samples", &refused.Wide(), &out, 11, 11, QRK_ERROR_FORMAT_NOTSUPPORTED},
        {"three planes", &refused.Planes(3), &out, 11, 11, QRK_ERROR_BITMAP_PLANE},
        {"no input", nullptr, &out, 11, 11, QRK_ERROR_BITMAP_PTR},
        {"no output", &grey, nullptr, 11, 11, QRK_ERROR_BITMAP_PTR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClIpBinarizeLocal2 binarize;
        EXPECT_EQ(binarize.Execute(c.in, c.out, c.wx, c.wy, 0), c.result);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
}

class BinarizeKernelPaths : public KernelPathTest
{};

TEST_P(BinarizeKernelPaths, VectorStepsGiveTheScalarBytes)
{
    // 15, 16 and 17 lie around the 16 bytes of a 128-bit vector and 33 is one past the 32 of a
    // 256-bit one, so full vectors and leftover samples both occur.
    for (const std::int32_t width : {1, 7, 15, 16, 17, 33, 100}) {
        // Only the width needs the check below, as the height of 40 exceeds the largest window,
        // 33.
        for (const std::int32_t window : {1, 3, 10, 15, 33}) {
            if (window > width)
                continue;
            SCOPED_TRACE("width " + std::to_string(width) + " window " + std::to_string(window));
            ClImage in;
            MakeNoise(in, width, 40, static_cast<std::uint32_t>(width + window), false, true);
            const zx::imaging::ConstPlane source{in.Data(), static_cast<std::ptrdiff_t>(in.GetLineBytes()), width, 40};
            ClImage scalar;
            ClImage vector;
            // The kernels are handed bare pointers and strides, so both outputs need their memory
            // before the calls.
            scalar.CreateLike(in);
            vector.CreateLike(in);
            // Window, offset, black and white in the order BruteForce takes them. 10 and 200
            // differ from the processor's usual 0 and 255, so a kernel that ignored the settings
            // would be noticed.
            const zx::imaging::BinarizeSettings settings{window, window, -2, 10, 200};
            zx::imaging::BinarizeLocal(source,
                                       {scalar.Data(), static_cast<std::ptrdiff_t>(scalar.GetLineBytes()), width, 40},
                                       settings, zx::imaging::KernelPath::Scalar);
            zx::imaging::BinarizeLocal(source,
                                       {vector.Data(), static_cast<std::ptrdiff_t>(vector.GetLineBytes()), width, 40},
                                       settings, GetParam());
            // Two comparisons tell the causes apart: the first fails when the requested path
            // departs from the scalar one, the second when the scalar path itself breaks the
            // window rule.
            EXPECT_EQ(Bytes(vector), Bytes(scalar));
            EXPECT_EQ(Bytes(scalar), BruteForce(in, window, window, -2, 10, 200));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, BinarizeKernelPaths, kAllPaths, PathName);
