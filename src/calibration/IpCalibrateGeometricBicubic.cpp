/*
 * Corrects geometry by bicubic interpolation through a table worked out in advance. InitiateParams
 * fits one spline per measured set, leading from target to measured positions, and stores for each
 * output byte the offset of its 4 x 4 source block and 16 taps scaled by 1024. CalibrateGeo then
 * walks the table in the order it was written: by row, then column, then set. An offset of -1
 * marks an output byte that takes the background intensity.
 */
#include "calibration/IpCalibrateGeometricBicubic.h"

#include "calibration/ThinPlateSplinesBOOST.h"
#include "calibration/WeightedSum4x4.h"
#include "foundation/FpImage.h"
#include "foundation/SDKLogger.h"
#include "imaging/ProcessorNew.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Spline = TpThinPlateSplines<double, Default<double>>;

} // namespace

std::unique_ptr<ClProcessorBase> ClIpCalibrateGeometricBicubic::New() const
{
    return zx::imaging::NewProcessor<ClIpCalibrateGeometricBicubic>();
}

// Cubic convolution kernel with parameter -0.75. The distance must not be negative, hence the fabs
// at the callers. It is 1 at 0 and 0 at 1 and 2, so a position exactly on a pixel returns that
// pixel alone.
double ClIpCalibrateGeometricBicubic::Kernel(double d)
{
    if (d < 1.0) {
        return 1.25 * (d * d * d) - 2.25 * (d * d) + 1.0;
    }
    if (d < 2.0) {
        return -0.75 * (d * d * d) + 3.75 * (d * d) - 6.0 * d + 3.0;
    }
    return 0.0;
}

STBicubicEntry ClIpCalibrateGeometricBicubic::EntryAt(double sx, double sy, std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t planes, std::uint32_t set)
{
    // The block reaches from one pixel before the position to two after it. For a width of 100 the
    // last position is 97, which reads columns 96 to 99; a side below 4 leaves no valid position
    // at all.
    const float lastX = static_cast<float>(width) - 1.0f - 2.0f;
    const float lastY = static_cast<float>(height) - 1.0f - 2.0f;
    // Negated so that a NaN position has no source either.
    if (!(sx >= 1.0 && sx <= lastX && sy >= 1.0 && sy <= lastY)) {
        return STBicubicEntry{-1, {}};
    }
    const float fx = static_cast<float>(sx);
    const float fy = static_cast<float>(sy);
    const auto ix = static_cast<std::int32_t>(fx);
    const auto iy = static_cast<std::int32_t>(fy);
    const double dx = static_cast<double>(fx) - ix;
    const double dy = static_cast<double>(fy) - iy;
    STBicubicEntry entry{};
    // Offset of the block's top left byte, one row up and one pixel left. For pixel (10, 5) in a
    // single-plane image 100 wide it is 100 * 4 + 9 = 409.
    entry.offset = static_cast<std::int32_t>(std::int64_t{RawRowBytes(width, planes)} * (iy - 1) +
                                             std::int64_t{ix - 1} * planes + set);
    for (int r = 0; r < 4; ++r) {
        const double ky = Kernel(std::fabs(r - 1 - dy));
        for (int c = 0; c < 4; ++c) {
            // Halfway between two pixels (dx = 0.5, dy = 0) the row r = 1 gets -96, 608, 608 and
            // -96, which add up to 1024, and the other rows get 0. Other positions can fall
            // slightly short or over because each tap is truncated toward zero.
            entry.taps[r][c] = static_cast<std::int16_t>(Kernel(std::fabs(c - 1 - dx)) * 1024.0 * ky);
        }
    }
    return entry;
}

void ClIpCalibrateGeometricBicubic::InitiateParams(const PointSet& targetSet, const PointSet* const measuredSets[],
                                                   std::uint32_t count)
{
    WriteTrace(7, "ClIpCalibrateGeometricBicubic::InitiateParams() Enter");
    const int n = static_cast<int>(targetSet.GetCount());
    std::vector<Spline> splines(count);
    for (std::uint32_t s = 0; s < count; ++s) {
        // The point count comes from the target set, so each measured set must hold at least that
        // many points.
        splines[s].Build(n, targetSet.GetData(), measuredSets[s]->GetData());
    }

    // The table is sized from m_nMeasuredSetCount but filled by count, so the two must be equal,
    // as they are when Initiate calls.
    AllocateTable(sizeof(STBicubicEntry), TableEntryCount());
    STBicubicEntry* entry = TableAs<STBicubicEntry>();
    for (std::uint32_t y = 0; y < m_nOutputHeight; ++y) {
        for (std::uint32_t x = 0; x < m_nOutputWidth; ++x) {
            // Sets run innermost so that the entries of a row lie in the same order as the
            // interleaved bytes of the output row.
            for (std::uint32_t s = 0; s < count; ++s, ++entry) {
                double sx = 0.0;
                double sy = 0.0;
                splines[s].Evaluate(x, y, &sx, &sy);
                *entry = EntryAt(sx, sy, m_nInputWidth, m_nInputHeight, count, s);
            }
        }
    }
    WriteTrace(7, "ClIpCalibrateGeometricBicubic::InitiateParams() Leaving");
}

void ClIpCalibrateGeometricBicubic::CalibrateGeo(const ClImage& in, ClImage& out)
{
    WriteTrace(7, "ClIpCalibrateGeometricBicubic::CalibrateGeo() Enter");
    const std::size_t rowEntries = static_cast<std::size_t>(m_nMeasuredSetCount) * m_nOutputWidth;
    const std::size_t inStride = in.GetLineBytes();
    const std::size_t columnStep = m_nMeasuredSetCount;
    const unsigned char* source = in.Data();
    const STBicubicEntry* entry = TableAs<STBicubicEntry>();
    const std::int32_t background = m_nBackgroundIntensity;
    // With one set the four taps of a row apply to adjacent bytes, the layout handed to WarpRow.
    // The lambda captures the row's first entry by value, so k counts from the start of the row.
    if (columnStep == 1) {
        for (std::uint32_t y = 0; y < m_nOutputHeight; ++y, entry += rowEntries) {
            WarpRow(out.Row(static_cast<std::int32_t>(y)), rowEntries, source, inStride,
                    static_cast<unsigned char>(background), [entry](std::size_t k) {
                        return STWarpSource{entry[k].offset, &entry[k].taps[0][0]};
                    });
        }
    }
    // Several sets: byte b of a row reads plane b % sets of the interleaved raw image.
    for (std::uint32_t y = 0; columnStep != 1 && y < m_nOutputHeight; ++y) {
        unsigned char* target = out.Row(static_cast<std::int32_t>(y));
        for (std::size_t b = 0; b < rowEntries; ++b, ++entry) {
            if (entry->offset == -1) {
                target[b] = static_cast<unsigned char>(background);
                continue;
            }
            const unsigned char* p = source + entry->offset;
            std::int32_t sum = 0;
            // CheckInputLayout has made this stride equal to the row length used in the offsets,
            // so each step lands on the same column one row down.
            for (int r = 0; r < 4; ++r, p += inStride) {
                for (std::size_t c = 0; c < 4; ++c) {
                    // Neighbouring pixels of the same plane lie one byte per set apart.
                    sum += entry->taps[r][c] * p[c * columnStep];
                }
            }
            // Taps -96, 608, 608, -96 on bytes 10, 20, 30, 40 sum to 25600, which gives 25.
            // Negative taps can overshoot: on 0, 255, 255, 0 the sum is 310080, about 302.8 after
            // scaling, so the clamp to 255 is needed.
            target[b] = RoundedByte(sum);
        }
    }
    WriteTrace(7, "ClIpCalibrateGeometricBicubic::CalibrateGeo() Leaving");
}
