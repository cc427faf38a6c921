// The instruction-set table: what the processor check accepts, and which set each path gets.
#include "imaging/InstructionSets.h"

#include <gtest/gtest.h>

#include <string_view>

using zx::imaging::InstructionSet;
using zx::imaging::KernelPath;
using zx::imaging::kInstructionSets;
using zx::imaging::RequestedSet;
using zx::imaging::RowOf;
using zx::imaging::Supported;
using zx::imaging::UsedSet;

TEST(InstructionSets, TheCheckRefusesAFeatureItDoesNotKnow)
{
    EXPECT_TRUE(zx::imaging::ProcessorHas(""));
    EXPECT_TRUE(zx::imaging::ProcessorHas(ZX_TARGET_SSE2)); // every x86-64 processor
    EXPECT_FALSE(zx::imaging::ProcessorHas("sse2,no-such-feature"));
    EXPECT_FALSE(zx::imaging::ProcessorHas("avx512vbmi2")); // built by no body, so never checked
}

TEST(InstructionSets, EachSetIsSupportedExactlyWhenEveryFeatureOfItsTargetIs)
{
    for (const auto& row : kInstructionSets) {
        SCOPED_TRACE(row.name);
        bool all = true;
        std::string_view rest = row.target;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            all = all && zx::imaging::ProcessorHas(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        EXPECT_EQ(Supported(row.set), all);
    }
}

TEST(InstructionSets, SetsAreOrderedAndWidenTheirRegisters)
{
    // Each target above the baseline names every feature of the one below it.
    for (std::size_t i = 1; i < std::size(kInstructionSets); ++i) {
        const auto& narrower = kInstructionSets[i - 1];
        const auto& wider = kInstructionSets[i];
        SCOPED_TRACE(wider.name);
        EXPECT_GE(wider.registerBytes, narrower.registerBytes);
        if (i > 1) {
            EXPECT_TRUE(std::string_view(wider.target).starts_with(narrower.target));
        }
        if (Supported(wider.set)) {
            EXPECT_TRUE(Supported(narrower.set));
        }
    }
}

TEST(InstructionSets, EachPathGetsTheWidestSupportedSetNotBeyondItsRequest)
{
    const KernelPath paths[] = {KernelPath::Vector128, KernelPath::Vector256, KernelPath::Vector512,
                                KernelPath::Vector512Vbmi, KernelPath::Vector};
    for (const auto path : paths) {
        SCOPED_TRACE(static_cast<int>(path));
        const InstructionSet used = UsedSet(path);
        EXPECT_LE(used, RequestedSet(path));
        EXPECT_TRUE(Supported(used));
        if (Supported(RequestedSet(path))) {
            EXPECT_EQ(used, RequestedSet(path));
        }
        EXPECT_EQ(zx::imaging::RegisterBytes(path), RowOf(used).registerBytes);
    }
    // AVX-512 without the byte permutes can be forced on a processor that has them.
    EXPECT_EQ(RequestedSet(KernelPath::Vector512), InstructionSet::Avx512);
    EXPECT_EQ(RequestedSet(KernelPath::Vector), InstructionSet::Avx512Vbmi);
}
