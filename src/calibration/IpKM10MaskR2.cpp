/*
 * Turns a scan into an inverted print mask on white. Process fades the top rows of a copy, runs
 * the embedded segmentation on it, and combines the resulting soft mask and the black and white
 * level images sample by sample through KM10MaskSample. The level images belong to the
 * segmentation and are valid only after its Execute succeeded. Scans with too little foreground
 * give an entirely white output.
 */
#include "calibration/IpKM10MaskR2.h"

#include "foundation/BadAlloc.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t kFadeRows = 25;
// Rows 0 .. 24 are cleared and rows 25 .. 49 faded in.
constexpr std::int32_t kLeastRows = 2 * kFadeRows;
// Indexed by the sensitivity 0 .. 5: a higher sensitivity lowers the variance needed to count as
// contrast.
constexpr double kContrastThresholds[] = {1000.0, 500.0, 300.0, 150.0, 75.0, 50.0};
// White-level samples at least this bright count as foreground, and more than kLeastForeground
// of them are needed for any foreground at all.
constexpr int kForegroundLevel = 15;
constexpr std::int64_t kLeastForeground = 5000;

// Row 25 is multiplied by 0 and row 49 by 24/25; a sample of 200 in row 35 becomes 200 * 10 / 25 =
// 80. A sample of 0 cannot exceed the black level plus offset, so rows 0 .. 25 end up white in the
// mask.
void FadeIn(ClImage& image)
{
    const auto bytes = static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetPlanes());
    for (std::int32_t y = 0; y < kFadeRows; ++y)
        std::fill_n(image.Row(y), bytes, std::uint8_t{0});
    for (std::int32_t r = 0; r < kFadeRows; ++r) {
        std::uint8_t* row = image.Row(kFadeRows + r);
        for (std::size_t x = 0; x < bytes; ++x)
            row[x] = static_cast<std::uint8_t>(row[x] * r / kFadeRows);
    }
}

} // namespace

namespace zx::calibration {

std::uint8_t KM10MaskSample(std::int32_t s, std::int32_t w, std::int32_t k, std::int32_t c,
                            const KM10MaskConstants& constants)
{
    const std::int32_t x = constants.backgroundLimit;
    if (s == 255) {
        const std::int32_t y = std::min(32, k + constants.blackOffset);
        // A white level at the black level leaves no range: brighter samples are print, the rest
        // background.
        if (w == y)
            return c > y ? 0 : 255;
        // A white level below the black level gives factor 0 and thus white. With w = 205, k = 20
        // and offset 5, y is 25 and the factor 255 / 180; c = 115 then gives 127.5, stored as 127.
        const double f = std::max(0.0, 255.0 / (w - y));
        const double g = std::max(0, c - y) * f;
        return static_cast<std::uint8_t>(255.0 - std::min(255.0, g));
    }
    if (s <= x)
        return 255;
    // The border weight z lies strictly between 0 and 1 here, since both ends have returned above.
    const double z = static_cast<double>(s - x) / (255 - x);
    // Toward the background the black level rises by up to 30, still capped at 32, which
    // suppresses faint samples.
    const std::int32_t y = std::min(32, k + constants.blackOffset + static_cast<std::int32_t>((1.0 - z) * 30.0));
    // Keeps the range h - y at 50 or more, so the division below cannot meet 0 and the gain stays
    // at 5.1 or less.
    const std::int32_t h = std::max({w, 50, y + 50});
    const double factor = std::min(255.0 / (h - y), 1.0 + 5.0 * z);
    const double d = std::max(0, c - y);
    const double v = std::min(255.0, d * factor);
    // Mixes the stretched value v with the plain difference d, so the stretch fades out as z
    // falls.
    const double b = std::min(255.0, v * z + (1.0 - z) * d);
    if (z > constants.blendLimit)
        return static_cast<std::uint8_t>(255.0 - b);
    // t reaches 1 at the blend limit, where both formulas meet. With limit 32 and blend limit 0.4,
    // the samples 33 .. 121 are blended.
    const double t = (s - x) / (constants.blendLimit * (255 - x));
    // The blend a * t + (1 - t) * 255 written so that a white sample stays exactly 255: the
    // literal sum falls just below 255 for some weights.
    return static_cast<std::uint8_t>(255.0 - (255.0 - std::trunc(255.0 - b)) * t);
}

} // namespace zx::calibration

// The same flag selects the constants here and the region rule in the segmentation, so the two
// stay matched.
ClIpKM10MaskR2::ClIpKM10MaskR2(bool bVariant) : m_bVariant(bVariant), m_oSegmentation(bVariant) {}

std::unique_ptr<ClProcessorBase> ClIpKM10MaskR2::New() const
{
    return TranslateBadAlloc([&] { return std::make_unique<ClIpKM10MaskR2>(false); });
}

int ClIpKM10MaskR2::Process()
{
    if (m_pInImage == nullptr)
        throw ClException("No input image assigned.", QRK_ERROR_BAD_POINTER, true);
    if (m_pOutImage == nullptr)
        throw ClException("No output image assigned.", QRK_ERROR_BAD_POINTER, true);
    if (m_pInImage->GetHeight() < kLeastRows)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    // The fade works on a copy, so the caller's input stays unchanged.
    ClImage faded;
    faded.Copy(*m_pInImage);
    FadeIn(faded);
    if (m_nSensitivity < 0 || m_nSensitivity >= static_cast<std::int32_t>(std::size(kContrastThresholds)))
        throw ClException("Invalid mask sensitivity", QRK_ERROR_INVALID_PARAMETER, true);

    m_oSegmentation.EnableLogging(IsLoggingEnabled());
    m_oSegmentation.m_dContrastThreshold = kContrastThresholds[m_nSensitivity];
    m_oSegmentation.m_pReferenceImage = m_pReferenceImage;
    ClImage soft;
    if (m_oSegmentation.Execute(&faded, &soft) != 0)
        return 1;
    const ClImage& white = m_oSegmentation.m_oWhiteLevelImage;
    const ClImage& black = m_oSegmentation.m_oBlackLevelImage;

    // The last column and row are not counted.
    m_oHistogram.Create(&white, 0, 0, white.GetWidth() - 1, white.GetHeight() - 1);
    std::int64_t foreground = 0;
    for (int bin = kForegroundLevel; bin < 256; ++bin)
        foreground += m_oHistogram.GetBins()[bin];

    ClImage& out = *m_pOutImage;
    out.CreateLike(faded);
    // The white fill is the complete result when the foreground is too small; otherwise the loop
    // below replaces it.
    out.Fill(255);
    if (foreground <= kLeastForeground)
        return 0;
    const auto& constants = zx::calibration::kKM10MaskConstants[m_bVariant ? 1 : 0];
    for (std::int32_t y = 0; y < out.GetHeight(); ++y) {
        const std::uint8_t* s = soft.Row(y);
        const std::uint8_t* w = white.Row(y);
        const std::uint8_t* k = black.Row(y);
        const std::uint8_t* c = faded.Row(y);
        std::uint8_t* q = out.Row(y);
        for (std::int32_t x = 0; x < out.GetWidth(); ++x)
            q[x] = zx::calibration::KM10MaskSample(s[x], w[x], k[x], c[x], constants);
    }
    return 0;
}
