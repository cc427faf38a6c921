/*
 * Owns one buffer for header, grey table and padded rows and hands out pointers into it, which are
 * valid only while the block lives.
 */
#pragma once

// An in-memory 8-bit BMP block (header, grey table, rows) as the capture callers hand in.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/Bitmap.h"

class ClBitmapBlock
{
public:
    ClBitmapBlock(std::int32_t nWidth, std::int32_t nHeight)
        : m_nStride(ClBitmap::StrideOf(8, nWidth)),
          m_Block(kPixelsAt + m_nStride * static_cast<std::size_t>(nHeight), 0xEE)
    {
        ClBitmap::InitHeader(m_Block.data(), nWidth, nHeight, 8, 0);
    }

    void* Data() { return m_Block.data(); }
    BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(m_Block.data()); }
    const std::uint8_t* Row(std::size_t y) const { return m_Block.data() + kPixelsAt + y * m_nStride; }
    std::size_t Stride() const { return m_nStride; }

private:
    static constexpr std::size_t kPixelsAt = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    std::size_t m_nStride;
    std::vector<std::uint8_t> m_Block;
};
