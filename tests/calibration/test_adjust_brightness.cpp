// The flat-field adjuster: hand-checked quotients of each pixel type, every sample of the 8-bit
// types against the integer quotient, the region, the checks in order with their texts, and the
// minimum that the whole-image run resets.
#include "imaging/ImageFixtures.h"

#include "calibration/IpAdjustBrightness.h"
#include "foundation/ParameterContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace imaging_test;

namespace {

// Builds an image whose data type follows from T. A T that is none of the first three falls
// through to eInt16, so use it only with the four 8- and 16-bit integer types.
template <typename T>
void MakeTyped(ClImage& image, std::int32_t width, std::int32_t height, const std::vector<T>& samples,
               bool alignRows = true)
{
    constexpr auto type = std::is_same_v<T, std::uint8_t>    ? ClImage::eUInt8
                          : std::is_same_v<T, std::int8_t>   ? ClImage::eInt8
                          : std::is_same_v<T, std::uint16_t> ? ClImage::eUInt16
                                                             : ClImage::eInt16;
    MakeImage<T>(image, type, width, height, samples, alignRows);
}

// in * v / max(b, m) truncated toward zero and clamped to T, v and m already in T.
template <typename T>
T Expected(T in, T b, T v, T m)
{
    // m must be positive: it then replaces a brightness that is zero, negative or merely smaller,
    // and the division below can never be by zero.
    const std::int64_t d = b > m ? b : m;
    // The product needs 64 bits: 65535 * 65535 = 4294836225 does not fit a signed 32-bit integer.
    // Integer division drops the fraction toward zero, also for negative quotients.
    const std::int64_t q = std::int64_t{in} * v / d;
    return static_cast<T>(std::clamp<std::int64_t>(q, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()));
}

// Every pair of samples of an 8-bit type, one row per brightness value.
template <typename T>
void ExpectEveryPairOf8Bits(double value, double minimum)
{
    std::vector<T> in;
    std::vector<T> brightness;
    // Sample b * 256 + a pairs input a with brightness b. For a signed T the cast wraps 128..255
    // to -128..-1, so both types meet all of their 256 values.
    for (int b = 0; b < 256; ++b)
        for (int a = 0; a < 256; ++a) {
            in.push_back(static_cast<T>(a));
            brightness.push_back(static_cast<T>(b));
        }
    ClImage inImage;
    ClImage brightnessImage;
    MakeTyped<T>(inImage, 256, 256, in);
    MakeTyped<T>(brightnessImage, 256, 256, brightness);
    ClIpAdjustBrightness adjust;
    ClImage out;
    // The minimum is a member and not an argument, so it has to be set before Execute. The four
    // explicit zeros below matter too: they select the whole image but keep this minimum, while
    // the call without a region resets it to 1.
    adjust.m_nInAdjustmentMin = minimum;
    ASSERT_EQ(adjust.Execute(&inImage, &brightnessImage, &out, value, 0, 0, 0, 0), 0);
    // The expected value takes the same two steps as the operands under test: cut to a 32-bit
    // integer, then reduced to T. For int8, 255.0 becomes -1 and 128.0 becomes -128.
    const T v = static_cast<T>(static_cast<std::int32_t>(value));
    const T m = static_cast<T>(static_cast<std::int32_t>(minimum));
    const auto result = Samples<T>(out);
    // Stops at the first wrong pair instead of reporting up to 65536 of them. The unary plus
    // promotes the samples to int, so they print as numbers and not as characters.
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(result[i], Expected<T>(in[i], brightness[i], v, m))
            << +in[i] << " over " << +brightness[i] << " times " << value;
}

} // namespace

TEST(AdjustBrightness, DividesByTheBrightnessTimesTheAdjustmentValue)
{
    // Samples are held as 32-bit integers so that one table serves all four pixel types; they are
    // narrowed when written into the images.
    struct Case
    {
        const char* name;
        ClImage::EDataType type;
        std::int32_t in;
        std::int32_t brightness;
        double value;
        std::int32_t expected;
    };
    // Each expected value is in * value / max(brightness, 1), cut and clamped. 100 * 128 / 200 =
    // 64; -300 * 128 / 100 = -384; 30000 over -5 divides by 1 and ends at 32767. In the last row
    // 3.9 is cut to 3 before the product, so 100 * 3 / 50 = 6, where 3.9 itself would give 7.
    const Case cases[] = {
        {"100 over 200", ClImage::eUInt8, 100, 200, 128.0, 64},
        {"over 0 the divisor is the minimum, 12800 clamped", ClImage::eUInt8, 100, 0, 128.0, 255},
        {"signed 16-bit", ClImage::eInt16, -300, 100, 128.0, -384},
        {"signed 16-bit clamped below", ClImage::eInt16, -30000, 1, 128.0, -32768},
        {"negative brightness takes the minimum, clamped above", ClImage::eInt16, 30000, -5, 128.0, 32767},
        {"unsigned 16-bit product beyond 32 signed bits", ClImage::eUInt16, 65535, 65535, 65535.0, 65535},
        {"unsigned 16-bit clamped", ClImage::eUInt16, 60000, 2, 128.0, 65535},
        // 128 keeps its low 8 bits: -128 turns the sign.
        {"signed 8-bit default value", ClImage::eInt8, 10, 20, 128.0, -64},
        {"value truncated toward zero", ClImage::eUInt8, 100, 50, 3.9, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClImage in;
        // Only the input carries a resolution; the brightness image has 0, so the check on the
        // output below shows which of the two it is taken from.
        in.Create(c.type, 3, 2, 1, 19685, 19685, true);
        ClImage brightness;
        brightness.Create(c.type, 3, 2, 1, 0, 0, true);
        in.Fill(0);
        brightness.Fill(0);
        ClImage out;
        ClIpAdjustBrightness adjust;
        // Writing needs only the sample size, as the narrowing cast keeps the bits: 200 is stored
        // as the byte of -56, which reads back as 200 in an unsigned image. The sample set is the
        // last one of the 3 x 2 image, and the others stay 0.
        if (in.GetBytesPerSample() == 1) {
            SetSample<std::int8_t>(in, 2, 1, static_cast<std::int8_t>(c.in));
            SetSample<std::int8_t>(brightness, 2, 1, static_cast<std::int8_t>(c.brightness));
        } else {
            SetSample<std::int16_t>(in, 2, 1, static_cast<std::int16_t>(c.in));
            SetSample<std::int16_t>(brightness, 2, 1, static_cast<std::int16_t>(c.brightness));
        }
        ASSERT_EQ(adjust.Execute(&in, &brightness, &out, c.value), 0);
        EXPECT_EQ(out.GetDataType(), c.type);
        EXPECT_EQ(out.GetXResolution(), 19685);
        std::int32_t result = 0;
        // Reading back needs the exact type, because the same bits mean different numbers: 0xFF is
        // 255 unsigned and -1 signed.
        switch (c.type) {
            case ClImage::eUInt8:
                result = GetSample<std::uint8_t>(out, 2, 1);
                break;
            case ClImage::eInt8:
                result = GetSample<std::int8_t>(out, 2, 1);
                break;
            case ClImage::eUInt16:
                result = GetSample<std::uint16_t>(out, 2, 1);
                break;
            default:
                result = GetSample<std::int16_t>(out, 2, 1);
                break;
        }
        EXPECT_EQ(result, c.expected);
    }
}

TEST(AdjustBrightness, EveryPairOfEightBitSamplesIsTheIntegerQuotient)
{
    // As int8 these values are -128, -1, 1 and 77. The -1 reaches the upper clamp in a corner
    // case: -128 * -1 / 1 = 128, which becomes 127.
    for (const double value : {128.0, 255.0, 1.0, 77.0}) {
        SCOPED_TRACE(value);
        ExpectEveryPairOf8Bits<std::uint8_t>(value, 1.0);
        ExpectEveryPairOf8Bits<std::int8_t>(value, 1.0);
    }
    // With a minimum above 1, every brightness up to 37 shares the divisor 37. The signed run adds
    // a negative value, where cutting toward zero differs from rounding down: 10 * -100 / 12 is
    // -83, not -84.
    ExpectEveryPairOf8Bits<std::uint8_t>(200.0, 37.0);
    ExpectEveryPairOf8Bits<std::int8_t>(-100.0, 12.0);
}

TEST(AdjustBrightness, SixteenBitSamplesAreTheIntegerQuotient)
{
    // The fixed seed gives the same samples on each run, so a failing pair can be reproduced.
    std::mt19937 random(5);
    std::vector<std::uint16_t> in;
    std::vector<std::uint16_t> brightness;
    for (int i = 0; i < 64 * 64; ++i) {
        in.push_back(static_cast<std::uint16_t>(random()));
        // Every third brightness is below 300. At value 128 an unsigned quotient passes 65535 only
        // for divisors under 128, which full-range random numbers would seldom hit, so the clamp
        // would hardly be tried.
        brightness.push_back(static_cast<std::uint16_t>(i % 3 == 0 ? random() % 300 : random()));
    }
    // The extremes of both types, as unsigned and as signed samples.
    for (const std::uint16_t a : {0, 1, 0x7FFF, 0x8000, 0xFFFF})
        for (const std::uint16_t b : {0, 1, 2, 0x7FFF, 0x8000, 0xFFFF}) {
            in.push_back(a);
            brightness.push_back(b);
        }
    // One row holds everything: 64 * 64 random pairs plus 5 * 6 extreme ones, 4126 samples.
    const auto count = static_cast<std::int32_t>(in.size());
    for (const double value : {128.0, 65535.0, 40000.0}) {
        SCOPED_TRACE(value);
        ClImage inImage;
        ClImage brightnessImage;
        ClImage out;
        ClIpAdjustBrightness adjust;
        MakeTyped<std::uint16_t>(inImage, count, 1, in);
        MakeTyped<std::uint16_t>(brightnessImage, count, 1, brightness);
        // No region is given, so the minimum is 1, which is what Expected gets as its last
        // argument.
        adjust.Execute(&inImage, &brightnessImage, &out, value);
        const auto unsignedResult = Samples<std::uint16_t>(out);
        const auto v = static_cast<std::uint16_t>(static_cast<std::int32_t>(value));
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(unsignedResult[i], Expected<std::uint16_t>(in[i], brightness[i], v, 1))
                << in[i] << " " << brightness[i];

        // The same bit patterns taken as signed samples: 0x8000 becomes -32768 and 0xFFFF becomes
        // -1. About half the brightnesses turn negative and so fall back to the minimum.
        std::vector<std::int16_t> signedIn(in.begin(), in.end());
        std::vector<std::int16_t> signedBrightness(brightness.begin(), brightness.end());
        MakeTyped<std::int16_t>(inImage, count, 1, signedIn);
        MakeTyped<std::int16_t>(brightnessImage, count, 1, signedBrightness);
        adjust.Execute(&inImage, &brightnessImage, &out, value);
        const auto signedResult = Samples<std::int16_t>(out);
        // 40000 becomes -25536 and 65535 becomes -1, while 128 is unchanged. With -1, the input
        // -32768 over brightness 1 gives 32768, clamped to 32767.
        const auto sv = static_cast<std::int16_t>(static_cast<std::int32_t>(value));
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(signedResult[i], Expected<std::int16_t>(signedIn[i], signedBrightness[i], sv, 1))
                << signedIn[i] << " " << signedBrightness[i];
    }
}

TEST(AdjustBrightness, WritesTheRegionAndLeavesTheRestZero)
{
    // Unaligned input rows beside aligned brightness rows: each image is read by its own stride.
    ClImage in;
    MakeBytes(in, 20, 20, std::vector<std::uint8_t>(400, 100), false);
    ClImage brightness;
    MakeBytes(brightness, 20, 20, std::vector<std::uint8_t>(400, 200), true);
    ClImage out;
    ClIpAdjustBrightness adjust;
    // Position (10, 10), size 5 x 5. The output still has the full 20 x 20 size; inside the region
    // each sample is 100 * 128 / 200 = 64.
    ASSERT_EQ(adjust.Execute(&in, &brightness, &out, 128.0, 10, 10, 5, 5), 0);
    ASSERT_EQ(out.GetWidth(), 20);
    ASSERT_EQ(out.GetHeight(), 20);
    int written = 0;
    for (std::int32_t y = 0; y < 20; ++y)
        for (std::int32_t x = 0; x < 20; ++x) {
            const bool inside = x >= 10 && x < 15 && y >= 10 && y < 15;
            EXPECT_EQ(GetSample<std::uint8_t>(out, x, y), inside ? 64 : 0) << x << "," << y;
            written += inside ? 1 : 0;
        }
    // Guards the loop itself: the inside condition must have held for exactly 5 * 5 pixels.
    EXPECT_EQ(written, 25);

    // A width and height of 0 at (0, 0) stand for the whole image and are stored.
    ASSERT_EQ(adjust.Execute(&in, &brightness, &out, 128.0, 0, 0, 0, 0), 0);
    // The output image is reused from the region run, so the 375 samples that were 0 there must
    // now be 64 as well.
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>(400, 64));
    EXPECT_EQ(adjust.m_nInWidth, 20);
    EXPECT_EQ(adjust.m_nInHeight, 20);
    // To the image's edge: 18 + 2 fits, 18 + 3 does not.
    EXPECT_EQ(ErrorOf([&] { adjust.Execute(&in, &brightness, &out, 128.0, 18, 0, 2, 20); }), "no error");
    EXPECT_EQ(ErrorOf([&] { adjust.Execute(&in, &brightness, &out, 128.0, 18, 0, 3, 20); }),
              "-44 ROI exceeds image dimensions.");
}

TEST(AdjustBrightness, TheWholeImageRunResetsTheMinimum)
{
    ClImage in;
    MakeBytes(in, 2, 1, {100, 100});
    ClImage brightness;
    MakeBytes(brightness, 2, 1, {0, 200});
    ClImage out;
    ClIpAdjustBrightness adjust;
    adjust.m_nInAdjustmentMin = 50.0;
    // This region covers the whole 2 x 1 image but is spelled out, so the minimum of 50 is kept.
    // The first sample gives 100 * 128 / 50 = 256, clamped to 255; the second has brightness 200,
    // above the minimum, and gives 64.
    adjust.Execute(&in, &brightness, &out, 128.0, 0, 0, 2, 1);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{255, 64}));
    adjust.m_nInAdjustmentMin = 250.0;
    adjust.Execute(&in, &brightness, &out, 128.0, 0, 0, 2, 1);
    // A minimum of 250 exceeds both brightnesses, so both samples are 100 * 128 / 250 = 51.2, cut
    // to 51.
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{51, 51}));
    // Had the 250 survived this call, the result would be 51 twice again; with the minimum back at
    // 1 the first sample is 12800, clamped to 255.
    adjust.Execute(&in, &brightness, &out, 128.0);
    EXPECT_EQ(adjust.m_nInAdjustmentMin, 1.0);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{255, 64}));
}

TEST(AdjustBrightness, ChecksInOrderWithTheirTextsAndLeavesTheOutputAlone)
{
    ClImage in;
    MakeBytes(in, 4, 3, std::vector<std::uint8_t>(12, 9));
    ClImage brightness;
    MakeBytes(brightness, 4, 3, std::vector<std::uint8_t>(12, 3));
    ClImage narrow;
    MakeBytes(narrow, 3, 3, std::vector<std::uint8_t>(9, 3));
    ClImage planes;
    planes.Create(ClImage::eUInt8, 4, 3, 3, 0, 0, true);
    ClImage wide;
    wide.Create(ClImage::eUInt16, 4, 3, 1, 0, 0, true);
    ClImage floats;
    floats.Create(ClImage::eFloat32, 4, 3, 1, 0, 0, true);
    ClImage empty;
    empty.Create(ClImage::eUInt8, 0, 0, 1, 0, 0, true);
    ClImage signedIn;
    MakeImage<std::int8_t>(signedIn, ClImage::eInt8, 4, 3, std::vector<std::int8_t>(12, 9));
    // All zero on purpose for the negative minimum: the larger of 0 and -1 is 0, so a test for a
    // minimum of exactly 0 would not be enough to prevent a division by zero.
    ClImage signedBrightness;
    MakeImage<std::int8_t>(signedBrightness, ClImage::eInt8, 4, 3, std::vector<std::int8_t>(12, 0));
    ClImage out;
    // One call that must fail. With inPlace set, the input image is also passed as the output;
    // error is the code and text as ErrorOf joins them.
    struct Case
    {
        const char* name;
        ClImage* in;
        ClImage* brightness;
        bool inPlace;
        double minimum;
        std::int32_t x, y, w, h;
        const char* error;
    };
    // The table keeps only the c_str() pointers of these two strings, so they must stay alive and
    // unchanged until the loop is done.
    const std::string unsupported = std::string("-33 Input pixel type \"") +
                                    ClImage::GetDataTypeName(ClImage::eFloat32) + "\" not supported by processor.";
    const std::string mismatch = "-103 Images must share the same data type.";
    // Several rows break more than one rule, and the error they expect is that of the earlier
    // check: minimum 0 wins over x = -1, a missing width over negative positions, x over y, and y
    // over width. A size of 0 means the whole image only at position (0, 0). In the last row 3 +
    // 0x7FFFFFFF overflows a signed 32-bit sum, so the bounds check must not wrap.
    const Case cases[] = {
        {"no input", nullptr, &brightness, false, 1.0, 0, 0, 0, 0, "-701 Input image not assigned"},
        {"float input", &floats, &floats, false, 1.0, 0, 0, 0, 0, unsupported.c_str()},
        {"no brightness", &in, nullptr, false, 1.0, 0, 0, 0, 0, "-701 no brightness image provided"},
        {"planes", &in, &planes, false, 1.0, 0, 0, 0, 0, "-44 only single plane images supported"},
        {"size", &in, &narrow, false, 1.0, 0, 0, 0, 0, "-44 source and brightness image have different dimensions"},
        {"empty", &empty, &empty, false, 1.0, 0, 0, 0, 0, "-14 Images must have positive dimensions."},
        {"type", &in, &wide, false, 1.0, 0, 0, 0, 0, mismatch.c_str()},
        {"in place", &in, &brightness, true, 1.0, 0, 0, 0, 0, "-44 Input image and output image must not be the same!"},
        {"minimum 0", &in, &brightness, false, 0.0, 0, 0, 0, 0,
         "-35 Parameter m_nInAdjustmentMin = 0 may result in division by zero."},
        {"minimum 0.5 is 0", &in, &brightness, false, 0.5, 0, 0, 0, 0,
         "-35 Parameter m_nInAdjustmentMin = 0 may result in division by zero."},
        {"minimum 256 is 0 in 8 bits", &in, &brightness, false, 256.0, 0, 0, 0, 0,
         "-35 Parameter m_nInAdjustmentMin = 0 may result in division by zero."},
        {"minimum -1 signed", &signedIn, &signedBrightness, false, -1.0, 0, 0, 0, 0,
         "-35 Parameter m_nInAdjustmentMin = 0 may result in division by zero."},
        {"minimum 128 is -128 signed", &signedIn, &signedBrightness, false, 128.0, 0, 0, 0, 0,
         "-35 Parameter m_nInAdjustmentMin = 0 may result in division by zero."},
        {"minimum before the region", &in, &brightness, false, 0.0, -1, 0, 0, 0,
         "-35 Parameter m_nInAdjustmentMin = 0 may result in division by zero."},
        {"width missing", &in, &brightness, false, 1.0, 3, 0, 0, 1, "-44 Parameter m_nInWidth not assigned."},
        {"height missing", &in, &brightness, false, 1.0, 0, 1, 1, 0, "-44 Parameter m_nInHeight not assigned."},
        {"width missing before negatives", &in, &brightness, false, 1.0, -1, -1, 0, 0,
         "-44 Parameter m_nInWidth not assigned."},
        {"x negative", &in, &brightness, false, 1.0, -1, -1, 1, 1, "-44 Parameter m_nInPosX is negative."},
        {"y negative", &in, &brightness, false, 1.0, 0, -1, -1, 1, "-44 Parameter m_nInPosY is negative"},
        {"width negative", &in, &brightness, false, 1.0, 0, 0, -1, -1, "-44 Parameter m_nInWidth is negative."},
        {"height negative", &in, &brightness, false, 1.0, 0, 0, 1, -1, "-44 Parameter m_nInHeight is negative"},
        {"too wide", &in, &brightness, false, 1.0, 1, 0, 4, 1, "-44 ROI exceeds image dimensions."},
        {"too high", &in, &brightness, false, 1.0, 0, 2, 1, 2, "-44 ROI exceeds image dimensions."},
        {"beyond 32 bits", &in, &brightness, false, 1.0, 3, 0, 0x7FFFFFFF, 1, "-44 ROI exceeds image dimensions."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled for each case. Both the 1 x 1 size and the 42 differ from what a 4 x 3 run
        // would produce, so an output created or written before a check fails would show up.
        MakeBytes(out, 1, 1, {42});
        ClIpAdjustBrightness adjust;
        adjust.m_nInAdjustmentMin = c.minimum;
        ClImage* target = c.inPlace ? c.in : &out;
        EXPECT_EQ(ErrorOf([&] { adjust.Execute(c.in, c.brightness, target, 128.0, c.x, c.y, c.w, c.h); }), c.error);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
    ClIpAdjustBrightness adjust;
    // A null output gets its own call because the loop always passes a valid target.
    EXPECT_EQ(ErrorOf([&] { adjust.Execute(&in, &brightness, nullptr, 128.0); }),
              "-701 Output image pointer not assigned");
}

TEST(AdjustBrightness, BindsItsImagesAndValueAndStartsFromItsDefaults)
{
    ClIpAdjustBrightness adjust;
    ClParameterContainer container;
    adjust.BindParameters(container);
    std::vector<std::string> names;
    for (int i = 0; i < container.GetCount(); ++i)
        names.emplace_back(container.GetAt(i)->GetName());
    // The order of binding counts as well as the names. The minimum and the region are not among
    // the bound parameters; they are set through the members or the arguments of Execute.
    EXPECT_EQ(names, (std::vector<std::string>{"pInImage", "pOutImage", "pInImageBrightness", "dInAdjustmentValue"}));

    // Members are moved off their defaults first, so that SetDefaults has something to restore.
    adjust.m_dInAdjustmentValue = 3.0;
    adjust.m_nInAdjustmentMin = 7.0;
    adjust.m_nInPosX = 4;
    adjust.SetDefaults();
    EXPECT_EQ(adjust.m_dInAdjustmentValue, 128.0);
    EXPECT_EQ(adjust.m_nInAdjustmentMin, 1.0);
    EXPECT_EQ(adjust.m_nInPosX, 0);
    const auto fresh = adjust.New();
    EXPECT_STREQ(fresh->GetName(), "ClIpAdjustBrightness");
    // static_cast makes no check at run time; the name compared just before is what tells the type
    // of the new object.
    EXPECT_EQ(static_cast<ClIpAdjustBrightness&>(*fresh).m_dInAdjustmentValue, 128.0);
}
