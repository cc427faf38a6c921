/*
 * Describes a square dot-grid target to the geometric calibration through settings and overrides.
 * GridToArray starts the matching in the base class, which calls back for the ideal points and the
 * dots per column, so these two must agree on 64 dots.
 */
#include "calibration/IpCalibrateGeometricBuildRefPointsPR10Donut.h"

#include "foundation/Exception.h"

#include <new>

namespace {

// The ideal points start half a pitch in; the common shift of the matching cancels it.
constexpr double kIdealOffsetMm = 5.0;

} // namespace

ClIpCalibrateGeometricBuildRefPointsPR10Donut::ClIpCalibrateGeometricBuildRefPointsPR10Donut()
{
    m_dGreyOffset = 10.0;
    m_bCenterOnImageBorders = false;
    m_dBottomMargin = 0.0;
    // In raw pixels 10 mm is about 414 across at 1052 dpi and 302 down at 768 dpi.
    m_dDotPitch = 10.0;
    m_dNeighbourTolerance = 0.66;
    m_dMinEccentricity = 0.0;
    m_dMaxEccentricity = 0.2;
    m_dMinArea = 6000.0;
    m_dMaxArea = 20000.0;
    m_bBrightDots = false;
    m_dInputResolutionX = 1052.0;
    m_dInputResolutionY = 768.0;
    m_dOutputResolutionX = 500.0;
    m_dOutputResolutionY = 500.0;
    // 1600 pixels at 500 dpi cover 81.28 mm, which leaves room around the 70 mm between the first
    // and last dot centres.
    m_nOutputWidth = 1600;
    m_nOutputHeight = 1600;
    m_dMaxColumnAngle = 15.0;
    m_dMaxColumnDistance = 50.0;
    m_dMaxRowAngle = 15.0;
    m_dMaxRowDistance = 50.0;
}

std::unique_ptr<ClProcessorBase> ClIpCalibrateGeometricBuildRefPointsPR10Donut::New() const
{
    std::unique_ptr<ClProcessorBase> builder(new (std::nothrow) ClIpCalibrateGeometricBuildRefPointsPR10Donut);
    if (!builder) {
        throw ClExBadAlloc();
    }
    return builder;
}

void ClIpCalibrateGeometricBuildRefPointsPR10Donut::BuildTargetPoints(PointSet& points, double dpiX, double dpiY,
                                                                      double offsetXmm, double offsetYmm) const
{
    AppendGridColumns(points, dpiX, dpiY, offsetXmm, offsetYmm);
}

void ClIpCalibrateGeometricBuildRefPointsPR10Donut::GridToArray(DotList& dots, PointSet& measured)
{
    // The factor 1.0 keeps the tolerance at 0.66 of the raw spacing in both directions.
    MatchGridToTarget(dots, measured, kIdealOffsetMm, 1.0);
}

void ClIpCalibrateGeometricBuildRefPointsPR10Donut::GetDotsPerColumn(std::vector<std::int32_t>& counts) const
{
    // The first 8 is the number of columns, the second the dots in each; earlier contents are
    // replaced.
    counts.assign(8, 8);
}

void ClIpCalibrateGeometricBuildRefPointsPR10Donut::MoveTarget(PointSet& points) const
{
    ShiftByPitch(points);
}
