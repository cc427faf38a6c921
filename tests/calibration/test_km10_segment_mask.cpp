// The KM10 segmentation: half-size analysis replicated back, the full-size analysis with its raised
// threshold, the levels without dark samples, the binarisation floor, the region test's one-column
// region, the reference image, and the checks in order.
#include "PrintFixtures.h"
#include "imaging/ImageFixtures.h"

#include "calibration/IpKM10SegmentMaskR2.h"
#include "imaging/TpIp1To1.h"
#include "imaging/TpIpDownsample.h"
#include "imaging/TpIpFilterSeparable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace calibration_test;
using namespace imaging_test;

namespace {

// Runs the KM10 segmentation on synthetic prints and small hand-made images and compares its soft
// mask and its black and white level images with expected results. Segment builds a new
// segmentation object for a run and copies what it leaves behind into a Results, so two runs can
// be compared without sharing state. Expected samples come either from a second run under other
// settings or from the imaging filters applied step by step, with Filtered for one pass and
// Replicated to bring a half-size image back to full size. Other tests check refusals by their
// error text.
struct Results
{
    ClImage soft;
    ClImage black;
    ClImage white;
};

// The default threshold of 300 lies above 200, so a run at 250 dpi uses it unchanged; pass a lower
// value to see the raising at work.
Results Segment(ClImage& in, double threshold = 300.0, bool variant = false, ClImage* reference = nullptr)
{
    ClIpKM10SegmentMaskR2 segmentation(variant);
    segmentation.m_dContrastThreshold = threshold;
    segmentation.m_pReferenceImage = reference;
    Results results;
    // EXPECT and not ASSERT, because the fatal gtest macros return without a value and so cannot
    // be used in a function that returns one.
    EXPECT_EQ(segmentation.Execute(&in, &results.soft), 0);
    // The level images are members of the local segmentation object and end with it, hence the
    // copies.
    results.black.Copy(segmentation.m_oBlackLevelImage);
    results.white.Copy(segmentation.m_oWhiteLevelImage);
    // A run may work with a raised threshold, but the caller's setting has to come back unchanged,
    // or a second Execute on the same object would start from another value.
    EXPECT_EQ(segmentation.m_dContrastThreshold, threshold);
    return results;
}

void ExpectSame(const Results& a, const Results& b)
{
    EXPECT_EQ(Bytes(a.soft), Bytes(b.soft));
    EXPECT_EQ(Bytes(a.black), Bytes(b.black));
    EXPECT_EQ(Bytes(a.white), Bytes(b.white));
}

// For tests that need two runs to differ: a difference in one of the three images is enough.
// ExpectSame checks the images separately instead, so a failure tells which one is off.
bool Same(const Results& a, const Results& b)
{
    return Bytes(a.soft) == Bytes(b.soft) && Bytes(a.black) == Bytes(b.black) && Bytes(a.white) == Bytes(b.white);
}

// Every sample of `half` in its 2 x 2 block.
std::vector<std::uint8_t> Replicated(const ClImage& half)
{
    const std::int32_t width = 2 * half.GetWidth();
    // The cast comes first so that the product is formed in size_t. A half of 400 x 375 gives 800
    // x 750 samples, and the sample at x 7, y 5 is then read from column 3 of row 2.
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * 2 * half.GetHeight());
    for (std::int32_t y = 0; y < 2 * half.GetHeight(); ++y)
        for (std::int32_t x = 0; x < width; ++x)
            samples[static_cast<std::size_t>(y) * width + x] = half.Row(y / 2)[x / 2];
    return samples;
}

// One pass of a filter with a square window. TFilter needs the two image pointers, both widths and
// Process, which the aliases Min, Max and Mean below provide.
template <class TFilter>
ClImage Filtered(ClImage& in, std::int32_t width)
{
    TFilter filter;
    ClImage out;
    filter.m_poInImage = &in;
    filter.m_poOutImage = &out;
    filter.m_nFilterWidthX = width;
    filter.m_nFilterWidthY = width;
    filter.Process();
    return out;
}

using Min = ClTpIpFilterMin<unsigned char>;
using Max = ClTpIpFilterMax<unsigned char>;
using Mean = ClTpIpFilterMid<unsigned char, unsigned int>;

// Without dark samples the levels are the smoothed local minimum and maximum of the work image.
void ExpectLevelsOfWorkImage(ClImage& work, const Results& results)
{
    // The extreme is taken first and averaged afterwards; the other order would give different
    // levels. Because the expected images are replicated, the helper fits runs at 500 dpi, where
    // the level images are twice the size of the work image.
    ClImage lowest = Filtered<Min>(work, 11);
    ClImage highest = Filtered<Max>(work, 11);
    EXPECT_EQ(Replicated(Filtered<Mean>(lowest, 11)), Bytes(results.black));
    EXPECT_EQ(Replicated(Filtered<Mean>(highest, 11)), Bytes(results.white));
}

} // namespace

TEST(KM10SegmentMask, AnalysesFiveHundredDpiAtHalfSizeAndReplicatesTheResults)
{
    ClImage in;
    MakePrint(in, PrintShape{});
    const Results full = Segment(in);
    // The results carry the size and resolution of the input, not those of the halved image the
    // analysis worked on.
    for (const ClImage* image : {&full.soft, &full.black, &full.white}) {
        EXPECT_EQ(image->GetWidth(), 800);
        EXPECT_EQ(image->GetHeight(), 750);
        EXPECT_EQ(image->GetXResolution(), k500Dpi);
        EXPECT_EQ(image->GetYResolution(), k500Dpi);
    }
    // The same analysis run on the halved image (250 dpi, threshold above 200, so nothing is
    // raised) gives the 400 x 375 results that come back by replication.
    ClImage half;
    ClTpIpDownsample downsample;
    downsample.m_poInImage = &in;
    downsample.m_poOutImage = &half;
    downsample.Process();
    // Fatal, because a second image still at 500 dpi would be halved again and the comparison
    // below would mean nothing.
    ASSERT_EQ(half.GetXResolution(), k250Dpi);
    const Results low = Segment(half);
    EXPECT_EQ(Replicated(low.soft), Bytes(full.soft));
    EXPECT_EQ(Replicated(low.black), Bytes(full.black));
    EXPECT_EQ(Replicated(low.white), Bytes(full.white));
}

TEST(KM10SegmentMask, FindsTheForegroundOverTheSyntheticPrint)
{
    const PrintShape shape;
    ClImage in;
    MakePrint(in, shape);
    const Results results = Segment(in);
    int checked = 0;
    for (std::int32_t y = 0; y < shape.height; y += 5)
        for (std::int32_t x = 0; x < shape.width; x += 5) {
            // Samples between 110 inside and 90 outside the print's edge are left unchecked, since
            // the windows mix print and background there.
            const double distance = std::hypot(x - shape.centreX, y - shape.centreY);
            if (distance < shape.radius - 110.0) {
                EXPECT_EQ(results.soft.Row(y)[x], 255) << x << "," << y;
                EXPECT_GT(results.white.Row(y)[x], 150) << x << "," << y;
                ++checked;
            } else if (distance > shape.radius + 90.0) {
                EXPECT_EQ(results.soft.Row(y)[x], 0) << x << "," << y;
                EXPECT_EQ(results.white.Row(y)[x], 0) << x << "," << y;
                ++checked;
            }
        }
    // Every fifth column and row of 800 x 750 gives 160 x 150 = 24000 points. The lower bound
    // keeps the test from passing with nearly all of them in the unchecked ring.
    EXPECT_GT(checked, 15000);
}

TEST(KM10SegmentMask, SamplesAboveTheGreyLimitAreNeverDark)
{
    // With the limit below the background of 20 nothing is dark: the background's white level is
    // its own smoothed maximum.
    ClImage in;
    MakePrint(in, PrintShape{});
    ClIpKM10SegmentMaskR2 segmentation(false);
    // Has to be set before Execute. The background of 20 now lies above the limit, whereas the
    // default of 100 counts it as dark.
    segmentation.m_nGreyLimit = 10;
    ClImage soft;
    ASSERT_EQ(segmentation.Execute(&in, &soft), 0);
    EXPECT_EQ(segmentation.m_oWhiteLevelImage.Row(10)[10], 20);
    EXPECT_EQ(segmentation.m_oBlackLevelImage.Row(10)[10], 20);
    // The counter-check with the default limit: the same background sample is dark there and its
    // white level drops to 0.
    EXPECT_EQ(Segment(in).white.Row(10)[10], 0);
}

TEST(KM10SegmentMask, TwoHundredFiftyDpiRunsAtFullSizeWithTheThresholdRaisedTo200)
{
    // A 250 dpi image is analysed as it is, so the geometry is given directly in samples of the
    // work image.
    PrintShape shape;
    shape.width = 400;
    shape.height = 376;
    shape.resolution = k250Dpi;
    shape.centreX = 200.0;
    shape.centreY = 188.0;
    shape.radius = 90.0;
    shape.ridgePeriod = 5.0;
    ClImage in;
    MakePrint(in, shape);
    const Results raised = Segment(in, 75.0);
    ASSERT_EQ(raised.soft.GetWidth(), 400);
    ASSERT_EQ(raised.soft.GetHeight(), 376);
    ExpectSame(raised, Segment(in, 200.0));
    // Shows that the threshold matters for this print at all; without it, the match between 75 and
    // 200 could also come from a run that ignores the value.
    EXPECT_FALSE(Same(raised, Segment(in, 300.0)));
}

TEST(KM10SegmentMask, WithoutFlatDarkSamplesTheLevelsAreTheSmoothedExtremes)
{
    // Every sample above the grey limit: nothing counts as dark.
    PrintShape shape;
    shape.width = 120;
    shape.height = 120;
    // The radius is far larger than the 120 x 120 image, so ridges fill it and no background of 20
    // is left. Their darkest value is 180 - 70 = 110, above the default grey limit of 100.
    shape.radius = 1000.0;
    shape.ridgeMean = 180.0;
    shape.ridgeAmplitude = 70.0;
    ClImage in;
    MakePrint(in, shape);
    ClImage work;
    ClTpIpDownsample downsample;
    downsample.m_poInImage = &in;
    downsample.m_poOutImage = &work;
    downsample.Process();
    ExpectLevelsOfWorkImage(work, Segment(in));
}

TEST(KM10SegmentMask, AReferenceImageIsHalvedAndSubtractedFromTheDarkSamples)
{
    // The print on its dark background, less itself: no dark sample is left.
    ClImage in;
    MakePrint(in, PrintShape{});
    ClImage reference;
    reference.Copy(in);
    ClImage work;
    ClTpIpDownsample downsample;
    downsample.m_poInImage = &in;
    downsample.m_poOutImage = &work;
    downsample.Process();
    // Input and reference hold the same samples, so their difference is 0 everywhere. The levels
    // are still expected from the halved input itself, not from that difference.
    const Results results = Segment(in, 300.0, false, &reference);
    ExpectLevelsOfWorkImage(work, results);
    // The same input without a reference has dark samples and other results, so the match above
    // does depend on the reference.
    EXPECT_FALSE(Same(results, Segment(in)));
}

TEST(KM10SegmentMask, AReferenceThatDoesNotFitTheWorkImageIsRefused)
{
    ClImage in;
    MakePrint(in, PrintShape{});
    ClImage smaller;
    // An even width, so the reference can be halved and the refusal comes from comparing 399
    // columns with 400.
    MakePrint(smaller, PrintShape{.width = 798});
    PrintShape lowShape{.width = 400, .height = 376, .resolution = k250Dpi, .centreX = 200.0, .centreY = 188.0};
    ClImage low;
    MakePrint(low, lowShape);
    // The reference equals the input in size and resolution, which leaves its halving as the one
    // cause of the refusal. Halved, it is 200 x 188 against 400 x 376, so the sizes differ as
    // well, yet the resolution is what gets reported.
    ClImage lowReference;
    lowReference.Copy(low);
    struct Case
    {
        const char* name;
        ClImage* in;
        ClImage* reference;
        const char* error;
    };
    const Case cases[] = {
        {"other size", &in, &smaller, "-14 Input images must not differ in size."},
        // At 250 dpi the dark samples are not halved, the reference is.
        {"250 dpi", &low, &lowReference, "-44 Input images must not differ in resolution."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClIpKM10SegmentMaskR2 segmentation(false);
        segmentation.m_pReferenceImage = c.reference;
        ClImage out;
        EXPECT_EQ(ErrorOf([&] { segmentation.Execute(c.in, &out); }), c.error);
    }
}

TEST(KM10SegmentMask, AWhiteLevelMeanBelow20BinarisesAtFive)
{
    // Columns of 0 0 16 16 on the left (their halves alternate 0 and 16), flat 0 on the right:
    // the white level steps from 16 to 0 through 14, 13, 11, 10, 8, 7, 5, 4, 2, 1.
    ClImage in;
    in.Create(ClImage::eUInt8, 240, 120, 1, k500Dpi, k500Dpi, true);
    in.Fill(0);
    for (std::int32_t y = 0; y < 120; ++y)
        for (std::int32_t x = 0; x < 80; ++x)
            in.Row(y)[x] = x % 4 >= 2 ? 16 : 0;
    // The steps listed above are a mean over 11 columns, cut to whole numbers: with four columns
    // of 16 in the window 16 * 4 / 11 = 5.8 gives 5, with three 4.4 gives 4.
    const Results results = Segment(in, 10.0);
    // Rebuilds the soft mask from the white level for a given threshold: back to half size,
    // binarise, a mean of width 51, then replication. Halving loses nothing here, since each 2 x 2
    // block of the white level holds four equal samples.
    auto softAt = [&](std::uint8_t threshold) {
        ClImage halfWhite;
        ClTpIpDownsample downsample;
        // The filter takes a pointer to a non-const image, while results is const.
        downsample.m_poInImage = const_cast<ClImage*>(&results.white);
        downsample.m_poOutImage = &halfWhite;
        downsample.Process();
        ClTpIpBinarize<unsigned char, unsigned char> binarize;
        ClImage print;
        binarize.m_poInImage = &halfWhite;
        binarize.m_poOutImage = &print;
        binarize.m_nThreshold = threshold;
        binarize.Process();
        return Replicated(Filtered<Mean>(print, 51));
    };
    const auto white = Bytes(results.white);
    // Samples of 4 tell the thresholds 4 and 5 apart, and samples of 5 tell 5 and 6 apart. If
    // either were absent, two neighbouring thresholds would give the same mask and the test could
    // not pin the value 5.
    EXPECT_NE(std::find(white.begin(), white.end(), 4), white.end());
    EXPECT_NE(std::find(white.begin(), white.end(), 5), white.end());
    EXPECT_EQ(Bytes(results.soft), softAt(5));
    EXPECT_NE(Bytes(results.soft), softAt(4));
    EXPECT_NE(Bytes(results.soft), softAt(6));
}

TEST(KM10SegmentMask, ARegionOneColumnWideIsSkipped)
{
    // A single column of 61 on 0: the smoothed variance reaches the threshold 300 in that column
    // alone, over all 520 rows, so the region's cut would have no width.
    ClImage in;
    // At 250 dpi nothing is halved, so the column stays one sample wide and keeps its full value
    // of 61.
    in.Create(ClImage::eUInt8, 60, 520, 1, k250Dpi, k250Dpi, true);
    in.Fill(0);
    for (std::int32_t y = 0; y < 520; ++y)
        in.Row(y)[30] = 61;
    ClIpKM10SegmentMaskR2 segmentation(false);
    ClImage out;
    EXPECT_EQ(ErrorOf([&] { segmentation.Execute(&in, &out); }), "no error");
    EXPECT_EQ(out.GetWidth(), 60);
    EXPECT_EQ(out.GetHeight(), 520);
}

TEST(KM10SegmentMask, TheVariantVisitsRegionsUpToTheWholeWidth)
{
    // A print wider than half the work image: only the variant's region test takes it.
    PrintShape shape;
    // Halving makes the radius 150 and the diameter 300, more than half of the 400 columns of the
    // work image.
    shape.radius = 300.0;
    ClImage in;
    MakePrint(in, shape);
    EXPECT_FALSE(Same(Segment(in, 300.0, false), Segment(in, 300.0, true)));
}

TEST(KM10SegmentMask, ChecksInOrderAndLeavesTheOutputAlone)
{
    auto make = [](ClImage& image, ClImage::EDataType type, std::int32_t width, std::int32_t height,
                   std::int32_t xResolution, std::int32_t yResolution) {
        image.Create(type, width, height, 1, xResolution, yResolution, true);
        image.Fill(0);
    };
    ClImage good;
    make(good, ClImage::eUInt8, 120, 120, k500Dpi, k500Dpi);
    ClImage wide;
    // Has no resolution either, so the expected text also shows that the sample type is tested
    // before the resolution. The empty image below does the same for the dimensions.
    make(wide, ClImage::eUInt16, 120, 120, 0, 0);
    ClImage empty;
    make(empty, ClImage::eUInt8, 0, 120, 0, 0);
    ClImage unequal;
    // One unit of difference is enough: the two resolutions have to be exactly equal.
    make(unequal, ClImage::eUInt8, 120, 120, k500Dpi, k500Dpi - 1);
    ClImage unset;
    make(unset, ClImage::eUInt8, 120, 120, 0, 0);
    ClImage odd;
    make(odd, ClImage::eUInt8, 121, 120, k500Dpi, k500Dpi);
    ClImage out;
    struct Case
    {
        const char* name;
        ClImage* in;
        bool output;
        const char* error;
    };
    const Case cases[] = {
        {"no input", nullptr, true, "-44 No input image provided."},
        {"16-bit", &wide, true, "-44 Input data must be in uint8 format."},
        {"no columns", &empty, true, "-44 Dimensions of input image invalid. Must be > 0."},
        {"unequal resolution", &unequal, true,
         "-44 Input image resolution invalid. Must be > 0 and equal in both dimensions."},
        {"no resolution", &unset, true,
         "-44 Input image resolution invalid. Must be > 0 and equal in both dimensions."},
        {"no output", &good, false, "-44 No output image provided."},
        {"odd width at 500 dpi", &odd, true, "-44 Input image width is no multiple of sample width."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so that a refusal which resized or wrote the output shows up as
        // something other than the single sample 42.
        MakeBytes(out, 1, 1, {42});
        ClIpKM10SegmentMaskR2 segmentation(false);
        EXPECT_EQ(ErrorOf([&] { segmentation.Execute(c.in, c.output ? &out : nullptr); }), c.error);
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{42}));
    }
}

TEST(KM10SegmentMask, NewInstancesStartFromTheDefaults)
{
    ClIpKM10SegmentMaskR2 segmentation(true);
    segmentation.m_dContrastThreshold = 50.0;
    segmentation.m_nGreyLimit = 60;
    const auto fresh = segmentation.New();
    EXPECT_STREQ(fresh->GetName(), "ClIpKM10SegmentMaskR2");
    // New hands back a more general type, so the settings are reached by a cast; the name check
    // just before confirms the class.
    auto& made = static_cast<ClIpKM10SegmentMaskR2&>(*fresh);
    EXPECT_EQ(made.m_dContrastThreshold, 300.0);
    EXPECT_EQ(made.m_nGreyLimit, 100);
    EXPECT_EQ(made.m_pReferenceImage, nullptr);
}
