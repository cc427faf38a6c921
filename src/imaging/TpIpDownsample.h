#pragma once

#include "imaging/TpIpCommon.h"

#include <cstdint>
#include <cstring>

// Halves an 8-bit image in both directions by keeping the pixel at every even column of every even
// row; the resolution is halved with it. Both sides must be even.
class ClTpIpDownsample
{
public:
    void Process()
    {
        using zx::imaging::ThrowInvalid;
        zx::imaging::RequireImage(m_poInImage, "No input image supplied.");
        zx::imaging::RequireImage(m_poOutImage, "No output image supplied.");
        if (m_poInImage->GetWidth() % 2 != 0)
            ThrowInvalid("Input image width is no multiple of sample width.");
        if (m_poInImage->GetHeight() % 2 != 0)
            ThrowInvalid("Input image height is no multiple of sample height.");
        if (m_poInImage->GetBytesPerSample() != 1)
            ThrowInvalid("Datatype size of functor differs from image data type size.");
        Pick();
    }

    ClImage* m_poInImage = nullptr;  // borrowed
    ClImage* m_poOutImage = nullptr; // borrowed; may be the input

private:
    void Pick()
    {
        const ClImage& in = *m_poInImage;
        const std::int32_t planes = in.GetPlanes();
        const std::int32_t width = in.GetWidth() / 2;
        const std::int32_t height = in.GetHeight() / 2;
        // A temporary first, so that the input may also be the output.
        ClImage half;
        half.Create(in.GetDataType(), width, height, planes, in.GetXResolution() / 2, in.GetYResolution() / 2, true);
        for (std::int32_t y = 0; y < height && in.Data() != nullptr; ++y) {
            const std::uint8_t* src = in.Row(2 * y);
            std::uint8_t* dst = half.Row(y);
            if (planes == 1) {
                for (std::int32_t x = 0; x < width; ++x)
                    dst[x] = src[2 * x];
            } else {
                for (std::int32_t x = 0; x < width; ++x)
                    std::memcpy(dst + x * planes, src + 2 * x * planes, static_cast<std::size_t>(planes));
            }
        }
        m_poOutImage->Swap(half);
    }
};
