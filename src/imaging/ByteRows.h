#pragma once

#include "imaging/InstructionSets.h"

#include <cstddef>

// What the row kernels over 8-bit samples share (PlaneKernels.cpp, LookupKernels.cpp,
// SubsampleKernels.cpp, BinarizeKernels.cpp): vector bodies for AVX2 and for the AVX-512 byte
// permutes (VBMI), taken as UsedSet(path) allows. Every kernel gives the bytes of its plain loop;
// without the instructions it runs that loop. The vector bodies are built for their instruction
// set (lambdas included) and only called after the run-time check; nothing that takes or returns a
// vector crosses into code built without it.
namespace zx::imaging::bytes {

inline bool HasAvx2(KernelPath path)
{
    return path != KernelPath::Scalar && UsedSet(path) >= InstructionSet::Avx2;
}

inline bool HasVbmi(KernelPath path)
{
    return path != KernelPath::Scalar && UsedSet(path) >= InstructionSet::Avx512Vbmi;
}

// Runs `run(first, n)` (a vector body over items first .. first + n - 1, returning how many it
// did) over all `count` items; what it leaves of a row of at least one `step` is run again as the
// last `step` items, rewriting some with the same values. Returns the items done.
template <typename Run>
std::ptrdiff_t WithOverlappingTail(std::ptrdiff_t count, std::ptrdiff_t step, Run run)
{
    const std::ptrdiff_t done = run(0, count);
    if (done >= count || count < step || run(count - step, step) != step)
        return done;
    return count;
}

} // namespace zx::imaging::bytes
