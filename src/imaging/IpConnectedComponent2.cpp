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

namespace {

using Component = ClIpConnectedComponent2::ClComponent;

// The moment sum of the region along the angle phi; the major axis has the smaller one.
double AxisMoment(const Component& c, double phi)
{
    const double s = std::sin(phi);
    const double k = std::cos(phi);
    return k * k * c.m_dMomentYY - s * k * c.m_dMomentXY + s * s * c.m_dMomentXX;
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

// Runs come in raster order and their pixels left to right: each region sees its pixels in the
// row-major order of a pixel scan. Sums of coordinates and grey values are integers, exact in a
// double in any grouping, so they are kept as integers and added a run at a time; the moments
// round at every pixel, in that order. The measures gather in small per-label arrays, and each
// record is written once at the end.
void ClIpConnectedComponent2::Measure(const Runs& runs, std::int32_t count)
{
    const auto n = static_cast<std::size_t>(count);
    m_oMeasures.assign(n, Measures{});
    for (const zx::imaging::LabelledRun& run : runs) {
        Measures& m = m_oMeasures[static_cast<std::size_t>(run.label - 1)];
        const std::int64_t length = run.end - run.begin;
        if (m.area == 0) {
            // The region's first run in raster order: its first pixel and top row.
            m.firstX = m.minX = run.begin;
            m.maxX = run.end - 1;
            m.firstY = m.maxY = run.y;
        } else {
            m.minX = std::min(m.minX, run.begin);
            m.maxX = std::max(m.maxX, run.end - 1);
            m.maxY = run.y;
        }
        m.sumX += (std::int64_t{run.begin} + run.end - 1) * length / 2;
        m.sumY += std::int64_t{run.y} * length;
        m.area += length;
    }
    for (Measures& m : m_oMeasures) {
        m.centerX = static_cast<double>(m.sumX) / static_cast<double>(m.area);
        m.centerY = static_cast<double>(m.sumY) / static_cast<double>(m.area);
    }
    for (const zx::imaging::LabelledRun& run : runs) {
        Measures& m = m_oMeasures[static_cast<std::size_t>(run.label - 1)];
        const double dy = run.y - m.centerY;
        double yy = m.momentYY;
        double xy = m.momentXY;
        double xx = m.momentXX;
        for (std::int32_t x = run.begin; x < run.end; ++x) {
            const double dx = x - m.centerX;
            yy += dy * dy;
            xy += dy * dx;
            xx += dx * dx;
        }
        m.momentYY = yy;
        m.momentXY = xy;
        m.momentXX = xx;
    }
    if (m_pInImageGrey != nullptr)
        for (const zx::imaging::LabelledRun& run : runs) {
            const std::uint8_t* grey = m_pInImageGrey->Row(run.y);
            std::int64_t sum = 0;
            for (std::int32_t x = run.begin; x < run.end; ++x)
                sum += grey[x];
            m_oMeasures[static_cast<std::size_t>(run.label - 1)].grey += sum;
        }

    ComponentsArray_t& records = *m_pOutObjectArray;
    if (records.GetCapacity() < n)
        records.Grow(n - records.GetCapacity());
    records.Clear();
    for (std::size_t k = 0; k < n; ++k) {
        const Measures& m = m_oMeasures[k];
        Component c;
        c.m_nLabel = static_cast<std::int32_t>(k + 1);
        c.m_dArea = static_cast<double>(m.area);
        c.m_dCenterX = m.centerX;
        c.m_dCenterY = m.centerY;
        c.m_dMinX = m.minX;
        c.m_dMaxX = m.maxX;
        c.m_dMinY = m.firstY;
        c.m_dMaxY = m.maxY;
        c.m_dFirstX = m.firstX;
        c.m_dFirstY = m.firstY;
        c.m_dMomentXX = m.momentXX;
        c.m_dMomentXY = m.momentXY;
        c.m_dMomentYY = m.momentYY;
        if (m_pInImageGrey != nullptr)
            c.m_dGrey = static_cast<double>(m.grey) / c.m_dArea;
        FinishShape(c);
        records.Add(c);
    }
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
    // A round region (equal moments, no cross term) has no axis: 0/0 leaves NaN on purpose. Both
    // axis moments of a NaN angle are NaN, which never compare greater, so it stays.
    const double theta = 0.5 * std::atan(2.0 * sxy / (sxx - syy));
    if (std::isnan(theta)) {
        c.m_dOrientation = theta;
        return;
    }
    const double turned = theta + std::numbers::pi / 2.0;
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
