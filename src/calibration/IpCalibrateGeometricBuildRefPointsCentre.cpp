/*
 * Shifts the ideal target as a whole so that it sits centrally in the calibrated output.
 * CenterTarget() fits a spline from ideal to measured points, then derives one shift, either from
 * where the output's borders land in the raw image, through GetBorderDelta(), or from the target's
 * own extent. The shift is complete before any point moves, since the spline and the extent both
 * describe the unmoved target.
 */
#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"
#include "calibration/RefPointGeometry.h"
#include "calibration/ThinPlateSplinesBOOST.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"

#include <algorithm>
#include <limits>

using Base = ClIpCalibrateGeometricBuildRefPointsBase;

void Base::CenterTarget(PointSet& target, const PointSet& measured, std::uint32_t /*planes*/) const
{
    zx::calibration::ScopedTrace trace("CenterTarget");
    // The spline build is given the target's count for both arrays, so a shorter measured set
    // would be read past its end.
    if (measured.GetCount() < target.GetCount()) {
        throw ClException("Generation of Geometric Calibration data not possible, contact Zelmorix",
                          QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE, true);
    }
    // Built in both methods, so a target that cannot be splined fails either way.
    Spline spline;
    spline.Build(static_cast<int>(target.GetCount()), target.GetData(), measured.GetData());

    double dx = 0.0;
    double dy = 0.0;
    if (m_bCenterOnImageBorders) {
        const std::int32_t width = m_nOutputWidth;
        const std::int32_t height = m_nOutputHeight;
        const double top = GetBorderDelta(spline, 0.0, 0.0, width, false);
        const double bottom = GetBorderDelta(spline, 0.0, height, width, false);
        const double left = GetBorderDelta(spline, 0.0, 0.0, height, true);
        const double right = GetBorderDelta(spline, width, 0.0, height, true);
        const double rawWidth = m_pInImage != nullptr ? m_pInImage->GetWidth() : 0.0;
        const double rawHeight = m_pInImage != nullptr ? m_pInImage->GetHeight() : 0.0;
        // The offset from the raw centre is rescaled to output pixels. Left 20 and right 2500
        // average to 1260; in a raw image 2480 wide that is 20 beyond the middle, so with 600 dpi
        // in and 300 dpi out the target moves right by 10.
        dx = ((left + right) / 2.0 - rawWidth / 2.0) * m_dOutputResolutionX / m_dInputResolutionX;
        dy = ((top + bottom) / 2.0 - rawHeight / 2.0) * m_dOutputResolutionY / m_dInputResolutionY;
    } else {
        double minX = std::numeric_limits<double>::max();
        double minY = std::numeric_limits<double>::max();
        double maxX = -std::numeric_limits<double>::max();
        double maxY = -std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < target.GetCount(); ++i) {
            minX = std::min(minX, target[i].x);
            maxX = std::max(maxX, target[i].x);
            minY = std::min(minY, target[i].y);
            maxY = std::max(maxY, target[i].y);
        }
        const double halfPitchX = m_dOutputResolutionX / 25.4 * m_dDotPitch / 2.0;
        const double halfPitchY = m_dOutputResolutionY / 25.4 * m_dDotPitch / 2.0;
        minX -= halfPitchX;
        maxX += halfPitchX;
        minY -= halfPitchY;
        // The bottom margin counts as part of the target, so the dots sit higher by half of it: 10
        // mm at 254 dpi is 100 pixels and lifts them by 50.
        maxY += (m_dDotPitch / 2.0 + m_dBottomMargin) / 25.4 * m_dOutputResolutionY;
        dx = m_nOutputWidth / 2 - (minX + maxX) / 2.0;
        dy = m_nOutputHeight / 2 - (minY + maxY) / 2.0;
    }

    WriteTrace(7, "ClIpCalibrateGeometricBuildRefPointsBase::MoveArray() Enter");
    for (std::size_t i = 0; i < target.GetCount(); ++i) {
        target[i].x += dx;
        target[i].y += dy;
    }
    WriteTrace(7, "ClIpCalibrateGeometricBuildRefPointsBase::MoveArray() Leaving");
}

// Samples one border pixel by pixel and averages the raw coordinate across it, so a border that
// maps to a curve still gives one position. The end point is left out: 4 steps from 0 sample 0, 1,
// 2 and 3.
double Base::GetBorderDelta(const Spline& spline, double startX, double startY, std::int32_t steps, bool down) const
{
    zx::calibration::ScopedTrace trace("GetBorderDelta");
    // No step, no mean: an output side of 0 cannot be centred.
    if (steps <= 0) {
        throw ClException("Generation of Geometric Calibration data not possible, contact Zelmorix",
                          QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE, true);
    }
    double sum = 0.0;
    for (std::int32_t i = 0; i < steps; ++i) {
        const double x = down ? startX : startX + i;
        const double y = down ? startY + i : startY;
        float mappedX = 0.0f;
        float mappedY = 0.0f;
        spline.Evaluate(static_cast<float>(x), static_cast<float>(y), &mappedX, &mappedY);
        sum += down ? mappedX : mappedY;
    }
    return sum / steps;
}
