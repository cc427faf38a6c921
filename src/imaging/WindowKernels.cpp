/*
 * Smooths 8-bit planes with two integer mean filters. The box mean first adds up each column over
 * neighbouring rows, then combines adjacent column sums; the directional mean instead samples a
 * short segment around each pixel, steered by two planes of signed steps. Both read source
 * neighbours after earlier pixels have been written, so source and destination must not overlap.
 */
#include "imaging/WindowKernels.h"

#include "imaging/Vectorise.h"

#include <algorithm>
#include <vector>

namespace zx::imaging {

namespace {

// ((S + 3) * 682) >> 12 and ((S + 4) * 455) >> 12 as 16-bit multiplies keeping the high half
// (the factors times 16, the shift less 16): the same bits for every 3 x 3 sum, in a form the
// compiler can run on vector lanes.
inline std::uint8_t SixthOf(std::uint16_t sum)
{
    // The largest sum of six samples, 1530, gives (1533 * 10912) >> 16 = 255, so the narrowing
    // cast loses nothing.
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(sum + 3)) * 10912u) >> 16);
}

inline std::uint8_t NinthOf(std::uint16_t sum)
{
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(sum + 4)) * 7280u) >> 16);
}

} // namespace

// The loops are plain; the vectoriser's full cost model turns them into lane code.
ZX_VECTORISE void Mean3x3(ConstPlane in, Plane out)
{
    const std::int32_t width = in.width;
    const std::int32_t height = in.height;
    // Column sums of the clipped three rows, then the three columns: interior and edges get the
    // same sums, only the reciprocal differs.
    std::vector<std::uint16_t> columns(static_cast<std::size_t>(width));
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* above = in.data + std::max(0, y - 1) * in.stride;
        const std::uint8_t* row = in.data + y * in.stride;
        const std::uint8_t* below = in.data + std::min(height - 1, y + 1) * in.stride;
        const bool edgeRow = y == 0 || y == height - 1;
        if (edgeRow) {
            // On the top and bottom rows one clamped pointer equals `row`; taking the other
            // neighbour keeps the border row from being counted twice.
            const std::uint8_t* other = y == 0 ? below : above;
            for (std::int32_t x = 0; x < width; ++x)
                columns[x] = static_cast<std::uint16_t>(row[x] + other[x]);
        } else {
            for (std::int32_t x = 0; x < width; ++x)
                columns[x] = static_cast<std::uint16_t>(above[x] + row[x] + below[x]);
        }
        std::uint8_t* __restrict dst = out.data + y * out.stride;
        const std::uint32_t edgeSum0 = std::uint32_t{columns[0]} + columns[1];
        const std::uint32_t edgeSum1 = std::uint32_t{columns[width - 2]} + columns[width - 1];
        if (edgeRow) {
            dst[0] = static_cast<std::uint8_t>((edgeSum0 + 2) >> 2);
            dst[width - 1] = static_cast<std::uint8_t>((edgeSum1 + 2) >> 2);
            for (std::int32_t x = 1; x < width - 1; ++x) {
                const auto sum = static_cast<std::uint16_t>(columns[x - 1] + columns[x] + columns[x + 1]);
                dst[x] = SixthOf(sum);
            }
        } else {
            // Two columns of three rows hold six samples, as three columns of two rows do, hence
            // the same reciprocal.
            dst[0] = SixthOf(static_cast<std::uint16_t>(edgeSum0));
            dst[width - 1] = SixthOf(static_cast<std::uint16_t>(edgeSum1));
            for (std::int32_t x = 1; x < width - 1; ++x) {
                const auto sum = static_cast<std::uint16_t>(columns[x - 1] + columns[x] + columns[x + 1]);
                dst[x] = NinthOf(sum);
            }
        }
    }
}

void DirectedMean(ConstPlane in, Plane out, DirectionPlane dx, DirectionPlane dy, std::int32_t width, bool orthogonal)
{
    const std::int32_t half = width / 2;
    const std::int32_t w = in.width;
    const std::int32_t h = in.height;
    for (std::int32_t i = 0; i < h; ++i) {
        const std::int8_t* dxRow = dx.data + i * dx.stride;
        const std::int8_t* dyRow = dy.data + i * dy.stride;
        std::uint8_t* dst = out.data + i * out.stride;
        for (std::int32_t j = 0; j < w; ++j) {
            // The steps (-dy, dx) and (dx, dy) have a zero dot product, so the switch turns the
            // walk by a right angle.
            const std::int32_t stepRow = orthogonal ? dxRow[j] : -dyRow[j];
            const std::int32_t stepColumn = orthogonal ? dyRow[j] : dxRow[j];
            const bool inside = i >= half && i < h - half && j >= half && j < w - half;
            // A step moves at most one pixel per k, so a radius within the distance to the nearest
            // edge keeps reads inside the image; on the edge itself it is 0 and the sample is
            // copied.
            const std::int32_t radius = inside ? half : std::min({i, h - 1 - i, j, w - 1 - j});
            const std::int32_t divisor = inside ? width : 2 * radius + 1;
            std::uint32_t sum = 0;
            for (std::int32_t k = -radius; k <= radius; ++k) {
                // Adding 128, half a pixel, makes the shift round to the nearest row, for negative
                // offsets too: step 64 at k = 3 gives 128 + 384 = 512, two rows on.
                const std::int32_t row = (i * 256 + 128 + 2 * stepRow * k) >> 8;
                const std::int32_t column = (j * 256 + 128 + 2 * stepColumn * k) >> 8;
                sum += in.data[row * in.stride + column];
            }
            dst[j] = static_cast<std::uint8_t>(sum / static_cast<std::uint32_t>(divisor));
        }
    }
}

} // namespace zx::imaging
