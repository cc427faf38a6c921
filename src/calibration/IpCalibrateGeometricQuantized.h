#pragma once

#include "calibration/InterpolationBicubicQuantized.h"
#include "calibration/IpCalibrateGeometricBase.h"

#include <cstdint>

// One calibrated pixel of a quantised warp: the top-left byte of its 4 x 4 source neighbourhood
// (-1 for no source) and its sub-pixel position fx + 32 fy in 32nds.
struct STQuantizedEntry
{
    std::int32_t offset;
    std::int32_t fraction;
};
static_assert(sizeof(STQuantizedEntry) == 8);

// What the quantised warps share: 8 bytes per calibrated pixel, the 16 weights taken from a table
// shared by all pixels, and delivery of a sub-rectangle (ROI) of the calibrated image. They serve
// records with one measured set.
class ClIpCalibrateGeometricQuantized : public ClIpCalibrateGeometricBase
{
public:
    ClIpCalibrateGeometricQuantized() = default;

    // Writes no trace. The output is created anew with the ROI's size, or the whole calibrated size
    // when all four ROI values are 0.
    void Calibrate() override;
    void CalibrateGeo(const ClImage& in, ClImage& out) override;

    // A zero size with the corner at 0 means the whole calibrated image.
    void SetRoi(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    void ClearRoi() { SetRoi(0, 0, 0, 0); }
    std::uint32_t GetRoiX() const { return m_nRoiX; }
    std::uint32_t GetRoiY() const { return m_nRoiY; }
    std::uint32_t GetRoiWidth() const { return m_nRoiWidth; }
    std::uint32_t GetRoiHeight() const { return m_nRoiHeight; }
    // The entry of source position (sx, sy) in a one-plane raw image of width x height.
    static STQuantizedEntry EntryAt(double sx, double sy, std::uint32_t width, std::uint32_t height);
    // The 1024 elements of the calibrator's weight table.
    virtual const TpArrayStatic<QuantizedTaps>& GetWeights() const = 0;

protected:
    // -44 unless the record holds exactly one measured set.
    static void RequireOneSet(std::uint32_t count);

private:
    std::uint32_t m_nRoiX = 0;
    std::uint32_t m_nRoiY = 0;
    std::uint32_t m_nRoiWidth = 0;
    std::uint32_t m_nRoiHeight = 0;
};
