/*
 * Pairs the detected dots of a calibration target with its ideal points and rejects grids that are
 * incomplete or too distorted. MatchGridToTarget lays the ideal grid over the dots by their
 * centres, collects the matching positions in ideal order, and passes them to CheckLines. That
 * order is what lets CheckLines find columns and rows by index alone, using the counts from
 * GetDotsPerColumn. Failures leave as exceptions that carry the source location handed in.
 */
#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/RegressionLine.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using Base = ClIpCalibrateGeometricBuildRefPointsBase;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

[[noreturn]] void GridFails(const char* text, const SourceLocation& where)
{
    throw ClException(text, QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE, true, where.file_name(),
                      static_cast<std::int32_t>(where.line()));
}

// Holds the worst tilt in degrees and the worst point-to-line distance over several fitted lines.
struct StLineExtremes
{
    double angle = 0.0;
    double distance = 0.0;
};

// Fits a line through the indexed points and widens the extremes by its tilt and its farthest point.
void FitLine(const Base::PointSet& points, const std::vector<std::size_t>& indices, StLineExtremes& extremes)
{
    ClRegressionLine line;
    for (const std::size_t i : indices) {
        line.AddPoint(points[i]);
    }
    double slope = 0.0;
    double intercept = 0.0;
    line.GetLineParameters(slope, intercept);
    // The maximum keeps the worst value of earlier calls, and the absolute value treats both tilt
    // directions alike.
    extremes.angle = std::max(extremes.angle, std::fabs(std::atan(slope) * kDegreesPerRadian));
    // Distances need a second pass, since the line is final only after its last point was added.
    for (const std::size_t i : indices) {
        extremes.distance = std::max(extremes.distance, line.GetDistance(points[i]));
    }
}

} // namespace

void Base::MatchGridToTarget(DotList& dots, PointSet& measured, double offsetMm, double yFactor,
                             SourceLocation where) const
{
    PointSet ideal;
    BuildTargetPoints(ideal, m_dInputResolutionX, m_dInputResolutionY, offsetMm, offsetMm);
    const ClVector grid = GetCentreOfGrid(dots);
    const ClVector idealCentre = GetCentreOfArray(ideal);
    // Only a common shift is removed, so rotation and scale errors must fit within the tolerances.
    // An offset in the ideal points moves their centre equally and cancels here.
    const double shiftX = grid.x - idealCentre.x;
    const double shiftY = grid.y - idealCentre.y;
    const double tx = m_dNeighbourTolerance * RawSpacingX();
    const double ty = m_dNeighbourTolerance * RawSpacingY() * yFactor;

    // The single pass below never goes back, so the dots must come in the same order as the ideal
    // points.
    SortXY(dots);
    // Room for every dot, as the number of matches is not known yet; the surplus is trimmed below.
    measured.Allocate(dots.size());
    std::size_t m = 0;
    for (const auto& dot : dots) {
        if (!dot->m_bValid) {
            continue;
        }
        // A dot met once every ideal point is taken has nothing left to match.
        if (m < ideal.GetCount() && std::fabs(ideal[m].x + shiftX - dot->m_Position.x) < tx &&
            std::fabs(ideal[m].y + shiftY - dot->m_Position.y) < ty) {
            measured[m] = dot->m_Position;
            ++m;
        } else {
            // The ideal index stays put, so a stray dot is passed over. If an ideal point has no
            // dot, the index sticks there, later dots miss it, and the count check fails.
            dot->m_nReason = eReasonMissesIdeal;
        }
    }
    DumpDots(dots);

    const std::size_t expected = ideal.GetCount();
    if (m != expected) {
        GridFails("Not the expected dot count found.", where);
    }
    while (measured.GetCount() > expected) {
        measured.RemoveAt(measured.GetCount() - 1);
    }

    std::vector<std::int32_t> counts;
    GetDotsPerColumn(counts);
    CheckLines(measured, counts, where);
}

void Base::CheckLines(const PointSet& measured, const std::vector<std::int32_t>& counts,
                      const SourceLocation& where) const
{
    // Index of each column's first point: counts of 10, 11, 11 give starts of 0, 10, 21.
    std::vector<std::size_t> starts(counts.size());
    std::exclusive_scan(counts.begin(), counts.end(), starts.begin(), std::size_t{0});

    StLineExtremes columns;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        std::vector<std::size_t> indices(static_cast<std::size_t>(counts[c]));
        std::iota(indices.begin(), indices.end(), starts[c]);
        FitLine(measured, indices, columns);
    }

    StLineExtremes rows;
    const std::int32_t rowCount = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    for (std::int32_t r = 0; r < rowCount; ++r) {
        std::vector<std::size_t> indices;
        for (std::size_t c = 0; c < counts.size(); ++c) {
            // Shorter columns drop out of the last rows. With counts 10, 11, 11, 11, 11, 11, 10,
            // row 10 takes points 20, 31, 42, 53 and 64 from the five inner columns.
            if (r < counts[c]) {
                indices.push_back(starts[c] + static_cast<std::size_t>(r));
            }
        }
        FitLine(measured, indices, rows);
    }

    // Rows are reported before columns, and a value equal to its limit still passes.
    if (rows.angle > m_dMaxRowAngle) {
        GridFails("The Angle(x) of the Dot Grid is too big.", where);
    }
    if (rows.distance > m_dMaxRowDistance) {
        GridFails("There are Dots are too far a way from a Grid(x) line.", where);
    }
    if (columns.angle > m_dMaxColumnAngle) {
        GridFails("The Angle(y) of the Dot Grid is too big.", where);
    }
    if (columns.distance > m_dMaxColumnDistance) {
        GridFails("There are Dots are too far a way from a Grid(y) line.", where);
    }
}
