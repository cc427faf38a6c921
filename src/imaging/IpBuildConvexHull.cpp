#include "imaging/IpBuildConvexHull.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpRenderPolygon.h"
#include "imaging/SampleStore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Points = TpArrayDynamic<ClVector, 10>;

// Grows by doubling (never by less than the array's own step), so that collecting the change
// points of a large image stays linear.
void Append(Points& points, const ClVector& point)
{
    if (points.GetCount() == points.GetCapacity())
        points.Grow(std::max<std::size_t>(10, points.GetCapacity()));
    points.Add(point);
}

ClVector Last(const Points& points, std::int32_t back = 0)
{
    return points[static_cast<std::size_t>(points.GetSize() - 1 - back)];
}

// Positive when p lies to the left of u -> v in image coordinates (y down).
double Cross(const ClVector& u, const ClVector& v, const ClVector& p)
{
    return (v.y - u.y) * (p.x - u.x) - (v.x - u.x) * (p.y - u.y);
}

// Calls change(x) for every x < width - 1 with row[x] != row[x + 1], in ascending x. Eight
// columns are compared at once, since changes are rare in a two-valued image.
template <typename Change>
void ForEachChange(const std::uint8_t* row, std::int32_t width, Change change)
{
    std::int32_t x = 0;
    for (; x + 9 <= width; x += 8) {
        std::uint64_t here;
        std::uint64_t right;
        std::memcpy(&here, row + x, sizeof here);
        std::memcpy(&right, row + x + 1, sizeof right);
        if (here == right)
            continue;
        for (std::int32_t i = x; i < x + 8; ++i)
            if (row[i] != row[i + 1])
                change(i);
    }
    for (; x + 1 < width; ++x)
        if (row[x] != row[x + 1])
            change(x);
}

// Appends p to the chain, first dropping the last vertices that p leaves on a reflex or straight
// turn; vertices at index `keep` or below stay.
void TakePoint(Points& hull, const ClVector& p, std::int32_t keep)
{
    while (hull.GetSize() >= 2 && hull.GetSize() - 1 > keep && !(Cross(Last(hull, 1), Last(hull), p) > 0.0))
        hull.RemoveAt(static_cast<std::size_t>(hull.GetSize() - 1));
    Append(hull, p);
}

} // namespace

std::unique_ptr<ClProcessorBase> ClIpBuildConvexHull::New() const
{
    return std::make_unique<ClIpBuildConvexHull>();
}

int ClIpBuildConvexHull::Process()
{
    if (m_pInImage == nullptr)
        return QRK_ERROR_BITMAP_PTR;
    const ClImage& in = *m_pInImage;
    if (in.GetPlanes() != 1)
        return QRK_ERROR_BITMAP_PLANE;
    // Samples are read byte by byte, so wider ones would be read as garbage.
    if (in.GetBytesPerSample() != 1)
        return QRK_ERROR_FORMAT_NOTSUPPORTED;
    // The candidate rules need a row below the first; an empty row has no pixel to read.
    if (in.GetHeight() < 2 || in.GetWidth() < 1)
        return QRK_ERROR_BITMAP_DIMENSION;

    if (m_nWidth <= 0 || m_nHeight <= 0 || m_nResX <= 0 || m_nResY <= 0) {
        m_nWidth = in.GetWidth();
        m_nHeight = in.GetHeight();
        m_nResX = in.GetXResolution();
        m_nResY = in.GetYResolution();
    }
    if (m_dObjectValue == -1.0)
        m_dObjectValue = in.GetValueMin();
    const auto object = zx::imaging::StoreSample<std::uint8_t>(m_dObjectValue);

    CollectCandidates(in, object);
    if (m_aHull.GetSize() > 0) {
        BuildHull();
        RemoveRedundantVertices();
    }
    if (m_pOutImage != nullptr) {
        // With fewer than two vertices the renderer refuses and the output stays as it was.
        ClIpRenderPolygon renderer(m_nWidth, m_nHeight, m_nResX, m_nResY);
        renderer.m_pPolygon = &m_aHull;
        renderer.m_pOutImage = m_pOutImage;
        renderer.Execute();
    }
    return QRK_SUCCESS;
}

// Each value change between two columns yields the column on the object's side (the right one
// when neither is the object). In the rows between the first and the last, a change point whose
// neighbours above and below both equal it lies inside a vertical run and cannot be a vertex.
void ClIpBuildConvexHull::CollectCandidates(const ClImage& image, std::uint8_t object)
{
    m_aHull.Clear();
    const std::int32_t w = image.GetWidth();
    const std::int32_t h = image.GetHeight();
    const auto at = [&](std::int32_t x, std::int32_t y) { return image.Row(y)[x]; };
    const auto side = [&](std::int32_t x, std::int32_t y) { return at(x, y) == object ? x : x + 1; };

    const auto edgeRow = [&](std::int32_t y) {
        ForEachChange(image.Row(y), w, [&](std::int32_t x) { Append(m_aHull, {double(side(x, y)), double(y)}); });
    };
    edgeRow(0);
    for (std::int32_t y = 1; y + 1 < h; ++y) {
        ForEachChange(image.Row(y), w, [&](std::int32_t x) {
            const std::int32_t column = side(x, y);
            if (2 * at(column, y) - at(column, y - 1) != at(column, y + 1))
                Append(m_aHull, {double(column), double(y)});
        });
    }
    edgeRow(h - 1);

    const std::int32_t right = w - 1;
    for (std::int32_t y = 0; y + 1 < h; ++y)
        if (at(right, y) != at(right, y + 1))
            Append(m_aHull, {double(right), double(at(right, y) == object ? y : y + 1)});
    const ClVector corners[] = {{0.0, 0.0}, {double(right), 0.0}, {0.0, double(h - 1)}, {double(right), double(h - 1)}};
    for (const ClVector& corner : corners)
        if (at(static_cast<std::int32_t>(corner.x), static_cast<std::int32_t>(corner.y)) == object)
            Append(m_aHull, corner);
}

// Two monotone chains over candidates in row order: down the left side from the first point of
// the top row to the first of the bottom row, then up the right side from the last point of the
// bottom row to the last of the top row.
void ClIpBuildConvexHull::BuildHull()
{
    const Points& q = m_aHull;
    const std::int32_t n = q.GetSize();
    Points hull;
    std::int32_t c = 1;
    while (c < n && q[c].y == q[0].y)
        ++c;
    if (c == n) {
        Append(hull, q[0]);
        if (q[n - 1].x != q[0].x)
            Append(hull, q[n - 1]);
        Append(hull, q[0]);
        m_aHull = std::move(hull);
        return;
    }
    std::int32_t f = n - 2;
    while (q[f].y == q[n - 1].y)
        --f;
    const ClVector a = q[0];
    const ClVector b = q[f + 1];
    const ClVector topRight = q[c - 1];
    const ClVector s = q[n - 1];

    Append(hull, a);
    for (std::int32_t m = c; m <= f + 1; ++m)
        if (m == f + 1 || !(Cross(a, b, q[m]) >= 0.0))
            TakePoint(hull, q[m], 0);
    if (f + 1 != n - 1)
        Append(hull, s);
    const std::int32_t k = hull.GetSize() - 1;
    for (std::int32_t j = f; j >= c - 1; --j)
        if (j == c - 1 || !(Cross(s, topRight, q[j]) >= 0.0))
            TakePoint(hull, q[j], k);
    m_aHull = std::move(hull);
}

// Drops a vertex that lies on the ray from its predecessor through its successor, as far as the
// cosine in double precision can tell (exact on rows and columns, not always on diagonals).
void ClIpBuildConvexHull::RemoveRedundantVertices()
{
    std::int32_t j = 0;
    while (j < m_aHull.GetSize()) {
        const std::int32_t size = m_aHull.GetSize();
        const ClVector q = m_aHull[j];
        const std::int32_t next = (j + 1) % size;
        const ClVector p1 = m_aHull[next];
        const ClVector p2 = m_aHull[(j + 2) % size];
        const double ux = p1.x - q.x;
        const double uy = p1.y - q.y;
        const double vx = p2.x - q.x;
        const double vy = p2.y - q.y;
        const double d = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
        if (d != 0.0 && (ux * vx + uy * vy) / d >= 1.0)
            m_aHull.RemoveAt(static_cast<std::size_t>(next));
        else
            ++j;
    }
}
