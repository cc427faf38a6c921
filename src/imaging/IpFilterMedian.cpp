/*
 * Filters 8-bit samples by their median, with one routine behind the six row, column and square
 * passes. Pass checks the settings, prepares a source, runs the line or square kernel and writes
 * to the output image. Signed input takes a detour: its sign bits are flipped in a copy before the
 * kernel and flipped back in the output afterwards, so the kernels compare unsigned bytes only.
 */
#include "imaging/IpFilterMedian.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "imaging/MedianKernels.h"
#include "imaging/TpIpFilterSeparable.h"
#include "imaging/WindowLines.h"

namespace {

// Signed bytes XOR 0x80 compare as unsigned bytes in the same order.
void FlipSignBits(ClImage& image)
{
    // For example -1 (0xFF) becomes 0x7F and 0 becomes 0x80, which keeps -1 below 0. A second call
    // restores the bytes.
    for (std::int32_t y = 0; y < image.GetHeight(); ++y) {
        std::uint8_t* row = image.Row(y);
        for (std::int32_t x = 0; x < image.GetWidth(); ++x)
            row[x] ^= 0x80;
    }
}

} // namespace

void ClIpFilterMedian::Check(Kind kind) const
{
    if (m_pInImage == nullptr || m_pOutImage == nullptr)
        throw ClException("m_pInImage or m_pOutImage is NULL.", QRK_ERROR_PARAM_IS_MISSING, true);
    if (m_pInImage->GetBytesPerSample() != 1)
        throw ClException("The median works on 8-bit samples only.", QRK_ERROR_FORMAT_NOTSUPPORTED, true);
    if (m_nFilterWidth < 3)
        throw ClException("m_nFilterWidth must by >=3.", QRK_ERROR_PARAM_OUT_OF_RANGE, true);
    if (m_nFilterWidth % 2 == 0)
        throw ClException("m_nFilterWidth must be odd.", QRK_ERROR_PARAM_OUT_OF_RANGE, true);
    if (m_pInImage->GetWidth() <= 0 || m_pInImage->GetHeight() <= 0)
        throw ClException("The image has negative dimensions", QRK_ERROR_BITMAP_DIMENSION, true);
    // Line passes need the window to fit the line; the square window has no such limit because it
    // repeats border samples.
    if (kind == Kind::Rows && m_nFilterWidth > m_pInImage->GetWidth())
        throw ClException("The filter width is greather than the image width.", QRK_ERROR_BITMAP_DIMENSION, true);
    if (kind == Kind::Columns && m_nFilterWidth > m_pInImage->GetHeight())
        throw ClException("The filter width is greater than the image height.", QRK_ERROR_BITMAP_DIMENSION, true);
}

int ClIpFilterMedian::Pass(Kind kind, bool isSigned)
{
    // This has to come first, as the code below dereferences both images and treats each sample as
    // one byte.
    Check(kind);
    // Signed samples go through an unsigned copy; otherwise the input is read where it is.
    ClImage source;
    if (isSigned) {
        // A copy is needed because the flip writes to the pixels, and the caller's input must keep
        // its values.
        source.Copy(*m_pInImage);
        FlipSignBits(source);
    } else {
        source.Share(*m_pInImage);
    }
    m_pOutImage->CreateLike(source);
    const std::int32_t width = m_nFilterWidth;
    if (kind == Kind::Square) {
        zx::imaging::MedianSquare(zx::imaging::ViewOf(source), zx::imaging::TargetOf(*m_pOutImage), width);
    } else {
        zx::imaging::ForEachLine<std::uint8_t>(
            zx::imaging::TypedViewOf<std::uint8_t>(source), zx::imaging::TypedTargetOf<std::uint8_t>(*m_pOutImage),
            kind == Kind::Rows ? zx::imaging::Axis::Rows : zx::imaging::Axis::Columns,
            [width](const std::uint8_t* src, std::uint8_t* dst, std::int32_t n) {
                zx::imaging::MedianLine(src, dst, n, width);
            });
    }
    // The kernel's result is still in flipped order; the same XOR turns it back into signed
    // samples.
    if (isSigned)
        FlipSignBits(*m_pOutImage);
    return 0;
}
