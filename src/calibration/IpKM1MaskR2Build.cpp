// The mask image of the KM1 mask: an intensity mask and a gradient mask of the stretched image,
// combined, closed and given a soft edge.
#include "calibration/IpKM1MaskR2.h"

#include "calibration/MaskImageSteps.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/Histogram.h"
#include "imaging/IpBuildConvexHull.h"
#include "imaging/IpEuclidLength.h"
#include "imaging/IpFilterMedian.h"
#include "imaging/IpFloodFill.h"
#include "imaging/IpStretchRangeGlobal.h"
#include "imaging/Mask2.h"
#include "imaging/TpIpDownsample.h"
#include "imaging/TpIpFilterDGauss.h"
#include "imaging/TpIpUpsample.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace steps = zx::calibration::steps;

namespace {

// One derivative of Gauss (sigma 1) along the direction whose width is 0.
void Derivative(ClImage& in, ClImage& out, std::int32_t widthX, std::int32_t widthY)
{
    ClTpIpFilterDGauss<unsigned char, int, 4096> filter;
    filter.m_poInImage = &in;
    filter.m_poOutImage = &out;
    filter.m_nFilterWidthX = widthX;
    filter.m_nFilterWidthY = widthY;
    filter.m_dSigmaX = 1.0;
    filter.m_dSigmaY = 1.0;
    filter.Process();
}

// Joins the two derivatives into one length, so that an edge counts by its strength whatever its
// direction.
void GradientMagnitude(ClImage& stretched, ClImage& gradient)
{
    ClImage dx;
    ClImage dy;
    Derivative(stretched, dx, 0, 1);
    Derivative(stretched, dy, 1, 0);
    ClIpEuclidLength length;
    length.EnableLogging(false);
    length.m_pInImage1 = &dx;
    length.m_pInImage2 = &dy;
    length.m_pOutImage = &gradient;
    length.Execute();
}

// The first grey value from 100 on where the histogram rises steeply over darker samples.
std::int32_t IntensityThreshold(const ClImage& smoothed)
{
    // The result lies between 100 and 198. The running count includes the samples below 100 and
    // the current value, so a steep rise with nothing at or below it is passed over; 198 is the
    // answer when no value qualifies.
    ClHistogram histogram;
    histogram.Create(&smoothed);
    std::array<double, 256> derivative{};
    histogram.GetDerivative(10, derivative.data());
    const auto& bins = histogram.GetBins();
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < 100; ++i)
        count += bins[static_cast<std::size_t>(i)];
    for (std::int32_t i = 100; i <= 197; ++i) {
        count += bins[static_cast<std::size_t>(i)];
        if (derivative[static_cast<std::size_t>(i)] > 15.0 && count > 0)
            return i;
    }
    return 198;
}

// The darker, large regions of the stretched image as runs (K) and the smoothed image shifted so
// that the threshold lies at 128 (B).
void IntensityMask(ClImage& stretched, ClImage& shifted, ClMask2& regions)
{
    // Levels the background: the smoothed distance of the local maximum from 255 is added back to
    // the image. Where the brightest sample nearby is 180, about 75 is added, so 180 becomes 255
    // and 100 becomes 175. Clearing the border first keeps bright samples at the rim out of the
    // maximum.
    ClImage y1;
    y1.Copy(stretched);
    steps::ClearBorder(y1, 4);
    ClImage y2;
    steps::Maximum(y1, y2, 23);
    steps::Invert(y2);
    steps::Mean(y2, y1, 5);
    steps::Add(stretched, y1, y2);
    ClIpStretchRangeGlobalNoiseRemoving noiseCut;
    noiseCut.EnableLogging(false);
    noiseCut.Execute(&y2, &y1, 0.11, 0.1);
    // The minimum widens dark lines and the mean blurs them together, so that neighbouring ridges
    // form one dark area instead of separate stripes.
    steps::Minimum(y1, y2, 7);
    steps::Mean(y2, y1, 15);

    const std::int32_t threshold = IntensityThreshold(y1);
    // A threshold of 150 shifts the image by -22, so 150 lands on 128 whatever threshold was
    // found; the fixed limit in BuildMaskImage relies on this common level.
    steps::Offset(y1, shifted, 128 - threshold);
    steps::Binarize(y1, y2, static_cast<std::uint8_t>(threshold));
    regions.Create(y2, 255);
    regions.FilterComponents(1000, false);
    regions.FillHoles();
    // The caller hands this crop on to the gradient through CutToPrecut, so that both cover the
    // same rectangle.
    regions.CropToBoundingBox();
}

// From the gradient cut to the intensity regions: the inverted, smoothed gradient strength (C)
// at the gradient's size; the regions become the strong-gradient area, cropped.
void GradientMask(ClImage& gradient, ClImage& strength, ClMask2& regions)
{
    ClImage q1;
    q1.Copy(gradient);
    regions.Apply(q1, true, 0);
    // Halving and doubling an odd side would not give back its length. A width of 151 is padded to
    // 152, halved to 76, doubled to 152 and cut to 151 at the end; ClearBorder wipes the 255
    // filling from the halved image.
    const bool oddWidth = gradient.GetWidth() % 2 != 0;
    const bool oddHeight = gradient.GetHeight() % 2 != 0;
    if (oddWidth || oddHeight) {
        ClImage even;
        steps::Extend(q1, even, 0, 0, oddWidth ? 1 : 0, oddHeight ? 1 : 0, 255);
        q1.Swap(even);
    }
    ClImage half;
    ClTpIpDownsample downsample;
    downsample.m_poInImage = &q1;
    downsample.m_poOutImage = &half;
    downsample.Process();
    steps::ClearBorder(half, 3);

    // Together with the offset of 50 and the limit of 78 below, the factor decides what counts as
    // strong: an even gradient of 3 gives 23 + 50 = 73 and fails, one of 4 gives 31 + 50 = 81 and
    // passes.
    steps::Scale(half, half, 7.8);
    ClImage median;
    ClIpFilterMedian medianFilter;
    medianFilter.EnableLogging(false);
    medianFilter.Execute(&half, &median, 3, ClIpFilterBase::eModeXY);
    // Taking the larger of sample and median fills small gaps in the gradient without lowering its
    // peaks.
    steps::Max(half, median, half);
    steps::Mean(half, half, 13);
    steps::Offset(half, half, 50);

    ClTpIpUpsample upsample;
    upsample.m_poInImage = &half;
    upsample.m_poOutImage = &strength;
    upsample.Process();
    if (oddWidth || oddHeight)
        steps::Cut(strength, 0, 0, gradient.GetWidth(), gradient.GetHeight());
    // PasteStrength converts precut steps into samples with these resolutions, so they must match
    // the gradient's.
    strength.SetXResolution(gradient.GetXResolution());
    strength.SetYResolution(gradient.GetYResolution());
    // Low values now mean strong gradient: an area without any has 50 from the offset and becomes
    // 205, and a smoothed value of 205 or more becomes 0.
    steps::Invert(strength);

    ClImage strong;
    // The regions are found on the halved image, where 1549 samples stand for 6196 at full size,
    // and are scaled up before the crop so that the box is in the gradient's coordinates.
    steps::Binarize(half, strong, 78);
    regions.Create(strong, 0);
    regions.FilterComponents(1549, false);
    regions.Rescale(gradient.GetWidth(), gradient.GetHeight(), gradient.GetXResolution(), gradient.GetYResolution());
    regions.CropToBoundingBox();
}

// Copies C into the edge image where the last precut step lies, C's own corner being the step
// that matches C's size.
void PasteStrength(const ClMask2& regions, const ClImage& strength, ClImage& edges)
{
    std::int32_t offsetX = 0;
    std::int32_t offsetY = 0;
    std::int32_t width = strength.GetWidth();
    const std::int32_t steps = static_cast<std::int32_t>(regions.m_aPrecutSteps.GetCount());
    if (steps > 0) {
        const std::int32_t match = regions.FindPrecutIndex(strength);
        if (match < 0 || match >= steps)
            throw ClException("The precut index 'nRefIdx' is out of range.", QRK_ERROR_PARAM_OUT_OF_RANGE, true);
        const double sx =
            strength.GetXResolution() > 0 ? static_cast<double>(strength.GetXResolution()) / regions.m_nRefPelsX : 1.0;
        const double sy =
            strength.GetYResolution() > 0 ? static_cast<double>(strength.GetYResolution()) / regions.m_nRefPelsY : 1.0;
        const ClMask2::STPrecutStep& last = regions.m_aPrecutSteps[static_cast<std::size_t>(steps - 1)];
        const ClMask2::STPrecutStep& base = regions.m_aPrecutSteps[static_cast<std::size_t>(match)];
        // The distance between the two steps in samples, rounded: corners at 40 and 52 with a
        // ratio of 1 give 12. Subtracting it from the region's place in the edge image yields
        // where C's own first column belongs.
        offsetX = static_cast<std::int32_t>((last.m_dX - base.m_dX) * sx + 0.5);
        offsetY = static_cast<std::int32_t>((last.m_dY - base.m_dY) * sy + 0.5);
        width = static_cast<std::int32_t>(last.m_dWidth * sx + 0.5);
    }
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    regions.GetPrecutRegion(edges, x, y, w, h);
    x -= offsetX;
    y -= offsetY;
    // Only what lies inside both images is copied.
    const std::int32_t firstColumn = std::max(0, -x);
    // Columns are counted in C: with x = -5 the copy starts at column 5, and with x = 300 in a 320
    // wide image it ends before column 20.
    const std::int32_t lastColumn = std::min({width, strength.GetWidth(), edges.GetWidth() - x});
    for (std::int32_t row = std::max(0, -y); row < strength.GetHeight() && row + y < edges.GetHeight(); ++row) {
        // Without this test a negative difference would turn into a huge byte count in the cast.
        if (lastColumn > firstColumn)
            std::memcpy(edges.Row(row + y) + x + firstColumn, strength.Row(row) + firstColumn,
                        static_cast<std::size_t>(lastColumn - firstColumn));
    }
}

// Closes the mask at scale x and replaces it by the convex hull of the print; -33 when the
// closing leaves no print area.
int CloseMask(ClImage& mask, double scale)
{
    // A scale of 11.7 gives width 23, a border of 46 and a mean width of 23; the | 1 keeps the
    // window odd so that it has a centre sample.
    const auto width = static_cast<std::int32_t>(2 * scale);
    const std::int32_t border = 2 * width;
    const std::int32_t meanWidth = width | 1;
    ClImage closed;
    steps::Extend(mask, closed, border, border, border, border, 255);
    // At 245 a sample stays outside only if nearly its whole neighbourhood is outside, so the
    // print grows and its gaps close. The two passes at 10 turn everything with a little outside
    // nearby back to 255, which shrinks the print and removes small remains.
    for (const std::uint8_t threshold : {245, 10, 10}) {
        steps::MeanOfMean(closed, meanWidth);
        steps::Binarize(closed, closed, threshold);
    }
    ClImage regions;
    steps::Mean(closed, regions, meanWidth);
    steps::Mean(regions, regions, meanWidth);
    steps::Binarize(regions, regions, 245);
    std::int32_t count = 0;
    ClIpFloodFill fill;
    fill.EnableLogging(false);
    fill.m_pInImage = &regions;
    fill.m_nFillColor = 255;
    // Painting a found region with 255 keeps the scan from meeting it again, so the count rises
    // once per region. This image serves the count alone; the hull is built from the closed mask.
    for (std::int32_t y = 0; y < regions.GetHeight(); ++y) {
        for (std::int32_t x = 0; x < regions.GetWidth(); ++x) {
            if (regions.Row(y)[x] != 0)
                continue;
            fill.m_nStartX = x;
            fill.m_nStartY = y;
            fill.Execute();
            ++count;
        }
    }
    // The mask is left as it came in, because the swap below is not reached.
    if (count == 0)
        return QRK_ERROR_FORMAT_NOTSUPPORTED;

    ClIpBuildConvexHull hull;
    hull.EnableLogging(false);
    hull.m_pInImage = &closed;
    hull.m_pOutImage = &closed;
    hull.m_dObjectValue = 0.0;
    hull.Execute();
    // Averaging and cutting at 245 widens the hull a little and rounds its corners; the cut then
    // takes off the border added above, so positions match the mask again.
    steps::MeanOfMean(closed, meanWidth);
    steps::Binarize(closed, closed, 245);
    steps::Cut(closed, border, border, mask.GetWidth(), mask.GetHeight());
    mask.Swap(closed);
    return 0;
}

// Softens the mask's edge: two means at scale x, then a steep ramp.
void SmoothEdge(ClImage& mask, double scale)
{
    const std::int32_t meanWidth = static_cast<std::int32_t>(scale) | 1;
    ClImage soft;
    steps::Extend(mask, soft, 2, 2, 2, 2, 255);
    steps::MeanOfMean(soft, meanWidth);
    // The ramp is cut off at 255 from 116 on (116 * 2.2 = 255.2), so the middle of the old edge is
    // already fully white and the soft part lies on the print's side.
    steps::Scale(soft, soft, 2.2);
    steps::Cut(soft, 2, 2, mask.GetWidth(), mask.GetHeight());
    mask.Swap(soft);
}

} // namespace

int ClIpKM1MaskR2::BuildMaskImage(ClImage& stretched, double scale, ClImage& mask, ClImage& edges) const
{
    ClImage gradient;
    GradientMagnitude(stretched, gradient);
    ClMask2 regions;
    ClImage shifted;
    IntensityMask(stretched, shifted, regions);
    regions.CutToPrecut(gradient);
    ClImage strength;
    GradientMask(gradient, strength, regions);

    // Samples that no gradient strength is pasted over keep 255 and so count as free of edges.
    edges.CreateLike(stretched);
    edges.Fill(255);
    PasteStrength(regions, strength, edges);
    // Only a ClException of this addition becomes a result code; exceptions of the other steps
    // pass to the caller. The addition needs the shifted image at full size and so must come
    // before the cuts below.
    try {
        steps::Add(shifted, edges, edges);
    } catch (const ClException& e) {
        return e.GetErrorCode();
    }

    regions.CutToPrecut(shifted);
    regions.CutToPrecut(strength);
    ClImage print;
    // Adding the strength twice gives it double weight: 40 + 2 * 10 = 60 is below 72 and counts as
    // print, 40 + 2 * 20 = 80 does not. Both images were cut to the same region first, so their
    // samples correspond.
    steps::Add(shifted, strength, print);
    steps::Add(print, strength, print);
    steps::Binarize(print, print, 72);
    regions.Clear();
    regions.Create(print, 255);
    regions.FillHoles();

    mask.CreateLike(stretched);
    mask.Fill(0);
    regions.Apply(mask, true, 255);
    // The edge is softened even after a failed closing; the result code tells the caller whether
    // to use the mask.
    const int result = CloseMask(mask, scale);
    SmoothEdge(mask, scale);
    return result;
}
