/*
 * Produces a 32-bit label image of the input's size from one-byte, one-plane pixels. Process
 * checks the images, creates the output, then hands the input's bytes to LabelZeroRuns and keeps
 * its result in m_nLabelCount. Misuse is thrown as ClException before the output is touched, not
 * returned as a code.
 */
#include "imaging/IpLabeling.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/ProcessorNew.h"

namespace {

std::int32_t* LabelRow(ClImage& labels, std::int32_t y)
{
    // Valid only once the output has been created as eInt32.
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
    // With one image in both roles, CreateOutput would replace the pixels still to be read.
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
}

int ClIpLabeling::Process()
{
    CheckImages();
    CreateOutput();
    const ClImage& in = *m_pInImage;
    // An output without bytes gets a null label pointer, so its row 0 is not asked for.
    const bool writeLabels = m_pOutImage->GetImageBytes() != 0;
    // The input's line step is passed in bytes, the output's in elements, matching the 32-bit
    // label pointer.
    m_nLabelCount = zx::imaging::LabelZeroRuns(
        {in.Data(), static_cast<std::ptrdiff_t>(in.GetLineBytes()), in.GetWidth(), in.GetHeight()}, m_oLineParts,
        writeLabels ? LabelRow(*m_pOutImage, 0) : nullptr, m_pOutImage->GetLineElements());
    return 0;
}
