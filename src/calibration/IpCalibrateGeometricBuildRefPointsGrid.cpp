/*
 * Links dots into a grid by distance and then prunes links and dots that do not fit. BuildGrid()
 * makes dots from components, sorts them, rejects bad shapes and links dots about one spacing
 * apart. AssociatePoints() works on those links, so it has to come second: it keeps one neighbour
 * per direction, drops dots with fewer than two and leaves the ordering to the model's
 * GridToArray(). Rejected dots are marked, not erased, which keeps list indexes stable.
 */
#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"
#include "calibration/RefPointGeometry.h"

#include "foundation/SDKLogger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

using Base = ClIpCalibrateGeometricBuildRefPointsBase;

namespace {

// Direction k stands for k * pi/4, counted from +x towards +y; the tables of expected offsets and
// pixel offsets below must keep this order.
constexpr int kDirections = 8;

// The direction sector of an offset; an offset exactly on a border (an odd multiple of pi/8)
// takes the lower of its two directions.
std::int32_t SectorOf(double angle)
{
    for (std::int32_t k = 0; k < kDirections; ++k) {
        if (zx::calibration::AngleCloseness(angle, zx::calibration::DirectionAngle(k)) < std::numbers::pi / 8.0) {
            return k;
        }
    }
    // Reached when no direction was nearer than pi/8. For 3 * pi/8 the quotient is 1.5, giving
    // direction 1; the minimum caps the index at the last direction.
    return std::min(kDirections - 1, static_cast<std::int32_t>(std::floor(angle / (std::numbers::pi / 4.0))));
}

bool ByX(const std::unique_ptr<Base::ClDot>& a, const std::unique_ptr<Base::ClDot>& b)
{
    return a->m_Position.x < b->m_Position.x;
}

bool ByY(const std::unique_ptr<Base::ClDot>& a, const std::unique_ptr<Base::ClDot>& b)
{
    return a->m_Position.y < b->m_Position.y;
}

} // namespace

void Base::BuildGrid(DotList& dots, const ComponentList& components) const
{
    zx::calibration::ScopedTrace trace("BuildGrid");
    const double tx = m_dNeighbourTolerance * RawSpacingX();
    const double ty = m_dNeighbourTolerance * RawSpacingY();

    dots.clear();
    dots.reserve(components.GetCount());
    for (std::size_t k = 0; k < components.GetCount(); ++k) {
        const ClIpConnectedComponent2::ClComponent& component = components[k];
        std::unique_ptr<ClDot> dot = NewRefPointDot();
        dot->m_Position = {component.m_dCenterX, component.m_dCenterY};
        dot->m_dEccentricity = component.m_dEccentricity;
        dot->m_dArea = component.m_dArea;
        dot->m_dGrey = component.m_dGrey;
        dot->m_BoxCentre = {(component.m_dMinX + component.m_dMaxX) / 2.0,
                            (component.m_dMinY + component.m_dMaxY) / 2.0};
        // Set before sorting, so it is the component's number and not the dot's place in the list.
        dot->m_nIndex = static_cast<std::int32_t>(k);
        dots.push_back(std::move(dot));
    }
    SortXY(dots);

    // Shape first, so that noise takes no part in the quadratic link search; the area wins over
    // the eccentricity.
    for (const auto& dot : dots) {
        const auto drop = [&dot](EReason reason) {
            dot->m_bValid = false;
            dot->m_nReason = reason;
        };
        if (dot->m_dEccentricity < m_dMinEccentricity) {
            drop(eReasonEccentricityLow);
        }
        if (dot->m_dEccentricity > m_dMaxEccentricity) {
            drop(eReasonEccentricityHigh);
        }
        if (dot->m_dArea < m_dMinArea) {
            drop(eReasonAreaSmall);
        }
        if (dot->m_dArea > m_dMaxArea) {
            drop(eReasonAreaBig);
        }
    }

    const double sx = RawSpacingX();
    const double sy = RawSpacingY();
    for (const auto& a : dots) {
        if (!a->m_bValid) {
            continue;
        }
        for (const auto& b : dots) {
            if (b == a || !b->m_bValid) {
                continue;
            }
            const double dx = std::fabs(a->m_Position.x - b->m_Position.x);
            const double dy = std::fabs(a->m_Position.y - b->m_Position.y);
            // An offset beyond the tolerance is judged by how far it is from one spacing. With a
            // spacing of 60 and a tolerance of 18, (63, 4) gives errors 3 and 4 and is linked, (5,
            // 5) counts as the same place and is not, and (120, 0) misses by 60.
            const double ex = dx > tx ? std::fabs(dx - sx) : dx;
            const double ey = dy > ty ? std::fabs(dy - sy) : dy;
            // About one spacing away across, down or diagonally, but not at the same place.
            if (ex < tx && ey < ty && !(dx < tx && dy < ty)) {
                a->AddNeighbour(b.get(), true);
            }
        }
    }
}

// Cuts columns from the x order at half a spacing beyond each column's mean x, then sorts each by
// y. With a spacing of 60, the x values 100, 102 and 105 have the mean 102.33; a following 161 is
// 58.67 away, not below 30, and starts the next column.
void Base::SortXY(DotList& dots) const
{
    zx::calibration::ScopedTrace trace("SortXY");
    if (dots.empty()) {
        return;
    }
    const double half = m_dInputResolutionX / 25.4 * m_dDotPitch * 0.5;
    std::sort(dots.begin(), dots.end(), ByX);
    std::size_t c = 0;
    while (c < dots.size()) {
        // The column's x: the mean over its unrejected dots near the first one.
        double d = dots[c]->m_Position.x;
        double sum = 0.0;
        std::size_t summed = 0;
        for (std::size_t i = c; i < dots.size() && std::fabs(dots[i]->m_Position.x - d) < half; ++i) {
            if (dots[i]->m_nReason == eReasonNone) {
                // Re-anchors the window on the first unrejected dot, so a rejected one at the left
                // edge does not fix it.
                if (summed == 0) {
                    d = dots[i]->m_Position.x;
                }
                sum += dots[i]->m_Position.x;
                ++summed;
            }
        }
        if (summed != 0) {
            d = sum / static_cast<double>(summed);
        }
        std::size_t j = c;
        while (j < dots.size() && dots[j]->m_Position.x - d < half) {
            ++j;
        }
        // A NaN position would otherwise end no column.
        j = std::max(j, c + 1);
        std::sort(dots.begin() + static_cast<std::ptrdiff_t>(c), dots.begin() + static_cast<std::ptrdiff_t>(j), ByY);
        c = j;
    }
}

// In each sector the neighbour nearest to the ideal offset wins, the earlier one on a tie. With a
// spacing of 60, (58, 3) and (66, 10) both fall in direction 0 at distances 3.6 and 11.7, so the
// first is kept. Links need not be mutual afterwards.
void Base::ReduceToFittingNeighbours(DotList& dots) const
{
    zx::calibration::ScopedTrace trace("ReduceToFittingNeighbours");
    const double sx = RawSpacingX();
    const double sy = RawSpacingY();
    const std::array<ClVector, kDirections> expected{
        {{sx, 0.0}, {sx, sy}, {0.0, sy}, {-sx, sy}, {-sx, 0.0}, {-sx, -sy}, {0.0, -sy}, {sx, -sy}}};
    for (const auto& a : dots) {
        std::array<ClDot*, kDirections> kept{};
        std::array<double, kDirections> keptDistance;
        keptDistance.fill(-1.0);
        std::size_t i = 0;
        while (i < a->m_Neighbours.GetCount()) {
            ClDot* b = a->m_Neighbours[i];
            const double vx = b->m_Position.x - a->m_Position.x;
            const double vy = b->m_Position.y - a->m_Position.y;
            const std::int32_t k = SectorOf(zx::calibration::VectorDirection(vx, vy));
            const double e = std::hypot(vx - expected[k].x, vy - expected[k].y);
            if (keptDistance[k] < 0.0 || keptDistance[k] > e) {
                if (kept[k] != nullptr) {
                    // The dropped neighbour stood before b, so b moves down into its place.
                    a->Remove(kept[k]);
                    --i;
                }
                kept[k] = b;
                keptDistance[k] = e;
                ++i;
            } else {
                a->Remove(b);
            }
        }
    }
}

// Cuts the links pointing at the dot but keeps its own list and its place in dots, so a caller can
// go on iterating by index. Setting a reason is left to the caller.
void Base::RemoveGridPoint(DotList& dots, std::size_t index) const
{
    zx::calibration::ScopedTrace trace("RemoveGridPoint");
    const ClDot* removed = dots[index].get();
    for (const auto& dot : dots) {
        dot->Remove(removed);
    }
    dots[index]->m_bValid = false;
}

void Base::RemoveLessNeighbours(DotList& dots) const
{
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsBase::RemoveLessNeighbours() Enter");
    // Dropping a dot takes links from others, so passes repeat until one removes nothing. In a
    // lone row of three the end dots have one neighbour each; once the first goes, the middle one
    // has one left and goes too, then the last.
    bool removed = true;
    while (removed) {
        removed = false;
        for (std::size_t i = 0; i < dots.size(); ++i) {
            if (dots[i]->m_bValid && dots[i]->m_Neighbours.GetCount() < 2) {
                RemoveGridPoint(dots, i);
                dots[i]->m_nReason = eReasonNoNeighbours;
                removed = true;
            }
        }
    }
    WriteTrace(kTraceLevel, "ClIpCalibrateGeometricBuildRefPointsBase::RemoveLessNeighbours() Leaving");
}

// Links are reduced before they are counted, otherwise two neighbours in one direction would pass
// as two. The debug image is drawn before GridToArray(), so it is there even if the matching
// throws.
void Base::AssociatePoints(DotList& dots, PointSet& measured)
{
    zx::calibration::ScopedTrace trace("AssociatePoints");
    ReduceToFittingNeighbours(dots);
    RemoveLessNeighbours(dots);
    if (m_pOutDebugImage != nullptr) {
        DrawDebugImage(dots, *m_pOutDebugImage);
    }
    GridToArray(dots, measured);
}

void Base::DrawDebugImage(const DotList& dots, ClImage& debugImage) const
{
    if (debugImage.Data() == nullptr) {
        return;
    }
    debugImage.Fill(0);
    const auto stride = static_cast<std::ptrdiff_t>(debugImage.GetLineBytes());
    const std::array<std::ptrdiff_t, kDirections> offsets{1,  stride + 1,  stride,  stride - 1,
                                                          -1, -stride - 1, -stride, -stride + 1};
    unsigned char* pixels = debugImage.Data();
    for (const auto& dot : dots) {
        const double x = dot->m_Position.x;
        const double y = dot->m_Position.y;
        // Leaves room for a one-pixel ring around the dot; the negated form also skips NaN
        // positions.
        if (!dot->m_bValid || !(y >= 1.0 && y <= debugImage.GetHeight() - 2.0) ||
            !(x >= 1.0 && x <= debugImage.GetWidth() - 2.0)) {
            continue;
        }
        // The row is cut to an integer before the multiplication; with a stride of 100, y = 10.7
        // would otherwise push the mark 70 bytes along the row.
        const auto p = static_cast<std::ptrdiff_t>(static_cast<std::int64_t>(y) * stride + x);
        for (std::int32_t k = 0; k < kDirections; ++k) {
            pixels[p + offsets[k]] = dot->GetNeighbourInDirection(k, std::numbers::pi / 8.0) != nullptr ? 128 : 0;
        }
        pixels[p] = 255;
    }
}
