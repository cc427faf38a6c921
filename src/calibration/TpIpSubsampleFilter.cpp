/*
 * Shrinks 8-bit images with separable integer filtering. Process picks a horizontal, vertical or
 * two-pass route from the sizes; each pass first has ComputeTaps turn the filter's weights into a
 * table with one slot per output index, then applies that table to every row or column. Sums are
 * divided by the slot's own weight sum and clamped to a byte. The requested size travels in
 * m_nNewWidth and m_nNewHeight, which must be set before any of the routes runs.
 */
#include "calibration/TpIpSubsampleFilter.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/ProcessorNew.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPiSquared = 9.869604401089358;

[[noreturn]] void ThrowInvalidParameter()
{
    throw ClException("invalid parameter", QRK_ERROR_INVALID_PARAMETER, false);
}

std::uint8_t ClampToByte(std::int32_t value)
{
    // Some filter weights are negative, so a quotient can fall below 0 or exceed 255 next to a
    // sharp edge.
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

} // namespace

// The output index maps to source position x, and c is the half-width of the support in source
// samples. Reducing 400 samples to 100 gives c = 8; index 10 then has x = 40 and uses samples 31
// to 49, which is 19 taps.
bool ClFilterLanczos2::ComputeWeights(int inLength, int outLength, int index)
{
    const double a = m_nOrder;
    const double x = static_cast<double>(inLength) * index / outLength;
    const double c = (static_cast<double>(inLength) * a) / outLength;
    const int d = static_cast<int>(x - c);
    if (c < 2.0) {
        m_nFirst = m_nLast = d;
        m_adWeights[0] = 1.0;
        m_anIntWeights[0] = 1;
        m_dWeightSum = 1.0;
        m_nIntWeightSum = 1;
        return true;
    }
    // Taps are cut off at the image borders instead of repeating edge samples; the weight sum
    // covers just the remaining taps, which makes up for the missing ones.
    m_nFirst = std::max(d - 1, 0);
    m_nLast = std::min(static_cast<int>(c + x) + 1, inLength - 1);
    // Away from the borders a reduction by 31 has c = 62 and needs 127 taps, which fits; a
    // reduction by 32 needs 131 and is refused.
    if (m_nLast - m_nFirst + 1 > kMaxTaps)
        return false;
    m_dWeightSum = 0.0;
    m_nIntWeightSum = 0;
    for (int k = m_nFirst; k <= m_nLast; ++k) {
        // Rescales the distance so that c source samples count as a. With a = 2 and c = 8, a
        // sample 2 away from x has g = 0.5 and weight 0.573, stored as the integer 586.
        const double g = (k - x) * a / c;
        double weight = 0.0;
        if (g == 0.0)
            weight = 1.0;
        else if (std::fabs(g) < c)
            weight = std::sin(kPi * g / a) * std::sin(kPi * g) / (kPiSquared * g * g / a);
        const int integer = static_cast<int>(weight * 1024.0);
        m_adWeights[k - m_nFirst] = weight;
        m_anIntWeights[k - m_nFirst] = integer;
        m_dWeightSum += weight;
        m_nIntWeightSum += integer;
    }
    return true;
}

template <class Filter>
int ClIpSubsampleFilter<Filter>::Execute(ClImage* pIn, ClImage* pOut, int nNewWidth, int nNewHeight)
{
    // The arguments go into members before the base call because CheckDataType and Process take no
    // parameters and read them from there.
    m_pInImage = pIn;
    m_pOutImage = pOut;
    m_nNewWidth = nNewWidth;
    m_nNewHeight = nNewHeight;
    return ClProcessorBase::Execute();
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::SetDefaults()
{
    ClIp1to1Base::SetDefaults();
    // Zero is a size that CheckDataType refuses, so both sizes have to be set after a reset to
    // defaults.
    m_nNewWidth = 0;
    m_nNewHeight = 0;
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::BindParameters(ClParameterContainer& container)
{
    ClIp1to1Base::BindParameters(container);
    container.Bind("nNewWidth", &m_nNewWidth);
    container.Bind("nNewHeight", &m_nNewHeight);
}

template <class Filter>
std::unique_ptr<ClProcessorBase> ClIpSubsampleFilter<Filter>::New() const
{
    return zx::imaging::NewProcessor<ClIpSubsampleFilter<Filter>>();
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::CheckDataType()
{
    if (m_pInImage == nullptr || m_pOutImage == nullptr || m_nNewWidth <= 0 || m_nNewHeight <= 0)
        ThrowInvalidParameter();
}

template <class Filter>
int ClIpSubsampleFilter<Filter>::Process()
{
    const ClImage& in = *m_pInImage;
    // An output that is the input gets the result through a temporary, so the source stays intact.
    ClImage temporary;
    ClImage& out = m_pOutImage == m_pInImage ? temporary : *m_pOutImage;
    // An unchanged height leads to the horizontal route even if the width is unchanged too; that
    // route then throws, so a request for the same size is an error and not a copy.
    if (m_nNewHeight == in.GetHeight())
        SubsampleHorizontal(in, out);
    else if (m_nNewWidth == in.GetWidth())
        SubsampleVertical(in, out);
    else
        SubsampleBoth(in, out);
    // The swap comes after all filtering, so an exception on the way leaves the shared image as it
    // was.
    if (&out == &temporary)
        m_pOutImage->Swap(temporary);
    return 0;
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::SubsampleHorizontal(const ClImage& in, ClImage& out)
{
    // FilterRows reads one source row per output row, so m_nNewHeight has to equal the input
    // height. Process takes this route only then; a direct caller must see to it.
    if (m_nNewWidth >= in.GetWidth())
        ThrowInvalidParameter();
    CreateOutput(out, m_nNewWidth, m_nNewHeight);
    FilterRows(in, out);
    SetOutputResolution(in, out);
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::SubsampleVertical(const ClImage& in, ClImage& out)
{
    // FilterColumns reads as many samples from each source row as the output is wide, so here
    // m_nNewWidth has to equal the input width.
    if (m_nNewHeight >= in.GetHeight())
        ThrowInvalidParameter();
    CreateOutput(out, m_nNewWidth, m_nNewHeight);
    FilterColumns(in, out);
    SetOutputResolution(in, out);
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::SubsampleBoth(const ClImage& in, ClImage& out)
{
    // Only reductions: an enlarged side would put its first taps before the first source sample.
    if (m_nNewWidth > in.GetWidth() || m_nNewHeight > in.GetHeight())
        ThrowInvalidParameter();
    // Holds the result of the column pass at full input width and new height. It is already
    // rounded to bytes, so swapping the two passes could change the output slightly.
    ClImage columns;
    CreateOutput(columns, in.GetWidth(), m_nNewHeight);
    FilterColumns(in, columns);
    CreateOutput(out, m_nNewWidth, m_nNewHeight);
    FilterRows(columns, out);
    SetOutputResolution(in, out);
}

template <class Filter>
typename ClIpSubsampleFilter<Filter>::TapTable ClIpSubsampleFilter<Filter>::ComputeTaps(int inLength, int outLength)
{
    TapTable table;
    const std::size_t count = static_cast<std::size_t>(outLength);
    table.first.resize(count);
    table.count.resize(count);
    table.divisor.resize(count);
    table.weights.resize(count * Filter::kMaxTaps);
    for (int i = 0; i < outLength; ++i) {
        if (!m_Filter.ComputeWeights(inLength, outLength, i))
            ThrowInvalidParameter();
        const std::size_t slot = static_cast<std::size_t>(i);
        table.first[slot] = m_Filter.m_nFirst;
        table.count[slot] = m_Filter.m_nLast - m_Filter.m_nFirst + 1;
        table.divisor[slot] = m_Filter.m_nIntWeightSum;
        // The filter object is overwritten by the next index, so its weights are copied out now.
        // Slots are kMaxTaps apart whatever their tap count, which is why the passes find theirs
        // by multiplication.
        std::copy_n(m_Filter.m_anIntWeights, table.count[slot], table.weights.begin() + slot * Filter::kMaxTaps);
    }
    return table;
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::FilterRows(const ClImage& in, ClImage& out)
{
    const TapTable taps = ComputeTaps(in.GetWidth(), out.GetWidth());
    for (int y = 0; y < out.GetHeight(); ++y) {
        const std::uint8_t* source = in.Row(y);
        std::uint8_t* target = out.Row(y);
        for (int i = 0; i < out.GetWidth(); ++i) {
            const std::size_t slot = static_cast<std::size_t>(i);
            const int* weights = taps.weights.data() + slot * Filter::kMaxTaps;
            const std::uint8_t* samples = source + taps.first[slot];
            // 32 bits are enough: 128 taps of at most 255 * 1024 add up to about 33.4 million.
            std::int32_t sum = 0;
            for (int t = 0; t < taps.count[slot]; ++t)
                sum += samples[t] * weights[t];
            // Dividing by the sum of the truncated weights, not by 1024, keeps flat areas exact:
            // where all samples are 200, the result is 200.
            target[i] = ClampToByte(sum / taps.divisor[slot]);
        }
    }
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::FilterColumns(const ClImage& in, ClImage& out)
{
    const TapTable taps = ComputeTaps(in.GetHeight(), out.GetHeight());
    const std::size_t width = static_cast<std::size_t>(out.GetWidth());
    std::vector<std::int32_t> sums(width);
    for (int i = 0; i < out.GetHeight(); ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        const int* weights = taps.weights.data() + slot * Filter::kMaxTaps;
        // The sums are shared by all output rows and must start from zero for each. Adding whole
        // source rows at a time walks the image along its rows instead of jumping down each
        // column.
        std::fill(sums.begin(), sums.end(), 0);
        for (int t = 0; t < taps.count[slot]; ++t) {
            const std::uint8_t* source = in.Row(taps.first[slot] + t);
            const std::int32_t weight = weights[t];
            for (std::size_t x = 0; x < width; ++x)
                sums[x] += source[x] * weight;
        }
        std::uint8_t* target = out.Row(i);
        for (std::size_t x = 0; x < width; ++x)
            target[x] = ClampToByte(sums[x] / taps.divisor[slot]);
    }
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::CreateOutput(ClImage& out, int width, int height) const
{
    out.Create(ClImage::eUInt8, width, height, 1, 0, 0, true);
}

template <class Filter>
void ClIpSubsampleFilter<Filter>::SetOutputResolution(const ClImage& in, ClImage& out) const
{
    // 64-bit products: a resolution times a side overflows 32 bits for ordinary scanner values.
    out.SetXResolution(static_cast<std::int32_t>(std::int64_t{in.GetXResolution()} * m_nNewWidth / in.GetWidth()));
    // Scales with the side, so the physical size is kept: 300 on 400 rows reduced to 100 becomes
    // 75. A side that does not change keeps its value.
    out.SetYResolution(static_cast<std::int32_t>(std::int64_t{in.GetYResolution()} * m_nNewHeight / in.GetHeight()));
}

// The member definitions are in this source, so use with another filter type needs its own
// instantiation here.
template class ClIpSubsampleFilter<ClFilterLanczos2>;
