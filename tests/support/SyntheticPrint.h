#pragma once

#include "foundation/FpImage.h"

#include <cstdint>
#include <vector>

// Fingerprint-like test images of the KM1 scanner: curved ridges inside an ellipse on white, with
// optional dark dirt spots, drawn in millimetres so that the same print can be rendered at the
// calibrated geometry (320 x 480 at 500 dpi) or at the raw geometry (320 x 960 at 492.706 x
// 1009.287 dpi).
struct StDirtSpot
{
    double xMm = 0.0; // from the image centre, right positive
    double yMm = 0.0; // from the image centre, down positive
    double radiusMm = 0.2;
};

struct StSyntheticPrint
{
    double halfWidthMm = 5.0;   // ellipse semi-axis across
    double halfHeightMm = 8.0;  // ellipse semi-axis down
    double ridgePeriodMm = 0.5; // about 10 pixels at 500 dpi
    std::vector<StDirtSpot> dirt;

    // True inside the ellipse.
    bool Inside(double xMm, double yMm) const;
    // Grey value at a point: ridges between 30 and 230 inside, 255 outside, 0 on dirt.
    std::uint8_t Sample(double xMm, double yMm) const;
};

// A calibrated KM1 image: 320 x 480 at 19685 pixels per metre, grey content.
void DrawCalibratedPrint(const StSyntheticPrint& print, ClImage& image);

// The raw KM1 frame of the same print: 320 x 960 at 19398 x 39735 pixels per metre (as the KM1 record states it),
// grey content; the print's centre at the frame's centre.
void DrawRawPrint(const StSyntheticPrint& print, ClImage& image);

// The frame as the sensor delivers it before dark subtraction and inversion: 255 - print + dark
// level (clamped), and a uniform dark frame of that level; both of the raw geometry.
void DrawRawCapture(const StSyntheticPrint& print, std::uint8_t darkLevel, ClImage& capture, ClImage& dark);
