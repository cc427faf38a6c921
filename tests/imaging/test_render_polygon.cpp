#include "GeometryFixtures.h"
#include "ImageFixtures.h"

#include "foundation/ErrorCodes.h"
#include "imaging/IpRenderPolygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace imaging_test;

namespace {

struct Rendering
{
    int result;
    ClImage image;
};

Rendering Render(const Vertices& vertices, std::int32_t width, std::int32_t height, bool closed = true,
                 bool fill = true)
{
    Rendering r;
    ClIpRenderPolygon renderer(width, height, 0, 0);
    renderer.m_pPolygon = &vertices;
    renderer.m_pOutImage = &r.image;
    renderer.m_bClosed = closed;
    renderer.m_bFill = fill;
    r.result = renderer.Execute();
    return r;
}

struct FillCase
{
    const char* name;
    std::vector<ClVector> vertices;
    std::int32_t width;
    std::int32_t height;
    std::vector<std::string> rows; // drawn runs per row
};

TEST(RenderPolygon, FillsByScanLines)
{
    const std::vector<FillCase> cases = {
        {"triangle",
         {{0, 0}, {10, 0}, {5, 10}},
         12,
         12,
         {"0-10", "1-10", "1-9", "2-9", "2-8", "3-8", "3-7", "4-7", "4-6", "5-6", "5", ""}},
        {"rectangle", {{3, 2}, {3, 5}, {7, 5}, {7, 2}}, 10, 7, {"", "", "3-7", "3-7", "3-7", "3-7", ""}},
        {"diamond",
         {{5, 0}, {10, 5}, {5, 10}, {0, 5}},
         11,
         11,
         {"5", "4-6", "3-7", "2-8", "1-9", "0-10", "1-9", "2-8", "3-7", "4-6", "5"}},
        // Both edges cross each row at the same column.
        {"two vertices", {{0, 0}, {10, 5}}, 11, 6, {"0", "2", "4", "6", "8", "10"}},
        // Horizontal edges have no crossings.
        {"one row", {{1, 2}, {6, 2}, {4, 2}}, 8, 4, {"", "", "", ""}},
        // A vertex that the boundary passes monotonically counts once, so the rows through it
        // keep their pairs: (8, 1), the notch (4, 3) and (8, 5) lie between their neighbours' rows.
        {"arrow", {{0, 0}, {8, 1}, {4, 3}, {8, 5}, {0, 6}}, 9, 7, {"0", "0-8", "0-6", "0-4", "0-6", "0-8", "0"}},
        // Fractional vertices: crossings round half up.
        {"fractions", {{1.4, 0.5}, {6.6, 0.5}, {6.6, 3.5}, {1.4, 3.5}}, 8, 5, {"", "1-7", "1-7", "1-7", ""}},
    };
    for (const FillCase& c : cases) {
        Vertices vertices;
        for (const ClVector& v : c.vertices)
            vertices.Add(v);
        const Rendering r = Render(vertices, c.width, c.height);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(Runs(r.image, 0), c.rows) << c.name;
        EXPECT_EQ(PixelsOf(r.image, 255).size() + PixelsOf(r.image, 0).size(), std::size_t(c.width * c.height))
            << c.name << ": every pixel is background or polygon";
    }
}

struct OutlineCase
{
    const char* name;
    std::vector<ClVector> vertices;
    bool closed;
    bool fill;
    std::vector<std::pair<int, int>> pixels; // row by row
};

TEST(RenderPolygon, OutlinesAreBresenhamLinesFromTheLeftEnd)
{
    const std::vector<OutlineCase> cases = {
        // e starts at 0, so the first step already moves down.
        {"shallow", {{0, 0}, {4, 2}}, false, false, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"shallow reversed", {{4, 2}, {0, 0}}, false, false, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"flat", {{0, 0}, {5, 1}}, false, false, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}}},
        {"steep", {{0, 0}, {2, 4}}, false, false, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {"rising", {{0, 2}, {4, 0}}, false, false, {{3, 0}, {4, 0}, {1, 1}, {2, 1}, {0, 2}}},
        {"steep rising", {{2, 0}, {0, 4}}, false, false, {{2, 0}, {2, 1}, {1, 2}, {1, 3}, {0, 4}}},
        {"vertical", {{1, 3}, {1, 0}}, false, false, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {"equal endpoints", {{2, 2}, {2, 2}}, true, false, {}},
        // Coordinates are truncated, not rounded.
        {"truncated", {{0.9, 0.9}, {3.99, 0.2}}, false, false, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"closed square",
         {{1, 1}, {3, 1}, {3, 3}, {1, 3}},
         true,
         false,
         {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}},
        // A fill of an open polygon draws the open outline: no closing edge from (3, 3) to (1, 1).
        {"open fill", {{1, 1}, {3, 1}, {3, 3}}, false, true, {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}}},
    };
    for (const OutlineCase& c : cases) {
        Vertices vertices;
        for (const ClVector& v : c.vertices)
            vertices.Add(v);
        const Rendering r = Render(vertices, 6, 5, c.closed, c.fill);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(PixelsOf(r.image, 0), c.pixels) << c.name;
    }
}

TEST(RenderPolygon, TwoVertexOutlineDrawsTheWholeLine)
{
    const Vertices vertices = MakeVertices({{0, 0}, {10, 5}});
    const Rendering r = Render(vertices, 11, 6, true, false);
    EXPECT_EQ(Runs(r.image, 0), (std::vector<std::string>{"0", "1-2", "3-4", "5-6", "7-8", "9-10"}));
}

// The image is made anew at the given size and resolution, cleared (row padding included) to
// the background and drawn with the foreground.
TEST(RenderPolygon, CreatesAndClearsTheOutput)
{
    ClImage out;
    out.Create(ClImage::eUInt16, 3, 3, 2, 0, 0, false);
    const Vertices vertices = MakeVertices({{1, 0}, {3, 0}, {3, 2}});
    ClIpRenderPolygon renderer(5, 3, 1000, 2000);
    renderer.m_pPolygon = &vertices;
    renderer.m_pOutImage = &out;
    renderer.m_nBackground = 7;
    renderer.m_nForeground = 200;
    ASSERT_EQ(renderer.Execute(), 0);
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
    EXPECT_EQ(out.GetPlanes(), 1);
    EXPECT_EQ(out.GetWidth(), 5);
    EXPECT_EQ(out.GetHeight(), 3);
    EXPECT_EQ(out.GetXResolution(), 1000);
    EXPECT_EQ(out.GetYResolution(), 2000);
    ASSERT_EQ(out.GetLineBytes(), 8u);
    EXPECT_EQ(Runs(out, 200), (std::vector<std::string>{"1-3", "2-3", "3"}));
    EXPECT_EQ(PixelsOf(out, 7).size(), 9u);
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 5; x < 8; ++x)
            EXPECT_EQ(out.Row(y)[x], 7) << "padding of row " << y;
}

struct RefusalCase
{
    const char* name;
    std::vector<ClVector> vertices;
    std::int32_t width;
    std::int32_t height;
    bool nullPolygon;
    bool nullOutput;
    int code;
};

// Nothing is created or written when the renderer refuses.
TEST(RenderPolygon, RefusesBadSettingsAndLeavesTheOutput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<RefusalCase> cases = {
        {"no output", {{0, 0}, {1, 1}}, 4, 4, false, true, QRK_ERROR_BITMAP_PTR},
        {"width 0", {{0, 0}, {1, 1}}, 0, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"height 0", {{0, 0}, {1, 1}}, 4, 0, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"no polygon", {}, 4, 4, true, false, QRK_ERROR_INVALID_PARAMETER},
        {"one vertex", {{1, 1}}, 4, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"x at width", {{0, 0}, {4, 1}}, 4, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"y at height", {{0, 0}, {1, 4}}, 4, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"negative x", {{-0.5, 0}, {1, 1}}, 4, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"negative y", {{0, 0}, {1, -1}}, 4, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"NaN x", {{0, 0}, {nan, 1}}, 4, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"NaN y", {{0, nan}, {1, 1}}, 4, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
        {"negative width", {{0, 0}, {1, 1}}, -4, 4, false, false, QRK_ERROR_INVALID_PARAMETER},
    };
    for (const RefusalCase& c : cases) {
        Vertices vertices;
        for (const ClVector& v : c.vertices)
            vertices.Add(v);
        ClImage out;
        MakeBytes(out, 3, 2, {1, 2, 3, 4, 5, 6});
        ClIpRenderPolygon renderer(c.width, c.height, 0, 0);
        renderer.m_pPolygon = c.nullPolygon ? nullptr : &vertices;
        renderer.m_pOutImage = c.nullOutput ? nullptr : &out;
        EXPECT_EQ(renderer.Execute(), c.code) << c.name;
        EXPECT_EQ(out.GetWidth(), 3) << c.name;
        EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6})) << c.name;
    }
}

// A crossing within half a pixel of the right edge rounds to the width; its span ends at the
// last column instead of running into the next row (or past the buffer).
TEST(RenderPolygon, SpansStayInsideTheRow)
{
    const Vertices vertices = MakeVertices({{0, 1}, {99.7, 1}, {99.7, 3}, {0, 3}});
    const Rendering r = Render(vertices, 100, 5);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.image.GetLineBytes(), 100u);
    EXPECT_EQ(Runs(r.image, 0), (std::vector<std::string>{"", "0-99", "0-99", "0-99", ""}));
}

// Spans are clipped, not clamped: a sliver whose crossings both round to the width lies wholly past
// the row and paints nothing, one that starts inside keeps only its part in the row.
TEST(RenderPolygon, SpansPastTheRowEndAreClippedAway)
{
    struct Case
    {
        const char* name;
        double left;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {"wholly past the end", 99.6, {"", "", "", "", ""}},
        {"starting inside", 99.2, {"", "99", "99", "99", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vertices vertices = MakeVertices({{c.left, 1}, {99.9, 1}, {99.9, 3}, {c.left, 3}});
        const Rendering r = Render(vertices, 100, 5);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(Runs(r.image, 0), c.runs);
    }
}

TEST(RenderPolygon, NewAndName)
{
    const ClIpRenderPolygon renderer(5, 6, 7, 8);
    const auto fresh = renderer.New();
    EXPECT_STREQ(fresh->GetName(), "ClIpRenderPolygon");
    EXPECT_EQ(dynamic_cast<ClIpRenderPolygon&>(*fresh).m_nWidth, 0);
}

} // namespace
