/*
 * Cuts a rectangle out of an image by copying its rows. The rectangle lives in the members, where
 * the long Execute, the bound parameters or a caller put it, and Process reads it from there.
 * Process checks it against the input before it creates the output, and the copy relies on that
 * check for staying inside the input's rows.
 */
#include "imaging/IpCut.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/ProcessorNew.h"
#include "imaging/RowCopy.h"

#include <iterator>

ClIpCut::ClIpCut()
{
    // The copy moves whole pixels as bytes, so these types need no code of their own; only their
    // sample size matters.
    static constexpr ClImage::EDataType kTypes[] = {
        ClImage::eUInt8,  ClImage::eInt8,  ClImage::eUInt16,  ClImage::eInt16,
        ClImage::eUInt32, ClImage::eInt32, ClImage::eFloat32, ClImage::eDouble64,
    };
    AddSupportedTypes(kTypes, std::size(kTypes));
}

// The rectangle stays set after the call, so a later two-image Execute cuts the same one again.
int ClIpCut::Execute(ClImage* pIn, int nX0, int nY0, int nDestWidth, int nDestHeight, ClImage* pOut)
{
    m_nX0 = nX0;
    m_nY0 = nY0;
    m_nDestWidth = nDestWidth;
    m_nDestHeight = nDestHeight;
    return Execute(pIn, pOut);
}

void ClIpCut::DeclareParameters(ClParameterList& list)
{
    using ClParameterInterface::eUsageInput;
    list.DeclareObject(&m_pInImage, "InImage", "In: Original Image", eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Clipping", ClParameterInterface::eUsageOutput, 1.0, 1.0);
    list.DeclareInteger(&m_nX0, "X0", "In: Start X", eUsageInput, 1.0, -1.0);
    list.DeclareInteger(&m_nY0, "Y0", "In: Start Y", eUsageInput, 1.0, -1.0);
    list.DeclareInteger(&m_nDestWidth, "DestWidth", "In: Cut Width", eUsageInput, 1.0, -1.0);
    list.DeclareInteger(&m_nDestHeight, "DestHeight", "In: Cut Height", eUsageInput, 1.0, -1.0);
}

// A width and height of 0 fail the rectangle check, so a size must be set before the processor can
// run.
void ClIpCut::SetDefaults()
{
    m_nX0 = 0;
    m_nY0 = 0;
    m_nDestWidth = 0;
    m_nDestHeight = 0;
}

void ClIpCut::BindParameters(ClParameterContainer& container)
{
    ClIp1to1Base::BindParameters(container);
    container.Bind("nX0", &m_nX0);
    container.Bind("nY0", &m_nY0);
    container.Bind("nDestWidth", &m_nDestWidth);
    container.Bind("nDestHeight", &m_nDestHeight);
}

std::unique_ptr<ClProcessorBase> ClIpCut::New() const
{
    return zx::imaging::NewProcessor<ClIpCut>();
}

void ClIpCut::CheckRectangle(const ClImage& in) const
{
    // The sums are taken in 64 bits, so a huge width cannot wrap past the check.
    const std::int64_t x0 = m_nX0;
    const std::int64_t y0 = m_nY0;
    struct Check
    {
        bool failed;
        const char* text;
    };
    // The order decides which message is thrown when several checks fail. The right and lower
    // edges are exclusive: in an input 100 wide, start 90 with width 10 gives 100 and passes,
    // while width 11 gives 101 and fails.
    const Check checks[] = {
        {x0 < 0, "ClIpCut::Process. m_nX0 < 0"},
        {y0 < 0, "ClIpCut::Process. m_nY0 < 0"},
        {x0 >= in.GetWidth(), "ClIpCut::Process. m_nX0>=m_pInImage->Width()"},
        {y0 >= in.GetHeight(), "ClIpCut::Process. m_nY0>=m_pInImage->Height()"},
        {m_nDestWidth <= 0, "ClIpCut::Process. m_nDestWidth <= 0"},
        {m_nDestHeight <= 0, "ClIpCut::Process. m_nDestHeight <= 0"},
        {x0 + m_nDestWidth > in.GetWidth(), "ClIpCut::Process. m_nX0+m_nDestWidth > m_pInImage->Width()"},
        {y0 + m_nDestHeight > in.GetHeight(), "ClIpCut::Process. m_nY0+m_nDestHeight > m_pInImage->Height()"},
    };
    for (const auto& check : checks)
        if (check.failed)
            throw ClException(check.text, QRK_ERROR_PARAM_OUT_OF_RANGE, true);
}

int ClIpCut::Process(const ClImage* in, ClImage* out)
{
    CheckRectangle(*in);
    out->Create(in->GetDataType(), m_nDestWidth, m_nDestHeight, in->GetPlanes(), in->GetXResolution(),
                in->GetYResolution(), true);
    // The value range is carried over from the whole input, so it need not be tight for the
    // samples in the cut.
    out->SetValueMin(in->GetValueMin());
    out->SetValueMax(in->GetValueMax());
    out->SetContent(in->GetContent());
    out->SetAttribute(in->GetAttribute());

    // Offsets and lengths are in bytes, with the planes of a pixel side by side. For three planes
    // of uint16 a pixel takes 6 bytes, so start 10 and width 20 give an offset of 60 and rows of
    // 120 bytes.
    const std::size_t pixelBytes = static_cast<std::size_t>(in->GetBytesPerSample()) * in->GetPlanes();
    const std::size_t rowBytes = pixelBytes * static_cast<std::size_t>(m_nDestWidth);
    const std::size_t offset = pixelBytes * static_cast<std::size_t>(m_nX0);
    zx::imaging::CopyRows(in->Row(m_nY0) + offset, in->GetLineBytes(), out->Row(0), out->GetLineBytes(), rowBytes,
                          static_cast<std::size_t>(m_nDestHeight), zx::imaging::KernelPath::Vector);
    return 0;
}
