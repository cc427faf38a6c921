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

// Calls visit(x, label) for every labelled pixel of the row, in ascending x. Four labels are tested
// at once, since a binarised image is mostly background.
template <typename Visit>
void ForEachLabelled(const ClImage& labels, std::int32_t y, Visit visit)
{
    const auto* row = reinterpret_cast<const std::int32_t*>(labels.Row(y));
    const std::int32_t width = labels.GetWidth();
    std::int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        if ((row[x] | row[x + 1] | row[x + 2] | row[x + 3]) == 0)
            continue;
        for (std::int32_t i = x; i < x + 4; ++i)
            if (row[i] > 0)
                visit(i, row[i]);
    }
    for (; x < width; ++x)
        if (row[x] > 0)
            visit(x, row[x]);
}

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

void ClIpConnectedComponent2::AccumulateFirstPass(const ClImage& labels)
{
    ComponentsArray_t& records = *m_pOutObjectArray;
    for (std::int32_t y = 0; y < labels.GetHeight(); ++y) {
        const double dy = y;
        ForEachLabelled(labels, y, [&](std::int32_t x, std::int32_t label) {
            Component& c = records[static_cast<std::size_t>(label - 1)];
            const double dx = x;
            c.m_dCenterX += dx;
            c.m_dCenterY += dy;
            c.m_dArea += 1.0;
            if (c.m_dArea <= 1.0) {
                c.m_dMinX = c.m_dMaxX = dx;
                c.m_dMinY = c.m_dMaxY = dy;
            } else {
                c.m_dMinX = std::min(c.m_dMinX, dx);
                c.m_dMaxX = std::max(c.m_dMaxX, dx);
                c.m_dMinY = std::min(c.m_dMinY, dy);
                c.m_dMaxY = std::max(c.m_dMaxY, dy);
            }
            if (c.m_dFirstX < 0.0 || c.m_dFirstY < 0.0) {
                c.m_dFirstX = dx;
                c.m_dFirstY = dy;
            }
        });
    }
    for (std::int32_t k = 0; k < records.GetSize(); ++k) {
        Component& c = records[static_cast<std::size_t>(k)];
        c.m_dCenterX /= c.m_dArea;
        c.m_dCenterY /= c.m_dArea;
    }
}

void ClIpConnectedComponent2::AccumulateMoments(const ClImage& labels)
{
    ComponentsArray_t& records = *m_pOutObjectArray;
    for (std::int32_t y = 0; y < labels.GetHeight(); ++y) {
        ForEachLabelled(labels, y, [&](std::int32_t x, std::int32_t label) {
            Component& c = records[static_cast<std::size_t>(label - 1)];
            const double dx = x - c.m_dCenterX;
            const double dy = y - c.m_dCenterY;
            c.m_dMomentYY += dy * dy;
            c.m_dMomentXY += dy * dx;
            c.m_dMomentXX += dx * dx;
        });
    }
}

void ClIpConnectedComponent2::AccumulateGrey(const ClImage& labels)
{
    ComponentsArray_t& records = *m_pOutObjectArray;
    for (std::int32_t y = 0; y < labels.GetHeight(); ++y) {
        const std::uint8_t* grey = m_pInImageGrey->Row(y);
        ForEachLabelled(labels, y, [&](std::int32_t x, std::int32_t label) {
            records[static_cast<std::size_t>(label - 1)].m_dGrey += grey[x];
        });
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
    ClImage temporary;
    ClImage& labels = m_pOutImage != nullptr ? *m_pOutImage : temporary;
    ClIpLabeling labelling;
    labelling.EnableLogging(IsLoggingEnabled());
    labelling.m_pInImage = m_pInImage;
    labelling.m_pOutImage = &labels;
    labelling.Execute();

    ResetRecords(labelling.m_nLabelCount);
    AccumulateFirstPass(labels);
    AccumulateMoments(labels);
    FinishShapes();
    if (m_pInImageGrey != nullptr)
        AccumulateGrey(labels);
    return 0;
}
