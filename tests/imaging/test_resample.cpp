// Integer-factor enlargement by replication and reduction by picking or block means.
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpResize.h"
#include "imaging/IpSubsample.h"

#include <gtest/gtest.h>

#include <random>

using namespace imaging_test;

namespace {

// The block-mean rule spelled out on the whole image: truncated row means, then their truncated
// mean, each stored in the sample type.
template <typename T>
std::vector<T> NaiveMeans(const std::vector<T>& in, std::int32_t w, std::int32_t h, std::int32_t sx, std::int32_t sy)
{
    // Rounding up keeps a partial block at the right edge as a column of its own: width 10 with sx
    // 3 gives (10 + 2) / 3 = 4 columns.
    const std::int32_t ow = (w + sx - 1) / sx;
    const std::int32_t oh = (h + sy - 1) / sy;
    // The horizontal pass keeps all h input rows and stores its means as T, so the first
    // truncation is final before the vertical pass starts. Rows {1, 2} and {2, 3} give 1 and 2,
    // then 3 / 2 = 1, whereas one mean over all four samples would give 8 / 4 = 2.
    std::vector<T> rowMeans(static_cast<std::size_t>(ow) * h);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t ox = 0; ox < ow; ++ox) {
            long long sum = 0;
            // A block cut off by the edge is divided by the samples it really has. With w 10 and
            // sx 3 the block at ox 3 starts at column 9, so n is min(3, 1) = 1.
            const std::int32_t n = std::min(sx, w - ox * sx);
            for (std::int32_t k = 0; k < n; ++k)
                sum += in[static_cast<std::size_t>(y) * w + ox * sx + k];
            // Integer division truncates toward zero, so a sum of -3 over two samples gives -1.
            // The signed sample types depend on this.
            rowMeans[static_cast<std::size_t>(y) * ow + ox] = static_cast<T>(sum / n);
        }
    std::vector<T> out;
    for (std::int32_t oy = 0; oy < oh; ++oy)
        for (std::int32_t ox = 0; ox < ow; ++ox) {
            long long sum = 0;
            // The same edge rule holds downwards: 7 rows with sy 2 leave the last output row with
            // input row 6 alone, and n is 1.
            const std::int32_t n = std::min(sy, h - oy * sy);
            for (std::int32_t k = 0; k < n; ++k)
                sum += rowMeans[static_cast<std::size_t>(oy * sy + k) * ow + ox];
            // Values are appended row by row without padding, which lets the caller compare the
            // vector directly with the samples read from an output image.
            out.push_back(static_cast<T>(sum / n));
        }
    return out;
}

// Runs the resize with an explicit destination size and returns the output bytes. The checks are
// EXPECT because the ASSERT macros of GoogleTest can't be used in a function that returns a value;
// a failed check therefore still goes on to the caller's comparison.
std::vector<std::uint8_t> Resized(const std::vector<std::uint8_t>& samples, std::int32_t w, std::int32_t h,
                                  std::int32_t factor, std::int32_t destW, std::int32_t destH)
{
    ClImage in;
    MakeBytes(in, w, h, samples);
    ClImage out;
    ClIpResize resize;
    EXPECT_EQ(resize.Execute(&in, factor, &out, destW, destH), 0);
    EXPECT_EQ(out.GetWidth(), destW);
    EXPECT_EQ(out.GetHeight(), destH);
    return Bytes(out);
}

} // namespace

// Only the two image pointers are set before the call without arguments, so the factor of 2 and
// the destination size come from the object's defaults.
TEST(IpResize, DefaultsDoubleEveryPixelAndKeepTheDerivedSize)
{
    ClImage in;
    MakeBytes(in, 3, 2, {1, 2, 3, 4, 5, 6}, false);
    in.SetXResolution(100);
    in.SetYResolution(200);
    ClImage out;
    ClIpResize resize;
    resize.m_pInImage = &in;
    resize.m_pOutImage = &out;
    ASSERT_EQ(resize.Execute(), 0);
    // Source row 1 2 3 widens to 1 1 2 2 3 3 and is written twice before row 4 5 6 follows.
    EXPECT_EQ(Bytes(out),
              (std::vector<std::uint8_t>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}));
    // The resolution grows with the factor so that the physical size stays the same. Different
    // values for X and Y show that neither is taken from the other.
    EXPECT_EQ(out.GetXResolution(), 200);
    EXPECT_EQ(out.GetYResolution(), 400);
    // The derived size is written back into the object: 3 * 2 by 2 * 2. A later call on the same
    // object would find these values in its fields.
    EXPECT_EQ(resize.m_nDestWidth, 6);
    EXPECT_EQ(resize.m_nDestHeight, 4);
}

// A destination size that differs from the source size times the factor is legal, and the two
// directions differ: missing columns repeat a sample, missing rows are filled with 0.
TEST(IpResize, DestinationSizesCutRepeatOrZero)
{
    // The out bytes are the destination rows one after another, destW * destH of them.
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> in;
        std::int32_t w, h, factor, destW, destH;
        std::vector<std::uint8_t> out;
    };
    // In the first case 3 columns doubled fill 6 of 7, so the seventh repeats 3, and destH 3 drops
    // the fourth row. In the second, width 5 holds two complete blocks, 1 1 2 2, and the odd
    // column repeats the 2 instead of starting the block of the 3.
    const Case cases[] = {
        {"wider repeats the last column", {1, 2, 3, 4, 5, 6}, 3, 2, 2, 7, 3, {1, 1, 2, 2, 3, 3, 3, 1, 1, 2, 2,
                                                                              3, 3, 3, 4, 4, 5, 5, 6, 6, 6}},
        {"partial block repeats the last complete one", {1, 2, 3, 4, 5, 6}, 3, 2, 2, 5, 1, {1, 1, 2, 2, 2}},
        {"factor 3 into 10 columns", {7, 8, 9, 10}, 4, 1, 3, 10, 1, {7, 7, 7, 8, 8, 8, 9, 9, 9, 9}},
        {"rows beyond the source are 0", {1, 2}, 2, 1, 2, 4, 3, {1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 0, 0}},
        {"rows beyond the destination are dropped", {1, 2, 3}, 1, 3, 2, 2, 4, {1, 1, 1, 1, 2, 2, 2, 2}},
        {"no complete block repeats source pixel 0", {5, 6}, 2, 1, 3, 2, 1, {5, 5}},
        {"factor 1 copies", {1, 2, 3, 4}, 2, 2, 1, 2, 2, {1, 2, 3, 4}},
        {"factor 4", {1, 2}, 2, 1, 4, 8, 1, {1, 1, 1, 1, 2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Resized(c.in, c.w, c.h, c.factor, c.destW, c.destH), c.out);
    }
}

TEST(IpResize, WideFactorsAndLongRowsMatchTheReplicationRule)
{
    ClImage in;
    // A width of 37 is no multiple of a register width, and even factor 8 gives 296 samples, which
    // leaves a remainder after blocks of 16.
    MakeNoise(in, 37, 5, 3, false);
    for (const std::int32_t factor : {1, 2, 3, 4, 5, 8}) {
        SCOPED_TRACE(factor);
        ClImage out;
        ClIpResize resize;
        // Destination sizes of 0 ask for the derived size, so no column or row is cut or filled up
        // and the plain division rule holds over the whole output.
        ASSERT_EQ(resize.Execute(&in, factor, &out, 0, 0), 0);
        // Output position x comes from source column x / factor. At factor 8 columns 288 to 295
        // all read source column 36, the last one.
        for (std::int32_t y = 0; y < out.GetHeight(); ++y)
            for (std::int32_t x = 0; x < out.GetWidth(); ++x)
                ASSERT_EQ(GetSample<std::uint8_t>(out, x, y), GetSample<std::uint8_t>(in, x / factor, y / factor));
    }
}

// A refused call must leave the output image as it was, so the output starts as a single 42 and is
// read again after each case.
TEST(IpResize, RefusalsAndTheirCodes)
{
    ClImage grey;
    MakeBytes(grey, 2, 2, {1, 2, 3, 4});
    ClImage twoPlanes;
    twoPlanes.Create(ClImage::eUInt8, 2, 2, 2, 0, 0, true);
    ClImage wide;
    MakeImage<std::uint16_t>(wide, ClImage::eUInt16, 1, 1, {1});
    ClImage floats;
    MakeImage<float>(floats, ClImage::eFloat32, 1, 1, {1.0f});
    ClImage out;
    MakeBytes(out, 1, 1, {42});
    struct Case
    {
        const char* name;
        ClImage* in;
        ClImage* out;
        int factor;
        const char* error;
    };
    // Each case breaks one condition and keeps the other arguments valid, so the expected text can
    // only belong to that condition. A case with two faults would depend on the order of the
    // checks inside Execute.
    const Case cases[] = {
        {"no input", nullptr, &out, 2, "-701 m_pInImage is not set"},
        {"no output", &grey, nullptr, 2, "-701 m_pOutImage is not set"},
        {"same image", &grey, &grey, 2, "-44 Resize image with im self is senseless."},
        {"factor 0", &grey, &out, 0, "-44 rate parameter out of range (1..n)"},
        {"negative factor", &grey, &out, -2, "-44 rate parameter out of range (1..n)"},
        {"two planes", &twoPlanes, &out, 2, "-11 Images of two planes are not supported."},
        {"16-bit", &wide, &out, 2, "-103 unsupported image type"},
        {"float", &floats, &out, 2, "-103 unsupported image type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps pointers and factors of one refusal from reaching the
        // next.
        ClIpResize resize;
        EXPECT_EQ(ErrorOf([&] { resize.Execute(c.in, c.factor, c.out, 0, 0); }), c.error);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
    // One case passes grey as its own destination, so its samples are checked once more after the
    // loop.
    EXPECT_EQ(Bytes(grey), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// Three and four planes both end as three: the fourth sample of a pixel is read past and not
// copied.
TEST(IpResize, ColourImagesGoPlaneByPlaneIntoThreePlanes)
{
    for (const std::int32_t planes : {3, 4}) {
        SCOPED_TRACE(planes);
        ClImage in;
        std::vector<std::uint8_t> samples;
        for (std::int32_t i = 0; i < 2 * planes; ++i)
            samples.push_back(static_cast<std::uint8_t>(10 + i));
        // Samples are interleaved, so plane k of pixel x sits at x * planes + k. With four planes
        // the second pixel is 14, 15, 16, 17.
        MakeImage<std::uint8_t>(in, ClImage::eUInt8, 2, 1, samples, true, planes);
        in.SetContent(ClImage::eHSV);
        const auto before = Bytes(in);
        ClImage out;
        ClIpResize resize;
        ASSERT_EQ(resize.Execute(&in, 2, &out, 0, 0), 0);
        EXPECT_EQ(out.GetPlanes(), 3);
        // The input is marked eHSV, so eRGB here shows that the content mark isn't carried over
        // from the input.
        EXPECT_EQ(out.GetContent(), ClImage::eRGB);
        EXPECT_EQ(out.GetWidth(), 4);
        EXPECT_EQ(out.GetHeight(), 2);
        // Row 1 exists only through replication, as the source has a single row. At x = 2 with
        // four planes the expected index is 2 / 2 * 4 + k, which gives 14, 15, 16.
        for (std::int32_t x = 0; x < 4; ++x)
            for (std::int32_t k = 0; k < 3; ++k)
                EXPECT_EQ(GetSample<std::uint8_t>(out, x * 3 + k, 1),
                          samples[static_cast<std::size_t>(x / 2 * planes + k)]);
        EXPECT_EQ(Bytes(in), before);
    }
}

TEST(IpSubsample, ListedCasesOfTheBlockRules)
{
    // The flag mid chooses between the two rules: block means when true, the first sample of each
    // block when false.
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> in;
        std::int32_t w, h, rate;
        bool mid;
        std::vector<std::uint8_t> out;
    };
    // The first case ends in a block of one sample, 12 / 1. Picking at rate 2 takes columns 0 and
    // 2 of rows 0 and 2, which is 1, 3, 7, 9. Ten samples of 255 add up to 2550, which a sum kept
    // in 8 bits would lose.
    const Case cases[] = {
        {"last block holds one sample", {3, 3, 3, 6, 6, 6, 9, 9, 9, 12}, 10, 1, 3, true, {3, 6, 9, 12}},
        {"two passes truncate twice", {1, 2, 2, 3}, 2, 2, 2, true, {1}},
        {"picking takes even columns of even rows", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3, 2, false, {1, 3, 7, 9}},
        {"rate 1 reproduces", {1, 2, 3, 4, 5, 6}, 3, 2, 1, true, {1, 2, 3, 4, 5, 6}},
        {"wide sums stay exact", {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 10, 1, 10, true, {255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClImage in;
        MakeBytes(in, c.w, c.h, c.in, false);
        ClImage out;
        ClIpSubsample subsample;
        ASSERT_EQ(subsample.Execute(&in, c.rate, &out, c.mid), 0);
        EXPECT_EQ(Bytes(out), c.out);
        EXPECT_TRUE(out.IsRowAligned());
    }
}

// Rows long enough for the vector kernels (with a partial last block) and short ones.
TEST(IpSubsample, MeansAndPicksMatchTheRulesForEveryTypeAndFactor)
{
    // The fixed seed gives the same samples in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Only the type of tag matters: decltype turns it into T, while type tells the image the
    // matching sample format. The two must agree in each call below.
    auto check = [&](auto tag, ClImage::EDataType type, std::int32_t w, std::int32_t h) {
        using T = decltype(tag);
        std::vector<T> samples(static_cast<std::size_t>(w) * h);
        // The cast keeps the low bits of the random number, so the samples spread over the full
        // range of T, negative ones included for the signed types.
        for (auto& s : samples)
            s = static_cast<T>(random());
        ClImage in;
        MakeImage<T>(in, type, w, h, samples, false);
        // The pairs reach from no reduction to blocks as large as the smallest image: 23 x 11 by
        // {23, 1} leaves one column, and by {16, 11} one row of two means, the second over 7
        // columns.
        for (const auto& [sx, sy] : {std::pair{1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 7}, {8, 3}, {16, 11}, {23, 1}}) {
            SCOPED_TRACE(std::string(ClImage::GetDataTypeName(type)) + " " + std::to_string(w) + "x" +
                         std::to_string(h) + " by " + std::to_string(sx) + "x" + std::to_string(sy));
            ClImage out;
            ClIpSubsample subsample;
            subsample.m_pInImage = &in;
            subsample.m_pOutImage = &out;
            // A rate of 0 hands control to the separate factors m_nSubX and m_nSubY.
            subsample.m_nRate = 0;
            subsample.m_nSubX = sx;
            subsample.m_nSubY = sy;
            ASSERT_EQ(subsample.Execute(), 0);
            EXPECT_EQ(Samples<T>(out), NaiveMeans<T>(samples, w, h, sx, sy));
            EXPECT_EQ(subsample.m_nSubX, sx);

            // The second run reuses the object and the filled output, so the pointers and factors
            // must have survived the first run and the old means must be fully replaced.
            subsample.m_bMid = false;
            ASSERT_EQ(subsample.Execute(), 0);
            std::vector<T> picked;
            // Stepping by the factors lands on the first sample of each block, partial blocks
            // included, so the count equals the rounded-up size of the means.
            for (std::int32_t y = 0; y < h; y += sy)
                for (std::int32_t x = 0; x < w; x += sx)
                    picked.push_back(samples[static_cast<std::size_t>(y) * w + x]);
            EXPECT_EQ(Samples<T>(out), picked);
        }
    };
    // At factor 16 the widths cover both endings: 256 divides evenly, 131 leaves a last block of 3
    // samples and 23 one of 7.
    for (const auto& [w, h] : {std::pair{23, 11}, {131, 9}, {256, 8}}) {
        check(std::uint8_t{}, ClImage::eUInt8, w, h);
        check(std::int8_t{}, ClImage::eInt8, w, h);
        check(std::uint16_t{}, ClImage::eUInt16, w, h);
        check(std::int16_t{}, ClImage::eInt16, w, h);
    }
}

TEST(IpSubsample, SizesResolutionsAndSignedTruncation)
{
    ClImage in;
    MakeNoise(in, 10, 7, 1);
    in.SetXResolution(19685);
    in.SetYResolution(19685);
    ClImage out;
    ClIpSubsample subsample;
    ASSERT_EQ(subsample.Execute(&in, 2, &out, true), 0);
    EXPECT_EQ(out.GetWidth(), 5);
    EXPECT_EQ(out.GetHeight(), 4);
    // The resolution is divided with truncation: 19685 / 2 = 9842.
    EXPECT_EQ(out.GetXResolution(), 9842);
    EXPECT_EQ(out.GetYResolution(), 9842);
    // Row 3 comes from input row 6 alone.
    for (std::int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(GetSample<std::uint8_t>(out, x, 3),
                  (GetSample<std::uint8_t>(in, 2 * x, 6) + GetSample<std::uint8_t>(in, 2 * x + 1, 6)) / 2);
    // The rate of 2 isn't written into the separate factor, which still reads 0 after the run.
    EXPECT_EQ(subsample.m_nSubX, 0);

    ClImage signedIn;
    // The sum is -3 and the expected mean -1. An arithmetic shift right would round down to -2
    // instead.
    MakeImage<std::int8_t>(signedIn, ClImage::eInt8, 2, 1, {-1, -2});
    ASSERT_EQ(subsample.Execute(&signedIn, 2, &out, true), 0);
    EXPECT_EQ(Samples<std::int8_t>(out), (std::vector<std::int8_t>{-1}));

    ClImage picked;
    // The image made as 8-bit above is built anew with 16-bit samples. The value -300 doesn't fit
    // into 8 bits, so picking must keep the full sample.
    MakeImage<std::int16_t>(signedIn, ClImage::eInt16, 4, 1, {-300, 1, -5, 2});
    ASSERT_EQ(subsample.Execute(&signedIn, 2, &picked, false), 0);
    EXPECT_EQ(Samples<std::int16_t>(picked), (std::vector<std::int16_t>{-300, -5}));
}

// As with the resize, the output holds 42 beforehand and must still hold it after each refusal.
TEST(IpSubsample, RefusalsAndTheirCodes)
{
    ClImage grey;
    MakeBytes(grey, 2, 2, {1, 2, 3, 4});
    ClImage twoPlanes;
    twoPlanes.Create(ClImage::eUInt8, 2, 2, 2, 0, 0, true);
    ClImage ints;
    MakeImage<std::int32_t>(ints, ClImage::eInt32, 1, 1, {1});
    ClImage doubles;
    MakeImage<double>(doubles, ClImage::eDouble64, 1, 1, {1.0});
    ClImage rgbFloat;
    rgbFloat.Create(ClImage::eFloat32, 2, 2, 3, 0, 0, true);
    ClImage out;
    MakeBytes(out, 1, 1, {42});
    struct Case
    {
        const char* name;
        ClImage* in;
        ClImage* out;
        int rate, subX, subY;
        const char* error;
    };
    // With rate 0 both separate factors have to be at least 1: subX 4 doesn't help when subY is 0.
    // A negative rate is refused with the same text and doesn't select the separate factors.
    const Case cases[] = {
        {"rate -1", &grey, &out, -1, 0, 0, "-44 rate parameter out of range (1..n)"},
        {"rate 0, factor 0", &grey, &out, 0, 4, 0, "-44 rate parameter out of range (1..n)"},
        {"no input", nullptr, &out, 2, 0, 0, "-701 m_pInImage is not set"},
        {"same image", &grey, &grey, 2, 0, 0, "-44 Resize image with im self is senseless."},
        {"two planes", &twoPlanes, &out, 2, 0, 0, "-11 Images of two planes are not supported."},
        {"int32", &ints, &out, 2, 0, 0, "-103 unsupported image type"},
        {"double", &doubles, &out, 2, 0, 0, "-103 unsupported image type"},
        {"three float planes", &rgbFloat, &out, 2, 0, 0, "-103 unsupported image type"},
        {"no output", &grey, nullptr, 2, 0, 0, "-701 m_pOutImage is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClIpSubsample subsample;
        // The fields are set directly because the call with arguments takes no separate factors.
        subsample.m_pInImage = c.in;
        subsample.m_pOutImage = c.out;
        subsample.m_nRate = c.rate;
        subsample.m_nSubX = c.subX;
        subsample.m_nSubY = c.subY;
        EXPECT_EQ(ErrorOf([&] { subsample.Execute(); }), c.error);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
}

// With a Y factor of 1 the rows stay apart and only columns are averaged: 10 / 4 = 2 and 26 / 4 =
// 6 in the first row, then 9 and 1 in the second.
TEST(IpSubsample, OnlyXWithSeparateFactorsAndTheDescription)
{
    ClImage in;
    MakeBytes(in, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 1, 1, 1, 1});
    ClImage out;
    ClIpSubsample subsample;
    subsample.m_pInImage = &in;
    subsample.m_pOutImage = &out;
    subsample.m_nRate = 0;
    subsample.m_nSubX = 4;
    subsample.m_nSubY = 1;
    ASSERT_EQ(subsample.Execute(), 0);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{2, 6, 9, 1}));
    EXPECT_EQ(subsample.m_nSubX, 4);
    EXPECT_EQ(subsample.m_nSubY, 1);

    ClIpSubsample fresh;
    fresh.m_nSubX = 0;
    // The text has 19 characters and needs 20 bytes with its terminator, so 16 is refused and the
    // array of 20 below fits exactly.
    char small[16];
    EXPECT_EQ(ErrorOf([&] { fresh.GetDescription(small, sizeof small); }),
              "-101 String-Length exceeded available size");
    char fits[20];
    fresh.GetDescription(fits, sizeof fits);
    EXPECT_STREQ(fits, "SubX0,SubY0,Mid=Yes");
}

TEST(IpSubsample, ColourImagesComeOutAsThreeEqualPlanes)
{
    ClImage in;
    // Two interleaved pixels, 10 20 30 and 40 60 80, shrink to one. Each plane is averaged by
    // itself: 50 / 2, 80 / 2 and 110 / 2.
    MakeImage<std::uint16_t>(in, ClImage::eUInt16, 2, 1, {10, 20, 30, 40, 60, 80}, true, 3);
    ClImage out;
    ClIpSubsample subsample;
    ASSERT_EQ(subsample.Execute(&in, 2, &out, true), 0);
    EXPECT_EQ(out.GetPlanes(), 3);
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt16);
    EXPECT_EQ(Samples<std::uint16_t>(out), (std::vector<std::uint16_t>{25, 40, 55}));
    EXPECT_EQ(Samples<std::uint16_t>(in), (std::vector<std::uint16_t>{10, 20, 30, 40, 60, 80}));
}
