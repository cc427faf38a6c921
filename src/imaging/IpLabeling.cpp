#include "imaging/IpLabeling.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/ProcessorNew.h"

#include <cstring>

namespace {

std::int32_t* LabelRow(ClImage& labels, std::int32_t y)
{
    return reinterpret_cast<std::int32_t*>(labels.Row(y));
}

} // namespace

std::unique_ptr<ClProcessorBase> ClIpLabeling::New() const
{
    return zx::imaging::NewProcessor<ClIpLabeling>();
}

void ClIpLabeling::CheckImages() const
{
    if (m_pInImage == nullptr)
        throw ClException("Inputimage is missing", QRK_ERROR_PARAM_IS_MISSING, true);
    if (m_pOutImage == nullptr)
        throw ClException("Outputimage is missing", QRK_ERROR_PARAM_IS_MISSING, true);
    if (m_pOutImage == m_pInImage)
        throw ClException("Resize image with im self is senseless.", QRK_ERROR_INVALID_PARAMETER, true);
    // Each pixel is read as one byte, so wider samples or interleaved planes would be misread.
    if (m_pInImage->GetBytesPerSample() != 1)
        throw ClException("Labelling needs samples of one byte.", QRK_ERROR_FORMAT_NOTSUPPORTED, true);
    if (m_pInImage->GetPlanes() != 1)
        throw ClException("Labelling needs an image of one plane.", QRK_ERROR_BITMAP_PLANE, true);
}

void ClIpLabeling::CreateOutput()
{
    const ClImage& in = *m_pInImage;
    ClImage& out = *m_pOutImage;
    out.Create(ClImage::eInt32, in.GetWidth(), in.GetHeight(), in.GetPlanes(), in.GetXResolution(), in.GetYResolution(),
               true);
    out.SetContent(in.GetContent());
    out.SetValueMin(in.GetValueMin());
    out.SetValueMax(in.GetValueMax());
    if (out.GetImageBytes() != 0)
        std::memset(out.Data(), 0, out.GetImageBytes());
}

int ClIpLabeling::Process()
{
    CheckImages();
    CreateOutput();
    m_nLabelCount = 0;
    const ClImage& in = *m_pInImage;
    const std::int32_t width = in.GetWidth();
    for (std::int32_t y = 0; y < in.GetHeight(); ++y) {
        const std::uint8_t* src = in.Row(y);
        const std::int32_t* labels = LabelRow(*m_pOutImage, y);
        for (std::int32_t x = 0; x < width; ++x)
            if (src[x] == 0 && labels[x] == 0)
                FillRegion(x, y, ++m_nLabelCount);
    }
    return 0;
}

void ClIpLabeling::FillRegion(std::int32_t x, std::int32_t y, std::int32_t label)
{
    const ClImage& in = *m_pInImage;
    ClImage& out = *m_pOutImage;
    const std::int32_t width = in.GetWidth();
    const std::int32_t height = in.GetHeight();
    ClLineParts& stack = m_oLineParts;
    stack.Clear();
    stack.Add({x, y});
    while (stack.GetCount() != 0) {
        const StPos pos = stack[stack.GetCount() - 1];
        stack.RemoveAt(stack.GetCount() - 1);
        std::int32_t* labels = LabelRow(out, pos.nY);
        // A run labelled since this seed was pushed has pushed its neighbours already.
        if (labels[pos.nX] != 0)
            continue;
        const std::uint8_t* src = in.Row(pos.nY);
        std::int32_t c = pos.nX;
        while (c > 0 && src[c - 1] == 0)
            --c;
        const bool hasBelow = pos.nY < height - 1;
        const bool hasAbove = pos.nY > 0;
        const std::uint8_t* srcBelow = hasBelow ? in.Row(pos.nY + 1) : nullptr;
        const std::int32_t* labBelow = hasBelow ? LabelRow(out, pos.nY + 1) : nullptr;
        const std::uint8_t* srcAbove = hasAbove ? in.Row(pos.nY - 1) : nullptr;
        const std::int32_t* labAbove = hasAbove ? LabelRow(out, pos.nY - 1) : nullptr;
        bool prevBelow = false;
        bool prevAbove = false;
        for (; c < width && src[c] == 0; ++c) {
            if (hasBelow) {
                const bool fillable = srcBelow[c] == 0 && labBelow[c] == 0;
                if (fillable && !prevBelow)
                    stack.Add({c, pos.nY + 1});
                prevBelow = fillable;
            }
            if (hasAbove) {
                const bool fillable = srcAbove[c] == 0 && labAbove[c] == 0;
                if (fillable && !prevAbove)
                    stack.Add({c, pos.nY - 1});
                prevAbove = fillable;
            }
            labels[c] = label;
        }
    }
}
