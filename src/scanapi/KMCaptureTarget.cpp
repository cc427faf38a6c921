/*
 * Checks a caller's bitmap block against the expected image size and later copies captured pixels
 * into it. The constructor settles width, height and stride before any capture, and Commit relies
 * on those checks when it spreads the unpadded bytes over the padded rows.
 */
#include "scanapi/KMCaptureTarget.h"

#include <algorithm>
#include <cstring>

#include "foundation/Exception.h"

ClKMCaptureTarget::ClKMCaptureTarget(void* pBlock, const STScanImageSize& size)
{
    if (pBlock == nullptr)
        throw ClExZelmorix(QRK_ERROR_BAD_POINTER);
    m_Bitmap.AttachMemory(pBlock, 0);
    const BITMAPINFOHEADER& header = *m_Bitmap.GetHeader();
    // Negative sizes are refused here because the casts below would turn them into huge unsigned
    // numbers.
    if (header.biWidth != size.width || header.biHeight != size.height || size.width < 0 || size.height < 0)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
    m_nWidth = static_cast<std::uint32_t>(size.width);
    m_nHeight = static_cast<std::uint32_t>(size.height);
    // Rows shorter than the width (fewer than 8 bits per pixel) cannot take the library's bytes.
    if (m_Bitmap.GetStride() < m_nWidth)
        throw ClExZelmorix(QRK_ERROR_INVALID_PARAMETER);
}

void ClKMCaptureTarget::SetResolution(std::int32_t nX, std::int32_t nY)
{
    m_Bitmap.GetHeader()->biXPelsPerMeter = nX;
    m_Bitmap.GetHeader()->biYPelsPerMeter = nY;
}

void ClKMCaptureTarget::Commit(const std::vector<std::uint8_t>& pixels)
{
    if (pixels.size() < PixelCount())
        throw ClExZelmorix(QRK_ERROR_SIZE_TOO_SMALL);
    // Source rows are packed, target rows are padded: with width 5 and stride 8, row 2 is read
    // from byte 10 and written at byte 16. Padding bytes keep their content.
    const std::size_t nStride = m_Bitmap.GetStride();
    for (std::size_t y = 0; y < m_nHeight; ++y)
        std::memcpy(m_Bitmap.GetPixels() + y * nStride, pixels.data() + y * m_nWidth, m_nWidth);
}
