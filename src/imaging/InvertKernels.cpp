// The byte inversion on x86 intrinsics, built once per instruction set (InvertKernelsBody.inc) on
// the set's register operations (IntrinsicOps.h), and its scalar steps.
#include "imaging/FilterKernelsDetail.h"
#include "imaging/IntrinsicOps.h"

namespace zx::imaging {
namespace simd {
namespace {

#define ZX_SET_BODY "imaging/InvertKernelsBody.inc"
#include "imaging/InstructionSetBodies.inc"
#undef ZX_SET_BODY

} // namespace

void Invert(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, KernelPath path)
{
    switch (UsedSet(path)) {
        case InstructionSet::Avx512Vbmi:
        case InstructionSet::Avx512:
            return avx512::InvertBody(src, dst, count);
        case InstructionSet::Avx2:
            return avx2::InvertBody(src, dst, count);
        case InstructionSet::Sse2:
            return sse2::InvertBody(src, dst, count);
    }
}

} // namespace simd

void InvertBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, KernelPath path)
{
    if (path == KernelPath::Scalar) {
        for (std::size_t i = 0; i < count; ++i)
            dst[i] = static_cast<std::uint8_t>(255 - src[i]);
        return;
    }
    simd::Invert(src, dst, count, path);
}

} // namespace zx::imaging
