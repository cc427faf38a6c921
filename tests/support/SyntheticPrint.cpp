/*
 * Renders a print described in millimetres at different pixel geometries. The public functions
 * hand Draw a size, two resolutions and a sampling function; Draw turns each pixel into a point
 * measured from the image centre and stores the grey value returned for it. Because Sample knows
 * nothing of pixels, the calibrated and raw images show the same ridges at the same places in
 * millimetres.
 */
#include "support/SyntheticPrint.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPrintMmPerInch = 25.4;
constexpr double kCalibratedDpi = 500.0;
constexpr double kRawDpiX = 492.706;
constexpr double kRawDpiY = 1009.287;

std::int32_t PrintPixelsPerMetre(double dpi)
{
    return static_cast<std::int32_t>(dpi / kPrintMmPerInch * 1000.0);
}

template <typename SampleAt>
void Draw(ClImage& image, std::int32_t width, std::int32_t height, double dpiX, double dpiY, SampleAt sampleAt)
{
    image.Create(ClImage::eUInt8, width, height, 1, PrintPixelsPerMetre(dpiX), PrintPixelsPerMetre(dpiY), true);
    image.SetContent(ClImage::eGrayscale);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.Row(y);
        // The pixel's middle is sampled: with width 320 at 500 dpi, x = 0 lies 159.5 pixels left
        // of the centre, about -8.10 mm.
        for (std::int32_t x = 0; x < width; ++x)
            row[x] =
                sampleAt((x + 0.5 - width / 2.0) * kPrintMmPerInch / dpiX, (y + 0.5 - height / 2.0) * kPrintMmPerInch / dpiY);
    }
}

} // namespace

bool StSyntheticPrint::Inside(double xMm, double yMm) const
{
    const double u = xMm / halfWidthMm;
    const double v = yMm / halfHeightMm;
    return u * u + v * v <= 1.0;
}

std::uint8_t StSyntheticPrint::Sample(double xMm, double yMm) const
{
    // Dirt is tested before the ellipse, so a spot outside the print is drawn too.
    for (const StDirtSpot& spot : dirt) {
        const double dx = xMm - spot.xMm;
        const double dy = yMm - spot.yMm;
        if (dx * dx + dy * dy <= spot.radiusMm * spot.radiusMm)
            return 0;
    }
    if (!Inside(xMm, yMm))
        return 255;
    // Arcs around a centre below the print, like the ridges of a finger's tip.
    const double radius = std::hypot(xMm, yMm + 3.0 * halfHeightMm);
    // One ridge period is one full turn: cosine 1 gives 230, and half a period further on it is
    // 30.
    const double phase = 2.0 * std::numbers::pi * radius / ridgePeriodMm;
    return static_cast<std::uint8_t>(std::lround(130.0 + 100.0 * std::cos(phase)));
}

void DrawCalibratedPrint(const StSyntheticPrint& print, ClImage& image)
{
    Draw(image, 320, 480, kCalibratedDpi, kCalibratedDpi, [&](double x, double y) { return print.Sample(x, y); });
}

void DrawRawPrint(const StSyntheticPrint& print, ClImage& image)
{
    Draw(image, 320, 960, kRawDpiX, kRawDpiY, [&](double x, double y) { return print.Sample(x, y); });
}

void DrawRawCapture(const StSyntheticPrint& print, std::uint8_t darkLevel, ClImage& capture, ClImage& dark)
{
    Draw(capture, 320, 960, kRawDpiX, kRawDpiY, [&](double x, double y) {
        // The sum is an int and can pass 255 before the clamp: dirt (0) with dark level 20 gives
        // 275, stored as 255, while white gives 20.
        return static_cast<std::uint8_t>(std::min(255, 255 - print.Sample(x, y) + darkLevel));
    });
    Draw(dark, 320, 960, kRawDpiX, kRawDpiY, [&](double, double) { return darkLevel; });
}
