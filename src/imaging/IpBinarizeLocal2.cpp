/*
 * Binarizes an image against the mean of each sample's surroundings. Execute or the bound
 * parameters set the window and the two output values, Prepare vets them together with the image
 * format, and Process wraps both images as planes for the BinarizeLocal kernel.
 */
#include "imaging/IpBinarizeLocal2.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"
#include "imaging/BinarizeKernels.h"
#include "imaging/ProcessorNew.h"

ClIpBinarizeLocal2::ClIpBinarizeLocal2()
{
    // Each result depends on neighbouring input samples, so overwriting them early would falsify
    // later means, and a table indexed by the sample alone cannot express it.
    m_bProcessInPlace = false;
    m_bUseLookUpTable = false;
    m_eOutImageType = ClImage::eTypeDefault;
}

int ClIpBinarizeLocal2::Execute(ClImage* pIn, ClImage* pOut, int nFilterWidthX, int nFilterWidthY, int nGrayOffset)
{
    m_pInImage = pIn;
    m_pOutImage = pOut;
    m_nFilterWidthX = nFilterWidthX;
    m_nFilterWidthY = nFilterWidthY;
    m_nGrayOffset = nGrayOffset;
    return ClProcessorBase::Execute();
}

void ClIpBinarizeLocal2::SetDefaults()
{
    ClIp1to1Base::SetDefaults();
    m_nFilterWidthX = 11;
    m_nFilterWidthY = 11;
    m_nGrayOffset = 0;
    m_nBlack = 0;
    m_nWhite = 255;
}

void ClIpBinarizeLocal2::BindParameters(ClParameterContainer& container)
{
    ClIp1to1Base::BindParameters(container);
    container.Bind("Black", &m_nBlack);
    container.Bind("White", &m_nWhite);
    container.Bind("nFilterWidthX", &m_nFilterWidthX);
    container.Bind("nFilterWidthY", &m_nFilterWidthY);
    container.Bind("nGrayOffset", &m_nGrayOffset);
}

std::unique_ptr<ClProcessorBase> ClIpBinarizeLocal2::New() const
{
    return zx::imaging::NewProcessor<ClIpBinarizeLocal2>();
}

int ClIpBinarizeLocal2::Prepare()
{
    if (m_nFilterWidthX < 1 || m_nFilterWidthY < 1)
        return QRK_ERROR_PARAM_OUT_OF_RANGE;
    if (m_pInImage == nullptr) // the run reports the missing image
        return 0;
    if (m_pInImage->GetBytesPerSample() != 1)
        return QRK_ERROR_FORMAT_NOTSUPPORTED;
    if (m_pInImage->GetPlanes() != 1)
        return QRK_ERROR_BITMAP_PLANE;
    return 0;
}

int ClIpBinarizeLocal2::Process(const ClImage* in, ClImage* out)
{
    // One short side is enough: a 100 x 8 image with an 11 x 11 window keeps its grey values,
    // while an 11 x 11 image is processed.
    if (in->GetWidth() < m_nFilterWidthX || in->GetHeight() < m_nFilterWidthY) {
        out->Copy(*in);
        return 0;
    }
    out->CreateLike(*in);
    const zx::imaging::ConstPlane source{in->Data(), static_cast<std::ptrdiff_t>(in->GetLineBytes()), in->GetWidth(),
                                         in->GetHeight()};
    const zx::imaging::Plane target{out->Data(), static_cast<std::ptrdiff_t>(out->GetLineBytes()), out->GetWidth(),
                                    out->GetHeight()};
    // With a window mean of 100 and an offset of 5, a sample of 96 becomes m_nWhite (101 > 100)
    // and 95 becomes m_nBlack, since equality does not count as above.
    zx::imaging::BinarizeLocal(source, target, {m_nFilterWidthX, m_nFilterWidthY, m_nGrayOffset, m_nBlack, m_nWhite},
                               zx::imaging::KernelPath::Vector);
    return 0;
}
