/*
 * Shrinks an image by whole-number factors. Execute sets the members and clears m_nSubX and
 * m_nSubY; Process then derives both from m_nRate, or uses them as set when the rate is 0. A
 * single plane is reduced here by one of two kernels, while images of several planes go through
 * ProcessPlanes, which hands this same object to a helper for the separate planes.
 */
#include "imaging/IpSubsample.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/PlaneByPlane.h"
#include "imaging/ProcessorNew.h"
#include "imaging/SubsampleKernels.h"

#include <cstdio>

namespace {

[[noreturn]] void ThrowSubsampleError(const char* text, std::int32_t code)
{
    throw ClException(text, code, true);
}

std::int32_t CeilDiv(std::int32_t n, std::int32_t d)
{
    // The 64-bit sum keeps n + d - 1 from overflowing. 10 samples by 4 give 13 / 4 = 3, so a
    // partial block at the edge still yields a sample.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(n) + d - 1) / d);
}

} // namespace

int ClIpSubsample::Execute(ClImage* pIn, int nRate, ClImage* pOut, bool bMid)
{
    m_pInImage = pIn;
    m_nRate = nRate;
    m_pOutImage = pOut;
    m_bMid = bMid;
    m_nSubX = 0;
    m_nSubY = 0;
    return ClProcessorBase::Execute();
}

std::unique_ptr<ClProcessorBase> ClIpSubsample::New() const
{
    return zx::imaging::NewProcessor<ClIpSubsample>();
}

void ClIpSubsample::GetDescription(char* buffer, std::size_t length) const
{
    const int written = std::snprintf(buffer, length, "SubX%d,SubY%d,Mid=%s", m_nSubX, m_nSubY, m_bMid ? "Yes" : "No");
    if (written < 0 || static_cast<std::size_t>(written) >= length)
        ThrowSubsampleError("String-Length exceeded available size", QRK_ERROR_INTERNAL);
}

int ClIpSubsample::Process()
{
    if (m_nRate != 0) {
        m_nSubX = m_nRate;
        m_nSubY = m_nRate;
    }
    if (m_nSubX < 1 || m_nSubY < 1)
        ThrowSubsampleError("rate parameter out of range (1..n)", QRK_ERROR_INVALID_PARAMETER);
    if (m_pInImage == nullptr)
        ThrowSubsampleError("m_pInImage is not set", QRK_ERROR_BAD_POINTER);
    // The output is created before the kernels read the input, so one image cannot serve as both.
    if (m_pInImage == m_pOutImage)
        ThrowSubsampleError("Resize image with im self is senseless.", QRK_ERROR_INVALID_PARAMETER);
    if (zx::imaging::IsRefusedPlaneLayout(*m_pInImage, false))
        ThrowSubsampleError("Images of two planes are not supported.", QRK_ERROR_BITMAP_PLANE);
    if (m_pInImage->GetPlanes() >= 2) {
        if (m_pOutImage == nullptr)
            ThrowSubsampleError("m_pOutImage is not set", QRK_ERROR_BAD_POINTER);
        return ProcessPlanes();
    }
    const ClImage& in = *m_pInImage;
    const ClImage::EDataType type = in.GetDataType();
    if (type != ClImage::eUInt8 && type != ClImage::eInt8 && type != ClImage::eUInt16 && type != ClImage::eInt16)
        ThrowSubsampleError("unsupported image type", QRK_ERROR_UNSUPPORTED_FEATURE);
    if (m_pOutImage == nullptr)
        ThrowSubsampleError("m_pOutImage is not set", QRK_ERROR_BAD_POINTER);

    ClImage& out = *m_pOutImage;
    // The resolution is divided by the same factors as the size, so the physical size stays about
    // the same; the integer division truncates, 150 by 4 giving 37.
    out.Create(type, CeilDiv(in.GetWidth(), m_nSubX), CeilDiv(in.GetHeight(), m_nSubY), in.GetPlanes(),
               in.GetXResolution() / m_nSubX, in.GetYResolution() / m_nSubY, true);
    const zx::imaging::SubsampleFactors factors{m_nSubX, m_nSubY};
    if (m_bMid)
        zx::imaging::SubsampleMeans(in, out, factors);
    else
        zx::imaging::SubsamplePick(in, out, factors);
    // Factors derived from the rate are cleared again, so a later run with rate 0 fails the range
    // check unless they are set anew.
    if (m_nRate != 0) {
        m_nSubX = 0;
        m_nSubY = 0;
    }
    return 0;
}

int ClIpSubsample::ProcessPlanes()
{
    zx::imaging::PlaneRunSettings settings;
    settings.logging = IsLoggingEnabled();
    zx::imaging::ProcessEachPlane(*this, m_pInImage, m_pOutImage, settings);
    return 0;
}
