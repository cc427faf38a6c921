// The row mirror, built once per instruction set (FlipKernelsBody.inc) on the set's register
// operations (IntrinsicOps.h), and the in-place flip with inversion.
#include "imaging/FlipKernels.h"

#include "foundation/Exception.h"
#include "imaging/IntrinsicOps.h"

#include <cstring>
#include <memory>
#include <new>

namespace zx::imaging {
namespace simd {
namespace {

#define ZX_SET_BODY "imaging/FlipKernelsBody.inc"
#include "imaging/InstructionSetBodies.inc"
#undef ZX_SET_BODY

} // namespace
} // namespace simd

void ReverseBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, KernelPath path)
{
    if (path == KernelPath::Scalar) {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = src[count - 1 - i];
        return;
    }
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return simd::avx512::ReverseRow(src, dst, count);
        case InstructionSet::Avx2:
            return simd::avx2::ReverseRow(src, dst, count);
        case InstructionSet::Sse2:
            return simd::sse2::ReverseRow(src, dst, count);
    }
}

void FlipAndInvertRows(std::uint8_t* pixels, std::size_t stride, std::size_t height, KernelPath path)
{
    if (stride == 0 || height == 0)
        return;
    // One row parked while its partner is written over it; each row is read and written once.
    const std::unique_ptr<std::uint8_t[]> parked(new (std::nothrow) std::uint8_t[stride]);
    if (!parked)
        throw ClExBadAlloc();
    for (std::size_t i = 0; i < height / 2; ++i) {
        std::uint8_t* top = pixels + i * stride;
        std::uint8_t* bottom = pixels + (height - 1 - i) * stride;
        InvertBytes(top, parked.get(), stride, path);
        InvertBytes(bottom, top, stride, path);
        std::memcpy(bottom, parked.get(), stride);
    }
    if (height % 2 != 0) {
        std::uint8_t* middle = pixels + (height / 2) * stride;
        InvertBytes(middle, middle, stride, path);
    }
}

} // namespace zx::imaging
