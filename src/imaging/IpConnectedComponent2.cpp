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

void ClIpConnectedComponent2::ResetRecords(std::int32_t count)
{
    ComponentsArray_t& records = *m_pOutObjectArray;
    const auto n = static_cast<std::size_t>(count);
    if (records.GetCapacity() < n)
        records.Grow(n - records.GetCapacity());
    records.Clear();
    for (std::int32_t k = 0; k < count; ++k) {
        Component record;
        record.m_nLabel = k + 1;
        records.Add(record);
    }
}

// Runs come in raster order and their pixels left to right: each record sees its pixels in the
// row-major order of a pixel scan. The sums of coordinates and grey values are integers, exact in
// a double in any grouping, so they are added a run at a time; the moments round at every pixel.
void ClIpConnectedComponent2::AccumulateFirstPass(const Runs& runs)
{
    ComponentsArray_t& records = *m_pOutObjectArray;
    for (const zx::imaging::LabelledRun& run : runs) {
        Component& c = records[static_cast<std::size_t>(run.label - 1)];
        const std::int64_t count = run.end - run.begin;
        const double first = run.begin;
        const double last = run.end - 1;
        const double dy = run.y;
        if (c.m_dArea == 0.0) {
            c.m_dMinX = first;
            c.m_dMaxX = last;
            c.m_dMinY = c.m_dMaxY = dy;
            c.m_dFirstX = first;
            c.m_dFirstY = dy;
        } else {
            c.m_dMinX = std::min(c.m_dMinX, first);
            c.m_dMaxX = std::max(c.m_dMaxX, last);
            c.m_dMinY = std::min(c.m_dMinY, dy);
            c.m_dMaxY = std::max(c.m_dMaxY, dy);
        }
        c.m_dCenterX += static_cast<double>((std::int64_t{run.begin} + run.end - 1) * count / 2);
        c.m_dCenterY += static_cast<double>(std::int64_t{run.y} * count);
        c.m_dArea += static_cast<double>(count);
    }
    for (std::int32_t k = 0; k < records.GetSize(); ++k) {
        Component& c = records[static_cast<std::size_t>(k)];
        c.m_dCenterX /= c.m_dArea;
        c.m_dCenterY /= c.m_dArea;
    }
}

void ClIpConnectedComponent2::AccumulateMoments(const Runs& runs)
{
    ComponentsArray_t& records = *m_pOutObjectArray;
    for (const zx::imaging::LabelledRun& run : runs) {
        Component& c = records[static_cast<std::size_t>(run.label - 1)];
        const double dy = run.y - c.m_dCenterY;
        double yy = c.m_dMomentYY;
        double xy = c.m_dMomentXY;
        double xx = c.m_dMomentXX;
        for (std::int32_t x = run.begin; x < run.end; ++x) {
            const double dx = x - c.m_dCenterX;
            yy += dy * dy;
            xy += dy * dx;
            xx += dx * dx;
        }
        c.m_dMomentYY = yy;
        c.m_dMomentXY = xy;
        c.m_dMomentXX = xx;
    }
}

void ClIpConnectedComponent2::AccumulateGrey(const Runs& runs)
{
    ComponentsArray_t& records = *m_pOutObjectArray;
    for (const zx::imaging::LabelledRun& run : runs) {
        const std::uint8_t* grey = m_pInImageGrey->Row(run.y);
        std::int64_t sum = 0;
        for (std::int32_t x = run.begin; x < run.end; ++x)
            sum += grey[x];
        records[static_cast<std::size_t>(run.label - 1)].m_dGrey += static_cast<double>(sum);
    }
    for (std::int32_t k = 0; k < records.GetSize(); ++k) {
        Component& c = records[static_cast<std::size_t>(k)];
        c.m_dGrey /= c.m_dArea;
    }
}

void ClIpConnectedComponent2::FinishShapes()
{
    ComponentsArray_t& records = *m_pOutObjectArray;
    for (std::int32_t k = 0; k < records.GetSize(); ++k) {
        Component& c = records[static_cast<std::size_t>(k)];
        const double sxx = c.m_dMomentXX;
        const double syy = c.m_dMomentYY;
        const double sxy = c.m_dMomentXY;
        if (c.m_dArea > 1.0) {
            const double sum = sxx + syy;
            c.m_dEccentricity = (4.0 * sxy * sxy + (sxx - syy) * (sxx - syy)) / (sum * sum);
        } else {
            c.m_dEccentricity = 0.0;
        }
        // A round region (equal moments, no cross term) has no axis: 0/0 leaves NaN on purpose.
        const double theta = 0.5 * std::atan(2.0 * sxy / (sxx - syy));
        const double turned = theta + std::numbers::pi / 2.0;
        c.m_dOrientation = AxisMoment(c, theta) > AxisMoment(c, turned) ? turned : theta;
    }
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
    ResetRecords(count);
    AccumulateFirstPass(m_oRuns);
    AccumulateMoments(m_oRuns);
    FinishShapes();
    if (m_pInImageGrey != nullptr)
        AccumulateGrey(m_oRuns);
    return 0;
}
