// The minimum and maximum over tall windows on x86 intrinsics, in time independent of the height
// of the window, built once per instruction set from one body (TallExtremeKernelsBody.inc) on the
// set's register operations (IntrinsicOps.h), the VBMI set with byte permutes included.
#include "imaging/FilterKernelsDetail.h"
#include "imaging/IntrinsicOps.h"

#include "foundation/BadAlloc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zx::imaging::simd {
namespace {

// Scratch of the fused minimum and maximum over tall windows (the suffix extremes of a block of
// rows are kept in the output rows).
struct ExtremeBuffers
{
    std::uint8_t* prefix;  // n bytes
    std::uint8_t* neutral; // n bytes of the neutral value
    std::uint8_t* padded;  // n + wx - 1 bytes and eight registers
};

#define ZX_SET_BODY_VBMI
#define ZX_SET_BODY "imaging/TallExtremeKernelsBody.inc"
#include "imaging/InstructionSetBodies.inc"
#undef ZX_SET_BODY
#undef ZX_SET_BODY_VBMI

} // namespace

void ExtremeBlocks(ConstPlane in, Plane out, std::int32_t widthX, std::int32_t widthY, bool maximum, KernelPath path)
{
    const std::int32_t wx = widthX | 1;
    const std::int32_t wy = widthY | 1;
    const auto n = static_cast<std::size_t>(in.width);
    TranslateBadAlloc([&] {
        // Rows start on cache lines where n allows: a store split across two lines costs twice.
        const std::size_t row = (n + 63) / 64 * 64;
        std::vector<std::uint8_t> memory(row * 3 + static_cast<std::size_t>(wx) + 640);
        std::uint8_t* base = memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) % 64;
        const ExtremeBuffers scratch{base, base + row, base + 2 * row};
        std::memset(scratch.neutral, maximum ? 0 : 255, n);
        switch (UsedSet(path)) {
            case InstructionSet::Avx512Vbmi:
                return maximum ? avx512vbmi::ExtremeBlocksBody<true>(in, out, wx, wy, scratch)
                               : avx512vbmi::ExtremeBlocksBody<false>(in, out, wx, wy, scratch);
            case InstructionSet::Avx512:
                return maximum ? avx512::ExtremeBlocksBody<true>(in, out, wx, wy, scratch)
                               : avx512::ExtremeBlocksBody<false>(in, out, wx, wy, scratch);
            case InstructionSet::Avx2:
                return maximum ? avx2::ExtremeBlocksBody<true>(in, out, wx, wy, scratch)
                               : avx2::ExtremeBlocksBody<false>(in, out, wx, wy, scratch);
            case InstructionSet::Sse2:
                return maximum ? sse2::ExtremeBlocksBody<true>(in, out, wx, wy, scratch)
                               : sse2::ExtremeBlocksBody<false>(in, out, wx, wy, scratch);
        }
    });
}

} // namespace zx::imaging::simd
