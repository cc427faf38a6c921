#include "imaging/IpRenderPolygon.h"

#include "foundation/ErrorCodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One edge crossing of a scan line. Sorting by row, then column, gives every row's crossings
// in ascending column order, as one sorted list per row would.
struct Crossing
{
    std::int32_t row;
    std::int32_t column;

    bool operator<(const Crossing& other) const { return row != other.row ? row < other.row : column < other.column; }
};

// The crossings of the edge p -> q. The next vertex r only decides whether q turns the boundary
// back: a turning vertex counts for both of its edges, any other vertex only for the edge that
// leaves it.
void AddEdgeCrossings(const ClVector& p, const ClVector& q, const ClVector& r, std::vector<Crossing>& crossings)
{
    if (p.y == q.y)
        return;
    const bool turning = (q.y >= p.y && q.y >= r.y) || (q.y <= p.y && q.y <= r.y);
    const auto ys = static_cast<std::int32_t>(std::ceil(p.y));
    const auto ye = static_cast<std::int32_t>(std::floor(q.y));
    const double low = std::min(p.y, q.y);
    const double high = std::max(p.y, q.y);
    const auto add = [&](std::int32_t row) {
        if (low <= row && row <= high) {
            const double column = (row - p.y) * (q.x - p.x) / (q.y - p.y) + p.x + 0.5;
            crossings.push_back({row, static_cast<std::int32_t>(column)});
        }
    };
    if (ys < ye) {
        const std::int32_t last = turning ? ye : ye - 1;
        for (std::int32_t row = ys; row <= last; ++row)
            add(row);
    } else {
        const std::int32_t last = turning ? ye : ye + 1;
        for (std::int32_t row = ys; row >= last; --row)
            add(row);
    }
}

} // namespace

ClIpRenderPolygon::ClIpRenderPolygon(int nWidth, int nHeight, int nResX, int nResY)
    : m_nWidth(nWidth), m_nHeight(nHeight), m_nResX(nResX), m_nResY(nResY)
{}

std::unique_ptr<ClProcessorBase> ClIpRenderPolygon::New() const
{
    return std::make_unique<ClIpRenderPolygon>();
}

int ClIpRenderPolygon::Process()
{
    if (m_pOutImage == nullptr)
        return QRK_ERROR_BITMAP_PTR;
    if (m_nWidth == 0 || m_nHeight == 0)
        return QRK_ERROR_INVALID_PARAMETER;
    if (m_pPolygon == nullptr || m_pPolygon->GetSize() < 2)
        return QRK_ERROR_INVALID_PARAMETER;
    if (!VerticesInside())
        return QRK_ERROR_INVALID_PARAMETER;
    if (m_bFill && m_bClosed)
        FillPolygon();
    else
        DrawOutline();
    return QRK_SUCCESS;
}

// Written so that a NaN coordinate fails as well.
bool ClIpRenderPolygon::VerticesInside() const
{
    const TpArrayDynamic<ClVector, 10>& vertices = *m_pPolygon;
    for (std::int32_t i = 0; i < vertices.GetSize(); ++i) {
        const ClVector& v = vertices[i];
        if (!(v.x >= 0.0 && v.x < m_nWidth && v.y >= 0.0 && v.y < m_nHeight))
            return false;
    }
    return true;
}

void ClIpRenderPolygon::CreateCleared()
{
    m_pOutImage->Create(ClImage::eUInt8, m_nWidth, m_nHeight, 1, m_nResX, m_nResY, true);
    m_pOutImage->Fill(m_nBackground);
}

void ClIpRenderPolygon::Set(std::int32_t x, std::int32_t y)
{
    m_pOutImage->Row(y)[x] = m_nForeground;
}

void ClIpRenderPolygon::DrawOutline()
{
    CreateCleared();
    const TpArrayDynamic<ClVector, 10>& vertices = *m_pPolygon;
    const std::int32_t n = vertices.GetSize();
    const auto line = [&](std::int32_t from, std::int32_t to) {
        DrawLine(static_cast<std::int32_t>(vertices[from].x), static_cast<std::int32_t>(vertices[from].y),
                 static_cast<std::int32_t>(vertices[to].x), static_cast<std::int32_t>(vertices[to].y));
    };
    for (std::int32_t i = 0; i + 1 < n; ++i)
        line(i, i + 1);
    if (m_bClosed)
        line(n - 1, 0);
}

// Bresenham's line, always drawn from the left endpoint; the error term is tested before it is
// stepped, so the first step of a line with e = 0 already moves across.
void ClIpRenderPolygon::DrawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    if (x0 == x1 && y0 == y1)
        return;
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const std::int32_t dx = x1 - x0;
    const std::int32_t dy = std::abs(y1 - y0);
    const std::int32_t step = y1 >= y0 ? 1 : -1;
    std::int32_t x = x0;
    std::int32_t y = y0;
    Set(x, y);
    if (dx > dy) {
        std::int32_t e = 2 * dy - dx;
        while (x != x1) {
            if (e >= 0) {
                y += step;
                e -= 2 * dx;
            }
            ++x;
            e += 2 * dy;
            Set(x, y);
        }
    } else {
        std::int32_t e = 2 * dx - dy;
        while (y != y1) {
            y += step;
            if (e >= 0) {
                ++x;
                e -= 2 * dy;
            }
            e += 2 * dx;
            Set(x, y);
        }
    }
}

void ClIpRenderPolygon::FillPolygon()
{
    const TpArrayDynamic<ClVector, 10>& vertices = *m_pPolygon;
    const std::int32_t n = vertices.GetSize();
    std::vector<Crossing> crossings;
    crossings.reserve(static_cast<std::size_t>(m_nHeight) * 2);
    for (std::int32_t i = 0; i < n; ++i)
        AddEdgeCrossings(vertices[i], vertices[(i + 1) % n], vertices[(i + 2) % n], crossings);
    std::sort(crossings.begin(), crossings.end());

    CreateCleared();
    // A column within half a pixel of the right edge rounds to the width; spans stay in the row.
    const std::int32_t lastColumn = m_nWidth - 1;
    for (std::size_t i = 0; i + 1 < crossings.size();) {
        const Crossing& first = crossings[i];
        const Crossing& second = crossings[i + 1];
        if (second.row != first.row) {
            ++i; // the unpaired last crossing of a row
            continue;
        }
        const std::int32_t from = std::clamp(first.column, 0, lastColumn);
        const std::int32_t to = std::clamp(second.column, 0, lastColumn);
        std::memset(m_pOutImage->Row(first.row) + from, m_nForeground, static_cast<std::size_t>(to - from + 1));
        i += 2;
    }
}
