#pragma once

#include "foundation/FpImage.h"

#include <cstdint>
#include <map>
#include <utility>

namespace zx_test {

// The inputs a processor of one-plane 8-bit images must refuse, all of one size: 16-bit samples,
// or more planes than one. Each is made on first use, zero-filled (a refusal reads none of its
// samples), and lives as long as the fixture, so a table of cases can point at it.
class ClRefusedImages
{
public:
    ClRefusedImages(std::int32_t width, std::int32_t height) : m_nWidth(width), m_nHeight(height) {}

    ClImage& Wide() { return Made(ClImage::eUInt16, 1); }
    ClImage& Planes(std::int32_t planes) { return Made(ClImage::eUInt8, planes); }

private:
    ClImage& Made(ClImage::EDataType type, std::int32_t planes)
    {
        ClImage& image = m_Images[{type, planes}];
        if (image.Data() == nullptr) {
            image.Create(type, m_nWidth, m_nHeight, planes, 0, 0, true);
            image.Fill(0);
        }
        return image;
    }

    std::int32_t m_nWidth;
    std::int32_t m_nHeight;
    std::map<std::pair<ClImage::EDataType, std::int32_t>, ClImage> m_Images;
};

} // namespace zx_test
