// The accepted-type check, the one-to-one run (in place, fresh target, table and per-sample
// paths) and the range inversion built on it.
#include "ImageFixtures.h"

#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/IpInvert.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace imaging_test;

namespace {

// Records how the base calls its hooks; TransformValue doubles the value plus a fixed offset.
class ProbeProcessor : public NewIpBase::ClIp1to1Base
{
public:
    // The list passed in becomes the accepted types in the order given; an empty list leaves the
    // probe refusing whatever it is handed.
    explicit ProbeProcessor(std::initializer_list<ClImage::EDataType> types)
    {
        for (auto type : types)
            AddSupportedType(type);
    }
    // A null clone is enough here because these tests run the probe directly and do not call New
    // on it.
    std::unique_ptr<ClProcessorBase> New() const override { return nullptr; }
    const char* GetName() const override { return "ProbeProcessor"; }
    // Ignores both images and returns value * factor + offset as a double, so narrowing to the
    // sample type is left to the base. With the default factor 1.0 and offset 0.0 the value passes
    // through unchanged.
    double TransformValue(const ClImage*, const ClImage*, double value) override
    {
        ++transformCalls;
        return value * factor + offset;
    }
    using NewIpBase::ClIp1to1Base::Process;
    // Counts the call and then delegates, so bodyCalls stays 0 when Execute refuses before it
    // reaches the body. The using declaration above keeps the base's other Process overloads
    // visible, which this override would otherwise hide.
    int Process(const ClImage* in, ClImage* out) override
    {
        ++bodyCalls;
        return NewIpBase::ClIp1to1Base::Process(in, out);
    }
    // Both counters run on across Execute calls and are not reset, so an exact count is checked
    // after the first run of a probe.
    int transformCalls = 0;
    int bodyCalls = 0;
    double factor = 1.0;
    double offset = 0.0;
};

// A processor that keeps the base's TransformValue.
class DefaultTransform : public NewIpBase::ClIp1to1Base
{
public:
    DefaultTransform() { AddSupportedType(ClImage::eUInt16); }
    std::unique_ptr<ClProcessorBase> New() const override { return nullptr; }
    const char* GetName() const override { return "DefaultTransform"; }
};

// Takes a callable so that the throwing call happens inside ThrownBy and not while the arguments
// are being evaluated.
std::string MessageOf(const std::function<void()>& action)
{
    return zx_test::ThrownBy(action).Message();
}

} // namespace

TEST(ImageDataTypeCheck, KeepsFirstOccurrenceOrderAndGrowsByEight)
{
    ProbeProcessor probe({});
    const ClImage::EDataType repeated[] = {ClImage::eUInt8, ClImage::eInt8, ClImage::eUInt8, ClImage::eUInt16};
    // The third entry repeats eUInt8 and is dropped, so four entries give a list of three in
    // first-seen order.
    probe.AddSupportedTypes(repeated, 4);
    const auto& list = probe.GetSupportedTypes();
    ASSERT_EQ(list.GetSize(), 3);
    EXPECT_EQ(list[0], ClImage::eUInt8);
    EXPECT_EQ(list[1], ClImage::eInt8);
    EXPECT_EQ(list[2], ClImage::eUInt16);

    ProbeProcessor nine({});
    const ClImage::EDataType types[] = {ClImage::eUInt8,   ClImage::eInt8,     ClImage::eUInt16,
                                        ClImage::eInt16,   ClImage::eUInt32,   ClImage::eInt32,
                                        ClImage::eFloat32, ClImage::eDouble64, ClImage::eTypeDefault};
    // Eight distinct types fill the first block exactly; the ninth then forces the growth from 8
    // to 16 slots.
    for (int i = 0; i < 8; ++i)
        nine.AddSupportedType(types[i]);
    EXPECT_EQ(nine.GetSupportedTypes().GetCapacity(), 8u);
    nine.AddSupportedType(types[8]);
    EXPECT_EQ(nine.GetSupportedTypes().GetCapacity(), 16u);
    EXPECT_EQ(nine.GetSupportedTypes().GetSize(), 9);
}

TEST(ImageDataTypeCheck, RefusesTypesOutsideTheListByName)
{
    ClImage image;
    MakeImage<std::uint16_t>(image, ClImage::eUInt16, 1, 1, {7});
    ProbeProcessor onlyBytes({ClImage::eUInt8});
    const std::string message = MessageOf([&] { onlyBytes.Execute(&image, &image); });
    // The text is the standard message of the code, a newline, then the detail line with the name
    // of the refused type.
    EXPECT_EQ(message, std::string(GetErrorText(-33)) + "\nInput pixel type \"uint16\" not supported by processor.");
    EXPECT_EQ(onlyBytes.bodyCalls, 0);

    ClImage odd; // 3 bytes per sample: no type of the table
    // The cast makes a type value that matches no named sample type, so the message falls back to
    // "not valid" in place of a type name.
    odd.Create(static_cast<ClImage::EDataType>(3), 1, 1, 1, 0, 0, true);
    EXPECT_EQ(MessageOf([&] { onlyBytes.Execute(&odd, &odd); }),
              std::string(GetErrorText(-33)) + "\nInput pixel type \"not valid\" not supported by processor.");

    // An empty list means nothing is accepted, not that anything goes: even plain 8-bit input is
    // refused with -33.
    ProbeProcessor none({});
    ClImage bytes;
    MakeBytes(bytes, 1, 1, {1});
    EXPECT_EQ(CodeOf([&] { none.Execute(&bytes, &bytes); }), -33);
    EXPECT_EQ(none.bodyCalls, 0);
}

TEST(ImageDataTypeCheck, IsInputSupportedJudgesTheBoundInputWithoutThrowing)
{
    ProbeProcessor probe({ClImage::eUInt8});
    EXPECT_FALSE(probe.IsInputSupported()); // nothing bound
    ClImage words;
    MakeImage<std::uint16_t>(words, ClImage::eUInt16, 1, 1, {1});
    // The input is bound by hand because IsInputSupported looks at m_pInImage without an Execute
    // call. The pointer is not owned, so the local image has to outlive its use.
    probe.m_pInImage = &words;
    EXPECT_FALSE(probe.IsInputSupported());
    ClImage bytes;
    MakeBytes(bytes, 1, 1, {1});
    probe.m_pInImage = &bytes;
    EXPECT_TRUE(probe.IsInputSupported());
}

TEST(Ip1to1Base, MissingImagesGiveBadPointerWithTheirTexts)
{
    ProbeProcessor probe({ClImage::eUInt8});
    ClImage bytes;
    MakeBytes(bytes, 2, 1, {1, 2});
    EXPECT_EQ(MessageOf([&] { probe.Execute(nullptr, &bytes); }),
              std::string(GetErrorText(-701)) + "\nInput image not assigned");
    EXPECT_EQ(CodeOf([&] { probe.Execute(&bytes, nullptr); }), -701);
    // Each helper runs the action afresh, so the same refusal is provoked twice, once for its code
    // and once for its text.
    EXPECT_EQ(MessageOf([&] { probe.Execute(&bytes, nullptr); }),
              std::string(GetErrorText(-701)) + "\nm_pOutImage is not set");

    ClImage empty;
    // Width 0 gives an image object without a pixel buffer. It is refused with the same code as a
    // null image, but the text tells the two cases apart.
    empty.Create(ClImage::eUInt8, 0, 3, 1, 0, 0, true);
    ClImage out;
    EXPECT_EQ(MessageOf([&] { probe.Execute(&empty, &out); }),
              std::string(GetErrorText(-701)) + "\nm_pInImage->Data() is not set");
    EXPECT_EQ(probe.bodyCalls, 0);
}

TEST(Ip1to1Base, TablePathCallsTransformValue256TimesAndStoresTruncatedLowBits)
{
    ProbeProcessor probe({ClImage::eUInt8});
    // Factor 0 makes the result independent of the input, so each of the 256 table entries holds
    // the same value and the output is uniform.
    probe.factor = 0.0;
    probe.offset = 300.7; // 300 -> 44
    ClImage image;
    MakeBytes(image, 40, 30, std::vector<std::uint8_t>(1200, 9));
    ClImage out;
    ASSERT_EQ(probe.Execute(&image, &out), 0);
    // 1200 pixels but only 256 calls: the table is built once per possible byte value and the
    // pixels are then looked up in it.
    EXPECT_EQ(probe.transformCalls, 256);
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>(1200, 44));

    // Truncation goes toward zero, so -0.9 becomes 0. Rounding down would give -1, which is stored
    // as 255.
    probe.offset = -0.9;
    ASSERT_EQ(probe.Execute(&image, &out), 0);
    EXPECT_EQ(Bytes(out), std::vector<std::uint8_t>(1200, 0));
}

TEST(Ip1to1Base, PerSamplePathWrapsEachTypeAndWalksEveryPlane)
{
    ProbeProcessor probe({ClImage::eUInt8, ClImage::eInt8, ClImage::eUInt16, ClImage::eInt16, ClImage::eUInt32,
                          ClImage::eInt32, ClImage::eFloat32});
    // Without the table TransformValue runs once per sample, hence 12 calls for 2 x 2 pixels with
    // 3 planes.
    probe.m_bUseLookUpTable = false;
    probe.factor = 1.0;
    // For bytes, 55 + 200.5 = 255.5 is cut to 255, 56 gives 256 and wraps to 0, and 100 gives 300
    // and wraps to 44.
    probe.offset = 200.5;
    // One output serves all the runs below, so each Execute has to reshape it to the type and size
    // of its new input.
    ClImage out;

    ClImage bytes; // 3 planes, unaligned rows: 6 bytes per row
    MakeImage<std::uint8_t>(bytes, ClImage::eUInt8, 2, 2, {0, 55, 56, 100, 1, 2, 3, 4, 5, 6, 7, 8}, false, 3);
    ASSERT_EQ(probe.Execute(&bytes, &out), 0);
    EXPECT_EQ(probe.transformCalls, 12);
    EXPECT_EQ(Samples<std::uint8_t>(out),
              (std::vector<std::uint8_t>{200, 255, 0, 44, 201, 202, 203, 204, 205, 206, 207, 208}));

    ClImage words;
    MakeImage<std::uint16_t>(words, ClImage::eUInt16, 3, 1, {0, 65336, 65535}, false, 1);
    // 65336 + 200.9 is cut to 65536 and wraps to 0; 65535 + 200.9 is cut to 65735, which leaves
    // 199.
    probe.offset = 200.9;
    ASSERT_EQ(probe.Execute(&words, &out), 0);
    EXPECT_EQ(Samples<std::uint16_t>(out), (std::vector<std::uint16_t>{200, 0, 199}));

    ClImage signedBytes;
    MakeImage<std::int8_t>(signedBytes, ClImage::eInt8, 3, 1, {-128, 0, 100});
    probe.offset = -1.5; // -129.5 -> -129 -> 127; -1.5 -> -1; 98.5 -> 98
    ASSERT_EQ(probe.Execute(&signedBytes, &out), 0);
    EXPECT_EQ(Samples<std::int8_t>(out), (std::vector<std::int8_t>{127, -1, 98}));

    ClImage unsigned32;
    MakeImage<std::uint32_t>(unsigned32, ClImage::eUInt32, 2, 1, {4294967295u, 5});
    // A double holds 4294967296 exactly, so the largest value plus 1 wraps cleanly to 0.
    probe.offset = 1.0;
    ASSERT_EQ(probe.Execute(&unsigned32, &out), 0);
    EXPECT_EQ(Samples<std::uint32_t>(out), (std::vector<std::uint32_t>{0, 6}));

    ClImage floats; // rounded to single precision, no truncation
    MakeImage<float>(floats, ClImage::eFloat32, 2, 1, {0.0f, -2.0f});
    probe.offset = 0.1;
    ASSERT_EQ(probe.Execute(&floats, &out), 0);
    EXPECT_EQ(Samples<float>(out), (std::vector<float>{0.1f, -1.9f}));
}

TEST(Ip1to1Base, DefaultTransformWritesZeros)
{
    DefaultTransform processor;
    ClImage words;
    MakeImage<std::uint16_t>(words, ClImage::eUInt16, 2, 2, {1, 2, 3, 4});
    ClImage out;
    // A processor that does not override TransformValue still succeeds with result 0, but its
    // output is all zeros, whatever the input.
    ASSERT_EQ(processor.Execute(&words, &out), 0);
    EXPECT_EQ(Samples<std::uint16_t>(out), (std::vector<std::uint16_t>{0, 0, 0, 0}));
}

TEST(Ip1to1Base, InPlaceWithoutTheFlagReplacesTheBufferAndSparesASharer)
{
    ProbeProcessor probe({ClImage::eUInt8});
    probe.offset = 1.0;
    ClImage image;
    MakeBytes(image, 3, 1, {1, 2, 3});
    ClImage sharer;
    sharer.Share(image);
    // With a single argument the image is both input and output. While the flag is off the result
    // goes to a new buffer that the image then takes over, and the sharer keeps the old one with
    // the old values.
    ASSERT_EQ(probe.Execute(&image), 0);
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{2, 3, 4}));
    EXPECT_EQ(Bytes(sharer), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_NE(image.Data(), sharer.Data());

    probe.m_bProcessInPlace = true;
    // The first run separated the two images, so they must share again before the in-place case
    // can show anything. This time the write goes into the common buffer and the sharer sees 3, 4,
    // 5.
    sharer.Share(image);
    ASSERT_EQ(probe.Execute(&image), 0);
    EXPECT_EQ(image.Data(), sharer.Data());
    EXPECT_EQ(Bytes(sharer), (std::vector<std::uint8_t>{3, 4, 5}));
}

TEST(Ip1to1Base, UnknownTypeReachingTheBodyReturnsInternal)
{
    // Registering eTypeDefault lets the image pass the type check, which is the way to reach the
    // body with a type it has no case for.
    ProbeProcessor probe({ClImage::eTypeDefault});
    ClImage odd;
    odd.Create(ClImage::eTypeDefault, 1, 1, 1, 0, 0, true); // 31 bytes per sample, no sample type
    ClImage out;
    // The body reports this by return value, whereas a refusal by the type check is thrown.
    EXPECT_EQ(probe.Execute(&odd, &out), -101);
}

TEST(Ip1to1Base, BindsAndDeclaresBothImages)
{
    ProbeProcessor probe({ClImage::eUInt8});
    ClParameterContainer container;
    probe.BindParameters(container);
    // The container keys carry a leading "p" that the declared parameter names further down do not
    // have.
    ASSERT_NE(container.Find("pInImage"), nullptr);
    ASSERT_NE(container.Find("pOutImage"), nullptr);
    ClParameterList list;
    probe.DeclareParameters(list);
    // Asserted, not just expected, because the checks below follow GetFirst and GetNext without
    // testing for null.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetFirst()->GetName(), "InImage");
    EXPECT_STREQ(list.GetFirst()->GetDescription(), "In: Original Image");
    EXPECT_STREQ(list.GetFirst()->GetNext()->GetName(), "OutImage");
    EXPECT_STREQ(list.GetFirst()->GetNext()->GetDescription(), "Out: Output Image");
}

// ---- range inversion ---------------------------------------------------------------------

TEST(IpInvert, AcceptsTheEightSampleTypesInOrder)
{
    ClIpInvert invert;
    const auto& list = invert.GetSupportedTypes();
    const ClImage::EDataType expected[] = {ClImage::eUInt8,  ClImage::eInt8,  ClImage::eUInt16,  ClImage::eInt16,
                                           ClImage::eUInt32, ClImage::eInt32, ClImage::eFloat32, ClImage::eDouble64};
    ASSERT_EQ(list.GetSize(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(list[i], expected[i]);
    EXPECT_STREQ(invert.GetName(), "ClIpInvert");
    // The temporary returned by New lives until the end of the full expression, so the raw pointer
    // is still valid during the cast.
    EXPECT_NE(dynamic_cast<ClIpInvert*>(invert.New().get()), nullptr);
    // In place is the default here, so a one-argument Execute overwrites the image's own buffer.
    EXPECT_TRUE(invert.m_bProcessInPlace);
}

TEST(IpInvert, InvertsEveryTypeWithinItsRange)
{
    // The result is minimum + maximum - value. For uint8 that is 255 - v; for the signed types the
    // limits add up to -1, so int8 -128 becomes 127 and int16 5 becomes -6.
    ClIpInvert invert;
    ClImage image;

    MakeImage<std::uint8_t>(image, ClImage::eUInt8, 4, 1, {0, 1, 128, 255}, false);
    const unsigned char* buffer = image.Data();
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<std::uint8_t>(image), (std::vector<std::uint8_t>{255, 254, 127, 0}));
    EXPECT_EQ(image.Data(), buffer); // in place keeps the buffer

    MakeImage<std::int8_t>(image, ClImage::eInt8, 4, 1, {-128, -1, 0, 127});
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<std::int8_t>(image), (std::vector<std::int8_t>{127, 0, -1, -128}));

    MakeImage<std::uint16_t>(image, ClImage::eUInt16, 2, 1, {1000, 0});
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<std::uint16_t>(image), (std::vector<std::uint16_t>{64535, 65535}));

    MakeImage<std::int16_t>(image, ClImage::eInt16, 2, 1, {-32768, 5});
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<std::int16_t>(image), (std::vector<std::int16_t>{32767, -6}));

    // The double product of step 3 is inexact, and truncation drops a fraction below the integer.
    MakeImage<std::uint32_t>(image, ClImage::eUInt32, 2, 1, {1023, 0});
    // Exact arithmetic would give 4294967295 - 1023 = 4294966272; the expected value is one lower
    // because of that truncation. 0 still maps exactly to the maximum.
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<std::uint32_t>(image), (std::vector<std::uint32_t>{4294966271u, 4294967295u}));

    // The same effect for int32: -1 + 2147482625 is 2147482624, and the stored value is one lower.
    MakeImage<std::int32_t>(image, ClImage::eInt32, 1, 1, {-2147482625});
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<std::int32_t>(image), (std::vector<std::int32_t>{2147482623}));

    // Floating-point samples come out negated. The comparison is exact, so the rounding tail on
    // 0.1 is part of the expectation, and reordering the arithmetic can change it while 0.5 stays
    // the same.
    MakeImage<double>(image, ClImage::eDouble64, 2, 1, {0.1, 0.5});
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<double>(image), (std::vector<double>{-0.10000000000000009, -0.5}));

    MakeImage<float>(image, ClImage::eFloat32, 1, 1, {0.25f});
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<float>(image), (std::vector<float>{-0.25f}));
}

TEST(IpInvert, TwiceRestoresEightAndSixteenBitImages)
{
    ClIpInvert invert;
    ClImage image;
    MakeNoise(image, 37, 5, 11, false);
    const auto original = Bytes(image);
    ASSERT_EQ(invert.Execute(&image), 0);
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Bytes(image), original);

    std::vector<std::int16_t> words;
    // The values run from -32000 to 29 * 2113 - 32000 = 29277, so the cast to int16 loses nothing
    // and both signs are covered.
    for (int i = 0; i < 30; ++i)
        words.push_back(static_cast<std::int16_t>(i * 2113 - 32000));
    MakeImage<std::int16_t>(image, ClImage::eInt16, 10, 3, words, false);
    ASSERT_EQ(invert.Execute(&image), 0);
    ASSERT_EQ(invert.Execute(&image), 0);
    EXPECT_EQ(Samples<std::int16_t>(image), words);
}

TEST(IpInvert, SeparateOutputTakesTheInputLayoutAndLeavesTheInput)
{
    ClIpInvert invert;
    ClImage in;
    MakeImage<std::uint8_t>(in, ClImage::eUInt8, 2, 2, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, false, 3);
    // The two resolutions differ so that swapping them on the way to the output would show.
    in.SetXResolution(19685);
    in.SetYResolution(19700);
    ClImage out;
    ASSERT_EQ(invert.Execute(&in, &out), 0);
    // The input stays as it was even though m_bProcessInPlace is on by default: a separate output
    // takes precedence.
    EXPECT_EQ(Samples<std::uint8_t>(in), (std::vector<std::uint8_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
    EXPECT_EQ(Samples<std::uint8_t>(out),
              (std::vector<std::uint8_t>{255, 245, 235, 225, 215, 205, 195, 185, 175, 165, 155, 145}));
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
    EXPECT_EQ(out.GetPlanes(), 3);
    EXPECT_EQ(out.GetXResolution(), 19685);
    EXPECT_EQ(out.GetYResolution(), 19700);
    // The output rows are aligned although the input was made with unaligned ones, so the two row
    // strides can differ and must not be assumed equal.
    EXPECT_TRUE(out.IsRowAligned());
    EXPECT_EQ(out.GetValueMax(), 255.0);
}

TEST(IpInvert, RefusesImagesWithoutASampleType)
{
    ClIpInvert invert;
    for (auto type : {ClImage::eTypeUnknown, ClImage::eTypeDefault}) {
        ClImage image;
        image.Create(type, 1, 1, 1, 0, 0, true);
        // Neither type is in the inverter's list, so the check throws -33 before any sample is
        // touched.
        EXPECT_EQ(CodeOf([&] { invert.Execute(&image); }), -33);
    }
    EXPECT_EQ(CodeOf([&] { invert.Execute(nullptr); }), -701);
}

// The byte inversion at every register width: every value, lengths around each block size and
// unaligned starts, in place as well.
TEST(IpInvert, BytesInvertedAtEveryWidthAndLength)
{
    // 300 bytes is exactly the largest start plus the largest count, 13 + 287, so the longest run
    // ends at the last byte.
    std::vector<std::uint8_t> source(300);
    // 7 is odd, so any 256 consecutive entries contain each byte value once.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (const auto path :
         {zx::imaging::KernelPath::Scalar, zx::imaging::KernelPath::Vector128, zx::imaging::KernelPath::Vector256,
          zx::imaging::KernelPath::Vector512, zx::imaging::KernelPath::Vector512Vbmi, zx::imaging::KernelPath::Vector})
        for (const std::size_t start : {0u, 1u, 13u})
            for (const std::size_t count : {0u, 1u, 15u, 16u, 33u, 64u, 65u, 127u, 200u, 287u}) {
                // The fill value 7 acts as a guard: bytes before start or from start + count on
                // must still hold it, and with count 0 the whole buffer must.
                std::vector<std::uint8_t> out(source.size(), 7);
                zx::imaging::InvertBytes(source.data() + start, out.data() + start, count, path);
                std::vector<std::uint8_t> inPlace(source);
                zx::imaging::InvertBytes(inPlace.data() + start, inPlace.data() + start, count, path);
                for (std::size_t i = 0; i < source.size(); ++i) {
                    const bool inside = i >= start && i < start + count;
                    // The message gives the index and the count but not the path or the start,
                    // which matters when tracing a failure.
                    ASSERT_EQ(out[i], inside ? 255 - source[i] : 7) << i << " " << count;
                    ASSERT_EQ(inPlace[i], inside ? 255 - source[i] : source[i]) << i << " " << count;
                }
            }
}

// Images of every 8-bit value over the full range take the vector path; a narrower value range
// (another caller's image) still maps through the table of TransformValue.
TEST(IpInvert, FullRangeAndNarrowRangeEightBitImages)
{
    // A row is 257 * 3 = 771 bytes, 12 blocks of 64 plus 3, so wide registers leave a remainder to
    // handle.
    std::vector<std::uint8_t> values(257 * 3 * 3);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint8_t>(i * 13);
    ClIpInvert invert;
    ClImage image;
    MakeImage<std::uint8_t>(image, ClImage::eUInt8, 257, 3, values, false, 3);
    ClImage out;
    ASSERT_EQ(invert.Execute(&image, &out), 0);
    std::vector<std::uint8_t> expected;
    for (auto v : values)
        expected.push_back(static_cast<std::uint8_t>(255 - v));
    EXPECT_EQ(Bytes(out), expected);
    ASSERT_EQ(invert.Execute(&image), 0); // in place
    EXPECT_EQ(Bytes(image), expected);

    // The in-place run above overwrote the image, so it is rebuilt before its value range is
    // narrowed.
    MakeImage<std::uint8_t>(image, ClImage::eUInt8, 257, 3, values, false, 3);
    image.SetValueMin(16.0);
    image.SetValueMax(235.0);
    ASSERT_EQ(invert.Execute(&image, &out), 0);
    expected.clear();
    // 0 gives 251, 251 gives 0, and 255 gives -4, stored as 252. The step through int32 is needed
    // because converting a negative double straight to uint8 is undefined.
    for (auto v : values) // 16 + 235 - v, cut to 8 bits; below 0 wraps
        expected.push_back(static_cast<std::uint8_t>(static_cast<std::int32_t>(251.0 - v)));
    EXPECT_EQ(Bytes(out), expected);
}
