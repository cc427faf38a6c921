/*
 * Finds out which instruction sets the processor can run and picks one for a kernel path. UsedSet
 * starts from the set RequestedSet names and steps down until Supported agrees; Supported reads
 * answers that ProcessorHas worked out from the target strings in kInstructionSets. The
 * enumeration's values serve as table indexes and as the ranking from narrowest to widest.
 */
#include "imaging/InstructionSets.h"

#include <array>
#include <cstddef>

namespace zx::imaging {
namespace {

// Only the features the target strings name; __builtin_cpu_supports takes a literal.
bool HasFeature(std::string_view feature)
{
    // Needed if a static initialiser gets here before the runtime has filled in the processor
    // data; repeating it is harmless.
    __builtin_cpu_init();
    if (feature == "sse2")
        return __builtin_cpu_supports("sse2");
    if (feature == "popcnt")
        return __builtin_cpu_supports("popcnt");
    if (feature == "avx2")
        return __builtin_cpu_supports("avx2");
    if (feature == "avx512f")
        return __builtin_cpu_supports("avx512f");
    if (feature == "avx512bw")
        return __builtin_cpu_supports("avx512bw");
    if (feature == "avx512vl")
        return __builtin_cpu_supports("avx512vl");
    if (feature == "avx512dq")
        return __builtin_cpu_supports("avx512dq");
    if (feature == "avx512vbmi")
        return __builtin_cpu_supports("avx512vbmi");
    if (feature == "avx512vnni")
        return __builtin_cpu_supports("avx512vnni");
    // A feature added to a target string needs its own branch above, or its set counts as
    // unsupported.
    return false;
}

constexpr std::size_t kSetCount = std::size(kInstructionSets);

constexpr bool TableInOrder()
{
    // RowOf and Supported index by enumerator value, so a misplaced row would yield another set's
    // data.
    for (std::size_t i = 0; i < kSetCount; ++i)
        if (static_cast<std::size_t>(kInstructionSets[i].set) != i)
            return false;
    return true;
}
static_assert(TableInOrder(), "kInstructionSets lists every set once, in the order of the enumeration");

} // namespace

const InstructionSetRow& RowOf(InstructionSet set) noexcept
{
    return kInstructionSets[static_cast<std::size_t>(set)];
}

bool ProcessorHas(std::string_view target)
{
    while (!target.empty()) {
        const std::size_t comma = target.find(',');
        if (!HasFeature(target.substr(0, comma)))
            return false;
        // "avx2,popcnt" gives "avx2" (comma at 4), then "popcnt", where no comma is found and the
        // empty rest ends the loop.
        target = comma == std::string_view::npos ? std::string_view{} : target.substr(comma + 1);
    }
    return true;
}

bool Supported(InstructionSet set)
{
    // The initialiser runs on the first call only, and concurrent first callers wait for it.
    static const std::array<bool, kSetCount> supported = [] {
        std::array<bool, kSetCount> has{};
        for (std::size_t i = 0; i < kSetCount; ++i)
            has[i] = ProcessorHas(kInstructionSets[i].target);
        return has;
    }();
    return supported[static_cast<std::size_t>(set)];
}

InstructionSet RequestedSet(KernelPath path) noexcept
{
    switch (path) {
        case KernelPath::Scalar:
        case KernelPath::Vector128:
            return InstructionSet::Sse2;
        case KernelPath::Vector256:
            return InstructionSet::Avx2;
        case KernelPath::Vector512:
            return InstructionSet::Avx512;
        case KernelPath::Vector512Vbmi:
        case KernelPath::Vector:
            break;
    }
    return InstructionSet::Avx512Vbmi;
}

InstructionSet UsedSet(KernelPath path)
{
    auto set = static_cast<std::size_t>(RequestedSet(path));
    // Vector512 on a processor with AVX2 but no AVX-512 goes from 2 to 1. Index 0 is returned
    // without asking Supported, so the loop cannot run below the table.
    while (set > 0 && !Supported(static_cast<InstructionSet>(set)))
        --set;
    return static_cast<InstructionSet>(set);
}

} // namespace zx::imaging
