/*
 * Warps a raw image into a calibrated one, or into a rectangle of it, through a precomputed table.
 * EntryAt encodes a source position as a byte offset plus an index into 1024 shared weight sets.
 * Calibrate checks images and ROI and creates the output, then CalibrateGeo walks the table row by
 * row and hands offsets and weights to WarpRow. The table must exist before pixels are produced.
 */
#include "calibration/IpCalibrateGeometricQuantized.h"

#include "calibration/WeightedSum4x4.h"
#include "foundation/Exception.h"
#include "foundation/FpImage.h"

// Nothing is checked here; Calibrate tests the rectangle against the output size at each run.
void ClIpCalibrateGeometricQuantized::SetRoi(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height)
{
    m_nRoiX = x;
    m_nRoiY = y;
    m_nRoiWidth = width;
    m_nRoiHeight = height;
}

void ClIpCalibrateGeometricQuantized::RequireOneSet(std::uint32_t count)
{
    if (count != 1) {
        throw ClException(QRK_ERROR_INVALID_PARAMETER, false);
    }
}

STQuantizedEntry ClIpCalibrateGeometricQuantized::EntryAt(double sx, double sy, std::uint32_t width,
                                                          std::uint32_t height)
{
    // The 4 x 4 neighbourhood runs from one pixel before to two after the position. At width 100
    // the last x is 97, which reads columns 96 to 99. Working in double keeps widths below 3 from
    // wrapping around.
    const double lastX = static_cast<double>(width) - 1 - 2;
    const double lastY = static_cast<double>(height) - 1 - 2;
    // Negated so that a NaN position has no source either.
    if (!(sx >= 1.0 && sx <= lastX && sy >= 1.0 && sy <= lastY)) {
        return STQuantizedEntry{-1, 0};
    }
    const auto ix = static_cast<std::int32_t>(sx);
    const auto iy = static_cast<std::int32_t>(sy);
    const auto rowBytes = static_cast<std::int32_t>(RawRowBytes(width, 1));
    // Position (10.5, 20.25) gives offset 19 * rowBytes + 9 and fraction 16 + 32 * 8 = 272.
    // Fractions are truncated, so the largest index is 31 + 32 * 31 = 1023. The smallest valid
    // offset is 0, which leaves -1 free as the mark for no source.
    return STQuantizedEntry{(iy - 1) * rowBytes - 1 + ix,
                            static_cast<std::int32_t>((sx - ix) * 32) + 32 * static_cast<std::int32_t>((sy - iy) * 32)};
}

void ClIpCalibrateGeometricQuantized::Calibrate()
{
    if (m_pInImage == nullptr) {
        return;
    }
    if (!IsInitiated()) {
        ThrowNotInitialized();
    }
    // The output is created anew below, which would destroy the source pixels.
    if (m_pInImage == m_pOutImage) {
        throw ClException("InImage can't be the out image", QRK_ERROR_PARAM_OUT_OF_RANGE, true);
    }
    CheckInputSize(*m_pInImage);
    CheckInputLayout(*m_pInImage);
    if (m_pOutImage == nullptr) {
        throw ClException(QRK_ERROR_BITMAP_PTR, false);
    }

    std::uint32_t width = m_nOutputWidth;
    std::uint32_t height = m_nOutputHeight;
    if (m_nRoiWidth != 0 && m_nRoiHeight != 0) {
        // The sums are taken in 64 bits, since corner plus size could wrap around in 32 and pass
        // as small.
        if (std::uint64_t{m_nOutputWidth} < std::uint64_t{m_nRoiWidth} + m_nRoiX ||
            std::uint64_t{m_nOutputHeight} < std::uint64_t{m_nRoiHeight} + m_nRoiY) {
            throw ClException("Target subimage not within target image", QRK_ERROR_INVALID_PARAMETER, true);
        }
        width = m_nRoiWidth;
        height = m_nRoiHeight;
    } else if (m_nRoiWidth != 0 || m_nRoiHeight != 0 || m_nRoiX != 0 || m_nRoiY != 0) {
        // A corner without a size, or a size in one direction only, is refused rather than read as
        // the whole image.
        throw ClException("Invalid ROI parameters", QRK_ERROR_INVALID_PARAMETER, true);
    }

    m_pOutImage->Create(ClImage::eUInt8, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                        static_cast<std::int32_t>(m_nMeasuredSetCount), static_cast<std::int32_t>(m_nOutputXResolution),
                        static_cast<std::int32_t>(m_nOutputYResolution), true);
    if (!HasTable()) {
        ThrowNotInitialized();
    }
    CalibrateGeo(*m_pInImage, *m_pOutImage);
}

void ClIpCalibrateGeometricQuantized::CalibrateGeo(const ClImage& in, ClImage& out)
{
    const std::size_t rowEntries = static_cast<std::size_t>(m_nMeasuredSetCount) * m_nOutputWidth;
    const std::size_t inStride = in.GetLineBytes();
    const unsigned char* source = in.Data();
    const STQuantizedEntry* table = TableAs<STQuantizedEntry>();
    const QuantizedTaps* weights = GetWeights().GetData();
    const auto background = static_cast<unsigned char>(m_nBackgroundIntensity);
    const auto width = static_cast<std::size_t>(out.GetWidth());
    for (std::int32_t i = 0; i < out.GetHeight(); ++i) {
        // The table covers the whole calibrated image, so rows step by its full width even for an
        // ROI. With width 320, one set and the corner at (10, 5), the first entry is 5 * 320 + 10
        // = 1610.
        const STQuantizedEntry* entry = table + (i + std::size_t{m_nRoiY}) * rowEntries + m_nRoiX;
        WarpRow(out.Row(i), width, source, inStride, background, [entry, weights](std::size_t j) {
            return STWarpSource{entry[j].offset, &weights[entry[j].fraction][0][0]};
        });
    }
}
