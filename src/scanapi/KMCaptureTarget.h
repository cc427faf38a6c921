#pragma once

// The image block a KM library capture writes into: an in-memory 8-bit BMP viewed in place. The
// library writes width x height bytes without row padding, so a BMP whose rows are padded gets a
// contiguous buffer that Commit copies into its rows in the same order.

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
    // Where the library writes the pixels.
    std::uint8_t* Pixels();
    // Moves the pixels of a padded BMP into its rows; nothing to do otherwise.
    void Commit();

    const ClBitmap& Bitmap() const { return m_Bitmap; }

private:
    ClBitmap m_Bitmap;
    std::uint32_t m_nWidth = 0;
    std::uint32_t m_nHeight = 0;
    std::vector<std::uint8_t> m_Staging;
};
