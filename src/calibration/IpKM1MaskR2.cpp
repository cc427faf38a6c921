/*
 * Turns one 320 x 480 grey image into a whitened, contrast-stretched print and two quality
 * figures. Process first spreads the grey range globally, has BuildMaskImage derive a mask and an
 * edge image from the result, then stretches the same image locally and adds the mask, so that
 * samples outside the print saturate to white. Only after that does TestMask rewrite the mask with
 * the help of the border prior made in the constructor. The dirt and residue levels are measured
 * on this rewritten mask, so the order of these calls matters. A failed build, a failed test or
 * too much dirt replaces the output by plain white.
 */
#include "calibration/IpKM1MaskR2.h"

#include "calibration/MaskImageSteps.h"
#include "foundation/BadAlloc.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"
#include "imaging/Histogram.h"
#include "imaging/IpStretchRangeGlobal.h"
#include "imaging/IpStretchRangeLocal.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

namespace steps = zx::calibration::steps;

namespace {

constexpr int kWarningLevel = 4;
// Sets the window widths in BuildMaskImage: 11.7 gives trunc(23.4) = 23 for closing the mask and
// 11 for softening its edge.
constexpr double kMaskScale = 11.7;
constexpr double kDirtyLevel = 2000.0;

void LogMaskMessage(const std::string& text)
{
    if (g_bSDKLog)
        g_SDKLogger.Log(kWarningLevel, text);
}

template <typename T>
std::string WithNumber(const char* text, T number)
{
    std::ostringstream line;
    line << text << number;
    return line.str();
}

} // namespace

ClIpKM1MaskR2::ClIpKM1MaskR2()
{
    AddSupportedType(ClImage::eUInt8);
    // Grey 0 weighs 205 * 205 / 255 = 164, grey 189 weighs 256 / 255 = 1, and from 190 on the
    // integer division gives 0, so light samples add no dirt.
    for (std::size_t i = 0; i < m_anFallOff.size(); ++i) {
        const int d = std::max(0, 205 - static_cast<int>(i));
        m_anFallOff[i] = static_cast<std::uint8_t>(std::min(255, d * d / 255));
    }
    ClImage frame;
    DrawBorderFrame(frame);
    steps::Mean(frame, m_oBorderPrior, 21);
}

void ClIpKM1MaskR2::DrawBorderFrame(ClImage& frame)
{
    frame.Create(ClImage::eUInt8, kWidth, kHeight, 1, 0, 0, true);
    frame.Fill(0);
    for (std::int32_t row = 0; row < kHeight; ++row) {
        // Rows 0 to 24 and 465 to 479 are filled completely. From row 405 the side strips widen
        // from 25 * 60 / 100 = 15 columns, which joins the strips above without a step, to 84 * 60
        // / 100 = 50 at row 464.
        std::int32_t side = 15;
        if (row < 25 || row >= kHeight - 15)
            side = kWidth;
        else if (row >= kHeight - 75)
            side = (row - kHeight + 100) * 60 / 100;
        std::uint8_t* samples = frame.Row(row);
        std::memset(samples, 255, static_cast<std::size_t>(std::min(side, kWidth)));
        std::memset(samples + kWidth - std::min(side, kWidth), 255, static_cast<std::size_t>(std::min(side, kWidth)));
    }
}

std::unique_ptr<ClProcessorBase> ClIpKM1MaskR2::New() const
{
    return TranslateBadAlloc([&] { return std::make_unique<ClIpKM1MaskR2>(); });
}

int ClIpKM1MaskR2::Process()
{
    if (m_pOutImage == nullptr)
        throw ClExZelmorix(QRK_ERROR_BITMAP_PTR);
    // The border prior is combined sample by sample with images of the input's size.
    if (m_pInImage->GetWidth() != kWidth || m_pInImage->GetHeight() != kHeight)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    // Held through a share, so that an output that is the input does not change what is read.
    ClImage input;
    input.Share(*m_pInImage);
    ClImage& out = *m_pOutImage;

    ClHistogram histogram;
    histogram.Create(&input);
    const double count = static_cast<double>(input.GetWidth()) * input.GetHeight();
    // The share of saturated samples is added to the 0.5 % noise fraction, so a large white
    // background does not set the upper end by itself: with 30 % of the samples at 255 the
    // fraction is 0.305.
    const double bright = histogram.GetBins()[255] / count + 0.005;
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    histogram.GetRange(m_bForce ? 0.05 : 0.001, bright, low, high);
    ClImage stretched;
    ClIpStretchRangeGlobal global;
    global.EnableLogging(IsLoggingEnabled());
    global.m_nOldRangeFrom = low;
    global.m_nOldRangeTo = high;
    global.Execute(&input, &stretched);

    bool valid = false;
    ClImage mask;
    ClImage edges;
    // The difference must exceed the sensitivity: with the default 80, a range of 90 to 170 is
    // refused and 90 to 171 is built.
    if (high - low > m_nSensitivity || m_bForce) {
        const int result = BuildMaskImage(stretched, kMaskScale, mask, edges);
        if (result != 0)
            LogMaskMessage(WithNumber("[WARNING] ClIpKM1MaskR2::Process - BuildMaskImage failed! ErrorCode: ", result));
        valid = result == 0;
    } else {
        LogMaskMessage("ClIpKM1MaskR2::Process - Low contrast detected");
    }
    // A mask of 255 everywhere also gives the later steps an image of the right size when the
    // build was skipped or stopped early.
    if (!valid) {
        mask.CreateLike(input);
        mask.Fill(255);
    }
    // Copied at this point because TestMask overwrites the mask further down.
    if (m_pMaskImageOut != nullptr)
        m_pMaskImageOut->Copy(mask);

    ClIpStretchRangeLocal local;
    local.EnableLogging(IsLoggingEnabled());
    local.m_nFilterWidth = 23;
    local.m_nSubSampleRate = 1;
    local.m_bUseMinSmoothing = true;
    local.m_bUseMaxSmoothing = true;
    local.Execute(&stretched, &stretched);
    // The sum saturates: mask 0 leaves the stretched sample as it is, 255 makes it white, and
    // values between lighten the edge gradually.
    steps::Add(mask, stretched, out);

    // TestMask stands left of the && so that it runs after a failed build too; DirtLevel needs the
    // mask it leaves behind.
    valid = TestMask(input, mask) && valid;
    m_dDirtLevel = DirtLevel(input, mask);
    // The edge image is read only after a successful build, because otherwise it may never have
    // been created.
    m_dBrightResidueLevel = valid ? BrightResidueLevel(mask, edges) : 0.0;
    if (m_dDirtLevel >= kDirtyLevel && valid)
        LogMaskMessage(WithNumber("[WARNING] ClIpKM1MaskR2::Process - High dirt level: ", m_dDirtLevel));
    // The measured level is logged before this point, since 100 takes its place here.
    if (m_dDirtLevel >= kDirtyLevel || !valid) {
        m_dDirtLevel = 100.0;
        out.Fill(255);
    }
    return 0;
}

bool ClIpKM1MaskR2::TestMask(ClImage& input, ClImage& mask)
{
    // Saturated samples on the sensor's edges do not count as print.
    ClImage saturated;
    steps::Binarize(input, saturated, 255);
    steps::And(saturated, m_oBorderPrior, saturated);
    steps::Subtract(mask, saturated, mask);
    // The caller's mask is replaced here: where the 53 x 53 mean reaches 250 it becomes 255 minus
    // the prior, elsewhere 0. A prior of 55 leaves 200.
    ClImage outside;
    steps::Mean(mask, outside, 53);
    steps::Binarize(outside, outside, 250);
    steps::Subtract(outside, m_oBorderPrior, mask);

    ClHistogram used;
    used.Create(&mask);
    // With a single grey value left the mask cannot tell print from surroundings. The input's fine
    // detail then decides: the image minus its 5 x 5 mean, without the outer 20 samples, must span
    // at least 30 grey values.
    if (used.GetUsedBinCount() != 1)
        return true;
    ClImage mean;
    steps::Mean(input, mean, 5);
    ClImage detail;
    steps::Subtract(input, mean, detail);
    ClHistogram details;
    details.Create(&detail, 20, 20, detail.GetWidth() - 40, detail.GetHeight() - 40);
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    details.GetRange(0.001, 0.005, low, high);
    if (high - low >= 30)
        return true;
    LogMaskMessage("ClIpKM1MaskR2::Process - Mask covers the entire image!");
    return false;
}

double ClIpKM1MaskR2::DirtLevel(const ClImage& input, const ClImage& mask) const
{
    // The sums need 64 bits: 153600 samples times 164 times 255 is about 6.4 billion.
    std::uint64_t weighted = 0;
    std::uint64_t total = 0;
    for (std::int32_t y = 0; y < input.GetHeight(); ++y) {
        const std::uint8_t* p = input.Row(y);
        const std::uint8_t* m = mask.Row(y);
        for (std::int32_t x = 0; x < input.GetWidth(); ++x) {
            weighted += std::uint64_t{m_anFallOff[p[x]]} * m[x];
            total += m[x];
        }
    }
    // One black sample under a full mask adds 164 * 255 / 2550 = 16.4, so about 122 of them reach
    // the dirty level of 2000.
    return total == 0 ? 0.0 : static_cast<double>(weighted) / 2550.0;
}

// Averages how far the edge image exceeds 128, each sample weighted by how much it belongs to the
// print (255 minus mask). An average excess of 20 gives (20 - 5) * 2 = 30; up to 5 gives 0, and
// from 55 on the result stays at 100.
double ClIpKM1MaskR2::BrightResidueLevel(const ClImage& mask, const ClImage& edges)
{
    std::uint64_t weights = 0;
    std::uint64_t residue = 0;
    for (std::int32_t y = 0; y < mask.GetHeight(); ++y) {
        const std::uint8_t* m = mask.Row(y);
        const std::uint8_t* e = edges.Row(y);
        for (std::int32_t x = 0; x < mask.GetWidth(); ++x) {
            if (m[x] == 255)
                continue;
            weights += 255u - m[x];
            if (e[x] > 128)
                residue += std::uint64_t{e[x] - 128u} * (255u - m[x]);
        }
    }
    // A mask of 255 everywhere leaves no weight to divide by.
    if (weights == 0)
        return 0.0;
    return std::min(100.0, std::max(0.0, (static_cast<double>(residue) / static_cast<double>(weights) - 5.0) * 2.0));
}
