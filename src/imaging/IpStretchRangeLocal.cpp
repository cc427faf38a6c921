/*
 * Stretches the contrast of 8-bit images sample by sample, measured against the darkest and
 * brightest values nearby. Execute stores the two image pointers; Process checks them and hands a
 * plane to StretchPlane. That calls LocalExtreme twice, for a minimum and a maximum map as large
 * as the plane, then feeds the plane and both maps row by row to the stretch kernel. The settings
 * are read from the members throughout, so they must be in place before the run starts.
 */
#include "imaging/IpStretchRangeLocal.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/Histogram.h"
#include "imaging/IpFilterMax.h"
#include "imaging/IpFilterMid.h"
#include "imaging/IpFilterMin.h"
#include "imaging/IpResize.h"
#include "imaging/IpSubsample.h"
#include "imaging/PlaneByPlane.h"
#include "imaging/ProcessorNew.h"
#include "imaging/StretchKernels.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>

int ClIpStretchRangeLocal::Execute(ClImage* pIn, ClImage* pOut)
{
    m_pInImage = pIn;
    m_pOutImage = pOut;
    return ClProcessorBase::Execute();
}

void ClIpStretchRangeLocal::DeclareParameters(ClParameterList& list)
{
    const auto in = ClParameterInterface::eUsageInput;
    list.DeclareObject(&m_pInImage, "InImage", "In: Input Image", in, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Locally stretched image", ClParameterInterface::eUsageOutput,
                       1.0, 1.0);
    list.DeclareInteger(&m_nFilterWidth, "FilterWidth", "In: FilterWidth", in, 1.0, -1.0);
    list.DeclareInteger(&m_nMinContrast, "MinContrast", "In: MinContrast", in, 1.0, -1.0);
    list.DeclareInteger(&m_nSubSampleRate, "SubSampleRate", "In: SubSampleRate", in, 1.0, -1.0);
    for (auto [member, name, caption] : {std::tuple{&m_nNewRangeFrom, "NewRangeFrom", "In: NewRangeFrom"},
                                         std::tuple{&m_nNewRangeTo, "NewRangeTo", "In: NewRangeTo"}}) {
        // The allowed range spans two thirds to four thirds of the current value, cut to what a
        // byte holds: 255 gives 170 to 255, since 340 is clamped, and 0 gives 0 to 0.
        const double value = *member;
        auto* record = list.DeclareTyped(member, name, caption, in, ClParameterInterface::eTypeInt8, 0);
        record->SetRange(std::clamp(value * 2.0 / 3.0, 0.0, 255.0), std::clamp(value * 4.0 / 3.0, 0.0, 255.0));
        record->SetValue(value);
    }
}

void ClIpStretchRangeLocal::SetDefaults()
{
    m_nNewRangeFrom = 0;
    m_nNewRangeTo = 255;
    m_nFilterWidth = 3;
    m_nMinContrast = 5;
    m_nSubSampleRate = 4;
    m_bUseMinSmoothing = true;
    m_bUseMaxSmoothing = false;
}

void ClIpStretchRangeLocal::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(1);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
    container.Bind("pOptOutMinImage", &m_pOptOutMinImage)->SetFlags(2);
    container.Bind("pOptOutMaxImage", &m_pOptOutMaxImage)->SetFlags(2);
    container.Bind("nFilterWidth", &m_nFilterWidth);
    container.Bind("nMinContrast", &m_nMinContrast);
    container.Bind("nSubSampleRate", &m_nSubSampleRate);
    container.Bind("nNewRangeFrom", &m_nNewRangeFrom);
    container.Bind("nNewRangeTo", &m_nNewRangeTo);
    container.Bind("bUseMinSmoothing", &m_bUseMinSmoothing);
    container.Bind("bUseMaxSmoothing", &m_bUseMaxSmoothing);
}

std::unique_ptr<ClProcessorBase> ClIpStretchRangeLocal::New() const
{
    return zx::imaging::NewProcessor<ClIpStretchRangeLocal>();
}

void ClIpStretchRangeLocal::GetDescription(char* buffer, std::size_t size) const
{
    // snprintf returns the length without the terminating zero, so a length equal to the size
    // already means a cut text: "W15" needs a buffer of 4.
    const int length = std::snprintf(buffer, size, "W%ld", static_cast<long>(m_nFilterWidth));
    if (length < 0 || static_cast<std::size_t>(length) >= size)
        throw ClException("String-Length exceeded available size", QRK_ERROR_INTERNAL, true);
}

int ClIpStretchRangeLocal::Process()
{
    if (m_pInImage == nullptr || m_pOutImage == nullptr || m_nFilterWidth <= 0)
        return QRK_ERROR_PARAM_IS_MISSING;
    const ClImage& in = *m_pInImage;
    if (in.GetDataType() != ClImage::eUInt8)
        return QRK_ERROR_FORMAT_NOTSUPPORTED;
    if (in.GetPlanes() == 3) {
        // Each plane stretched on its own; the joined result replaces the output only at the end,
        // so an in-place run keeps it.
        zx::imaging::PlaneRunSettings settings;
        settings.content = ClImage::eRGB;
        settings.logging = IsLoggingEnabled();
        return zx::imaging::RunPlaneByPlane(*m_pInImage, *m_pOutImage, settings,
                                            [this](ClImage& plane, ClImage& result) { StretchPlane(plane, result); });
    }
    if (in.GetPlanes() != 1)
        return QRK_ERROR_PARAM_IS_MISSING;
    // Into a result of its own first: an in-place run, or one that throws, leaves the caller's
    // image whole until the end.
    ClImage result;
    const int code = StretchPlane(in, result);
    m_pOutImage->Swap(result);
    return code;
}

void ClIpStretchRangeLocal::LocalExtreme(const ClImage& work, bool maximum, ClImage& result) const
{
    const bool smooth = maximum ? m_bUseMaxSmoothing : m_bUseMinSmoothing;
    const std::int32_t rate = m_nSubSampleRate;
    ClImage source;
    std::int32_t width = m_nFilterWidth;
    if (rate >= 2) {
        ClIpSubsample subsample;
        subsample.EnableLogging(IsLoggingEnabled());
        subsample.Execute(const_cast<ClImage*>(&work), rate, &source, true);
        // The window shrinks with the image, is made odd and keeps at least 3 samples: width 33 at
        // rate 4 gives 8, then 9, while width 3 gives 0, then 1, then 3.
        width = std::max((m_nFilterWidth / rate) | 1, 3);
    } else {
        source.Share(work);
    }
    ClImage extreme;
    ClIpFilterMin min;
    ClIpFilterMax max;
    // The cast gives both arms of the choice the common base type, so the set-up below serves
    // either filter.
    ClIpFilterExtreme& filter = maximum ? static_cast<ClIpFilterExtreme&>(max) : min;
    filter.EnableLogging(IsLoggingEnabled());
    filter.m_pInImage = &source;
    filter.m_pOutImage = &extreme;
    filter.m_nFilterWidth = width;
    filter.Execute();
    if (smooth) {
        ClImage smoothed;
        ClIpFilterMid mean;
        // The smoothing width comes from m_nFilterWidth, not from the reduced width, and counts
        // samples of the extreme map. At rate 4 a width of 15 thus spans about 60 input samples.
        mean.Execute(&extreme, &smoothed, m_nFilterWidth | 1);
        extreme.Swap(smoothed);
    }
    if (rate >= 2) {
        ClIpResize resize;
        resize.EnableLogging(IsLoggingEnabled());
        // The target size is passed explicitly because subsampling rounds up: 10 columns at rate 4
        // become 3, and 3 times 4 would give 12. StretchPlane reads the maps with the plane's own
        // width and height, so they must match it.
        resize.Execute(&extreme, rate, &result, work.GetWidth(), work.GetHeight());
    } else {
        result.Swap(extreme);
    }
}

int ClIpStretchRangeLocal::StretchPlane(const ClImage& in, ClImage& out)
{
    // A window of one sample has equal minimum and maximum, which leaves nothing to stretch; the
    // plane is copied and the optional images stay untouched.
    if (m_nFilterWidth == 1) {
        out.Copy(in);
        return 0;
    }
    ClImage work;
    work.Share(in);
    ClImage low;
    ClImage high;
    LocalExtreme(work, false, low);
    LocalExtreme(work, true, high);
    if (m_pOptOutMinImage != nullptr)
        m_pOptOutMinImage->Copy(low);
    if (m_pOptOutMaxImage != nullptr)
        m_pOptOutMaxImage->Copy(high);

    out.CreateLike(work);
    // 0xFF0000 / count for every count a local range can give (1..256).
    std::array<std::int32_t, 257> factors{};
    // 0xFF0000 is 255 times 65536, so an entry is the 16-bit fixed-point step that spreads count
    // values over 255: 100 values give 167116, about 2.55. Entry 0 stays 0 and lets the count
    // index directly.
    for (std::int32_t count = 1; count <= 256; ++count)
        factors[count] = 0xFF0000 / count;
    zx::imaging::StretchRange range{factors.data(), m_nMinContrast, 0, 1};
    // The global range (base and count) only where some local range falls back to it.
    for (std::int32_t y = 0; y < work.GetHeight(); ++y) {
        // The histogram covers the whole plane, so the scan stops at the first row that needs it
        // and builds it once at most.
        if (zx::imaging::NeedsGlobalRange(low.Row(y), high.Row(y), work.GetWidth(), m_nMinContrast)) {
            ClHistogram histogram;
            histogram.Create(&work);
            std::uint8_t g0 = 0;
            std::uint8_t g1 = 0;
            histogram.GetRange(0.001, 0.001, g0, g1);
            range.globalBase = g0;
            // Both ends belong to the range, hence the + 1; the lower bound of 1 keeps the count
            // within the filled part of the factor table even if g1 lies below g0.
            range.globalCount = std::max(g1 - g0 + 1, 1);
            break;
        }
    }
    for (std::int32_t y = 0; y < work.GetHeight(); ++y)
        zx::imaging::StretchLocalRow(work.Row(y), low.Row(y), high.Row(y), out.Row(y), work.GetWidth(), range,
                                     m_eKernelPath);
    return 0;
}
