/*
 * Turns a raw scan of a dot target into a geometric record that pairs ideal with measured dot
 * positions. Process() drives the work and needs its image, its record and the model settings in
 * place first. For each plane, LocatePoints() cleans and binarises the pixels and passes the
 * connected components to BuildGrid(); AssociatePoints() then prunes the links and fills that
 * plane's measured set. Only after that is the ideal grid generated and centred, because centring
 * compares it with the first plane's measured points.
 */
#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"
#include "calibration/RefPointGeometry.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "foundation/SDKLogger.h"
#include "imaging/IpBinarizeLocal2.h"
#include "imaging/IpConnectedComponent2.h"
#include "imaging/IpFilterMedian.h"
#include "imaging/IpSplitPlanes.h"
#include "imaging/TpIp1To1.h"

#include <algorithm>
#include <array>

using Base = ClIpCalibrateGeometricBuildRefPointsBase;

namespace {

// Brighter samples are cut to this level before the median, so bright paper or glare cannot pull
// the local means up.
constexpr std::uint8_t kGreyClip = 96;
// Width handed to the median filter, which runs in its XY mode on the clipped copy.
constexpr std::int32_t kMedianWidth = 11;
// The binarisation window is this many dot spacings wide and high.
constexpr double kWindowSpacings = 1.1;

// Pixels per metre of a resolution in dots per inch.
std::uint32_t PixelsPerMetre(double dpi)
{
    // Truncates rather than rounds: 300 dpi gives 11811.02 and is stored as 11811, which
    // CheckCalibrationData() turns back into about 300 by dividing by 39.37.
    return static_cast<std::uint32_t>(dpi / 25.4 * 1000.0);
}

} // namespace

void Base::BindParameters(ClParameterContainer& container)
{
    // Just the two images are bound here; m_pOutData is not, yet Process() throws without it.
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    container.Bind("pOutDebugImage", &m_pOutDebugImage)->SetFlags(2);
}

void Base::GetTargetPoints(PointSet& points, double dpiX, double dpiY, double offsetXmm, double offsetYmm) const
{
    BuildTargetPoints(points, dpiX, dpiY, offsetXmm, offsetYmm);
}

int Base::Process()
{
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsBase::Process() Enter");
    if (m_pInImage == nullptr) {
        throw ClException("ClIpCalibrateGeometricBuildRefPointsBase m_pInImage is NULL", QRK_ERROR_PARAM_IS_MISSING,
                          true);
    }
    if (m_pOutData == nullptr) {
        throw ClException("ClIpCalibrateGeometricBuildRefPointsBase m_pOutData is NULL", QRK_ERROR_PARAM_IS_MISSING,
                          true);
    }
    ClCalibrateGeometricData& record = *m_pOutData;
    record.Clear();

    const std::int32_t planeCount = std::min(m_pInImage->GetPlanes(), 3);
    std::array<ClImage, 3> planes;
    if (planeCount > 1) {
        ClIpSplitPlanes split;
        split.EnableLogging(IsLoggingEnabled());
        split.Execute(m_pInImage, &planes[0], &planes[1], planeCount > 2 ? &planes[2] : nullptr, nullptr);
    }
    if (m_pOutDebugImage != nullptr) {
        m_pOutDebugImage->CreateLike(*m_pInImage);
    }
    {
        // The list owns its dots, so they go whichever way a plane leaves.
        DotList dots;
        // The list is reused from plane to plane, which works because BuildGrid() empties it
        // before adding dots.
        for (std::int32_t i = 0; i < planeCount; ++i) {
            const ClImage& plane = planeCount == 1 ? *m_pInImage : planes[i];
            LocatePoints(plane, dots);
            AssociatePoints(dots, record.GetMeasuredSet(static_cast<std::size_t>(i)));
        }
    }

    GetTargetPoints(record.GetTargetSet(), m_dOutputResolutionX, m_dOutputResolutionY, 0.0, 0.0);
    // Must follow the loop: the shift is worked out from the target and the first plane's measured
    // points, paired by index. It moves the target alone, so the measured sets stay in raw pixels.
    CenterTarget(record.GetTargetSet(), record.GetMeasuredSet(0), static_cast<std::uint32_t>(planeCount));

    record.SetInputSize(static_cast<std::uint32_t>(m_pInImage->GetWidth()),
                        static_cast<std::uint32_t>(m_pInImage->GetHeight()));
    record.SetInputResolution(PixelsPerMetre(m_dInputResolutionX), PixelsPerMetre(m_dInputResolutionY));
    record.SetOutputSize(static_cast<std::uint32_t>(m_nOutputWidth), static_cast<std::uint32_t>(m_nOutputHeight));
    record.SetMeasuredSetCount(static_cast<std::uint32_t>(planeCount));
    record.SetOutputResolution(PixelsPerMetre(m_dOutputResolutionX), PixelsPerMetre(m_dOutputResolutionY));
    record.SetBackgroundIntensity(m_bBrightDots ? 0 : 255);

    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsBase::Process() Leaving(%d), %s", 0, GetErrorText(0));
    return 0;
}

void Base::LocatePoints(const ClImage& plane, DotList& dots)
{
    zx::calibration::ScopedTrace trace("LocatePoints");
    // With a pitch of 5 mm at 300 dpi the spacing is 59.06 pixels; times 1.1 that is 64.96, cut to
    // a window of 64.
    const auto windowX = static_cast<std::int32_t>(m_dDotPitch * m_dInputResolutionX / 25.4 * kWindowSpacings);
    const auto windowY = static_cast<std::int32_t>(m_dDotPitch * m_dInputResolutionY / 25.4 * kWindowSpacings);

    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsBase - GreyLevelClipping Enter");
    ClImage clipped;
    clipped.CreateLike(plane);
    const std::uint32_t rowBytes = plane.GetLineBytes();
    for (std::int32_t y = 0; y < plane.GetHeight(); ++y) {
        const unsigned char* source = plane.Row(y);
        unsigned char* target = clipped.Row(y);
        for (std::uint32_t x = 0; x < rowBytes; ++x) {
            target[x] = std::min<unsigned char>(source[x], kGreyClip);
        }
    }

    WriteTrace(kTraceLevel, "ClIpFilterMedian::Process() Enter");
    ClImage median;
    ClIpFilterMedian medianFilter;
    medianFilter.EnableLogging(IsLoggingEnabled());
    medianFilter.Execute(&clipped, &median, kMedianWidth, ClIpFilterBase::eModeXY);

    // Both settings leave the dot pixels 0: bright dots above their window's mean by more than the
    // offset, dark dots not above it by the offset.
    WriteTrace(kTraceLevel, "ClIpBinarizeLocal2::Process() Enter");
    ClImage binary;
    ClIpBinarizeLocal2 binarize;
    binarize.EnableLogging(IsLoggingEnabled());
    binarize.m_nBlack = m_bBrightDots ? 255 : 0;
    binarize.m_nWhite = m_bBrightDots ? 0 : 255;
    // The sign follows the dot polarity and the fraction is cut off: an offset of 7.9 becomes 7
    // for dark dots and -7 for bright ones.
    const auto offset = static_cast<std::int32_t>(m_bBrightDots ? -m_dGreyOffset : m_dGreyOffset);
    binarize.Execute(&median, &binary, windowX, windowY, offset);
    WriteTrace(kTraceLevel, "ClIpBinarizeLocal2::Process() Leaving");

    // Dots are measured on the unfiltered plane, inverted for bright dots so that they are dark
    // there in both cases. The inverted image has to outlive regions.Execute(), which gets a
    // pointer to it.
    ClImage inverted;
    const ClImage* grey = &plane;
    if (m_bBrightDots) {
        WriteTrace(kTraceLevel, "ClIpInvert::Process() Enter");
        ClTpIpInvert<std::uint8_t, std::uint8_t> invert;
        invert.m_poInImage = const_cast<ClImage*>(&plane);
        invert.m_poOutImage = &inverted;
        invert.Process();
        grey = &inverted;
        WriteTrace(kTraceLevel, "ClIpInvert::Process() Leaving");
    }

    WriteTrace(kTraceLevel, "ClIpConnectedComponent2::Process() Enter");
    ComponentList components;
    ClIpConnectedComponent2 regions;
    regions.EnableLogging(IsLoggingEnabled());
    regions.m_pInImage = &binary;
    regions.m_pInImageGrey = const_cast<ClImage*>(grey);
    regions.m_pOutObjectArray = &components;
    regions.Execute();
    WriteTrace(kTraceLevel, "ClIpConnectedComponent2::Process() Leaving");

    BuildGrid(dots, components);
}

// BuildDotsFromArrays() relies on this point order when it counts off columns and rows. With a
// pitch of 5 mm, 300 dpi and no offset, column 2, row 3 lands at (10 * 300 / 25.4, 15 * 300 /
// 25.4) = (118.11, 177.17).
void Base::AppendGridColumns(PointSet& points, double dpiX, double dpiY, double offsetXmm, double offsetYmm) const
{
    std::vector<std::int32_t> counts;
    GetDotsPerColumn(counts);
    points.Clear();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        for (std::int32_t j = 0; j < counts[i]; ++j) {
            points.Add({(static_cast<double>(i) * m_dDotPitch + offsetXmm) * dpiX / 25.4,
                        (j * m_dDotPitch + offsetYmm) * dpiY / 25.4});
        }
    }
}

// The step is worked out per axis, as the two output resolutions may differ: 5 mm at 300 dpi moves
// a point by 59.06.
void Base::ShiftByPitch(PointSet& points) const
{
    const double dx = m_dOutputResolutionX / 25.4 * m_dDotPitch;
    const double dy = m_dOutputResolutionY / 25.4 * m_dDotPitch;
    for (std::size_t i = 0; i < points.GetCount(); ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
}
