/*
 * Supplies the operations on single dots and dot lists that the grid fitting builds on: creating
 * and linking dots, finding a neighbour by direction, averaging positions and turning stored point
 * arrays back into dots. Links are plain pointers to dots owned by the list, so they hold only
 * while those dots exist. A dropped dot can stay in its list, marked by m_bValid and m_nReason,
 * and the grid average and the trace ranges leave such dots out.
 */
#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"
#include "calibration/RefPointGeometry.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"

#include <algorithm>
#include <new>

using Base = ClIpCalibrateGeometricBuildRefPointsBase;

namespace {


// The texts are indexed by EReason, 0 to 7, so a new reason needs its text at the same position.
const char* ReasonText(std::int32_t reason)
{
    static constexpr const char* kTexts[] = {
        "-",           "Eccentricity to low", "Eccentricity to high", "Area too small", "Area too big",
        "No Naibours", "No Corresspondence",  "Dots miss Ideal"};
    if (reason < 0 || reason >= static_cast<std::int32_t>(std::size(kTexts))) {
        return "Unknown";
    }
    return kTexts[reason];
}

} // namespace

// Has external linkage because BuildGrid() uses it from another source file. The nothrow form lets
// a failed allocation of the dot surface as ClExBadAlloc instead of std::bad_alloc.
std::unique_ptr<Base::ClDot> NewRefPointDot()
{
    std::unique_ptr<Base::ClDot> dot(new (std::nothrow) Base::ClDot);
    if (!dot) {
        throw ClExBadAlloc();
    }
    return dot;
}

// The two lists are checked separately, so a link that exists on one side only is completed
// without a double on the other. BuildGrid() depends on this, as it meets each linked pair twice.
void Base::ClDot::AddNeighbour(ClDot* other, bool both)
{
    const auto present = [](const Neighbours& list, const ClDot* dot) {
        for (std::size_t i = 0; i < list.GetCount(); ++i) {
            if (list[i] == dot) {
                return true;
            }
        }
        return false;
    };
    if (!present(m_Neighbours, other)) {
        m_Neighbours.Add(other);
    }
    if (both && !present(other->m_Neighbours, this)) {
        other->m_Neighbours.Add(this);
    }
}

// One-sided: a link from other back to this dot stays.
void Base::ClDot::Remove(const ClDot* other)
{
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsBase::ClDot::Remove() Enter");
    std::size_t i = 0;
    while (i < m_Neighbours.GetCount()) {
        if (m_Neighbours[i] == other) {
            // The next link moves into slot i, so i must not advance here.
            m_Neighbours.RemoveAt(i);
        } else {
            ++i;
        }
    }
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsBase::ClDot::Remove() Leaving");
}

Base::ClDot* Base::ClDot::GetNeighbourInDirection(std::int32_t direction, double tolerance) const
{
    const double wanted = zx::calibration::DirectionAngle(direction);
    ClDot* found = nullptr;
    double best = 0.0;
    for (std::size_t i = 0; i < m_Neighbours.GetCount(); ++i) {
        ClDot* other = m_Neighbours[i];
        const double closeness = zx::calibration::AngleCloseness(
            zx::calibration::VectorDirection(other->m_Position.x - m_Position.x, other->m_Position.y - m_Position.y),
            wanted);
        // The null test admits the first fitting neighbour, as best holds no real value until
        // then. Distance plays no part, only direction.
        if (closeness < tolerance && (found == nullptr || closeness < best)) {
            found = other;
            best = closeness;
        }
    }
    return found;
}

ClVector Base::GetCentreOfGrid(const DotList& dots) const
{
    zx::calibration::ScopedTrace trace("GetCentreOfGrid");
    ClVector sum;
    std::size_t count = 0;
    for (const auto& dot : dots) {
        // RemoveGridPoint() clears m_bValid without setting a reason, so testing the reason alone
        // would let such a dot in.
        if (dot->m_bValid && dot->m_nReason == eReasonNone) {
            sum.x += dot->m_Position.x;
            sum.y += dot->m_Position.y;
            ++count;
        }
    }
    // An empty grid has its centre at the origin, so the dot count decides its fate.
    if (count == 0) {
        return {};
    }
    return {sum.x / static_cast<double>(count), sum.y / static_cast<double>(count)};
}

ClVector Base::GetCentreOfArray(const PointSet& points) const
{
    ClVector sum;
    for (std::size_t i = 0; i < points.GetCount(); ++i) {
        sum.x += points[i].x;
        sum.y += points[i].y;
    }
    // Checked before the division, which would give NaN for an empty set.
    if (points.GetCount() == 0) {
        return {};
    }
    const auto count = static_cast<double>(points.GetCount());
    return {sum.x / count, sum.y / count};
}

// The points carry no grid place, so it is counted off from the column sizes. With columns of 2
// and 3 dots, points 0 and 1 fill column 0, points 2 to 4 fill column 1, and a sixth point throws.
// Fewer points than places are accepted here. Unequal lengths throw before dots is touched; too
// many points leave it empty.
void Base::BuildDotsFromArrays(const PointSet& source, const PointSet& target, DotList& dots) const
{
    std::vector<std::int32_t> counts;
    GetDotsPerColumn(counts);
    if (source.GetCount() != target.GetCount()) {
        throw ClException("Target and Source arrays must have same size!", QRK_ERROR_CORRUPT_DATA, true);
    }
    dots.clear();
    dots.shrink_to_fit();
    dots.reserve(target.GetCount());
    std::size_t column = 0;
    std::int32_t row = 0;
    for (std::size_t j = 0; j < target.GetCount(); ++j) {
        // A loop rather than a single test, so that columns without dots are skipped.
        while (column < counts.size() && row >= counts[column]) {
            ++column;
            row = 0;
        }
        // More points than the grid has places: no column is left to put them in.
        if (column >= counts.size()) {
            dots.clear();
            throw ClException("Target data is corrupt", QRK_ERROR_CORRUPT_DATA, true);
        }
        std::unique_ptr<ClDot> dot = NewRefPointDot();
        dot->m_Position = source[j];
        dot->m_Target = target[j];
        dot->m_dColumn = static_cast<double>(column);
        dot->m_dRow = static_cast<double>(row);
        dot->m_nIndex = static_cast<std::int32_t>(j);
        dots.push_back(std::move(dot));
        ++row;
    }
}

void Base::DumpDots(const DotList& dots) const
{
    // These start values are printed unchanged when no dot is valid.
    double minEccentricity = 2.0;
    double maxEccentricity = -1.0;
    double minArea = 50000.0;
    double maxArea = 0.0;
    double minGrey = 256.0;
    double maxGrey = -1.0;
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const ClDot& dot = *dots[i];
        WriteTrace(kTraceLevel, "%3d: Pos(%8.3f, %8.3f) Target(%8.3f, %8.3f) E(%7.4f) A(%5.0f) G(%7.3f) %s(%d:%s)",
                   static_cast<int>(i), dot.m_Position.x, dot.m_Position.y, dot.m_Target.x, dot.m_Target.y,
                   dot.m_dEccentricity, dot.m_dArea, dot.m_dGrey, dot.m_nReason != 0 ? "Removed" : "Ok",
                   static_cast<int>(dot.m_nReason), ReasonText(dot.m_nReason));
        if (dot.m_bValid) {
            minEccentricity = std::min(minEccentricity, dot.m_dEccentricity);
            maxEccentricity = std::max(maxEccentricity, dot.m_dEccentricity);
            minArea = std::min(minArea, dot.m_dArea);
            maxArea = std::max(maxArea, dot.m_dArea);
            minGrey = std::min(minGrey, dot.m_dGrey);
            maxGrey = std::max(maxGrey, dot.m_dGrey);
        }
    }
    WriteTrace(kTraceLevel, "Eccentricity(%7.3f - %7.3f) Area(%5.0f - %5.0f) Gray(%7.3f - %7.3f)", minEccentricity,
               maxEccentricity, minArea, maxArea, minGrey, maxGrey);
    WriteTrace(kTraceLevel, "Ranges: Eccentricity(%7.3f - %7.3f) Area(%5.0f - %5.0f)", m_dMinEccentricity,
               m_dMaxEccentricity, m_dMinArea, m_dMaxArea);
}
