// The older one-to-one base: output type of the caller's choice, every pair of sample types.
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpConverting1to1Base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

using namespace imaging_test;

namespace {

// value * factor + offset; counts its calls.
class Affine : public ClIp1to1Base
{
public:
    std::unique_ptr<ClProcessorBase> New() const override { return nullptr; }
    const char* GetName() const override { return "Affine"; }
    // The images passed in are ignored, so the result depends on the value alone and a table of
    // results must agree with a call for each sample.
    double TransformValue(const ClImage*, const ClImage*, double value) override
    {
        ++calls;
        return value * factor + offset;
    }
    // Factor, offset and the call count survive a run. Tests reuse one object with changed
    // settings, but a count is meaningful only on a fresh one.
    int Run(ClImage* in, ClImage* out, ClImage::EDataType type)
    {
        m_pInImage = in;
        m_pOutImage = out;
        m_eOutImageType = type;
        return Execute();
    }
    double factor = 1.0;
    double offset = 0.0;
    int calls = 0;
};

// The conversion spelled out independently: read as double, transform, then for integers a
// truncation into the 32-bit (64-bit for uint32) intermediate and the low bits.
template <typename TIn, typename TOut>
std::vector<TOut> Naive(const std::vector<TIn>& in, double factor, double offset)
{
    std::vector<TOut> out;
    for (const TIn v : in) {
        const double t = static_cast<double>(v) * factor + offset;
        if constexpr (std::is_floating_point_v<TOut>) {
            out.push_back(static_cast<TOut>(t));
        } else if constexpr (std::is_same_v<TOut, std::uint32_t>) {
            // Converting a double that does not fit is undefined in C++, so the range is tested
            // first and anything outside, NaN included, becomes INT64_MIN, whose low 32 bits are
            // 0. The lower bound rounds to -2^63 as a double; that value itself fails the test but
            // ends up as INT64_MIN all the same.
            const bool inRange = t > -9223372036854775809.0 && t < 9223372036854775808.0;
            out.push_back(static_cast<TOut>(inRange ? static_cast<std::int64_t>(t) : INT64_MIN));
        } else {
            // Both bounds are exact as doubles. A value such as -2147483648.5 is still inside,
            // because truncation brings it back to the smallest 32-bit integer.
            const bool inRange = t > -2147483649.0 && t < 2147483648.0;
            out.push_back(static_cast<TOut>(inRange ? static_cast<std::int32_t>(t) : INT32_MIN));
        }
    }
    return out;
}

// Values that do not fit are converted: -1 becomes 255 in uint8, and 200 becomes -56 in int8. The
// ends of double become infinite when doubled and so reach the out-of-range branch of Naive.
template <typename T>
std::vector<T> Values()
{
    // Both ends of the type, a negative fraction, and values that wrap when doubled.
    return {std::numeric_limits<T>::lowest(),
            std::is_floating_point_v<T> ? static_cast<T>(-1.5)
                                        : static_cast<T>(-1), // -1.5 into an integer is undefined
            static_cast<T>(0),
            static_cast<T>(1),
            static_cast<T>(100.75),
            static_cast<T>(200),
            std::numeric_limits<T>::max()};
}

// The first argument is a dummy whose type is all that matters: the generic lambda recovers it
// with decltype. Nesting two calls covers all 64 pairs of the eight types.
template <typename F>
void ForEachType(F&& body)
{
    body(std::uint8_t{}, ClImage::eUInt8);
    body(std::int8_t{}, ClImage::eInt8);
    body(std::uint16_t{}, ClImage::eUInt16);
    body(std::int16_t{}, ClImage::eInt16);
    body(std::uint32_t{}, ClImage::eUInt32);
    body(std::int32_t{}, ClImage::eInt32);
    body(float{}, ClImage::eFloat32);
    body(double{}, ClImage::eDouble64);
}

} // namespace

TEST(Converting1to1Base, EveryPairOfTypesMatchesTheNaiveConversion)
{
    // Both settings must give the same samples, so the table is purely a matter of speed.
    for (const bool table : {true, false}) {
        ForEachType([&](auto inTag, ClImage::EDataType inType) {
            using TIn = decltype(inTag);
            ForEachType([&](auto outTag, ClImage::EDataType outType) {
                using TOut = decltype(outTag);
                SCOPED_TRACE(std::string(ClImage::GetDataTypeName(inType)) + " -> " +
                             ClImage::GetDataTypeName(outType) + (table ? " table" : " per sample"));
                const auto values = Values<TIn>();
                ClImage in;
                MakeImage<TIn>(in, inType, static_cast<std::int32_t>(values.size()), 1, values, false);
                ClImage out;
                Affine affine;
                affine.m_bUseLookUpTable = table;
                // Doubling forces wrapping and the half forces truncation: 200 in uint8 becomes
                // 400.5, then 400, then 144, and -1 in int8 becomes -1.5, then -1, since
                // truncation goes towards zero.
                affine.factor = 2.0;
                affine.offset = 0.5;
                ASSERT_EQ(affine.Run(&in, &out, outType), 0);
                EXPECT_EQ(out.GetDataType(), outType);
                const auto got = Samples<TOut>(out);
                const auto want = Naive<TIn, TOut>(values, 2.0, 0.5);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t i = 0; i < got.size(); ++i)
                    EXPECT_EQ(got[i], want[i]) << "sample " << i;
            });
        });
    }
}

// The image has 40 * 30 * 3 = 3600 samples, all 200, yet the count is 256: the table is filled for
// all byte values, whether they occur or not, and shared by the three planes.
TEST(Converting1to1Base, TablePathCallsTheTransformOncePerByteValue)
{
    ClImage in;
    MakeImage<std::uint8_t>(in, ClImage::eUInt8, 40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 200), true, 3);
    ClImage out;
    Affine affine;
    ASSERT_EQ(affine.Run(&in, &out, ClImage::eFloat32), 0);
    EXPECT_EQ(affine.calls, 256);
    EXPECT_EQ(out.GetPlanes(), 3);
    EXPECT_EQ(Samples<float>(out), std::vector<float>(40 * 30 * 3, 200.0f));

    Affine perSample;
    perSample.m_bUseLookUpTable = false;
    // The output still holds the float image of the run before. The default type follows the
    // input, not what the output happens to be, so it becomes uint8 again.
    ASSERT_EQ(perSample.Run(&in, &out, ClImage::eTypeDefault), 0);
    EXPECT_EQ(perSample.calls, 40 * 30 * 3);
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
}

TEST(Converting1to1Base, Int16ToUInt8KeepsTheLowBitsOfTheTruncation)
{
    ClImage in;
    MakeImage<std::int16_t>(in, ClImage::eInt16, 2, 1, {300, -1});
    ClImage out;
    Affine affine;
    affine.offset = 0.5;
    ASSERT_EQ(affine.Run(&in, &out, ClImage::eUInt8), 0);
    // 300.5 -> 300 -> 44; -0.5 -> 0.
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{44, 0}));
    // Now 300 becomes 299.5, then 299, whose low byte is 43.
    affine.offset = -0.5;
    ASSERT_EQ(affine.Run(&in, &out, ClImage::eUInt8), 0);
    // -1.5 -> -1 -> 255.
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{43, 255}));
}

TEST(Converting1to1Base, SameImageTakesANewBufferOfTheNewType)
{
    ClImage image;
    MakeBytes(image, 3, 1, {1, 2, 3});
    // A second image on the same buffer shows whether the conversion writes into the old samples:
    // it must still read 1, 2, 3 after the run.
    ClImage sharer;
    sharer.Share(image);
    Affine affine;
    ASSERT_EQ(affine.Run(&image, &image, ClImage::eUInt32), 0);
    EXPECT_EQ(image.GetDataType(), ClImage::eUInt32);
    EXPECT_NE(image.Data(), sharer.Data());
    EXPECT_EQ(Samples<std::uint32_t>(image), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(Bytes(sharer), (std::vector<std::uint8_t>{1, 2, 3}));

    // In place with the type kept writes into the image's own buffer.
    affine.m_bProcessInPlace = true;
    // The image is uint32 by now and the default type keeps that, so the samples fit where they
    // are and the address must not change.
    affine.offset = 1.0;
    const unsigned char* before = image.Data();
    ASSERT_EQ(affine.Run(&image, &image, ClImage::eTypeDefault), 0);
    EXPECT_EQ(image.Data(), before);
    EXPECT_EQ(Samples<std::uint32_t>(image), (std::vector<std::uint32_t>{2, 3, 4}));
}

TEST(Converting1to1Base, MissingImagesAndUnknownTypesAreReturnedNotThrown)
{
    ClImage in;
    MakeBytes(in, 1, 1, {5});
    ClImage out;
    MakeBytes(out, 1, 1, {42});
    ClImage empty;
    Affine affine;
    EXPECT_EQ(affine.Run(nullptr, &out, ClImage::eTypeDefault), QRK_ERROR_BITMAP_PTR);
    EXPECT_EQ(affine.Run(&in, nullptr, ClImage::eTypeDefault), QRK_ERROR_BITMAP_PTR);
    EXPECT_EQ(affine.Run(&empty, &out, ClImage::eTypeDefault), QRK_ERROR_BITMAP_PTR);
    // Checked after the three refusals: a missing or empty input must not touch an output that
    // already has content.
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    // The cast forces in a type value that the conversion does not handle. It is answered with a
    // different code from the missing images, and what out holds afterwards is left open.
    EXPECT_EQ(affine.Run(&in, &out, static_cast<ClImage::EDataType>(3)), QRK_ERROR_INTERNAL);
}
