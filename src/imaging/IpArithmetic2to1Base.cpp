/*
 * Combines two images of one byte per sample into a newly created output. Prepare rejects missing
 * images, and Process relies on that, since it dereferences the pointers unchecked. With
 * m_bCheckSameSize set, the output takes the first input's size and planes and ProcessRows gets
 * the whole area; otherwise ProcessPlaced lays both inputs on a common canvas and gives
 * ProcessRows just their overlap. ProcessRows is where a derived class puts its arithmetic.
 */
#include "imaging/IpArithmetic2to1Base.h"

#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "foundation/ParameterContainer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

void ClIpArithmetic2to1Base::DeclareParameters(ClParameterList& list)
{
    using ClParameterInterface::eUsageInput;
    list.DeclareObject(&m_pInImage1, "InImage1", "In1: Original Image", eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pInImage2, "InImage2", "In2: 2nd Original Image", eUsageInput, 1.0, 1.0);
    list.DeclareObject(&m_pOutImage, "OutImage", "Out: Output Image", ClParameterInterface::eUsageOutput, 1.0, 1.0);
}

void ClIpArithmetic2to1Base::BindParameters(ClParameterContainer& container)
{
    container.Bind("pInImage1", &m_pInImage1)->SetFlags(1);
    container.Bind("pInImage2", &m_pInImage2)->SetFlags(1);
    container.Bind("pOutImage", &m_pOutImage)->SetFlags(2);
}

void ClIpArithmetic2to1Base::GetDescription(char* buffer, std::size_t size) const
{
    const char* text = m_pInImage1 == nullptr                          ? "Unknown Yet"
                       : ClImage::IsSigned(m_pInImage1->GetDataType()) ? "Signed"
                                                                       : "Unsigned";
    const int written = std::snprintf(buffer, size, "%s", text);
    // snprintf returns the length it needed without the terminator, so a result equal to size
    // already means a cut text: "Unsigned" has 8 characters and needs a buffer of 9.
    if (written < 0 || static_cast<std::size_t>(written) >= size)
        throw ClException("String-Length exceeded available size", QRK_ERROR_INTERNAL, true);
}

int ClIpArithmetic2to1Base::Prepare()
{
    if (m_pInImage1 == nullptr || m_pInImage2 == nullptr || m_pOutImage == nullptr || m_pInImage1->Data() == nullptr ||
        m_pInImage2->Data() == nullptr)
        return QRK_ERROR_BITMAP_PTR;
    // Without the size check, an offset and differing sizes are allowed, so both tests below are
    // skipped. Plane counts are not compared in either mode; ProcessRows receives both.
    if (!m_bCheckSameSize)
        return 0;
    if (m_pInImage2->GetWidth() != m_pInImage1->GetWidth() || m_pInImage2->GetHeight() != m_pInImage1->GetHeight())
        return QRK_ERROR_BITMAP_DIMENSION;
    if (m_nOffsetX != 0 || m_nOffsetY != 0)
        return QRK_ERROR_PARAM_OUT_OF_RANGE;
    return 0;
}

int ClIpArithmetic2to1Base::Process()
{
    const ClImage& in1 = *m_pInImage1;
    const ClImage& in2 = *m_pInImage2;
    if (!m_bCheckSameSize) {
        ProcessPlaced();
        return 0;
    }
    ClImage& out = *m_pOutImage;
    out.Create(ClImage::eUInt8, in1.GetWidth(), in1.GetHeight(), in1.GetPlanes(), in1.GetXResolution(),
               in1.GetYResolution(), true);
    // Has to follow Create, which has just set the type to eUInt8; it changes the type and value
    // range, not the samples.
    AdjustOutputSign();
    ProcessRows(in1.GetWidth(), in1.GetHeight(), in1.GetPlanes(), in2.GetPlanes(), in1.Data(),
                static_cast<std::int32_t>(in1.GetLineBytes()), in2.Data(),
                static_cast<std::int32_t>(in2.GetLineBytes()), out.Data(),
                static_cast<std::int32_t>(out.GetLineBytes()));
    return 0;
}

// The second input placed at the offset from the first: the output covers both, the fill colour
// where neither lies, each input copied into its place, and ProcessRows over the samples that
// both inputs cover.
void ClIpArithmetic2to1Base::ProcessPlaced()
{
    const ClImage& in1 = *m_pInImage1;
    const ClImage& in2 = *m_pInImage2;
    const std::int64_t dx = m_nOffsetX;
    const std::int64_t dy = m_nOffsetY;
    // The origins of both inputs on the canvas, shifted so that neither is negative. With widths
    // 100 and 50, dx = -30 gives x1 = 30, x2 = 0 and a width of 130; dx = 80 gives x1 = 0, x2 = 80
    // and again 130. The 64-bit type keeps -dx and the sums from overflowing.
    const std::int64_t x1 = std::max<std::int64_t>(-dx, 0);
    const std::int64_t y1 = std::max<std::int64_t>(-dy, 0);
    const std::int64_t x2 = std::max<std::int64_t>(dx, 0);
    const std::int64_t y2 = std::max<std::int64_t>(dy, 0);
    const std::int64_t width = std::max(x1 + in1.GetWidth(), x2 + in2.GetWidth());
    const std::int64_t height = std::max(y1 + in1.GetHeight(), y2 + in2.GetHeight());
    // Tested before Create, so the output is still untouched when this throws, and the casts to 32
    // bits below lose nothing.
    if (width > INT32_MAX || height > INT32_MAX)
        throw ClException("The offset places the images too far apart.", QRK_ERROR_PARAM_OUT_OF_RANGE, true);

    ClImage& out = *m_pOutImage;
    const std::int32_t planes = in1.GetPlanes();
    out.Create(ClImage::eUInt8, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), planes,
               in1.GetXResolution(), in1.GetYResolution(), true);
    AdjustOutputSign();
    const auto outStride = static_cast<std::int32_t>(out.GetLineBytes());
    auto at = [](const ClImage& image, std::int64_t x, std::int64_t y) {
        return image.Data() + y * image.GetLineBytes() + x * image.GetPlanes();
    };
    // The order matters: the fill covers the whole canvas, the copies replace it, and where the
    // inputs overlap the second lies on top until ProcessRows overwrites it.
    FillRect(out.GetWidth(), out.GetHeight(), planes, out.Data(), outStride);
    CopyRect(in1.GetWidth(), in1.GetHeight(), planes, planes, in1.Data(), static_cast<std::int32_t>(in1.GetLineBytes()),
             out.Data() + y1 * outStride + x1 * planes, outStride);
    CopyRect(in2.GetWidth(), in2.GetHeight(), in2.GetPlanes(), planes, in2.Data(),
             static_cast<std::int32_t>(in2.GetLineBytes()), out.Data() + y2 * outStride + x2 * planes, outStride);

    // The overlap in canvas coordinates. For widths 100 and 50 with dx = 80 it runs from 80 to
    // 100, which is column 80 of the first input and column 0 of the second. Images that merely
    // touch give left == right, and the copies alone are the result.
    const std::int64_t left = std::max(x1, x2);
    const std::int64_t top = std::max(y1, y2);
    const std::int64_t right = std::min(x1 + in1.GetWidth(), x2 + in2.GetWidth());
    const std::int64_t bottom = std::min(y1 + in1.GetHeight(), y2 + in2.GetHeight());
    if (left >= right || top >= bottom)
        return;
    ProcessRows(static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top), planes,
                in2.GetPlanes(), at(in1, left - x1, top - y1), static_cast<std::int32_t>(in1.GetLineBytes()),
                at(in2, left - x2, top - y2), static_cast<std::int32_t>(in2.GetLineBytes()),
                out.Data() + top * outStride + left * planes, outStride);
}

void ClIpArithmetic2to1Base::ProcessRows(std::int32_t, std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*,
                                         std::int32_t, const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t)
{}

void ClIpArithmetic2to1Base::CopyRect(std::int32_t width, std::int32_t height, std::int32_t planesA,
                                      std::int32_t planesB, const std::uint8_t* src, std::int32_t srcStride,
                                      std::uint8_t* dst, std::int32_t dstStride)
{
    // With no source plane, planesA - 1 would be negative and the loop below would read in front
    // of the pixel.
    if (planesA <= 0)
        return;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * srcStride;
        std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        if (planesA == planesB) {
            std::memcpy(d, s, static_cast<std::size_t>(width) * planesA);
            continue;
        }
        // One plane into three repeats the grey value three times; three into one keeps plane 0
        // alone.
        for (std::int32_t x = 0; x < width; ++x)
            for (std::int32_t c = 0; c < planesB; ++c)
                d[x * planesB + c] = s[x * planesA + std::min(c, planesA - 1)];
    }
}

void ClIpArithmetic2to1Base::FillRect(std::int32_t width, std::int32_t height, std::int32_t planes, std::uint8_t* dst,
                                      std::int32_t dstStride)
{
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        // A fill value of 0x00112233 puts 0x33 into plane 0, 0x22 into plane 1 and 0x11 into plane
        // 2. The modulo makes plane 4 start again at byte 0 and keeps the shift below 32 bits.
        for (std::int32_t x = 0; x < width; ++x)
            for (std::int32_t c = 0; c < planes; ++c)
                d[x * planes + c] = static_cast<std::uint8_t>(m_nFillValue >> (8 * (c % 4)));
    }
}

void ClIpArithmetic2to1Base::SetOutputSigned(ClImage& out, bool isSigned)
{
    const ClImage::EDataType type = out.GetDataType();
    // The range moves only when an integer type changes its signedness, so a matching type is not
    // shifted again. For one byte per sample half is 128, which turns 0..255 into -128..127 and
    // back.
    if (ClImage::IsSigned(type) != isSigned && !ClImage::IsFloat(type)) {
        const double half = std::ldexp(1.0, out.GetBytesPerSample() * 8 - 1);
        const double shift = isSigned ? -half : half;
        out.SetValueMin(out.GetValueMin() + shift);
        out.SetValueMax(out.GetValueMax() + shift);
    }
    out.SetDataType(static_cast<ClImage::EDataType>(isSigned ? (type | 0x80) : (type & ~0x80)));
}

void ClIpArithmetic2to1Base::AdjustOutputSign()
{
    SetOutputSigned(*m_pOutImage, ClImage::IsSigned(m_pInImage1->GetDataType()));
}
