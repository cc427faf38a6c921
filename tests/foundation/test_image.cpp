/*
 * Exercises ClImage from the outside: how Create turns a data type and size into row length,
 * content and value range, when pixel buffers are reused, shared, swapped or dropped, and how an
 * image is filled, split into planes or laid over a ClBitmap. Tables of cases drive the
 * parameterized suites, whose PrintTo overloads and name generators identify a failing row. Tests
 * of buffer handling compare Data() addresses as well as contents, because the address is what
 * tells a shared or reused buffer from a copy. Expected errors pass through CatchClException and
 * are checked by code and, in places, by message.
 */
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"

#include "test_image_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace image_test;

using T = ClImage::EDataType;

// Writes 1, 2, 3, ... into every byte of every row, padding included.
void Number(ClImage& image)
{
    // The cast keeps the low eight bits, so index 7 stores 8 but index 255 would store 0 and the
    // pattern then repeats. The buffers compared against this pattern are far shorter. An image of
    // zero bytes is left alone, so a null Data() is not written through in that case.
    for (std::size_t i = 0; i < image.GetImageBytes(); ++i) {
        image.Data()[i] = static_cast<unsigned char>(i + 1);
    }
}

// The result goes into generated test names as well as failure output, so it has to stay free of
// spaces and punctuation, which GoogleTest does not accept in a parameter name.
std::string TypeName(T type)
{
    switch (type) {
        case T::eUInt8:
            return "UInt8";
        case T::eUInt16:
            return "UInt16";
        case T::eUInt32:
            return "UInt32";
        case T::eInt8:
            return "Int8";
        case T::eInt16:
            return "Int16";
        case T::eInt32:
            return "Int32";
        case T::eFloat32:
            return "Float32";
        case T::eDouble64:
            return "Double64";
        default:
            // A value without an enumerator still gets a usable name, such as "Type3" for 3.
            return "Type" + std::to_string(static_cast<int>(type));
    }
}

struct LayoutCase
{
    // The type, the sizes and the align flag are arguments for Create; the members after them are
    // what the image must report afterwards.
    T type;
    std::int32_t width, height, planes;
    bool align;
    // Width x planes x sample size, rounded up to a multiple of 4 when align is set. Three UInt16
    // samples take 6 bytes and give 8; three unaligned UInt8 samples stay at 3.
    std::uint32_t lineBytes;
    // Counts samples that fit in the row, padding included: the 8-byte row of three UInt16 samples
    // has 4 elements, not 3.
    std::int32_t lineElements;
    ClImage::EContent content;
    // A double holds each 32-bit integer limit exactly, so the range can be compared with plain
    // equality, 4294967295 included.
    double min, max;
};

// The records below are printed from their fields: the default dump shows padding bytes.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << TypeName(c.type) << (c.align ? " aligned" : " packed");
}

class ImageLayout : public testing::TestWithParam<LayoutCase>
{};

TEST_P(ImageLayout, RowLengthContentAndValueRangeFollowTheArguments)
{
    const LayoutCase& c = GetParam();
    ClImage image;
    // The two resolutions differ so that an exchange of x and y would show up in the checks below.
    image.Create(c.type, c.width, c.height, c.planes, 19685, 100, c.align);

    EXPECT_EQ(image.GetLineBytes(), c.lineBytes);
    EXPECT_EQ(image.GetLineElements(), c.lineElements);
    // Content follows the plane count in these rows: 1 gives grayscale, 3 RGB and 4 RGBA, while 2
    // has no matching content and gives eUnknown.
    EXPECT_EQ(image.GetContent(), c.content);
    EXPECT_EQ(image.GetDataType(), c.type);
    EXPECT_EQ(image.GetXResolution(), 19685);
    EXPECT_EQ(image.GetYResolution(), 100);
    EXPECT_EQ(image.IsRowAligned(), c.align);
    EXPECT_EQ(image.GetValueMin(), c.min);
    EXPECT_EQ(image.GetValueMax(), c.max);
    // This has to be an ASSERT, since Number writes through the pointer at the end of the test.
    ASSERT_NE(image.Data(), nullptr);
    EXPECT_EQ(image.GetImageBytes(), std::size_t{c.lineBytes} * c.height);
    Number(image); // the whole laid-out area must be writable (checked by the sanitizer build)
}

// The rows cover eight sample types and one to four planes. UInt8 appears twice with the same
// size, so the pair isolates the effect of alignment: 4 bytes a row against 3.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, ImageLayout,
    testing::Values(LayoutCase{T::eUInt8, 3, 2, 1, true, 4, 4, ClImage::eGrayscale, 0, 255},
                    LayoutCase{T::eUInt8, 3, 2, 1, false, 3, 3, ClImage::eGrayscale, 0, 255},
                    LayoutCase{T::eUInt16, 3, 1, 1, true, 8, 4, ClImage::eGrayscale, 0, 65535},
                    LayoutCase{T::eUInt32, 1, 1, 1, true, 4, 1, ClImage::eGrayscale, 0, 4294967295.0},
                    LayoutCase{T::eInt8, 5, 1, 4, true, 20, 20, ClImage::eRGBA, -128, 127},
                    LayoutCase{T::eInt16, 3, 1, 2, true, 12, 6, ClImage::eUnknown, -32768, 32767},
                    LayoutCase{T::eInt32, 1, 3, 3, true, 12, 3, ClImage::eRGB, -2147483648.0, 2147483647.0},
                    LayoutCase{T::eFloat32, 1, 1, 1, true, 4, 1, ClImage::eGrayscale, -1.0, 1.0},
                    LayoutCase{T::eDouble64, 2, 1, 3, false, 48, 6, ClImage::eRGB, -1.0, 1.0}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
        // The suffix keeps the two UInt8 rows apart; GoogleTest requires unique names within an
        // instantiation, so another row with the same type and alignment would need a further
        // distinction.
        return TypeName(info.param.type) + (info.param.align ? "Aligned" : "Packed");
    });

// Defines the empty state once, so that a default-constructed image and a released one are held to
// the same list of values.
void ExpectEmpty(const ClImage& i)
{
    EXPECT_EQ(i.GetDataType(), T::eTypeUnknown);
    EXPECT_EQ(i.GetContent(), ClImage::eUnknown);
    EXPECT_EQ(i.GetWidth(), 0);
    EXPECT_EQ(i.GetHeight(), 0);
    EXPECT_EQ(i.GetPlanes(), 0);
    EXPECT_EQ(i.GetXResolution(), 0);
    EXPECT_EQ(i.GetYResolution(), 0);
    // Empty images report aligned rows, so Release has to put this flag back to true even after a
    // Create with unaligned rows.
    EXPECT_TRUE(i.IsRowAligned());
    // NaN compares unequal to everything, itself included, so EXPECT_EQ could not check these
    // limits.
    EXPECT_TRUE(std::isnan(i.GetValueMin()));
    EXPECT_TRUE(std::isnan(i.GetValueMax()));
    EXPECT_EQ(i.GetAttribute(), 0);
    EXPECT_EQ(i.Data(), nullptr);
}

TEST(Image, EmptyImageAndReleasedImageLookAlike)
{
    ClImage image;
    ExpectEmpty(image);
    // Size, type, resolution and alignment all move away from their empty values here, and the
    // attribute follows, so a field that Release forgot would be caught.
    image.Create(T::eUInt16, 4, 4, 3, 10, 20, false);
    image.SetAttribute(9);
    image.Release();
    ExpectEmpty(image);
}

TEST(Image, TypesWithoutRangeHaveNaNLimitsAndNoElements)
{
    // The cast of 3 stands for a value with no enumerator. Width 0 means that no pixel memory is
    // asked for, leaving only the limits to be examined.
    for (const T type : {T::eTypeUnknown, T::eTypeDefault, static_cast<T>(3)}) {
        ClImage image;
        image.Create(type, 0, 1, 1, 0, 0, true);
        EXPECT_TRUE(std::isnan(image.GetValueMin())) << int(type);
        EXPECT_TRUE(std::isnan(image.GetValueMax())) << int(type);
    }
    ClImage unknown;
    // The width is 5 this time, so the missing elements and buffer result from the unknown type
    // and not from an empty area.
    unknown.Create(T::eTypeUnknown, 5, 1, 1, 0, 0, true);
    EXPECT_EQ(unknown.GetLineElements(), 0);
    EXPECT_EQ(unknown.Data(), nullptr);
}

TEST(Image, ZeroWidthGivesTypedImageWithoutPixels)
{
    ClImage image;
    // Gives the image a buffer first, so the null Data() after the second Create proves that the
    // old one was let go.
    image.Create(T::eUInt8, 3, 3, 1, 0, 0, true);
    image.Create(T::eInt16, 0, 7, 3, 0, 0, true);
    EXPECT_EQ(image.Data(), nullptr);
    EXPECT_EQ(image.GetDataType(), T::eInt16);
    EXPECT_EQ(image.GetPlanes(), 3);
    // A zero width empties the pixel area only; the other arguments are still recorded as given.
    EXPECT_EQ(image.GetHeight(), 7);
    EXPECT_EQ(image.GetLineBytes(), 0u);
    EXPECT_EQ(image.GetImageBytes(), 0u);
}

TEST(ImageCreate, SameByteSizeReusesAnUnsharedBufferAndKeepsItsBytes)
{
    ClImage image;
    image.Create(T::eUInt8, 4, 2, 1, 0, 0, true); // 8 bytes
    Number(image);
    const unsigned char* before = image.Data();

    // Two 2-byte samples make a 4-byte row, and two rows make 8 bytes again. Reuse depends on the
    // total byte count, not on type or width.
    image.Create(T::eUInt16, 2, 2, 1, 5, 5, true); // another layout of 8 bytes
    EXPECT_EQ(image.Data(), before);
    // The last byte still holds the 8 from Number, so Create does not clear a buffer it reuses.
    // Callers that need a defined content must fill it themselves.
    EXPECT_EQ(image.Data()[7], 8);

    // Three 2-byte samples are 6 bytes, padded to 8, and two rows make 16, which no longer matches
    // the 8 bytes held.
    image.Create(T::eUInt16, 3, 2, 1, 5, 5, true); // 16 bytes
    EXPECT_NE(image.Data(), before);
}

TEST(ImageCreate, BufferStartsOnACacheLineWhateverTheLayout)
{
    // Odd row lengths, unpadded rows, wide samples and one-byte images: only the start is aligned.
    struct Layout
    {
        ClImage::EDataType type;
        std::int32_t width;
        std::int32_t height;
        std::int32_t planes;
        bool alignRows;
    };
    // The sizes range from a single byte to rows of 1601 x 3 = 4803 bytes padded to 4804, so a
    // start address on a 64-byte boundary cannot be a by-product of a convenient row length.
    const Layout kLayouts[] = {{ClImage::eUInt8, 1, 1, 1, false},   {ClImage::eUInt8, 3, 5, 1, false},
                               {ClImage::eUInt8, 1601, 7, 3, true}, {ClImage::eInt16, 17, 3, 1, true},
                               {ClImage::eDouble64, 5, 9, 4, true}};
    for (const Layout& layout : kLayouts) {
        ClImage image;
        image.Create(layout.type, layout.width, layout.height, layout.planes, 0, 0, layout.alignRows);
        // The widths in the table are all different, so the width alone tells which layout failed.
        SCOPED_TRACE(layout.width);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.Data()) % 64, 0u);
        // Copy obtains a buffer of its own, which therefore has to meet the same alignment rule
        // separately.
        ClImage copy;
        copy.Copy(image);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.Data()) % 64, 0u);
    }
}

TEST(ImageCreate, SharedBufferIsNeverReusedAndTheSharerKeepsIt)
{
    ClImage image;
    image.Create(T::eUInt8, 4, 2, 1, 0, 0, true);
    Number(image);
    ClImage sharer;
    sharer.Share(image);

    // Type and size are unchanged, so the buffer would qualify for reuse if the image were its
    // only holder. The second holder is what forces a new one.
    image.Create(T::eUInt8, 4, 2, 1, 0, 0, true);
    // If both images still used one buffer, this would wipe the values that the loop below expects
    // to find in the sharer.
    image.Fill(0);

    EXPECT_NE(image.Data(), sharer.Data());
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(sharer.Data()[i], i + 1);
    }
}

struct BadAreaCase
{
    const char* szName;
    T type;
    std::int32_t width, height, planes;
    // The error code expected from Create: -101 for a negative size, -44 for an area too large to
    // represent.
    std::int32_t code;
};

void PrintTo(const BadAreaCase& c, std::ostream* os)
{
    *os << c.szName;
}

class ImageCreateRejects : public testing::TestWithParam<BadAreaCase>
{};

TEST_P(ImageCreateRejects, NegativeOrOverflowingAreaAndDropsTheBuffer)
{
    const BadAreaCase& c = GetParam();
    ClImage image;
    // The image starts with a valid 12-byte buffer, so the null Data() checked later shows that a
    // failed Create gives up the old pixels instead of keeping them.
    image.Create(T::eUInt8, 12, 1, 1, 0, 0, true);

    const ClException e = CatchClException([&] { image.Create(c.type, c.width, c.height, c.planes, 0, 0, true); });
    EXPECT_EQ(e.GetErrorCode(), c.code);
    EXPECT_EQ(image.Data(), nullptr);
    // The message and source position are compared for the negative sizes only; for oversized
    // areas the code alone is checked.
    if (c.code == -101) {
        EXPECT_EQ(e.what(), ErrorMessage(-101, "Image area must be positive"));
        EXPECT_STREQ(e.GetSourceFile(), "Unknown");
        EXPECT_EQ(e.GetSourceLine(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageCreateRejects,
                         testing::Values(BadAreaCase{"NegativeHeight", T::eUInt8, 4, -1, 1, -101},
                                         BadAreaCase{"NegativeWidth", T::eUInt8, -4, 1, 1, -101},
                                         BadAreaCase{"NegativePlanes", T::eUInt8, 4, 1, -1, -101},
                                         // both negative: the product looks like a valid 32-byte area
                                         BadAreaCase{"BothNegative", T::eUInt8, -4, -8, 1, -101},
                                         // 0x40000001 x 4 wraps to 4 in 32 bits
                                         BadAreaCase{"WrapsIn32Bits", T::eUInt8, 0x40000001, 1, 4, -44},
                                         BadAreaCase{"TooLargeDouble64", T::eDouble64,
                                                     std::numeric_limits<std::int32_t>::max(), 1, 4, -44}),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(ImageCreate, FailedCreateIsFollowedByAFreshBuffer)
{
    ClImage image;
    image.Create(T::eUInt8, 12, 1, 1, 0, 0, true);
    EXPECT_THROW(image.Create(T::eUInt8, -4, -8, 1, 0, 0, true), ClException);

    // 32 bytes is also the product of the rejected -4 x -8. Had the failed call left that size
    // recorded without a buffer, this Create could take it for a match and leave Fill nothing to
    // write to.
    image.Create(T::eUInt8, 32, 1, 1, 0, 0, true);
    image.Fill(7);
    EXPECT_EQ(image.Data()[31], 7);
}

TEST(ImageCreateLike, CopiesLayoutAndDescriptionButNotPixels)
{
    ClImage src;
    src.Create(T::eInt16, 3, 2, 2, 11, 12, false);
    src.SetContent(ClImage::eHSV);
    src.SetAttribute(42);
    // The narrowed range makes a copied range distinguishable from the Int16 default of -32768 to
    // 32767.
    src.SetValueMin(-5);
    src.SetValueMax(5);

    ClImage like;
    like.CreateLike(src);
    EXPECT_EQ(like.GetDataType(), T::eInt16);
    EXPECT_EQ(like.GetWidth(), 3);
    EXPECT_EQ(like.GetHeight(), 2);
    EXPECT_EQ(like.GetPlanes(), 2);
    EXPECT_EQ(like.GetXResolution(), 11);
    EXPECT_EQ(like.GetYResolution(), 12);
    // Row alignment is not taken over: the source was created unaligned, yet the new image is
    // aligned. The row stays at 3 x 2 x 2 = 12 bytes because that is already a multiple of 4.
    EXPECT_TRUE(like.IsRowAligned());
    EXPECT_EQ(like.GetLineBytes(), 12u);
    EXPECT_EQ(like.GetContent(), ClImage::eHSV);
    EXPECT_EQ(like.GetAttribute(), 42);
    EXPECT_EQ(like.GetValueMin(), -5);
    EXPECT_EQ(like.GetValueMax(), 5);
    EXPECT_NE(like.Data(), src.Data());

    ClImage typed;
    // With a different type, the content and attribute are still taken over, but the value range
    // falls back to the default of the new type, as the old limits describe Int16 samples.
    typed.CreateLike(src, T::eFloat32);
    EXPECT_EQ(typed.GetDataType(), T::eFloat32);
    EXPECT_EQ(typed.GetContent(), ClImage::eHSV);
    EXPECT_EQ(typed.GetAttribute(), 42);
    EXPECT_EQ(typed.GetValueMin(), -1.0);
    EXPECT_EQ(typed.GetValueMax(), 1.0);
    // 3 pixels x 2 planes x 4 bytes.
    EXPECT_EQ(typed.GetLineBytes(), 24u);
}

TEST(ImageCreateLike, OntoItself)
{
    ClImage image;
    image.Create(T::eUInt8, 3, 1, 1, 0, 0, false);
    const unsigned char* data = image.Data();

    // Without a type change the call leaves the image as it is. The unaligned flag survives,
    // whereas creating like another image would have set it.
    image.CreateLike(image);
    EXPECT_EQ(image.Data(), data);
    EXPECT_FALSE(image.IsRowAligned());

    // Changing the type would need a new layout for the image that is also the source, so this is
    // refused with -44 and the image keeps its type.
    const ClException e = CatchClException([&] { image.CreateLike(image, T::eUInt16); });
    EXPECT_EQ(e.GetErrorCode(), -44);
    EXPECT_EQ(e.what(), ErrorMessage(-44, "this function dose not work on the same image."));
    EXPECT_EQ(image.GetDataType(), T::eUInt8);
}

TEST(ImageCopy, DeepCopyRowByRowFromUnalignedRows)
{
    ClImage src;
    src.Create(T::eUInt8, 5, 3, 1, 7, 8, false);
    Number(src); // rows 1..5 / 6..10 / 11..15, 15 bytes in all
    src.SetAttribute(3);
    src.SetContent(ClImage::eXYZ);

    ClImage copy;
    EXPECT_EQ(&copy.Copy(src), &copy);
    // The copy pads its 5-byte rows to 8, so source and copy have different strides and a single
    // block copy of the 15 bytes would misplace the second and third row.
    ASSERT_EQ(copy.GetLineBytes(), 8u);
    for (std::int32_t y = 0; y < 3; ++y) {
        // Takes only the five pixel bytes; the three padding bytes of the copy have no counterpart
        // in the source.
        const std::vector<unsigned char> row(copy.Row(y), copy.Row(y) + 5);
        EXPECT_EQ(row, std::vector<unsigned char>(src.Row(y), src.Row(y) + 5)) << y;
    }
    EXPECT_EQ(copy.Row(2)[4], 15);
    EXPECT_EQ(copy.GetAttribute(), 3);
    EXPECT_EQ(copy.GetContent(), ClImage::eXYZ);
    EXPECT_EQ(copy.GetXResolution(), 7);

    // Clearing the source afterwards shows that the copy has its own pixels: row 1, byte 4 keeps 1
    // x 5 + 4 + 1 = 10.
    src.Fill(0);
    EXPECT_EQ(copy.Row(1)[4], 10);

    const unsigned char* data = copy.Data();
    // Copying an image onto itself must neither replace the buffer nor disturb its contents.
    copy.Copy(copy);
    EXPECT_EQ(copy.Data(), data);
    EXPECT_EQ(copy.Row(1)[4], 10);
}

TEST(ImageShare, BothSeeWritesAndTheBufferOutlivesTheFirstHolder)
{
    // Held by pointer so that the first holder can be destroyed in the middle of the test while
    // the view lives on.
    auto owner = std::make_unique<ClImage>();
    owner->Create(T::eUInt8, 2, 2, 1, 1, 2, true);
    owner->SetAttribute(5);
    ClImage view;
    view.Share(*owner);

    EXPECT_EQ(view.Data(), owner->Data());
    EXPECT_EQ(view.GetAttribute(), 5);
    owner->Row(1)[1] = 77;
    EXPECT_EQ(view.Row(1)[1], 77);

    owner.reset();
    // Writing as well as reading after the owner has gone lets a memory checker notice a buffer
    // that was freed too early.
    view.Row(0)[0] = 1; // still a live buffer
    EXPECT_EQ(view.Row(1)[1], 77);
}

TEST(ImageSwap, ExchangesFieldsAndBuffers)
{
    ClImage a;
    ClImage b;
    // The two images differ in each property compared below, so a field left out of the swap is
    // visible.
    a.Create(T::eUInt8, 3, 1, 1, 1, 1, true);
    a.SetAttribute(1);
    b.Create(T::eDouble64, 1, 2, 3, 2, 2, false);
    b.SetAttribute(2);
    const unsigned char* aData = a.Data();
    const unsigned char* bData = b.Data();

    a.Swap(b);
    EXPECT_EQ(a.Data(), bData);
    EXPECT_EQ(b.Data(), aData);
    EXPECT_EQ(a.GetDataType(), T::eDouble64);
    EXPECT_EQ(a.GetPlanes(), 3);
    EXPECT_FALSE(a.IsRowAligned());
    EXPECT_EQ(a.GetAttribute(), 2);
    EXPECT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(b.GetAttribute(), 1);
    EXPECT_EQ(b.GetValueMax(), 255);

    // Swapping with itself must leave the buffer in place.
    a.Swap(a);
    EXPECT_EQ(a.Data(), bData);

    // The move constructor takes the buffer over, and the source ends without pixels. Reading it
    // after the move is intended here.
    ClImage moved(std::move(a));
    EXPECT_EQ(moved.Data(), bData);
    EXPECT_EQ(a.Data(), nullptr);
}

struct FillCase
{
    const char* szName;
    T type;
    // Fill takes a byte, not a sample: 0x80 in an Int8 image is the bit pattern of -128.
    std::uint8_t value;
    bool throws;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.szName;
}

class ImageFill : public testing::TestWithParam<FillCase>
{};

TEST_P(ImageFill, SetsEveryByteIncludingPaddingOrRejectsWideTypes)
{
    const FillCase& c = GetParam();
    ClImage image;
    image.Create(c.type, 3, 2, 1, 0, 0, true);
    // A known non-zero pattern makes untouched bytes stand out in both branches.
    Number(image);

    if (c.throws) {
        const ClException e = CatchClException([&] { image.Fill(c.value); });
        EXPECT_EQ(e.GetErrorCode(), -101);
        EXPECT_EQ(e.what(), ErrorMessage(-101, "Image Type is not the assigned type"));
        // The first byte still carries its number, so the type is rejected before anything is
        // written.
        EXPECT_EQ(image.Data()[0], 1);
        return;
    }
    image.Fill(c.value);
    const std::vector<unsigned char> bytes(image.Data(), image.Data() + image.GetImageBytes());
    // Two full rows are expected, padding included: the UInt8 case has 3 pixels but 4 bytes a row,
    // giving 8 bytes.
    EXPECT_EQ(bytes, std::vector<unsigned char>(image.GetLineBytes() * 2, c.value));
}

// Zero is accepted for the floating types because all-zero bytes represent 0.0. A repeated
// non-zero byte would not give the requested number in a wider sample: two bytes of 7 form 0x0707,
// which is 1799.
INSTANTIATE_TEST_SUITE_P(Values, ImageFill,
                         testing::Values(FillCase{"UInt8", T::eUInt8, 7, false},
                                         FillCase{"Int8HighBit", T::eInt8, 0x80, false},
                                         FillCase{"Float32Zero", T::eFloat32, 0, false},
                                         FillCase{"Double64Zero", T::eDouble64, 0, false},
                                         FillCase{"UInt16Refused", T::eUInt16, 7, true},
                                         FillCase{"Float32NonZeroRefused", T::eFloat32, 1, true}),
                         [](const auto& info) { return std::string(info.param.szName); });

// Sample must be the C++ type that matches the data type passed in, because the pixels are written
// and read back through a cast to it.
template <typename Sample>
void CheckPlaneOf(T type)
{
    ClImage image;
    // Unaligned rows keep the 18 samples contiguous, 9 to a row, so one running index can number
    // them.
    image.Create(type, 3, 2, 3, 4, 5, false);
    auto* samples = reinterpret_cast<Sample*>(image.Data());
    for (int i = 0; i < 18; ++i) {
        samples[i] = static_cast<Sample>(i);
    }
    ClImage plane;
    image.GetPlane(1, plane);

    ASSERT_EQ(plane.GetPlanes(), 1);
    EXPECT_EQ(plane.GetDataType(), type);
    EXPECT_EQ(plane.GetContent(), ClImage::eGrayscale);
    EXPECT_EQ(plane.GetYResolution(), 5);
    EXPECT_TRUE(plane.IsRowAligned());
    for (int y = 0; y < 2; ++y) {
        const auto* row = reinterpret_cast<const Sample*>(plane.Row(y));
        for (int x = 0; x < 3; ++x) {
            // Reproduces the running index of the source: 9 samples a row, 3 a pixel, plus 1 for
            // the chosen plane. At y = 1, x = 2 that is 9 + 6 + 1 = 16.
            EXPECT_EQ(row[x], static_cast<Sample>(y * 9 + x * 3 + 1)) << y << "," << x;
        }
    }
}

// The four types have samples of 1, 2, 4 and 8 bytes.
TEST(ImageGetPlane, CopiesTheChosenSampleOfEveryPixelForEverySampleWidth)
{
    CheckPlaneOf<std::uint8_t>(T::eUInt8);
    CheckPlaneOf<std::int16_t>(T::eInt16);
    CheckPlaneOf<float>(T::eFloat32);
    CheckPlaneOf<double>(T::eDouble64);
}

TEST(ImageGetPlane, IntoItselfReadsTheOldRows)
{
    ClImage image;
    image.Create(T::eUInt8, 2, 1, 3, 0, 0, true);
    const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(image.Data(), rgb, sizeof rgb);
    image.SetAttribute(8);

    // Source and destination are the same object, so the three-plane pixels must be read before
    // the one-plane layout replaces them. Plane 2 of (1,2,3) and (4,5,6) is 3 and 6.
    image.GetPlane(2, image);
    ASSERT_EQ(image.GetPlanes(), 1);
    EXPECT_EQ(image.Row(0)[0], 3);
    EXPECT_EQ(image.Row(0)[1], 6);
    EXPECT_EQ(image.GetAttribute(), 8);
}

TEST(ImageGetPlane, RejectsAPlaneOutsideTheImageAndIgnoresUntypedImages)
{
    ClImage image;
    image.Create(T::eUInt8, 2, 2, 3, 0, 0, true);
    ClImage dst;
    // Valid indexes run from 0 to 2 here; these are the nearest values on either side.
    for (const std::int32_t index : {3, -1}) {
        EXPECT_EQ(CatchClException([&] { image.GetPlane(index, dst); }).GetErrorCode(), -44);
    }

    ClImage untyped;
    untyped.Create(T::eTypeDefault, 0, 2, 2, 0, 0, true);
    dst.Create(T::eUInt16, 1, 1, 1, 0, 0, true);
    // An image without a real sample type is passed over without an error, and the destination
    // keeps its earlier type.
    untyped.GetPlane(0, dst);
    EXPECT_EQ(dst.GetDataType(), T::eUInt16);
}

TEST(ImageFromBitmap, ViewsTheRowsOfEachSupportedBitCount)
{
    struct Case
    {
        std::uint16_t bits;
        std::int32_t planes;
        ClImage::EContent content;
    };
    for (const Case c : {Case{8, 1, ClImage::eGrayscale}, Case{24, 3, ClImage::eRGB}, Case{32, 4, ClImage::eRGBA}}) {
        // Held by pointer so the bitmap can be destroyed while the image still refers to its
        // pixels.
        auto bitmap = std::make_unique<ClBitmap>();
        bitmap->Create(3, 2, c.bits, 0);
        bitmap->GetHeader()->biXPelsPerMeter = 19685;
        bitmap->GetHeader()->biYPelsPerMeter = 19684;
        ClImage image;
        // Set beforehand to show that FromBitmap resets the attribute to 0 instead of leaving the
        // old one.
        image.SetAttribute(4);
        ASSERT_TRUE(image.FromBitmap(*bitmap));

        EXPECT_EQ(image.GetDataType(), T::eUInt8);
        EXPECT_EQ(image.GetPlanes(), c.planes);
        EXPECT_EQ(image.GetContent(), c.content);
        EXPECT_EQ(image.GetWidth(), 3);
        EXPECT_EQ(image.GetHeight(), 2);
        EXPECT_EQ(image.GetXResolution(), 19685);
        EXPECT_EQ(image.GetYResolution(), 19684);
        EXPECT_EQ(image.GetValueMin(), 0);
        EXPECT_EQ(image.GetValueMax(), 255);
        EXPECT_EQ(image.GetAttribute(), 0);
        EXPECT_EQ(image.Data(), bitmap->GetPixels());
        EXPECT_EQ(image.GetLineBytes(), bitmap->GetStride());

        // Writes byte 2 of the second row through the bitmap and reads it through the image, which
        // holds only if both use the same memory and the same stride.
        bitmap->GetPixels()[bitmap->GetStride() + 2] = 99;
        EXPECT_EQ(image.Row(1)[2], 99);
        bitmap.reset();
        image.Fill(5); // the bitmap's block is still alive
        EXPECT_EQ(image.Row(1)[2], 5);
    }
}

TEST(ImageFromBitmap, RefusesOtherBitCountsCompressionAndEmptyBitmaps)
{
    // These bit counts raise an exception, while the compressed bitmap further down is reported by
    // a false return. Callers have to handle both.
    for (const std::uint16_t bits : {1, 4, 16}) {
        ClBitmap bitmap;
        bitmap.Create(4, 2, bits, 0);
        ClImage image;
        const ClException e = CatchClException([&] { image.FromBitmap(bitmap); });
        EXPECT_EQ(e.GetErrorCode(), -12) << bits;
        EXPECT_EQ(e.what(), ErrorMessage(-12, "bitmap bit depth not supported\n"));
    }

    ClBitmap compressed;
    compressed.Create(4, 2, 8, 1);
    ClImage image;
    // The image owns a pixel first, so the checks show that a refused bitmap also empties the
    // target.
    image.Create(T::eUInt8, 1, 1, 1, 0, 0, true);
    EXPECT_FALSE(image.FromBitmap(compressed));
    EXPECT_EQ(image.Data(), nullptr);
    EXPECT_EQ(image.GetDataType(), T::eTypeUnknown);

    // A default-constructed bitmap has no data to view and is reported with a code of its own.
    EXPECT_EQ(CatchClException([&] { image.FromBitmap(ClBitmap()); }).GetErrorCode(), -10);
}

TEST(ImageFromBitmap, TopDownHeaderIsNotTakenAsNegativeHeight)
{
    ClBitmap bitmap;
    bitmap.Create(4, 2, 8, 0);
    // A negative height marks a top-down bitmap in the Windows format. It is set after Create, so
    // the block itself was laid out for two rows; FromBitmap answers with -39 and leaves the image
    // without pixels.
    bitmap.GetHeader()->biHeight = -2;
    ClImage image;
    EXPECT_EQ(CatchClException([&] { image.FromBitmap(bitmap); }).GetErrorCode(), -39);
    EXPECT_EQ(image.Data(), nullptr);
}

TEST(Image, DataTypeNames)
{
    // The keys are plain integers so that values without an enumerator, 3 and 64, can be listed
    // too. They yield "not valid", which is distinct from the "unknown" of 0.
    const std::vector<std::pair<int, std::string>> names = {
        {0, "unknown"}, {1, "uint8"},     {2, "uint16"},     {4, "uint32"},    {129, "int8"},    {130, "int16"},
        {132, "int32"}, {196, "float32"}, {200, "double64"}, {255, "default"}, {3, "not valid"}, {64, "not valid"}};
    for (const auto& [value, name] : names) {
        EXPECT_EQ(ClImage::GetDataTypeName(static_cast<T>(value)), name) << value;
    }
}

} // namespace
