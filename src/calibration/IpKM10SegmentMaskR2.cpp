/*
 * Separates print from background using local variance, and produces a soft mask together with
 * local black and white level images. Process works at full or half size depending on the
 * resolution, marks dark low-contrast samples, lets ClearContrastRegions remove those belonging to
 * print, and passes the rest to Levels. Half-size results are replicated back to the input size.
 * The filters, histogram and cut are members reused from step to step, so their parameters are set
 * anew before each use.
 */
#include "calibration/IpKM10SegmentMaskR2.h"

#include "foundation/BadAlloc.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/IpConnectedComponent2.h"
#include "imaging/ProcessorNew.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Horizontal resolutions up to 250 dpi (in pixels per metre) are analysed at full size.
constexpr std::int32_t kLowResolution = 9842;
constexpr std::int32_t kWindow = 11;
constexpr std::size_t kVisitedRegions = 24;

[[noreturn]] void RefuseSegmentMask(const char* text)
{
    throw ClException(text, QRK_ERROR_INVALID_PARAMETER, true);
}

// trunc(min(255, value)) as a sample; a variance a rounding step below 0 gives 0.
std::uint8_t LevelOf(double value)
{
    // Written as a negated comparison so that a value that is not a number also gives 0 and never
    // reaches the cast.
    if (!(value > 0.0))
        return 0;
    return value >= 255.0 ? 255 : static_cast<std::uint8_t>(value);
}

// Each half-size sample into its 2 x 2 block of an image made like `like`.
void Replicate(const ClImage& half, const ClImage& like, ClImage& out)
{
    // Built apart and swapped in at the end, so out may be the same image as like. The image like
    // must be at least twice as wide and high as half.
    ClImage result;
    result.CreateLike(like);
    for (std::int32_t y = 0; y < half.GetHeight(); ++y) {
        const std::uint8_t* src = half.Row(y);
        std::uint8_t* top = result.Row(2 * y);
        std::uint8_t* bottom = result.Row(2 * y + 1);
        for (std::int32_t x = 0; x < half.GetWidth(); ++x) {
            top[2 * x] = top[2 * x + 1] = src[x];
            bottom[2 * x] = bottom[2 * x + 1] = src[x];
        }
    }
    out.Swap(result);
}

struct RegionRule
{
    // Divides the region height, taken as at least 50, to get the rows added above and below: a
    // height of 80 with divisor 8 adds 10.
    double marginDivisor;
    // Divides the mean of the brightest strong-contrast samples; a larger divisor lowers the limit
    // and clears more dark samples.
    double brightnessDivisor;
    double leastPixels; // exclusive
    bool wholeWidth;    // else at most half the width
};

// The first rule applies without the variant flag, the second with it.
constexpr RegionRule kRegionRules[2] = {{8.0, 1.5, 500.0, false}, {4.0, 2.0, 5000.0, true}};

} // namespace

ClIpKM10SegmentMaskR2::ClIpKM10SegmentMaskR2(bool bVariant) : m_bVariant(bVariant)
{
    AddSupportedType(ClImage::eUInt8);
}

std::unique_ptr<ClProcessorBase> ClIpKM10SegmentMaskR2::New() const
{
    return TranslateBadAlloc([&] { return std::make_unique<ClIpKM10SegmentMaskR2>(false); });
}

// Process dereferences both images and reads only the horizontal resolution, so it relies on these
// checks: both pointers set and the two resolutions equal.
void ClIpKM10SegmentMaskR2::CheckDataType()
{
    if (m_pInImage == nullptr)
        RefuseSegmentMask("No input image provided.");
    const ClImage& in = *m_pInImage;
    if (in.GetDataType() != ClImage::eUInt8)
        RefuseSegmentMask("Input data must be in uint8 format.");
    if (in.GetWidth() < 1 || in.GetHeight() < 1)
        RefuseSegmentMask("Dimensions of input image invalid. Must be > 0.");
    if (in.GetXResolution() <= 0 || in.GetYResolution() <= 0 || in.GetXResolution() != in.GetYResolution())
        RefuseSegmentMask("Input image resolution invalid. Must be > 0 and equal in both dimensions.");
    if (m_pOutImage == nullptr)
        RefuseSegmentMask("No output image provided.");
}

int ClIpKM10SegmentMaskR2::Process()
{
    ClImage& in = *m_pInImage;
    // At least 1000: a contrast threshold of 300 gives 1000, one of 800 gives 1600.
    const double strongThreshold = std::max(2.0 * m_dContrastThreshold, 1000.0);
    const bool fullSize = in.GetXResolution() <= kLowResolution;
    ClImage work;
    if (fullSize)
        work.Copy(in);
    else
        Downsample(in, work);
    // Full-size analysis does not go below 200, so the lower settings, such as 75 and 50, act
    // alike there.
    const double threshold = fullSize ? std::max(m_dContrastThreshold, 200.0) : m_dContrastThreshold;

    ClImage smoothed;
    SmoothedVariance(work, smoothed);
    ClImage dark;
    dark.Copy(work);
    ClImage strongContrast;
    strongContrast.CreateLike(work);
    ClImage contrast;
    contrast.CreateLike(work);
    for (std::int32_t y = 0; y < work.GetHeight(); ++y) {
        const auto* v = reinterpret_cast<const float*>(smoothed.Row(y));
        const std::uint8_t* r = work.Row(y);
        std::uint8_t* a = strongContrast.Row(y);
        std::uint8_t* g = contrast.Row(y);
        std::uint8_t* d = dark.Row(y);
        for (std::int32_t x = 0; x < work.GetWidth(); ++x) {
            const double variance = v[x];
            a[x] = LevelOf(variance / strongThreshold * 255.0);
            // A variance at or above the threshold gives exactly 255, the value by which
            // ClearContrastRegions finds its regions.
            g[x] = LevelOf(variance / threshold * 255.0);
            // What survives in dark is flat and no brighter than the grey limit; all other samples
            // become 0, meaning not dark.
            if (variance >= threshold || r[x] > m_nGreyLimit)
                d[x] = 0;
        }
    }
    if (m_pReferenceImage != nullptr) {
        // Halved also at full size: the subtraction then refuses a reference of another size or
        // resolution.
        ClImage reference;
        Downsample(*m_pReferenceImage, reference);
        Subtract(dark, reference, dark);
    }
    // Has to run before Levels, which treats every sample still left in dark as background.
    ClearContrastRegions(contrast, strongContrast, dark);

    ClImage black;
    ClImage white;
    ClImage soft;
    Levels(work, dark, black, white, soft);
    // The level images are members because the owner reads them after the run, at the size of the
    // input in both cases.
    if (fullSize) {
        m_oBlackLevelImage.Copy(black);
        m_oWhiteLevelImage.Copy(white);
        m_pOutImage->Copy(soft);
    } else {
        Replicate(black, in, m_oBlackLevelImage);
        Replicate(white, in, m_oWhiteLevelImage);
        Replicate(soft, in, *m_pOutImage);
    }
    return 0;
}

void ClIpKM10SegmentMaskR2::SmoothedVariance(ClImage& work, ClImage& smoothed)
{
    m_oFilterVariance.EnableLogging(IsLoggingEnabled());
    m_oFilterVariance.m_nInFilterWidth = kWindow;
    m_oFilterVariance.m_eOutImageType = ClImage::eFloat32;
    ClImage variance;
    m_oFilterVariance.Execute(&work, &variance);
    ClImage opened;
    // A minimum followed by a maximum of the same width removes variance peaks narrower than the
    // window and restores wider ones. The variance image is reused as the target of the second
    // pass.
    RunFilter(m_oFilterMinFloat, variance, opened, kWindow);
    RunFilter(m_oFilterMaxFloat, opened, variance, kWindow);
    m_oFilterMidFloat.m_bCombinedPasses = true;
    RunFilter(m_oFilterMidFloat, variance, smoothed, kWindow);
}

void ClIpKM10SegmentMaskR2::ClearContrastRegions(ClImage& contrast, ClImage& strongContrast, ClImage& dark)
{
    const RegionRule& rule = kRegionRules[m_bVariant ? 1 : 0];
    const std::int32_t width = dark.GetWidth();
    const std::int32_t height = dark.GetHeight();
    // For a width of 1000 the widest accepted region spans 499 or 999, depending on the rule.
    const double widest = rule.wholeWidth ? width - 1 : width / 2 - 1;

    // The regions where the variance reaches the threshold are the 0 samples.
    ClImage regions;
    Binarize(contrast, regions, 255, 0, 255);
    ClIpConnectedComponent2::ComponentsArray_t components;
    ClIpConnectedComponent2 search;
    search.EnableLogging(IsLoggingEnabled());
    search.m_pInImage = &regions;
    search.m_pOutObjectArray = &components;
    search.Execute();
    // Only the first regions in this order are visited, so the sort decides which ones count;
    // being stable, it keeps ties in the order they were found.
    std::stable_sort(components.GetData(), components.GetData() + components.GetCount(), CompareComponentArea);

    ClImage cut;
    for (std::size_t i = 0; i < std::min(components.GetCount(), kVisitedRegions); ++i) {
        const auto& c = components[i];
        // The box grows only vertically and is then held inside the image. A region 20 rows high
        // with divisor 8 gets 50 / 8 = 6.25 rows on each side.
        const double margin = std::max(50.0, c.m_dMaxY - c.m_dMinY) / rule.marginDivisor;
        const double top = std::max(0.0, c.m_dMinY - margin);
        const double bottom = std::min(height - 1.0, c.m_dMaxY + margin);
        const double left = c.m_dMinX;
        const double right = c.m_dMaxX;
        if (!(c.m_dArea > rule.leastPixels) || right - left > widest)
            continue;
        const auto cutX = static_cast<std::int32_t>(left);
        const auto cutY = static_cast<std::int32_t>(top);
        const auto cutWidth = static_cast<std::int32_t>(right - left);
        const auto cutHeight = static_cast<std::int32_t>(bottom - top);
        // A region one column or one row high has nothing to measure.
        if (cutWidth <= 0 || cutHeight <= 0)
            continue;
        m_oCut.EnableLogging(IsLoggingEnabled());
        m_oCut.Execute(&strongContrast, cutX, cutY, cutWidth, cutHeight, &cut);
        m_oHistogram.Create(&cut);
        // Half of the box area: a box of 40 by 20 takes its 400 brightest samples.
        const auto brightest = static_cast<std::uint32_t>((bottom - top) * (right - left) * 0.5);
        const double limit = m_oHistogram.GetMeanOfBrightest(brightest) / rule.brightnessDivisor;
        // The limit is measured on the strong contrast but applied to the contrast image, which is
        // scaled by a smaller threshold and so is at least as bright everywhere. With a mean of
        // 240 and divisor 1.5, samples from 160 up are cleared. A mean of 0 clears the whole box.
        for (auto y = cutY; y <= bottom; ++y) {
            const std::uint8_t* g = contrast.Row(y);
            std::uint8_t* d = dark.Row(y);
            for (auto x = cutX; x <= right; ++x)
                if (g[x] >= limit)
                    d[x] = 0;
        }
    }
}

void ClIpKM10SegmentMaskR2::Levels(ClImage& work, ClImage& dark, ClImage& black, ClImage& white, ClImage& soft)
{
    ClImage bright;
    // Removes the dark background, so that the minimum and maximum below describe what remains
    // around each sample.
    Subtract(work, dark, bright);
    ClImage lowest;
    RunFilter(m_oFilterMin, bright, lowest, kWindow);
    ClImage highest;
    RunFilter(m_oFilterMax, bright, highest, kWindow);

    // Near dark samples the levels are lowered by 255, that is to 0.
    ClImage darkMean;
    RunFilter(m_oFilterMid, dark, darkMean, 21);
    ClImage nearDark;
    Binarize(darkMean, nearDark, 1, 255, 0);
    ClImage level;
    // The lowering comes before the smoothing, so the levels fall off gradually toward dark areas
    // instead of ending in a step.
    Subtract(lowest, nearDark, level);
    RunFilter(m_oFilterMid, level, black, kWindow);
    Subtract(highest, nearDark, level);
    RunFilter(m_oFilterMid, level, white, kWindow);

    m_oHistogram.Create(&white);
    const double mean = m_oHistogram.GetMean(10, 255);
    // A quarter of the mean white level, with a floor: a mean of 100 gives 25, and anything up to
    // 20 gives 5, so a level of 0 never counts as print.
    const auto foreground = static_cast<std::uint8_t>(std::max(mean, 20.0) * 0.25);
    ClImage print;
    Binarize(white, print, foreground, 255, 0);
    // The wide window turns the hard 0 / 255 edge into intermediate values, which serve as the
    // border weights of the soft mask; 255 remains only well inside the print.
    RunFilter(m_oFilterMid, print, soft, 51);
}

// The member filter keeps these addresses after the call although the images are often locals, so
// each helper assigns them again before it runs.
void ClIpKM10SegmentMaskR2::Downsample(ClImage& in, ClImage& out)
{
    m_oDownsample.m_poInImage = &in;
    m_oDownsample.m_poOutImage = &out;
    m_oDownsample.Process();
}

// The result may go into the first operand, as Process does when it subtracts the reference from
// dark.
void ClIpKM10SegmentMaskR2::Subtract(ClImage& a, ClImage& b, ClImage& out)
{
    m_oSubtract.m_poInImage1 = &a;
    m_oSubtract.m_poInImage2 = &b;
    m_oSubtract.m_poOutImage = &out;
    m_oSubtract.Process();
}

// Samples that reach the threshold get the high value, the others the low one. Passing 0 as high
// and 255 as low inverts the result, as the region search needs.
void ClIpKM10SegmentMaskR2::Binarize(ClImage& in, ClImage& out, std::uint8_t threshold, std::uint8_t high,
                                     std::uint8_t low)
{
    m_oBinarize.m_poInImage = &in;
    m_oBinarize.m_poOutImage = &out;
    m_oBinarize.m_nThreshold = threshold;
    m_oBinarize.m_nHighValue = high;
    m_oBinarize.m_nLowValue = low;
    m_oBinarize.Process();
}

// Serves the byte and float filters alike, with a square window. Callers here always pass
// different images for in and out.
template <class TFilter>
void ClIpKM10SegmentMaskR2::RunFilter(TFilter& filter, ClImage& in, ClImage& out, std::int32_t width)
{
    filter.m_poInImage = &in;
    filter.m_poOutImage = &out;
    filter.m_nFilterWidthX = width;
    filter.m_nFilterWidthY = width;
    filter.Process();
}
