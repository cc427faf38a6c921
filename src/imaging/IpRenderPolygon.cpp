#include "imaging/IpRenderPolygon.h"

#include "foundation/ErrorCodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

// The rows in which the edge p -> q is crossed, first to last (empty when first > last). The next
// vertex r only decides whether q turns the boundary back: a turning vertex counts for both of
// its edges, any other vertex only for the edge that leaves it.
struct EdgeRows
{
    std::int32_t first = 0;
    std::int32_t last = -1;

    EdgeRows(const ClVector& p, const ClVector& q, const ClVector& r)
    {
        if (p.y == q.y)
            return; // horizontal: no crossing
        const bool turning = (q.y >= p.y && q.y >= r.y) || (q.y <= p.y && q.y <= r.y);
        const auto ys = static_cast<std::int32_t>(std::ceil(p.y));
        const auto ye = static_cast<std::int32_t>(std::floor(q.y));
        if (ys < ye) {
            first = ys;
            last = turning ? ye : ye - 1;
        } else {
            first = turning ? ye : ye + 1;
            last = ys;
        }
        // Only rows between the two ends count.
        first = std::max(first, static_cast<std::int32_t>(std::ceil(std::min(p.y, q.y))));
        last = std::min(last, static_cast<std::int32_t>(std::floor(std::max(p.y, q.y))));
    }
};

// The column at which the edge p -> q crosses the row, rounded half up.
std::int32_t CrossingColumn(const ClVector& p, const ClVector& q, std::int32_t row)
{
    return static_cast<std::int32_t>((row - p.y) * (q.x - p.x) / (q.y - p.y) + p.x + 0.5);
}

// Every row's crossing columns in ascending order, in one buffer: the rows' counts are known
// from the edges' row ranges before any column is computed.
class RowLists
{
public:
    RowLists(const TpArrayDynamic<ClVector, 10>& vertices, std::int32_t rows) : m_starts(std::size_t(rows) + 2, 0)
    {
        const std::int32_t n = vertices.GetSize();
        const auto vertex = [&](std::int32_t i) -> const ClVector& { return vertices[std::size_t(i % n)]; };
        for (std::int32_t i = 0; i < n; ++i) {
            const EdgeRows edge(vertex(i), vertex(i + 1), vertex(i + 2));
            if (edge.first <= edge.last) {
                ++m_starts[std::size_t(edge.first) + 1];
                --m_starts[std::size_t(edge.last) + 2];
            }
        }
        // Two prefix sums: the differences become counts, the counts starts.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t r = 1; r < m_starts.size(); ++r)
                m_starts[r] += m_starts[r - 1];
        m_columns.resize(m_starts[std::size_t(rows)]);
        std::vector<std::size_t> next(m_starts.begin(), m_starts.end() - 2);
        for (std::int32_t i = 0; i < n; ++i) {
            const ClVector& p = vertex(i);
            const ClVector& q = vertex(i + 1);
            const EdgeRows edge(p, q, vertex(i + 2));
            for (std::int32_t row = edge.first; row <= edge.last; ++row)
                m_columns[next[std::size_t(row)]++] = CrossingColumn(p, q, row);
        }
        for (std::int32_t row = 0; row < rows; ++row) {
            const std::span<std::int32_t> columns = Row(row);
            std::sort(columns.begin(), columns.end());
        }
    }

    std::span<std::int32_t> Row(std::int32_t row)
    {
        const std::size_t start = m_starts[std::size_t(row)];
        return {m_columns.data() + start, m_starts[std::size_t(row) + 1] - start};
    }

private:
    std::vector<std::ptrdiff_t> m_starts;
    std::vector<std::int32_t> m_columns;
};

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
    RowLists lists(*m_pPolygon, m_nHeight);

    m_pOutImage->Create(ClImage::eUInt8, m_nWidth, m_nHeight, 1, m_nResX, m_nResY, true);
    // Row by row, cleared and drawn while the row is in cache: the same bytes as clearing the
    // whole image first, for one pass over the memory.
    const std::size_t lineBytes = m_pOutImage->GetLineBytes();
    const std::int32_t lastColumn = m_nWidth - 1;
    for (std::int32_t y = 0; y < m_nHeight; ++y) {
        std::uint8_t* row = m_pOutImage->Row(y);
        std::memset(row, m_nBackground, lineBytes);
        const std::span<const std::int32_t> columns = lists.Row(y);
        for (std::size_t k = 0; k + 1 < columns.size(); k += 2) {
            // A column within half a pixel of the right edge rounds to the width: spans are
            // clipped to the row, and one lying wholly past its end paints nothing.
            const std::int32_t from = std::max(columns[k], 0);
            const std::int32_t to = std::min(columns[k + 1], lastColumn);
            if (from <= to)
                std::memset(row + from, m_nForeground, std::size_t(to - from) + 1);
        }
    }
}
