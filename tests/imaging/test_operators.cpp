// The 8-bit one- and two-input operators, the flip, the cut and the border extension.
#include "ImageFixtures.h"

#include "foundation/Exception.h"
#include "imaging/TpIp1To1.h"
#include "imaging/TpIp2To1.h"
#include "imaging/TpIpFilterGauss.h"
#include "imaging/TpIpFilterSeparable.h"
#include "imaging/TpIpImageExtension.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using namespace imaging_test;

namespace {

// Runs a two-input operator on two one-row images built from the lists and returns the output
// samples. The width comes from the first list alone, so both lists need the same length. The
// operator is left holding pointers to locals of this call, so its images must be bound again
// before the next Process.
template <class Op>
std::vector<std::uint8_t> Apply2(Op& op, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    ClImage first;
    ClImage second;
    // Handed over uncreated: Process has to give it its type and size before Bytes can read it.
    ClImage out;
    const auto width = static_cast<std::int32_t>(a.size());
    MakeBytes(first, width, 1, a, false);
    MakeBytes(second, width, 1, b, false);
    op.m_poInImage1 = &first;
    op.m_poInImage2 = &second;
    op.m_poOutImage = &out;
    op.Process();
    return Bytes(out);
}

// One-input counterpart of Apply2. Only the two image pointers are set here, so bounds, factors
// and thresholds set on the operator carry over from one call to the next.
template <class Op>
std::vector<std::uint8_t> Apply1(Op& op, const std::vector<std::uint8_t>& a)
{
    ClImage in;
    ClImage out;
    MakeBytes(in, static_cast<std::int32_t>(a.size()), 1, a, false);
    op.m_poInImage = &in;
    op.m_poOutImage = &out;
    op.Process();
    return Bytes(out);
}

} // namespace

TEST(TwoInputOperators, ComputeTheirRuleWithSaturationWhereStated)
{
    // The difference is formed in int, so 10 - 20 = -10 exists before it is raised to 0; 0 - 255
    // ends at 0 in the same way.
    ClTpIpSubtract<unsigned char, unsigned char, int> subtract;
    EXPECT_EQ(Apply2(subtract, {10, 20, 255, 0}, {20, 10, 0, 255}), (std::vector<std::uint8_t>{0, 10, 255, 0}));
    // 200 + 100 = 300 is cut to 255, while 155 + 100 reaches 255 exactly and needs no cut.
    ClTpIpAddEnlarge<unsigned char, unsigned char, unsigned int> add;
    EXPECT_EQ(Apply2(add, {200, 100, 155, 0}, {100, 100, 100, 0}), (std::vector<std::uint8_t>{255, 200, 255, 0}));
    ClTpIpMax<unsigned char> max;
    EXPECT_EQ(Apply2(max, {7, 9, 0}, {9, 7, 0}), (std::vector<std::uint8_t>{9, 9, 0}));
    // The bits are combined: 0xF0 and 0x3C share only bits 4 and 5, which gives 0x30.
    ClTpIpAnd<unsigned char> bitAnd;
    EXPECT_EQ(Apply2(bitAnd, {0xF0, 0xFF}, {0x3C, 0x00}), (std::vector<std::uint8_t>{0x30, 0x00}));
}

TEST(TwoInputOperators, OutputTakesSizeAndTheLargerResolutions)
{
    ClImage a;
    ClImage b;
    MakeBytes(a, 3, 2, {1, 2, 3, 4, 5, 6}, false);
    MakeBytes(b, 3, 2, {1, 1, 1, 1, 1, 1}, true);
    // One input without a resolution and one with 19685: the pair is accepted, and the larger
    // value of each axis has to reach the output.
    a.SetXResolution(0);
    a.SetYResolution(0);
    b.SetXResolution(19685);
    b.SetYResolution(19685);
    ClImage out;
    ClTpIpSubtract<unsigned char, unsigned char, int> subtract;
    subtract.m_poInImage1 = &a;
    subtract.m_poInImage2 = &b;
    subtract.m_poOutImage = &out;
    subtract.Process();
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(out.GetXResolution(), 19685);
    EXPECT_EQ(out.GetYResolution(), 19685);
    // The first input has unaligned rows, so the aligned output shows that a fresh output gets its
    // own row layout and not that of the first input.
    EXPECT_TRUE(out.IsRowAligned());

    // In place into the first input: the same buffer is overwritten, not re-created.
    const unsigned char* buffer = a.Data();
    subtract.m_poOutImage = &a;
    // The first run wrote to the separate output, so the first input still holds 1 to 6 and the
    // same subtraction gives 0 to 5 again.
    subtract.Process();
    EXPECT_EQ(a.Data(), buffer);
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5}));
    // Still unaligned, in contrast to the fresh output above. Together with the equal data pointer
    // this shows that the buffer and its row layout were kept.
    EXPECT_FALSE(a.IsRowAligned());
}

// Each pair of images breaks one rule while agreeing in what is checked before it, so the message
// tells which check fired. A check moved to another place in the sequence can change the message
// reported here.
TEST(TwoInputOperators, RefuseEachBrokenRuleInOrder)
{
    ClImage a;
    ClImage b;
    ClImage out;
    MakeBytes(a, 3, 2, {1, 2, 3, 4, 5, 6});
    MakeBytes(b, 3, 2, {1, 2, 3, 4, 5, 6});
    ClTpIpMax<unsigned char> max;
    // Binds all three pointers anew on each call, since one operator serves the whole test, and
    // returns the error code and text, or "no error" when Process does not throw.
    auto run = [&](ClImage* first, ClImage* second, ClImage* output) {
        return ErrorOf([&] {
            max.m_poInImage1 = first;
            max.m_poInImage2 = second;
            max.m_poOutImage = output;
            max.Process();
        });
    };
    EXPECT_EQ(run(nullptr, &b, &out), "-44 Input images must not be NULL.");
    EXPECT_EQ(run(&a, nullptr, &out), "-44 Input images must not be NULL.");
    EXPECT_EQ(run(&a, &b, nullptr), "-44 Output image must not be NULL.");

    ClImage signedBytes;
    // Same size, plane count and bytes per sample as the first input; only the signedness differs,
    // and that alone is refused between two inputs.
    MakeImage<std::int8_t>(signedBytes, ClImage::eInt8, 3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(run(&a, &signedBytes, &out), "-44 Input images must not differ in data type.");
    ClImage colour;
    colour.Create(ClImage::eUInt8, 3, 2, 3, 0, 0, true);
    EXPECT_EQ(run(&a, &colour, &out), "-44 Input images must not differ in number of planes.");
    // Only the horizontal values differ, 19685 against 19700; the vertical ones are equal. A
    // difference in one axis is enough for the refusal.
    a.SetXResolution(19685);
    a.SetYResolution(19685);
    b.SetXResolution(19700);
    b.SetYResolution(19685);
    EXPECT_EQ(run(&a, &b, &out), "-44 Input images must not differ in resolution.");
    b.SetXResolution(0); // a resolution of 0 skips the comparison
    EXPECT_EQ(run(&a, &b, &out), "no error");

    ClImage words1;
    ClImage words2;
    // The two word images agree with each other, so the comparisons between the inputs pass and
    // the refusal comes from comparing two bytes per sample with the operator's one-byte type.
    words1.Create(ClImage::eUInt16, 3, 2, 1, 0, 0, true);
    words2.Create(ClImage::eUInt16, 3, 2, 1, 0, 0, true);
    EXPECT_EQ(run(&words1, &words2, &out), "-44 Datatype size of input images and processor configuration differs.");
    ClImage colour2;
    // Two three-plane images agree in plane count, so the earlier comparison passes and the
    // separate single-plane rule has to refuse them.
    colour2.Create(ClImage::eUInt8, 3, 2, 3, 0, 0, true);
    EXPECT_EQ(run(&colour, &colour2, &out), "-44 Only single plane images supported.");

    ClImage smaller;
    MakeBytes(smaller, 2, 2, {1, 2, 3, 4});
    // 3 by 2 against 2 by 2, tried in both orders, so a check that only looks for a second input
    // that is too small would not do. The code is -14 here, not -44.
    EXPECT_EQ(run(&a, &smaller, &out), "-14 Input images must not differ in size.");
    EXPECT_EQ(run(&smaller, &a, &out), "-14 Input images must not differ in size.");
}

TEST(OneInputOperators, ComputeTheirRule)
{
    // The result is upper + lower - sample. With the bounds left at their defaults the sum is 255,
    // so 100 becomes 155.
    ClTpIpInvert<unsigned char, unsigned char> invert;
    EXPECT_EQ(Apply1(invert, {0, 255, 100}), (std::vector<std::uint8_t>{255, 0, 155}));
    // With int bounds the result is not clamped but reduced to its low 8 bits: 200 + 100 - 10 =
    // 290 gives 34, and 300 - 44 = 256 gives 0.
    ClTpIpInvert<unsigned char, int> wrapping;
    wrapping.m_nUpper = 200;
    wrapping.m_nLower = 100;
    EXPECT_EQ(Apply1(wrapping, {10, 44}), (std::vector<std::uint8_t>{34, 0})); // 290 - 256
    // A negative sum wraps too: -1 - 0 = -1 is stored as 255, and -1 - 5 = -6 as 250.
    wrapping.m_nUpper = -1;
    wrapping.m_nLower = 0;
    EXPECT_EQ(Apply1(wrapping, {0, 5}), (std::vector<std::uint8_t>{255, 250}));
    ClTpIpInvert<unsigned char, unsigned int> unsignedBounds;
    // The unsigned sum 0xFFFFFFFF + 1 wraps to 0. Sample 0 then stays 0, and sample 1 gives 0 - 1,
    // whose low byte is 255.
    unsignedBounds.m_nUpper = 0xFFFFFFFFu;
    unsignedBounds.m_nLower = 1;
    EXPECT_EQ(Apply1(unsignedBounds, {0, 1}), (std::vector<std::uint8_t>{0, 255}));

    ClTpIpScale<unsigned char, unsigned char, double> scale;
    // The product is truncated, not rounded: 255 * 0.5 = 127.5 becomes 127 and 0.5 becomes 0.
    scale.m_dFactor = 0.5;
    EXPECT_EQ(Apply1(scale, {255, 1, 0}), (std::vector<std::uint8_t>{127, 0, 0}));
    // 200 * 2 = 400 is held at the default maximum of 255, while 100 * 2 = 200 stays below it.
    scale.m_dFactor = 2.0;
    EXPECT_EQ(Apply1(scale, {200, 100}), (std::vector<std::uint8_t>{255, 200}));
    // The factor is still 2. 140 * 2 = 280 passes under the new limit and keeps 280 - 256 = 24;
    // 200 * 2 = 400 is first cut to 300 and then keeps 300 - 256 = 44.
    scale.m_dMax = 300.0; // beyond 255 the low 8 bits are kept
    EXPECT_EQ(Apply1(scale, {140, 200}), (std::vector<std::uint8_t>{24, 44}));

    ClTpIpOffset<unsigned char, unsigned char, int> offset;
    // Offsets saturate at both ends: 220 + 50 = 270 ends at 255, and below 10 - 30 = -20 ends at
    // 0.
    offset.m_nOffset = 50;
    EXPECT_EQ(Apply1(offset, {220, 0}), (std::vector<std::uint8_t>{255, 50}));
    offset.m_nOffset = -30;
    EXPECT_EQ(Apply1(offset, {10, 40}), (std::vector<std::uint8_t>{0, 10}));

    ClTpIpBinarize<unsigned char, unsigned char> binarize;
    // The threshold itself belongs to the high side: 99 gives 7, while 100 gives 9.
    binarize.m_nThreshold = 100;
    binarize.m_nLowValue = 7;
    binarize.m_nHighValue = 9;
    EXPECT_EQ(Apply1(binarize, {99, 100, 255}), (std::vector<std::uint8_t>{7, 9, 9}));
    // No unsigned sample lies below 0, so even sample 0 takes the high value.
    binarize.m_nThreshold = 0;
    EXPECT_EQ(Apply1(binarize, {0, 1}), (std::vector<std::uint8_t>{9, 9}));
}

TEST(OneInputOperators, InPlaceAndSeparateOutputs)
{
    ClImage image;
    MakeBytes(image, 5, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, false);
    image.SetXResolution(19685);
    // The two axes get different values, so an operator that swapped them or copied one twice
    // would be noticed.
    image.SetYResolution(500);
    ClTpIpOffset<unsigned char, unsigned char, int> offset;
    offset.m_nOffset = 1;
    offset.m_poInImage = &image;
    offset.m_poOutImage = &image;
    offset.Process();
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_FALSE(image.IsRowAligned()); // not re-created

    ClImage out;
    // The input was overwritten by the first run and now holds 1 to 15, hence 2 to 16 in the
    // separate output.
    offset.m_poOutImage = &out;
    offset.Process();
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_TRUE(out.IsRowAligned());
    EXPECT_EQ(out.GetXResolution(), 19685);
    EXPECT_EQ(out.GetYResolution(), 500);
}

// Follows the order of the checks for one input: missing images first, then the sample size, then
// the plane count.
TEST(OneInputOperators, RefuseEachBrokenRuleInOrder)
{
    ClImage bytes;
    MakeBytes(bytes, 2, 2, {1, 2, 3, 4});
    ClImage out;
    ClImage words;
    words.Create(ClImage::eUInt16, 2, 2, 1, 0, 0, true);
    ClImage colour;
    colour.Create(ClImage::eUInt8, 2, 2, 3, 0, 0, true);
    ClTpIpScale<unsigned char, unsigned char, double> scale;
    auto run = [&](ClImage* in, ClImage* output) {
        return ErrorOf([&] {
            scale.m_poInImage = in;
            scale.m_poOutImage = output;
            scale.Process();
        });
    };
    EXPECT_EQ(run(nullptr, &out), "-44 Input image must not be NULL.");
    EXPECT_EQ(run(&bytes, nullptr), "-44 Output image must not be NULL.");
    EXPECT_EQ(run(&words, &out), "-44 Datatype size of input images and processor configuration differs.");
    EXPECT_EQ(run(&colour, &out), "-44 Only single plane images supported.");

    ClImage signedBytes; // one byte per sample passes whatever its sign
    // The input -1 is read as the bit pattern 255, and the factor left at its default passes it
    // through unchanged. The output takes the operator's unsigned type, not the signed type of the
    // input.
    MakeImage<std::int8_t>(signedBytes, ClImage::eInt8, 2, 1, {-1, 1});
    EXPECT_EQ(run(&signedBytes, &out), "no error");
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{255, 1}));
}

TEST(Flip, TurnsRowsAndSamplesIntoANewBuffer)
{
    ClImage image;
    MakeBytes(image, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false);
    // Holds on to the same buffer as the image. An in-place flip that wrote into this buffer would
    // change the sharer as well.
    ClImage sharer;
    sharer.Share(image);
    ClTpIpFlip<unsigned char, unsigned char> flip;
    flip.m_poInImage = &image;
    flip.m_poOutImage = &image;
    flip.m_bFlipVertical = true;
    flip.Process();
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    EXPECT_TRUE(image.IsRowAligned());
    EXPECT_EQ(Bytes(sharer), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9})); // old buffer kept

    flip.m_bMirror = true; // both: turned by 180 degrees
    // Works on the already flipped image, 7 8 9 / 4 5 6 / 1 2 3. The second vertical flip undoes
    // the first, so what remains is the original with each row mirrored.
    flip.Process();
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7}));

    flip.m_bMirror = false;
    // With both flags off the flip is a plain copy, yet still into a buffer of its own.
    flip.m_bFlipVertical = false;
    ClImage out;
    flip.m_poOutImage = &out;
    flip.Process();
    EXPECT_EQ(Bytes(out), Bytes(image));
    EXPECT_NE(out.Data(), image.Data());
}

// Unlike the one-input operators that write their own sample type, the cut keeps the type of its
// input: the operator is set up for unsigned bytes, and the output is still eInt8.
TEST(Cut, CopiesTheRectangleAndKeepsTypeAndAttributes)
{
    ClImage in;
    MakeImage<std::int8_t>(in, ClImage::eInt8, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false);
    in.SetAttribute(42);
    in.SetValueMin(-5.0);
    ClTpIpCut<unsigned char, unsigned char> cut;
    ClImage out;
    cut.m_poInImage = &in;
    cut.m_poOutImage = &out;
    // Column 3 of rows 1 and 2 holds 8 and 12. The start plus the width, 3 + 1, equals the image
    // width of 4, which is the largest sum allowed.
    cut.m_nX0 = 3;
    cut.m_nY0 = 1;
    cut.m_nDestWidth = 1;
    cut.m_nDestHeight = 2;
    cut.Process();
    EXPECT_EQ(Samples<std::int8_t>(out), (std::vector<std::int8_t>{8, 12})); // the last column
    EXPECT_EQ(out.GetDataType(), ClImage::eInt8);
    EXPECT_EQ(out.GetAttribute(), 42);
    EXPECT_EQ(out.GetValueMin(), -5.0);

    // Cut into itself: the source stays readable while the rectangle is copied.
    cut.m_poOutImage = &in;
    // Columns 1 and 2 of rows 0 and 1 give 2, 3, 6, 7, and the image shrinks from 4 by 3 to 2 by
    // 2.
    cut.m_nX0 = 1;
    cut.m_nY0 = 0;
    cut.m_nDestWidth = 2;
    cut.m_nDestHeight = 2;
    cut.Process();
    EXPECT_EQ(Samples<std::int8_t>(in), (std::vector<std::int8_t>{2, 3, 6, 7}));
}

TEST(Cut, RefusesRectanglesOutsideTheImage)
{
    ClImage in;
    MakeBytes(in, 4, 3, std::vector<std::uint8_t>(12, 1));
    ClImage out;
    ClTpIpCut<unsigned char, unsigned char> cut;
    // Sets the whole rectangle on each call, so nothing is left over from the call before.
    auto run = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
        return ErrorOf([&] {
            cut.m_poInImage = &in;
            cut.m_poOutImage = &out;
            cut.m_nX0 = x0;
            cut.m_nY0 = y0;
            cut.m_nDestWidth = w;
            cut.m_nDestHeight = h;
            cut.Process();
        });
    };
    // For a width of 4 the valid start columns are 0 to 3, so a start equal to the width is
    // refused, and so is row 3 of 3.
    EXPECT_EQ(run(4, 0, 1, 1), "-35 ClTpIpCut::Process. m_nX0>=m_poInImage->Width()");
    EXPECT_EQ(run(0, 3, 1, 1), "-35 ClTpIpCut::Process. m_nY0>=m_poInImage->Height()");
    EXPECT_EQ(run(0, 0, 0, 1), "-35 ClTpIpCut::Process. m_nDestWidth <= 0");
    EXPECT_EQ(run(0, 0, 1, 0), "-35 ClTpIpCut::Process. m_nDestHeight <= 0");
    // Start and size are each valid on their own, but 3 + 2 = 5 exceeds the width of 4, and in the
    // next call 2 + 2 = 4 exceeds the height of 3.
    EXPECT_EQ(run(3, 0, 2, 1), "-35 ClTpIpCut::Process. m_nX0+m_nDestWidth > m_poInImage->Width()");
    EXPECT_EQ(run(0, 2, 1, 2), "-35 ClTpIpCut::Process. m_nY0+m_nDestHeight > m_poInImage->Height()");
    // A size whose 32-bit sum would wrap around to a small number is still refused.
    EXPECT_EQ(run(1, 0, 0xFFFFFFFFu, 1), "-35 ClTpIpCut::Process. m_nX0+m_nDestWidth > m_poInImage->Width()");
}

TEST(ImageExtension, PlacesTheImageInsideTheFill)
{
    ClImage in;
    MakeBytes(in, 3, 2, {1, 2, 3, 4, 5, 6}, false);
    in.SetXResolution(19685);
    ClImage out;
    ClTpIpImageExtension extension;
    extension.m_poInImage = &in;
    extension.m_poOutImage = &out;
    // The four margins differ in effect: the output is 1 + 3 + 0 = 4 wide and 2 + 2 + 1 = 5 high.
    extension.m_nLeft = 1;
    extension.m_nTop = 2;
    extension.m_nRight = 0;
    extension.m_nBottom = 1;
    extension.m_nFillValue = 9;
    extension.Process();
    ASSERT_EQ(out.GetWidth(), 4);
    ASSERT_EQ(out.GetHeight(), 5);
    // Two rows of fill on top, then each source row behind one fill sample, then one row of fill
    // below.
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 9, 4, 5, 6, 9, 9, 9, 9}));
    EXPECT_EQ(out.GetXResolution(), 19685);
}

TEST(ImageExtension, RefusesBadConfigurations)
{
    ClImage in;
    MakeBytes(in, 2, 2, {1, 2, 3, 4});
    ClImage out;
    ClImage colour;
    colour.Create(ClImage::eUInt8, 2, 2, 3, 0, 0, true);
    ClImage words;
    words.Create(ClImage::eUInt16, 2, 2, 1, 0, 0, true);
    ClTpIpImageExtension extension;
    // Only the left margin varies; the other three keep their defaults, so a refused margin can be
    // traced to this argument.
    auto run = [&](ClImage* input, ClImage* output, std::int32_t left) {
        return ErrorOf([&] {
            extension.m_poInImage = input;
            extension.m_poOutImage = output;
            extension.m_nLeft = left;
            extension.Process();
        });
    };
    EXPECT_EQ(run(nullptr, &out, 0), "-44 Both, input and output image must be supplied.");
    EXPECT_EQ(run(&in, nullptr, 0), "-44 Both, input and output image must be supplied.");
    // The output has another size than the input as soon as one margin is set, and the same image
    // for both is refused even with a margin of 0.
    EXPECT_EQ(run(&in, &in, 0), "-44 Inplace processing not possible.");
    EXPECT_EQ(run(&colour, &out, 0), "-44 Only single plane images supported.");
    EXPECT_EQ(run(&in, &out, -1), "-44 Extends must be positive in each direction.");
    EXPECT_EQ(run(&words, &out, 0), "-44 Datatype size of input images and processor configuration differs.");
    // 0x7FFFFFFF + 2 no longer fits a signed 32-bit width, so this must end in an error and not in
    // a wrapped size.
    EXPECT_EQ(run(&in, &out, 0x7FFFFFFF), "-14 Extended image is too large.");
}

// Every template records the header it is written in, from the tree's source folder on, and the
// line of the check that failed: distinct checks give distinct lines.
TEST(TemplateErrors, NameTheirOwnHeaderAndLine)
{
    ClImage in;
    MakeBytes(in, 4, 3, std::vector<std::uint8_t>(12, 1));
    ClImage words;
    words.Create(ClImage::eUInt16, 4, 3, 1, 0, 0, true);
    ClImage small;
    MakeBytes(small, 2, 2, {1, 2, 3, 4});
    ClImage out;

    ClTpIpInvert<unsigned char, unsigned char> invert;
    ClTpIpSubtract<unsigned char, unsigned char, int> subtract;
    ClTpIpCut<unsigned char, unsigned char> cut;
    ClTpIpImageExtension extension;
    ClTpIpFilterMax<unsigned char> maximum;
    ClTpIpFilterGauss<unsigned char, int, 4096> gauss;
    struct Case
    {
        const char* header;
        std::function<void()> run;
    };
    // Grouped by header, because line numbers can only be compared within one header. The cases
    // share the operators above by reference and run in order: a later case relies on what an
    // earlier one bound, so reordering them changes which check fires.
    const std::vector<std::vector<Case>> families{
        {{"imaging/TpIp1To1.h", [&] { invert.Process(); }},
         {"imaging/TpIp1To1.h",
          [&] {
              invert.m_poInImage = &words;
              invert.m_poOutImage = &out;
              invert.Process();
          }},
         {"imaging/TpIp1To1.h",
          [&] {
              cut.m_poInImage = &in;
              cut.m_poOutImage = &out;
              cut.Process(); // m_nDestWidth 0
          }},
         {"imaging/TpIp1To1.h",
          [&] {
              // The images stay bound from the case before. With the width now valid, the height
              // is the next thing to be refused.
              cut.m_nDestWidth = 1;
              cut.Process(); // m_nDestHeight 0
          }}},
        {{"imaging/TpIp2To1.h", [&] { subtract.Process(); }},
         {"imaging/TpIp2To1.h",
          [&] {
              // 4 by 3 against 2 by 2: both inputs are set, so the size check fires instead of the
              // one for missing images.
              subtract.m_poInImage1 = &in;
              subtract.m_poInImage2 = &small;
              subtract.m_poOutImage = &out;
              subtract.Process();
          }}},
        {{"imaging/TpIpImageExtension.h", [&] { extension.Process(); }},
         {"imaging/TpIpImageExtension.h",
          [&] {
              extension.m_poInImage = &in;
              extension.m_poOutImage = &in;
              extension.Process();
          }}},
        {{"imaging/TpIpFilterSeparable.h", [&] { maximum.Process(); }},
         {"imaging/TpIpFilterSeparable.h",
          [&] {
              maximum.m_poInImage = &in;
              maximum.m_poOutImage = &in;
              maximum.Process();
          }},
         {"imaging/TpIpFilterSeparable.h",
          [&] {
              // Moving the output away from the input clears the previous refusal, so the filter
              // width of 2 is what fails now.
              maximum.m_poOutImage = &out;
              maximum.m_nFilterWidthX = 2;
              maximum.Process();
          }}},
        {{"imaging/TpIpFilterGauss.h",
          [&] {
              gauss.m_poInImage = &in;
              gauss.m_poOutImage = &out;
              gauss.m_dSigmaX = -1.0;
              gauss.Process();
          }}},
    };
    for (const auto& family : families) {
        // A set drops repeated values, so two checks that report the same line leave it smaller
        // than the family.
        std::set<std::int32_t> lines;
        for (const auto& [header, run] : family) {
            try {
                run();
                // Does not leave the loop: the remaining cases still run, and the missing line
                // makes the size comparison below fail as well.
                ADD_FAILURE() << header << ": no exception";
            } catch (const ClException& e) {
                // The whole string is compared, so a path with leading folders of the build
                // machine would fail here.
                EXPECT_STREQ(e.GetSourceFile(), header);
                EXPECT_GT(e.GetSourceLine(), 0);
                lines.insert(e.GetSourceLine());
            }
        }
        EXPECT_EQ(lines.size(), family.size()) << family.front().header;
    }
}
