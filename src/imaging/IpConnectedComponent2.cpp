#include "imaging/IpConnectedComponent2.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/IpLabeling.h"
#include "imaging/ProcessorNew.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using Component = ClIpConnectedComponent2::ClComponent;

// The longest lone run whose moment has the closed form: its pixel sums stay far below 2^51, exact.
constexpr std::int32_t kClosedFormRun = 1 << 16;

// The moment sum of the region along the angle phi; the major axis has the smaller one.
double AxisMoment(const Component& c, double phi)
{
    const double s = std::sin(phi);
    const double k = std::cos(phi);
    return k * k * c.m_dMomentYY - s * k * c.m_dMomentXY + s * s * c.m_dMomentXX;
}

// Noise gives hundreds of thousands of records, far more than the caches hold; fetching the lines
// of a record a few ahead lets their misses overlap instead of stalling the stores one by one.
constexpr std::size_t kRecordsAhead = 16;

void PrefetchRecord(const Component* record)
{
#if defined(__SSE__)
    const char* bytes = reinterpret_cast<const char*>(record);
    for (std::size_t offset = 0; offset < sizeof(Component); offset += 64)
        _mm_prefetch(bytes + offset, _MM_HINT_T0);
#else
    static_cast<void>(record);
#endif
}

std::int64_t GreySum(const std::uint8_t* row, std::int32_t begin, std::int32_t end)
{
    std::int64_t sum = 0;
    for (std::int32_t x = begin; x < end; ++x)
        sum += row[x];
    return sum;
}

} // namespace

bool CompareComponentArea(const Component& first, const Component& second)
{
    return first.m_dArea > second.m_dArea;
}

void ClIpConnectedComponent2::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage", &m_pInImage)->SetFlags(0x01);
    container.Bind("m_pInImageGrey", &m_pInImageGrey)->SetFlags(0x05);
    container.Bind("m_pOutImage", &m_pOutImage)->SetFlags(0x06);
}

std::unique_ptr<ClProcessorBase> ClIpConnectedComponent2::New() const
{
    return zx::imaging::NewProcessor<ClIpConnectedComponent2>();
}

bool ClIpConnectedComponent2::IsInputSupported()
{
    if (m_pInImage == nullptr || m_pOutObjectArray == nullptr)
        return false;
    return m_pInImageGrey == nullptr || (m_pInImageGrey->GetWidth() == m_pInImage->GetWidth() &&
                                         m_pInImageGrey->GetHeight() == m_pInImage->GetHeight());
}

void ClIpConnectedComponent2::CheckInputs() const
{
    if (m_pInImage == nullptr)
        throw ClException("Objectimage is missing", QRK_ERROR_PARAM_IS_MISSING, true);
    if (m_pOutObjectArray == nullptr)
        throw ClException("Output object array is missing", QRK_ERROR_PARAM_IS_MISSING, true);
    if (m_pInImageGrey != nullptr && (m_pInImageGrey->GetWidth() != m_pInImage->GetWidth() ||
                                      m_pInImageGrey->GetHeight() != m_pInImage->GetHeight()))
        throw ClException("the given grayimage has not the same size as the object image", QRK_ERROR_INVALID_PARAMETER,
                          true);
    // Both images are read one byte per pixel; wider samples or several planes would be misread.
    for (const ClImage* image : {m_pInImage, m_pInImageGrey}) {
        if (image == nullptr)
            continue;
        if (image->GetBytesPerSample() != 1)
            throw ClException("Components need samples of one byte.", QRK_ERROR_FORMAT_NOTSUPPORTED, true);
        if (image->GetPlanes() != 1)
            throw ClException("Components need images of one plane.", QRK_ERROR_BITMAP_PLANE, true);
    }
}

// Runs come in raster order and their pixels left to right, so walking a region's runs in index
// order visits its pixels in the row-major order of a pixel scan. Each region is measured whole
// before the next: its runs are chained (on noise most regions are a run or two, lying close
// together), summed, walked again for the moments and the record is written once, so no per-label
// table of sums is streamed through memory pass after pass. Sums of coordinates and grey values are
// integers, exact in a double in any grouping, so they are added a run at a time; the moments round
// at every pixel, in that order.
void ClIpConnectedComponent2::Measure(const Runs& runs, std::int32_t count)
{
    ChainRuns(runs, count);
    ComponentsArray_t& records = *m_pOutObjectArray;
    const auto n = static_cast<std::size_t>(count);
    if (records.GetCapacity() < n)
        records.Grow(n - records.GetCapacity());
    records.Clear();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t first = m_oFirst[k];
        const zx::imaging::LabelledRun& run = runs[first];
        const bool lone = m_oNext[first] == 0 && run.end - run.begin <= kClosedFormRun;
        // Filled in place: a record handed back by value was copied out with wide loads over the
        // narrow stores that had just built it, which stalls store forwarding.
        records.Add(Component{});
        Component& c = records[k];
        if (k + kRecordsAhead < n)
            PrefetchRecord(&records[k + kRecordsAhead]);
        if (lone)
            MeasureLoneRun(run, c);
        else
            MeasureRegion(runs, first, c);
    }
}

// Links every run to the next run of its region (0 ends a chain: no run follows run 0) and notes
// each region's first run. Whether a run starts a region is a coin toss on noise, so the loop
// takes no branch on it: a first run links from a spare slot, and the first-run slot of the next
// label is written by every run until that label's first run claims it.
void ClIpConnectedComponent2::ChainRuns(const Runs& runs, std::int32_t count)
{
    const std::size_t spare = runs.size();
    m_oNext.resize(spare + 1);
    m_oLast.resize(static_cast<std::size_t>(count));
    m_oFirst.resize(static_cast<std::size_t>(count) + 1);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < spare; ++i) {
        const auto k = static_cast<std::size_t>(runs[i].label - 1);
        const bool first = k == seen;
        const std::size_t from = first ? spare : m_oLast[k];
        m_oNext[i] = 0;
        m_oNext[from] = static_cast<std::uint32_t>(i);
        m_oLast[k] = static_cast<std::uint32_t>(i);
        m_oFirst[seen] = static_cast<std::uint32_t>(i);
        seen += first ? 1 : 0;
    }
}

// A region of one run: its centre lies on the row and at the run's middle (a half-integer at
// worst), so every difference and square of the pixel sums is exact and they equal the closed
// forms: n(n^2 - 1)/12 along the row, +0 for the row and cross sums. Its shape follows: a line
// (eccentricity 1, orientation +0) or a lone pixel (0 and the NaN of 0/0). No branches: lone
// pixels and lines alternate at random on noise.
void ClIpConnectedComponent2::MeasureLoneRun(const zx::imaging::LabelledRun& run, Component& c) const
{
    const std::int64_t n = run.end - run.begin;
    c.m_nLabel = run.label;
    c.m_dArea = static_cast<double>(n);
    c.m_dCenterX = static_cast<double>((std::int64_t{run.begin} + run.end - 1) * n / 2) / c.m_dArea;
    c.m_dCenterY = run.y;
    c.m_dMinX = c.m_dFirstX = run.begin;
    c.m_dMaxX = run.end - 1;
    c.m_dMinY = c.m_dMaxY = c.m_dFirstY = run.y;
    c.m_dMomentXX = static_cast<double>(n * (n * n - 1)) / 12.0;
    c.m_dEccentricity = n > 1 ? 1.0 : 0.0;
    c.m_dOrientation = 0.5 * (0.0 / c.m_dMomentXX); // the general quotient 2 Sxy / (Sxx - Syy), halved
    if (m_pInImageGrey != nullptr)
        c.m_dGrey = static_cast<double>(GreySum(m_pInImageGrey->Row(run.y), run.begin, run.end)) / c.m_dArea;
}

void ClIpConnectedComponent2::MeasureRegion(const Runs& runs, std::size_t first, Component& c) const
{
    const zx::imaging::LabelledRun& top = runs[first];
    std::int64_t area = 0;
    std::int64_t sumX = 0;
    std::int64_t sumY = 0;
    std::int64_t grey = 0;
    std::int32_t minX = top.begin;
    std::int32_t maxX = top.end - 1;
    std::int32_t maxY = top.y;
    for (std::size_t i = first;; i = m_oNext[i]) {
        const zx::imaging::LabelledRun& run = runs[i];
        const std::int64_t length = run.end - run.begin;
        minX = std::min(minX, run.begin);
        maxX = std::max(maxX, run.end - 1);
        maxY = run.y;
        sumX += (std::int64_t{run.begin} + run.end - 1) * length / 2;
        sumY += std::int64_t{run.y} * length;
        area += length;
        if (m_pInImageGrey != nullptr)
            grey += GreySum(m_pInImageGrey->Row(run.y), run.begin, run.end);
        if (m_oNext[i] == 0)
            break;
    }
    c.m_nLabel = top.label;
    c.m_dArea = static_cast<double>(area);
    c.m_dCenterX = static_cast<double>(sumX) / c.m_dArea;
    c.m_dCenterY = static_cast<double>(sumY) / c.m_dArea;
    c.m_dMinX = minX;
    c.m_dMaxX = maxX;
    c.m_dMinY = top.y;
    c.m_dMaxY = maxY;
    c.m_dFirstX = top.begin;
    c.m_dFirstY = top.y;
    if (m_pInImageGrey != nullptr)
        c.m_dGrey = static_cast<double>(grey) / c.m_dArea;
    double yy = 0.0;
    double xy = 0.0;
    double xx = 0.0;
    for (std::size_t i = first;; i = m_oNext[i]) {
        const zx::imaging::LabelledRun& run = runs[i];
        const double dy = run.y - c.m_dCenterY;
        for (std::int32_t x = run.begin; x < run.end; ++x) {
            const double dx = x - c.m_dCenterX;
            yy += dy * dy;
            xy += dy * dx;
            xx += dx * dx;
        }
        if (m_oNext[i] == 0)
            break;
    }
    c.m_dMomentXX = xx;
    c.m_dMomentXY = xy;
    c.m_dMomentYY = yy;
    FinishShape(c);
}

void ClIpConnectedComponent2::FinishShape(Component& c)
{
    const double sxx = c.m_dMomentXX;
    const double syy = c.m_dMomentYY;
    const double sxy = c.m_dMomentXY;
    if (c.m_dArea > 1.0) {
        const double sum = sxx + syy;
        c.m_dEccentricity = (4.0 * sxy * sxy + (sxx - syy) * (sxx - syy)) / (sum * sum);
    } else {
        c.m_dEccentricity = 0.0;
    }
    // A round region (equal moments, no cross term) has no axis: 0/0 leaves NaN on purpose, and the
    // arctangent would hand the NaN back unchanged.
    const double quotient = 2.0 * sxy / (sxx - syy);
    if (std::isnan(quotient)) {
        c.m_dOrientation = 0.5 * quotient;
        return;
    }
    const double theta = quotient == 0.0 ? 0.5 * quotient : 0.5 * std::atan(quotient); // atan(+-0) = +-0
    const double turned = theta + std::numbers::pi / 2.0;
    // The axis moment along theta exceeds the one across it by exactly +-sqrt((Sxx - Syy)^2 + 4 Sxy^2),
    // greater when Syy > Sxx. Once |Sxx - Syy| alone is far above the few ulps the evaluation of both
    // with sine and cosine can be off, that sign decides as they would; near a tie they decide.
    if (std::fabs(sxx - syy) > 1e-12 * (std::fabs(sxx) + std::fabs(syy) + std::fabs(sxy)))
        c.m_dOrientation = syy > sxx ? turned : theta;
    else
        c.m_dOrientation = AxisMoment(c, theta) > AxisMoment(c, turned) ? turned : theta;
}

int ClIpConnectedComponent2::Process()
{
    CheckInputs();
    std::int32_t count = 0;
    if (m_pOutImage != nullptr) {
        // The labelling processor also checks and shapes the label image.
        ClIpLabeling labelling;
        labelling.EnableLogging(IsLoggingEnabled());
        labelling.m_pInImage = m_pInImage;
        labelling.m_pOutImage = m_pOutImage;
        labelling.m_oLineParts.swap(m_oRuns);
        labelling.Execute();
        m_oRuns.swap(labelling.m_oLineParts);
        count = labelling.m_nLabelCount;
    } else {
        const ClImage& in = *m_pInImage;
        count = zx::imaging::LabelZeroRuns(
            {in.Data(), static_cast<std::ptrdiff_t>(in.GetLineBytes()), in.GetWidth(), in.GetHeight()}, m_oRuns);
    }
    Measure(m_oRuns, count);
    return 0;
}
