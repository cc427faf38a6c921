/*
 * Builds the 4 x 4 weights of a warp for each of 32 x 32 sub-pixel positions. The kernel is
 * sampled once on a 160 x 160 grid with 32 points to a pixel, smoothed as a whole, and then read
 * 16 samples at a time, one pixel apart, for each position. Each group of 16 is divided by its own
 * sum, so the fixed-point scale of the grid drops out of the taps.
 */
#include "calibration/InterpolationBicubicQuantized.h"

#include "foundation/Exception.h"
#include "foundation/FpImage.h"
#include "imaging/IpFilterMid.h"

#include <cmath>

namespace {

constexpr int kSide = 160;
constexpr int kCentre = 80;
constexpr int kSamplesPerPixel = 32;
constexpr double kSampleStep = 0.03125;
constexpr int kSmoothingWidth = 31;
constexpr int kElements = kSamplesPerPixel * kSamplesPerPixel;

std::int32_t* Int32Row(ClImage& image, int row)
{
    return reinterpret_cast<std::int32_t*>(image.Row(row));
}

} // namespace

void BuildQuantizedBicubicWeights(double kernelA, double kernelSigma, double yScale,
                                  TpArrayStatic<QuantizedTaps>& table)
{
    const double sigma2 = kernelSigma * kernelSigma;
    const double twoSigma2 = 2.0 * sigma2;
    const double twoA2 = 2.0 * kernelA * kernelA;
    const double sigma4 = sigma2 * sigma2;

    ClImage kernel;
    kernel.Create(ClImage::eInt32, kSide, kSide, 1, 0, 0, true);
    for (int i = 0; i < kSide; ++i) {
        std::int32_t* row = Int32Row(kernel, i);
        for (int j = 0; j < kSide; ++j) {
            const double x = (j - kSide * 0.5) * kSampleStep;
            const double y = (i - kSide * 0.5) * kSampleStep * yScale;
            const double r2 = std::pow(x, 2) + std::pow(y, 2);
            row[j] = static_cast<std::int32_t>(std::exp(-r2 / twoSigma2) * ((twoA2 - r2) / sigma4) * 1024.0);
        }
    }

    ClImage filtered;
    ClIpFilterMid mean;
    if (mean.Execute(&kernel, &filtered, kSmoothingWidth) != 0) {
        throw ClException("The kernel of the weight table could not be smoothed", QRK_ERROR_INTERNAL, true);
    }

    table.Allocate(kElements);
    for (int fy = 0; fy < kSamplesPerPixel; ++fy) {
        for (int fx = 0; fx < kSamplesPerPixel; ++fx) {
            double v[4][4];
            double sum = 0.0;
            for (int r = 0; r < 4; ++r) {
                // With fx = 8 the columns read are 40, 72, 104 and 136, which lie -1.25, -0.25,
                // 0.75 and 1.75 pixels from the centre. Over all positions the indices run from 17
                // to 144, so a 31-wide window around them still fits the grid of 160.
                const std::int32_t* row = Int32Row(filtered, kCentre + kSamplesPerPixel * (r - 1) - fy);
                for (int c = 0; c < 4; ++c) {
                    v[r][c] = row[kCentre + kSamplesPerPixel * (c - 1) - fx];
                    sum += v[r][c];
                }
            }
            QuantizedTaps& taps = table[static_cast<std::size_t>(fy * kSamplesPerPixel + fx)];
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    taps[r][c] = static_cast<short>(v[r][c] * 1024.0 / sum);
                }
            }
        }
    }
}
