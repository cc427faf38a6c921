#pragma once

#include <cstdint>
#include <string_view>

// The instruction sets the imaging kernels are built for, and which one a call uses.
//
// A kernel family writes its vector steps once, in a body file (`*Body.inc`) over a few register
// operations, and includes it once per set inside that set's namespace and target region
// (TargetRegion.h), e.g.
//     ZX_TARGET_REGION_BEGIN(ZX_TARGET_AVX2)
//     namespace avx2 { struct Ops { ... }; #include "imaging/VarianceKernelsBody.inc" }
//     ZX_TARGET_REGION_END()
// The baseline set is the build's own and needs no region. The family's dispatch switches on
// UsedSet(path), so every call takes the set its KernelPath asks for, capped by the processor.
namespace zx::imaging {

// The target strings, with feature names as the processor check spells them: the check of a set
// tests every feature its string names, so a body never uses an instruction nobody looked for.
// Macros because a pragma takes only a literal; use them through kInstructionSets elsewhere.
#define ZX_TARGET_SSE2 "sse2"
#define ZX_TARGET_AVX2 "avx2,popcnt"
#define ZX_TARGET_AVX512 "avx2,popcnt,avx512f,avx512bw,avx512vl,avx512dq"
#define ZX_TARGET_AVX512VBMI "avx2,popcnt,avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vnni"

// Ordered: each set holds every feature of the sets before it.
enum class InstructionSet
{
    Sse2,
    Avx2,
    Avx512,     // AVX-512 F, BW, VL, DQ
    Avx512Vbmi, // and the byte permutes (VBMI) and 16-bit dot products (VNNI)
};

struct InstructionSetRow
{
    InstructionSet set;
    const char* name;
    const char* target;
    std::int32_t registerBytes; // the widest registers its bodies use
};

inline constexpr InstructionSetRow kInstructionSets[] = {
    {InstructionSet::Sse2, "SSE2", ZX_TARGET_SSE2, 16},
    {InstructionSet::Avx2, "AVX2", ZX_TARGET_AVX2, 32},
    {InstructionSet::Avx512, "AVX-512", ZX_TARGET_AVX512, 64},
    {InstructionSet::Avx512Vbmi, "AVX-512 VBMI", ZX_TARGET_AVX512VBMI, 64},
};

// What a call may use. Vector takes the widest set the processor has; the others cap it (to
// compare the bodies of each set with the scalar steps on one machine); Scalar takes none.
enum class KernelPath
{
    Scalar,
    Vector128,     // SSE2
    Vector256,     // AVX2
    Vector512,     // AVX-512 without VBMI and VNNI
    Vector512Vbmi, // AVX-512 with them
    Vector
};

const InstructionSetRow& RowOf(InstructionSet set) noexcept;

// Whether the processor has every feature of a target string; false for a name it does not know.
bool ProcessorHas(std::string_view target);

// ProcessorHas for a set's target string, checked once per process.
bool Supported(InstructionSet set);

// The set a path asks for (Sse2 for Scalar, whose callers use no set), and the one it gets: the
// widest supported set not beyond the request.
InstructionSet RequestedSet(KernelPath path) noexcept;
InstructionSet UsedSet(KernelPath path);

// The register width a call on `path` uses.
inline std::int32_t RegisterBytes(KernelPath path)
{
    return RowOf(UsedSet(path)).registerBytes;
}

} // namespace zx::imaging
