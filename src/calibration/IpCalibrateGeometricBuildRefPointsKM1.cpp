/*
 * Describes one dot-grid target to the geometric calibration: the constructor fills in the
 * settings, and the overrides supply the ideal points, the column counts and the shift. Control
 * goes through the base class and back: GridToArray hands the detected dots to MatchGridToTarget,
 * which calls BuildTargetPoints and GetDotsPerColumn to learn what to compare them with. Points
 * and counts must therefore describe the same grid in the same column order.
 */
#include "calibration/IpCalibrateGeometricBuildRefPointsKM1.h"

#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"

#include <new>

namespace {

// The ideal points' tolerance down is this much wider than across.
constexpr double kToleranceFactorY = 1.4;

} // namespace

ClIpCalibrateGeometricBuildRefPointsKM1::ClIpCalibrateGeometricBuildRefPointsKM1(double inputResolutionX,
                                                                                 double inputResolutionY,
                                                                                 double minEccentricity,
                                                                                 double maxEccentricity)
{
    m_dGreyOffset = 3.0;
    m_bCenterOnImageBorders = true;
    m_dBottomMargin = 0.0;
    // In raw pixels the pitch differs by direction: 2 mm / 25.4 * 492.706 dpi is about 38.8
    // across, and at 1009.287 dpi about 79.5 down.
    m_dDotPitch = 2.0;
    m_dNeighbourTolerance = 0.35;
    m_dMinEccentricity = minEccentricity;
    m_dMaxEccentricity = maxEccentricity;
    m_dMinArea = 350.0;
    m_dMaxArea = 700.0;
    m_bBrightDots = true;
    m_dInputResolutionX = inputResolutionX;
    m_dInputResolutionY = inputResolutionY;
    m_dOutputResolutionX = 500.0;
    m_dOutputResolutionY = 500.0;
    m_nOutputWidth = 320;
    m_nOutputHeight = 480;
    m_dMaxColumnAngle = 15.0;
    m_dMaxColumnDistance = 50.0;
    m_dMaxRowAngle = 15.0;
    m_dMaxRowDistance = 50.0;
}

// The new object gets the class constants, not the resolutions and limits this one was constructed
// with.
std::unique_ptr<ClProcessorBase> ClIpCalibrateGeometricBuildRefPointsKM1::New() const
{
    std::unique_ptr<ClProcessorBase> builder(new (std::nothrow) ClIpCalibrateGeometricBuildRefPointsKM1(
        kRawResolutionX, kRawResolutionY, kMinEccentricity, kMaxEccentricity));
    // The nothrow form returns null on failure, which lets the error leave as ClExBadAlloc.
    if (!builder) {
        throw ClExBadAlloc();
    }
    return builder;
}

void ClIpCalibrateGeometricBuildRefPointsKM1::BuildTargetPoints(PointSet& points, double dpiX, double dpiY,
                                                                double offsetXmm, double offsetYmm) const
{
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsKM1::BuildTargetPoints() Enter");
    AppendGridColumns(points, dpiX, dpiY, offsetXmm, offsetYmm);
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsKM1::BuildTargetPoints() Leaving");
}

void ClIpCalibrateGeometricBuildRefPointsKM1::GridToArray(DotList& dots, PointSet& measured)
{
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsKM1::GridToArray() Enter");
    // The window down becomes 0.35 * 1.4 = 0.49 of the raw row spacing, against 0.35 across.
    MatchGridToTarget(dots, measured, 0.0, kToleranceFactorY);
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsKM1::GridToArray() Leaving");
}

void ClIpCalibrateGeometricBuildRefPointsKM1::GetDotsPerColumn(std::vector<std::int32_t>& counts) const
{
    // These add up to 75 dots; CheckLines cuts the measured points into columns by them.
    counts = {10, 11, 11, 11, 11, 11, 10};
}

void ClIpCalibrateGeometricBuildRefPointsKM1::MoveTarget(PointSet& points) const
{
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsKM1::MoveTarget() Enter");
    ShiftByPitch(points);
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsKM1::MoveTarget() Leaving");
}
