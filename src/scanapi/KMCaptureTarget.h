#pragma once

// The image block a KM library capture fills: an in-memory 8-bit BMP viewed in place. The library
// writes width x height bytes without row padding into a buffer of the call's own (a call given up on
// may still write into it), which Commit copies into the rows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/Bitmap.h"
#include "sdk/KMScanApiAbi.h"

class ClKMCaptureTarget
{
public:
    // Null block: -701; a block the bitmap refuses fails with its error; a width or height other
    // than the image size's: -44.
    ClKMCaptureTarget(void* pBlock, const STScanImageSize& size);

    void SetResolution(std::int32_t nX, std::int32_t nY);
    // The bytes the library writes: width x height.
    std::size_t PixelCount() const { return static_cast<std::size_t>(m_nWidth) * m_nHeight; }
    // Copies the library's bytes (PixelCount of them) into the rows.
    void Commit(const std::vector<std::uint8_t>& pixels);

    const ClBitmap& Bitmap() const { return m_Bitmap; }

private:
    ClBitmap m_Bitmap;
    std::uint32_t m_nWidth = 0;
    std::uint32_t m_nHeight = 0;
};
