// The row copy, built once per instruction set (RowCopyBody.inc) on the set's register operations
// (IntrinsicOps.h).
#include "imaging/RowCopy.h"

#include "imaging/IntrinsicOps.h"

#include <cstring>

namespace zx::imaging {
namespace simd {
namespace {

// The included file takes the body's name from this macro, so it must be defined first.
#define ZX_SET_BODY "imaging/RowCopyBody.inc"
#include "imaging/InstructionSetBodies.inc"
#undef ZX_SET_BODY

} // namespace
} // namespace simd

void CopyRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
              std::size_t count, std::size_t rows, KernelPath path)
{
    // Scalar has to leave before the switch, which has no case for it. Each row writes only count
    // bytes, so the gap up to dstStride keeps its contents.
    if (path == KernelPath::Scalar) {
        for (std::size_t r = 0; r < rows; ++r)
            std::memcpy(dst + r * dstStride, src + r * srcStride, count);
        return;
    }
    switch (UsedSet(path)) {
        // Both AVX-512 sets share one copy; there is no separate VBMI call.
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return simd::avx512::CopyRows(src, srcStride, dst, dstStride, count, rows);
        case InstructionSet::Avx2:
            return simd::avx2::CopyRows(src, srcStride, dst, dstStride, count, rows);
        case InstructionSet::Sse2:
            return simd::sse2::CopyRows(src, srcStride, dst, dstStride, count, rows);
    }
}

} // namespace zx::imaging
