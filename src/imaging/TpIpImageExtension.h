/*
 * Process checks both images and the four margins, works out the enlarged size and hands it to
 * ExtendImage, which creates the output, fills it and copies the input over the fill. The caller
 * sets the image pointers, margins and fill value beforehand.
 */
#pragma once

#include "imaging/TpIpCommon.h"

#include <cstdint>
#include <cstring>
#include <limits>

// Places an 8-bit image inside a larger one whose border holds a fill value.
class ClTpIpImageExtension
{
public:
    void Process()
    {
        using zx::imaging::ThrowInvalid;
        if (m_poInImage == nullptr || m_poOutImage == nullptr)
            ThrowInvalid("Both, input and output image must be supplied.");
        // ExtendImage recreates and fills the output before it reads any input row, so one object
        // cannot serve as both.
        if (m_poInImage == m_poOutImage)
            ThrowInvalid("Inplace processing not possible.");
        if (m_poInImage->GetPlanes() != 1)
            ThrowInvalid("Only single plane images supported.");
        // Zero passes and leaves that side without a border.
        if (m_nLeft < 0 || m_nTop < 0 || m_nRight < 0 || m_nBottom < 0)
            ThrowInvalid("Extends must be positive in each direction.");
        // Rows are copied byte for byte, one byte per sample.
        if (m_poInImage->GetBytesPerSample() != 1)
            ThrowInvalid("Datatype size of input images and processor configuration differs.");
        // Summed in 64 bits so the limit check sees the true size: 2147483647 + 1 gives 2147483648
        // and throws instead of overflowing.
        const std::int64_t width = std::int64_t{m_poInImage->GetWidth()} + m_nLeft + m_nRight;
        const std::int64_t height = std::int64_t{m_poInImage->GetHeight()} + m_nTop + m_nBottom;
        if (width > std::numeric_limits<std::int32_t>::max() || height > std::numeric_limits<std::int32_t>::max())
            zx::imaging::Throw(QRK_ERROR_BITMAP_DIMENSION, "Extended image is too large.");
        ExtendImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    }

    ClImage* m_poInImage = nullptr;  // borrowed
    ClImage* m_poOutImage = nullptr; // borrowed; another image than the input
    std::int32_t m_nLeft = 0;
    std::int32_t m_nTop = 0;
    std::int32_t m_nRight = 0;
    std::int32_t m_nBottom = 0;
    std::uint8_t m_nFillValue = 0;

private:
    void ExtendImage(std::int32_t width, std::int32_t height)
    {
        const ClImage& in = *m_poInImage;
        ClImage& out = *m_poOutImage;
        out.Create(ClImage::eUInt8, width, height, 1, 0, 0, true);
        out.Fill(m_nFillValue);
        out.SetXResolution(in.GetXResolution());
        out.SetYResolution(in.GetYResolution());
        // An input without samples leaves the output holding just the fill value.
        if (in.GetWidth() == 0 || in.Data() == nullptr)
            return;
        // With m_nLeft 2, m_nRight 1 and input width 4, samples land in columns 2 to 5 of 7.
        for (std::int32_t y = 0; y < in.GetHeight(); ++y)
            std::memcpy(out.Row(m_nTop + y) + m_nLeft, in.Row(y), static_cast<std::size_t>(in.GetWidth()));
    }
};
