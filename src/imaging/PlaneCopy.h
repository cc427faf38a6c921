#pragma once

#include "foundation/FpImage.h"

#include <cstdint>

// The strided sample copies between one plane of an interleaved image and a one-plane image.
// Samples move as raw bytes of their width; nothing is converted.
namespace zx::imaging {

// True for the eight types with samples (1, 2, 4 or 8 bytes, the float types included).
bool IsSampleType(ClImage::EDataType type) noexcept;

// Plane `plane` of `in` (planes interleaved) into the one-plane `out`, over out's width and height.
void CopyPlaneOut(const ClImage& in, std::int32_t plane, ClImage& out);
// Three planes at once into three one-plane images (the common colour case, one pass over `in`).
void CopyThreePlanesOut(const ClImage& in, ClImage& out0, ClImage& out1, ClImage& out2);
// The one-plane `in` into plane `plane` of `out`, over in's width and height.
void CopyPlaneIn(const ClImage& in, ClImage& out, std::int32_t plane);
// Three one-plane images of out's size into the planes 0 to 2 of the three-plane `out`.
void CopyThreePlanesIn(const ClImage& in0, const ClImage& in1, const ClImage& in2, ClImage& out);
// `value` (one sample of out's type) into plane `plane` of every pixel of `out`.
void FillPlane(ClImage& out, std::int32_t plane, const void* value);

} // namespace zx::imaging
