#pragma once

#include "imaging/TpIpCommon.h"

#include <cstdint>
#include <cstring>
#include <limits>

// Doubles an 8-bit image (the first width bytes of each row) by filling a 2 x 2 block with every sample; the resolution
// doubles with it.
class ClTpIpUpsample
{
public:
    void Process()
    {
        using zx::imaging::ThrowInvalid;
        if (m_poInImage == nullptr)
            ThrowInvalid("No input image supplied.");
        if (m_poOutImage == nullptr)
            ThrowInvalid("No output image supplied.");
        if (m_poInImage->GetBytesPerSample() != 1)
            ThrowInvalid("Datatype size of functor differs from image data type size.");
        const std::int32_t width = m_poInImage->GetWidth();
        const std::int32_t height = m_poInImage->GetHeight();
        if (width > std::numeric_limits<std::int32_t>::max() / 2 ||
            height > std::numeric_limits<std::int32_t>::max() / 2)
            zx::imaging::Throw(QRK_ERROR_BITMAP_DIMENSION, "Upsampled image is too large.");
        // Held through a share, so that an output that is the input keeps its samples readable.
        ClImage source;
        source.Share(*m_poInImage);
        ClImage& out = *m_poOutImage;
        out.Create(ClImage::eUInt8, 2 * width, 2 * height, 1, 0, 0, true);
        out.SetXResolution(source.GetXResolution() * 2);
        out.SetYResolution(source.GetYResolution() * 2);
        if (source.Data() == nullptr || width == 0)
            return;
        for (std::int32_t y = 0; y < height; ++y) {
            const std::uint8_t* src = source.Row(y);
            std::uint8_t* dst = out.Row(2 * y);
            for (std::int32_t x = 0; x < width; ++x)
                dst[2 * x] = dst[2 * x + 1] = src[x];
            std::memcpy(out.Row(2 * y + 1), dst, static_cast<std::size_t>(2 * width));
        }
    }

    ClImage* m_poInImage = nullptr;  // borrowed
    ClImage* m_poOutImage = nullptr; // borrowed
};
