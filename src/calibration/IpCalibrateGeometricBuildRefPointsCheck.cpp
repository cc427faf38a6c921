#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"

#include <cmath>

using Base = ClIpCalibrateGeometricBuildRefPointsBase;

namespace {

// A stored ideal point may lie this many pixels off the model grid after the common shift.
constexpr double kTargetTolerance = 10.0;
// A step between grid neighbours may differ this much from the mean step, as a fraction of it.
constexpr double kStepTolerance = 0.3;

[[noreturn]] void TargetCorrupt()
{
    WriteTrace(Base::kTraceLevel, "calibration data (target) corrupt");
    throw ClException("Target data is corrupt", QRK_ERROR_CORRUPT_DATA, true);
}

[[noreturn]] void SourceCorrupt()
{
    WriteTrace(Base::kTraceLevel, "calibration data (source) corrupt");
    throw ClException("Source data is corrupt", QRK_ERROR_CORRUPT_DATA, true);
}

// Written so that a NaN difference fails as well.
bool WithinTarget(double difference)
{
    return std::fabs(difference) <= kTargetTolerance;
}

bool WithinStep(double step, double mean)
{
    return mean - kStepTolerance * mean <= step && step <= mean + kStepTolerance * mean;
}

const Base::ClDot* FindAt(const Base::DotList& dots, std::int32_t column, std::int32_t row)
{
    for (const auto& dot : dots) {
        if (static_cast<std::int32_t>(dot->m_dColumn) == column && static_cast<std::int32_t>(dot->m_dRow) == row) {
            return dot.get();
        }
    }
    return nullptr;
}

struct StGridNeighbours
{
    const Base::ClDot* below = nullptr;
    const Base::ClDot* right = nullptr;
};

} // namespace

void Base::CheckCalibrationData(const ClCalibrateGeometricData& record) const
{
    PointSet model;
    BuildTargetPoints(model, record.GetOutputXResolution() / 39.37, record.GetOutputYResolution() / 39.37, 0.0, 0.0);

    const PointSet& target = record.GetTargetSet();
    // Every stored point must have its model point and none may be left over.
    if (target.GetCount() != model.GetCount() || model.GetCount() == 0) {
        TargetCorrupt();
    }
    const double shiftX = model[0].x - target[0].x;
    const double shiftY = model[0].y - target[0].y;
    for (std::size_t i = 0; i < model.GetCount(); ++i) {
        if (!WithinTarget(model[i].x - target[i].x - shiftX) || !WithinTarget(model[i].y - target[i].y - shiftY)) {
            TargetCorrupt();
        }
    }

    DotList dots;
    BuildDotsFromArrays(record.GetMeasuredSet(0), target, dots);

    std::vector<StGridNeighbours> neighbours(dots.size());
    double sumDown = 0.0;
    double sumAcross = 0.0;
    std::size_t countDown = 0;
    std::size_t countAcross = 0;
    for (std::size_t r = 0; r < dots.size(); ++r) {
        const ClDot& dot = *dots[r];
        const auto column = static_cast<std::int32_t>(dot.m_dColumn);
        const auto row = static_cast<std::int32_t>(dot.m_dRow);
        neighbours[r].below = FindAt(dots, column, row + 1);
        neighbours[r].right = FindAt(dots, column + 1, row);
        if (neighbours[r].below != nullptr) {
            sumDown += std::fabs(neighbours[r].below->m_Position.y - dot.m_Position.y);
            ++countDown;
        }
        if (neighbours[r].right != nullptr) {
            sumAcross += std::fabs(neighbours[r].right->m_Position.x - dot.m_Position.x);
            ++countAcross;
        }
    }
    // Without a single pair of neighbours there is no step to judge the points by.
    if (countDown == 0 && countAcross == 0) {
        SourceCorrupt();
    }
    const double meanDown = countDown != 0 ? sumDown / static_cast<double>(countDown) : 0.0;
    const double meanAcross = countAcross != 0 ? sumAcross / static_cast<double>(countAcross) : 0.0;
    for (std::size_t r = 0; r < dots.size(); ++r) {
        const ClDot& dot = *dots[r];
        if (neighbours[r].below != nullptr &&
            !WithinStep(neighbours[r].below->m_Position.y - dot.m_Position.y, meanDown)) {
            SourceCorrupt();
        }
        if (neighbours[r].right != nullptr &&
            !WithinStep(neighbours[r].right->m_Position.x - dot.m_Position.x, meanAcross)) {
            SourceCorrupt();
        }
    }
}
