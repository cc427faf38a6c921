/*
 * Replaces 8-bit samples by their entries in a 256-byte table, in place or into a second image.
 * Prepare checks the input and has BuildTable fill m_abTable; Process then maps a one-plane image
 * itself and hands several planes to ProcessEachPlane together with this processor. Process
 * repeats only the null check, so format and table rely on Prepare having run before it.
 */
#include "imaging/IpLookUpTableBase.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/LookupKernels.h"
#include "imaging/PlaneByPlane.h"

int ClIpLookUpTableBase::Prepare()
{
    CheckInput();
    BuildTable();
    return 0;
}

void ClIpLookUpTableBase::CheckInput() const
{
    if (m_pInImage == nullptr)
        throw ClException("m_pInImage is not set.", QRK_ERROR_PARAM_IS_MISSING, true);
    if (m_pInImage->GetBytesPerSample() != 1)
        throw ClException("Only images of one byte per sample are supported.", QRK_ERROR_FORMAT_NOTSUPPORTED, true);
    if (m_pInImage->GetPlanes() > 4)
        throw ClException("Image has more than 4 planes.", QRK_ERROR_PARAM_OUT_OF_RANGE, true);
    if (zx::imaging::IsRefusedPlaneLayout(*m_pInImage, true))
        throw ClException("The planes of the image cannot be joined again.", QRK_ERROR_BITMAP_PLANE, true);
}

void ClIpLookUpTableBase::PrepareOutput()
{
    // An output that is the input is not made anew, since its samples are still to be read.
    if (m_pOutImage == nullptr)
        m_pOutImage = m_pInImage;
    else if (m_pOutImage != m_pInImage)
        m_pOutImage->CreateLike(*m_pInImage);
}

void ClIpLookUpTableBase::MapPlane(const ClImage& in, ClImage& out) const
{
    for (std::int32_t y = 0; y < in.GetHeight(); ++y)
        zx::imaging::bytes::MapThroughTable(m_abTable.data(), in.Row(y), out.Row(y), in.GetWidth(),
                                            zx::imaging::KernelPath::Vector);
}

int ClIpLookUpTableBase::Process()
{
    if (m_pInImage == nullptr)
        throw ClException("m_pInImage is not set.", QRK_ERROR_PARAM_IS_MISSING, true);
    if (m_pInImage->GetPlanes() <= 1) {
        PrepareOutput();
        // Without pixel data a separate output still gets its format, but no row is touched.
        if (m_pInImage->Data() != nullptr)
            MapPlane(*m_pInImage, *m_pOutImage);
        m_bTableReady = true;
        return 0;
    }
    // Only the binding happens here; PrepareOutput with its CreateLike belongs to the one-plane
    // path.
    if (m_pOutImage == nullptr)
        m_pOutImage = m_pInImage;
    zx::imaging::PlaneRunSettings settings;
    settings.content = m_pInImage->GetContent();
    settings.maxPlanes = 4;
    settings.logging = IsLoggingEnabled();
    zx::imaging::ProcessEachPlane(*this, m_pInImage, m_pOutImage, settings);
    return 0;
}
