#pragma once

#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"

#include "foundation/SDKLogger.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

namespace zx::calibration {

// Direction of (dx, dy) in image coordinates (y grows downward), in [0, 2 pi); the axes are
// exact so that grid neighbours straight across or down never fall near a sector border.
inline double VectorDirection(double dx, double dy)
{
    constexpr double pi = std::numbers::pi;
    if (dx == 0.0) {
        return dy >= 0.0 ? pi / 2.0 : 3.0 * pi / 2.0;
    }
    if (dy == 0.0) {
        return dx >= 0.0 ? 0.0 : pi;
    }
    double angle = std::atan2(dy, dx);
    while (angle < 0.0) {
        angle += 2.0 * pi;
    }
    return angle;
}

// Absolute difference of two angles, taken the short way round.
inline double AngleCloseness(double first, double second)
{
    const double difference = std::fabs(first - second);
    return difference > std::numbers::pi ? 2.0 * std::numbers::pi - difference : difference;
}

// Direction k = 0 .. 7 points along (1, 0), (1, 1), (0, 1), ... (1, -1).
inline double DirectionAngle(std::int32_t k)
{
    return k * std::numbers::pi / 4.0;
}

// The finder's entry and exit trace lines of one operation.
class ScopedTrace
{
public:
    explicit ScopedTrace(const char* operation) : m_pszOperation(operation)
    {
        WriteTrace(7, "ClIpCalibrateGeometricBuildRefPointsBase::%s() Enter", m_pszOperation);
    }
    ~ScopedTrace() { WriteTrace(7, "ClIpCalibrateGeometricBuildRefPointsBase::%s() Leaving", m_pszOperation); }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
    const char* m_pszOperation;
};

} // namespace zx::calibration

// A new dot in its unassigned state; ClExBadAlloc when memory runs out.
std::unique_ptr<ClIpCalibrateGeometricBuildRefPointsBase::ClDot> NewRefPointDot();
