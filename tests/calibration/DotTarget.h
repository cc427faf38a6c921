#pragma once

#include "calibration/CalibrateGeometricData.h"
#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"
#include "foundation/FpImage.h"
#include "foundation/Vector.h"

#include <cstdint>
#include <vector>

// Synthetic raw images of a dot-grid calibration target whose every dot centre is known. The
// target is laid out in millimetres around its middle, moved through a smooth distortion
// (shear, scale, rotation, barrel, a sinusoid) into raw pixels, and each dot is drawn as the image
// of its circle under the distortion's local linear map at its centre, so the drawn dot's true
// centre is exactly the projected one. Pixels are 8 x 8 supersampled, then lit by a ramp across and
// given Gaussian noise from a fixed seed.
namespace dot_target {

struct StDistortion
{
    double shear = 0.0; // rows tilted: y += shear * x, before the rest (mm per mm)
    double scale = 1.0;
    double rotationDegrees = 0.0; // clockwise on the screen (y down)
    double barrel = 0.0;          // relative growth at the normalising radius
    double sineAmplitudeMm = 0.0; // x += a * sin(2 pi y / period)
    double sinePeriodMm = 1.0;
};

// A blob of dirt drawn in raw pixels: an ellipse with semi-axes along x and y.
struct StBlob
{
    double x = 0.0;
    double y = 0.0;
    double semiAxisX = 1.0;
    double semiAxisY = 1.0;
    std::uint8_t grey = 0;
};

struct StTargetSpec
{
    std::vector<std::int32_t> dotsPerColumn;
    double pitchMm = 0.0;
    double dotDiameterMm = 0.0;
    double dpiX = 0.0;
    double dpiY = 0.0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t background = 0;
    std::uint8_t dot = 0;
    double rampFrom = 1.0; // illumination factor at the left edge
    double rampTo = 1.0;   // and at the right edge
    double noiseSigma = 0.0;
    std::uint32_t seed = 1;
    StDistortion distortion;
};

// 7 columns of 10/11/11/11/11/11/10 bright dots of 0.9 mm, pitch 2 mm, 320 x 960 at
// 492.706 x 1009.287 dpi, turned 1.5 degrees.
StTargetSpec Km1Spec();
// 8 x 8 dark dots of 3.5 mm, pitch 10 mm, 3200 x 3400 at 1052 x 768 dpi, turned -1.2 degrees.
StTargetSpec Pr10Spec();

class ClDotTarget
{
public:
    explicit ClDotTarget(StTargetSpec spec);

    // Dots in target order (column by column, each top to bottom).
    std::size_t GetDotCount() const { return m_Dots.size(); }
    // Where the distortion puts dot i in the raw image.
    ClVector GetCentre(std::size_t index) const { return m_Dots[index].centre; }
    const StTargetSpec& GetSpec() const { return m_Spec; }

    void RemoveDot(std::size_t index);
    // Moves dot i in the raw image, keeping its shape.
    void MoveDot(std::size_t index, double dx, double dy);
    // A further dot of the target's kind at grid place (column, row), appended last.
    void AddGridDot(double column, double row);
    void AddBlob(const StBlob& blob) { m_Blobs.push_back(blob); }

    // An 8-bit image of the given plane count; each plane draws its own noise.
    void Render(ClImage& image, std::int32_t planes = 1) const;
    // A record holding only points: the model's grid at 500 dpi moved by (shiftX, shiftY) as the
    // target set and the dot centres as measured set 0, the KM1 or PR10 output geometry.
    void FillPointsRecord(const ClIpCalibrateGeometricBuildRefPointsBase& model, ClCalibrateGeometricData& record,
                          double shiftX, double shiftY) const;

private:
    struct StDot
    {
        ClVector centre;
        // Raw pixels per millimetre of the local linear map: [[a, b], [c, d]].
        double a, b, c, d;
    };

    ClVector Project(double xMm, double yMm) const;
    StDot MakeDot(double xMm, double yMm) const;
    // Fraction of pixel (x, y) inside the dot, 8 x 8 subsamples.
    double DotCoverage(const StDot& dot, std::int32_t x, std::int32_t y) const;

    StTargetSpec m_Spec;
    ClVector m_GridMiddle; // mm
    double m_dNormalisingRadius = 1.0;
    std::vector<StDot> m_Dots;
    std::vector<StBlob> m_Blobs;
};

} // namespace dot_target
