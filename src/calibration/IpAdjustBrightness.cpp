/*
 * Divides an image by a reference image, sample by sample, to even out its brightness. The Execute
 * overloads store region, reference and factor in members and then enter the base's run. Process
 * picks the Adjust instance for the input's sample type; that instance checks minimum and region,
 * converts minimum and factor to the sample type, creates the output and passes each region row to
 * AdjustRow. Every refusal is thrown as an exception, and those in Adjust come before the output
 * is touched.
 */
#include "calibration/IpAdjustBrightness.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/ProcessorNew.h"
#include "imaging/SampleStore.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace {

[[noreturn]] void Refuse(const char* text, std::int32_t code = QRK_ERROR_INVALID_PARAMETER)
{
    throw ClException(text, code, true);
}

// The quotient in floating point: numerator and divisor are exact integers in it, and the rounded
// quotient truncates to the integer quotient (|numerator| stays below 2^24 for the 8-bit types and
// below 2^32 for the 16-bit ones, so rounding never reaches the next integer).
template <typename T>
using Quotient = std::conditional_t<sizeof(T) == 1, float, double>;

// With value 128, a sample of 100 over a reference of 200 gives 64. Over a reference of 0 and a
// minimum of 1 the quotient is 12800, which an unsigned 8-bit image stores as 255.
template <typename T>
void AdjustRow(const T* in, const T* brightness, T* out, std::int32_t count, T value, T minimum)
{
    using Q = Quotient<T>;
    constexpr Q kLowest = std::numeric_limits<T>::lowest();
    constexpr Q kHighest = std::numeric_limits<T>::max();
    const Q v = value;
    for (std::int32_t x = 0; x < count; ++x) {
        // Adjust refuses a minimum of 0 or less, so the divisor is at least 1 even where a signed
        // reference sample is negative.
        const Q d = brightness[x] > minimum ? brightness[x] : minimum;
        // Clamping before the truncating conversion gives the clamped truncation: the bounds are
        // integers.
        const Q q = std::clamp(static_cast<Q>(in[x]) * v / d, kLowest, kHighest);
        out[x] = static_cast<T>(static_cast<std::int32_t>(q));
    }
}

} // namespace

ClIpAdjustBrightness::ClIpAdjustBrightness()
{
    // Keep this list in step with the cases in Process: a type without a case there returns 0 and
    // leaves the output as it was.
    const ClImage::EDataType types[] = {ClImage::eInt8, ClImage::eUInt8, ClImage::eInt16, ClImage::eUInt16};
    AddSupportedTypes(types, std::size(types));
}

void ClIpAdjustBrightness::SetDefaults()
{
    m_dInAdjustmentValue = 128.0;
    m_nInAdjustmentMin = 1.0;
    m_pInImageBrightness = nullptr;
    m_nInPosX = 0;
    m_nInPosY = 0;
    // A width or height of 0 stands for the whole image side; CheckRegion replaces it with the
    // real size during the run.
    m_nInWidth = 0;
    m_nInHeight = 0;
}

void ClIpAdjustBrightness::BindParameters(ClParameterContainer& container)
{
    ClIp1to1Base::BindParameters(container);
    // The minimum and the region are not bound here; they are set through the members or the
    // Execute overloads.
    container.Bind("pInImageBrightness", &m_pInImageBrightness)->SetFlags(1);
    container.Bind("dInAdjustmentValue", &m_dInAdjustmentValue);
}

std::unique_ptr<ClProcessorBase> ClIpAdjustBrightness::New() const
{
    return zx::imaging::NewProcessor<ClIpAdjustBrightness>();
}

int ClIpAdjustBrightness::Execute(ClImage* pIn, ClImage* pBrightness, ClImage* pOut, double dAdjustmentValue)
{
    // Without an input the region stays empty and the check refuses the run.
    m_nInPosX = 0;
    m_nInPosY = 0;
    m_nInWidth = pIn != nullptr ? pIn->GetWidth() : 0;
    m_nInHeight = pIn != nullptr ? pIn->GetHeight() : 0;
    m_pInImageBrightness = pBrightness;
    m_dInAdjustmentValue = dAdjustmentValue;
    m_nInAdjustmentMin = 1.0;
    return ClIp1to1Base::Execute(pIn, pOut);
}

// A caller who wants a minimum other than the current one sets the member before this call, since
// nothing here resets it.
int ClIpAdjustBrightness::Execute(ClImage* pIn, ClImage* pBrightness, ClImage* pOut, double dAdjustmentValue,
                                  std::int32_t nLeft, std::int32_t nTop, std::int32_t nWidth, std::int32_t nHeight)
{
    m_nInPosX = nLeft;
    m_nInPosY = nTop;
    m_nInWidth = nWidth;
    m_nInHeight = nHeight;
    m_pInImageBrightness = pBrightness;
    m_dInAdjustmentValue = dAdjustmentValue;
    return ClIp1to1Base::Execute(pIn, pOut);
}

void ClIpAdjustBrightness::CheckDataType()
{
    // The input is dereferenced below without a test here, so a null input has to be refused by
    // the base's check first.
    ClIp1to1Base::CheckDataType();
    if (m_pInImageBrightness == nullptr)
        Refuse("no brightness image provided", QRK_ERROR_BAD_POINTER);
    if (m_pOutImage == nullptr)
        Refuse("Output image pointer not assigned", QRK_ERROR_BAD_POINTER);
    const ClImage& in = *m_pInImage;
    const ClImage& brightness = *m_pInImageBrightness;
    if (brightness.GetPlanes() > 1)
        Refuse("only single plane images supported");
    // Adjust uses the same row and column for both images, so a smaller reference would be read
    // past its end.
    if (brightness.GetWidth() != in.GetWidth() || brightness.GetHeight() != in.GetHeight())
        Refuse("source and brightness image have different dimensions");
    if (in.GetWidth() <= 0 || in.GetHeight() <= 0)
        Refuse("Images must have positive dimensions.", QRK_ERROR_BITMAP_DIMENSION);
    // Adjust reads the rows of both images as the one type chosen from the input.
    if (brightness.GetDataType() != in.GetDataType())
        Refuse("Images must share the same data type.", QRK_ERROR_UNSUPPORTED_FEATURE);
}

int ClIpAdjustBrightness::Process()
{
    switch (m_pInImage->GetDataType()) {
        case ClImage::eUInt8:
            return Adjust<std::uint8_t>();
        case ClImage::eUInt16:
            return Adjust<std::uint16_t>();
        case ClImage::eInt8:
            return Adjust<std::int8_t>();
        case ClImage::eInt16:
            return Adjust<std::int16_t>();
        default:
            return 0;
    }
}

void ClIpAdjustBrightness::CheckRegion()
{
    // A width of 0 is later widened to the full image width, which fits only from column 0:
    // position 10 with width 0 on a 640-wide image would end at 650. The height follows the same
    // rule.
    if (m_nInWidth == 0 && m_nInPosX != 0)
        Refuse("Parameter m_nInWidth not assigned.");
    if (m_nInHeight == 0 && m_nInPosY != 0)
        Refuse("Parameter m_nInHeight not assigned.");
    if (m_nInPosX < 0)
        Refuse("Parameter m_nInPosX is negative.");
    if (m_nInPosY < 0)
        Refuse("Parameter m_nInPosY is negative");
    if (m_nInWidth < 0)
        Refuse("Parameter m_nInWidth is negative.");
    if (m_nInHeight < 0)
        Refuse("Parameter m_nInHeight is negative");
    const ClImage& in = *m_pInImage;
    // The sums are taken in 64 bits so that a large position plus a large size cannot wrap round
    // and pass the test.
    if (std::int64_t{m_nInPosX} + m_nInWidth > in.GetWidth() || std::int64_t{m_nInPosY} + m_nInHeight > in.GetHeight())
        Refuse("ROI exceeds image dimensions.");
    // Widening after the bounds test is sound because a size of 0 got this far only with position
    // 0.
    if (m_nInWidth == 0)
        m_nInWidth = in.GetWidth();
    if (m_nInHeight == 0)
        m_nInHeight = in.GetHeight();
}

template <typename T>
int ClIpAdjustBrightness::Adjust()
{
    // Create and Fill below run before the input is read, so a shared image would lose its
    // samples.
    if (m_pInImage == m_pOutImage)
        Refuse("Input image and output image must not be the same!");
    // A minimum that is 0 or less in the pixel type could leave a divisor of 0, as 0.0 would.
    const T minimum = zx::imaging::StoreSample<T>(m_nInAdjustmentMin);
    if (m_nInAdjustmentMin == 0.0 || minimum <= 0)
        Refuse("Parameter m_nInAdjustmentMin = 0 may result in division by zero.", QRK_ERROR_PARAM_OUT_OF_RANGE);
    CheckRegion();
    const T value = zx::imaging::StoreSample<T>(m_dInAdjustmentValue);

    const ClImage& in = *m_pInImage;
    const ClImage& brightness = *m_pInImageBrightness;
    ClImage& out = *m_pOutImage;
    // The output has one plane, the full size of the input and its resolution, even when the
    // region is smaller.
    out.Create(in.GetDataType(), in.GetWidth(), in.GetHeight(), 1, in.GetXResolution(), in.GetYResolution(), true);
    // Samples outside the region keep this 0, as the loop writes only inside it.
    out.Fill(0);
    // The horizontal position is added after the cast to T, so it counts samples and not bytes.
    for (std::int32_t y = m_nInPosY; y < m_nInPosY + m_nInHeight; ++y)
        AdjustRow<T>(reinterpret_cast<const T*>(in.Row(y)) + m_nInPosX,
                     reinterpret_cast<const T*>(brightness.Row(y)) + m_nInPosX,
                     reinterpret_cast<T*>(out.Row(y)) + m_nInPosX, m_nInWidth, value, minimum);
    return 0;
}
