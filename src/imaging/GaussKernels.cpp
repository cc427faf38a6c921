// The Gauss passes on x86 intrinsics, built once per instruction set from one body
// (GaussKernelsBody.inc) on the set's register operations (IntrinsicOps.h): AVX-512, AVX2 and the
// x86-64 baseline, picked at run time. Each set's code lives in its own target region, so no
// function built for a wider set is reachable on a processor without it.
#include "imaging/FilterKernelsDetail.h"
#include "imaging/IntrinsicOps.h"

#include "foundation/BadAlloc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zx::imaging::simd {
namespace {

// The weights of one pass as terms of one or two window positions: positions of equal weight on
// both sides of the centre share a term (their samples are summed first), zero weights are
// dropped, and the terms are paired for the multiply-adds (an odd one out pairs with an empty
// term of weight 0). Each pair's two 16-bit weights are packed into one 32-bit lane value.
struct GaussTaps
{
    std::int32_t width = 0;
    bool plain = true; // no weight negative, 4096 at most in all
    // The number of two-source terms when they come first and a one-source centre follows (the
    // shape of Gauss weights); -1 for any other shape.
    std::int32_t symmetricTerms = -1;
    std::vector<std::int32_t> pairWeights;
    std::vector<std::int32_t> firstSource;  // window position, or -1 for an empty term
    std::vector<std::int32_t> secondSource; // the same
};

GaussTaps MakeTaps(const std::int32_t* weights, std::int32_t width)
{
    GaussTaps taps;
    taps.width = width;
    bool symmetric = true;
    for (std::int32_t k = 0; k < width; ++k)
        symmetric = symmetric && weights[k] == weights[width - 1 - k];
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < width; ++k) {
        taps.plain = taps.plain && weights[k] >= 0;
        total += weights[k];
    }
    taps.plain = taps.plain && total <= 4096;
    std::vector<std::int32_t> termWeights;
    auto add = [&](std::int32_t first, std::int32_t second, std::int32_t weight) {
        if (weight == 0)
            return;
        taps.firstSource.push_back(first);
        taps.secondSource.push_back(second);
        termWeights.push_back(weight);
    };
    if (symmetric) {
        for (std::int32_t k = 0; k < width / 2; ++k)
            add(k, width - 1 - k, weights[k]);
        const auto paired = static_cast<std::int32_t>(termWeights.size());
        add(width / 2, -1, weights[width / 2]);
        if (weights[width / 2] != 0)
            taps.symmetricTerms = paired;
    } else {
        for (std::int32_t k = 0; k < width; ++k)
            add(k, -1, weights[k]);
    }
    if (termWeights.size() % 2 != 0) {
        taps.firstSource.push_back(-1);
        taps.secondSource.push_back(-1);
        termWeights.push_back(0);
    }
    for (std::size_t t = 0; t < termWeights.size(); t += 2)
        taps.pairWeights.push_back(static_cast<std::int32_t>((static_cast<std::uint32_t>(termWeights[t + 1]) << 16) |
                                                             (static_cast<std::uint32_t>(termWeights[t]) & 0xFFFFu)));
    return taps;
}

// Scratch of the passes: a padded row, the ring of horizontal results and each term's sources.
struct GaussLineBuffers
{
    std::vector<std::uint8_t> padded;
    std::vector<std::uint8_t> ring;
    std::vector<const std::uint8_t*> first;
    std::vector<const std::uint8_t*> second;

    GaussLineBuffers(std::int32_t n, std::int32_t widthX, std::size_t terms, std::size_t ringBytes)
        : padded(static_cast<std::size_t>(n) + static_cast<std::size_t>(widthX)), ring(ringBytes), first(terms),
          second(terms)
    {}
};

// ---- one build per instruction set -------------------------------------------------------

#define ZX_SET_BODY "imaging/GaussKernelsBody.inc"
#include "imaging/InstructionSetBodies.inc"
#undef ZX_SET_BODY

// ---- dispatch ----------------------------------------------------------------------------

bool FitsInt16(const std::int32_t* weights, std::int32_t width) noexcept
{
    for (std::int32_t k = 0; k < width; ++k)
        if (weights[k] < -32768 || weights[k] > 32767)
            return false;
    return true;
}

// The widest set allowed whose block of samples fits the line; the scalar steps below 8 samples.
std::int32_t LaneLimit(std::int32_t n, KernelPath path)
{
    std::int32_t bytes = RegisterBytes(path);
    if (bytes == 64 && n < avx512::Ops::kPixels)
        bytes = 32;
    if (bytes == 32 && n < avx2::Ops::kPixels)
        bytes = 16;
    if (bytes == 16 && n < sse2::Ops::kPixels)
        return 0;
    return bytes;
}

} // namespace

bool GaussPass(ConstPlane in, Plane out, Axis axis, const std::int32_t* weights, std::int32_t width, KernelPath path)
{
    const std::int32_t lanes = LaneLimit(in.width, path);
    if (lanes == 0 || !FitsInt16(weights, width))
        return false;
    TranslateBadAlloc([&] {
        const GaussTaps taps = MakeTaps(weights, width);
        GaussLineBuffers buffers(in.width, width, taps.firstSource.size(), 0);
        const bool rows = axis == Axis::Rows;
        switch (lanes) {
            case 64:
                return rows ? avx512::GaussRowsBody(in, out, taps, buffers)
                            : avx512::GaussColumnsBody(in, out, taps, buffers);
            case 32:
                return rows ? avx2::GaussRowsBody(in, out, taps, buffers)
                            : avx2::GaussColumnsBody(in, out, taps, buffers);
            default:
                return rows ? sse2::GaussRowsBody(in, out, taps, buffers)
                            : sse2::GaussColumnsBody(in, out, taps, buffers);
        }
    });
    return true;
}

bool GaussBoth(ConstPlane in, Plane out, const std::int32_t* weightsX, std::int32_t widthX,
               const std::int32_t* weightsY, std::int32_t widthY, KernelPath path)
{
    const std::int32_t lanes = LaneLimit(in.width, path);
    if (lanes == 0 || !FitsInt16(weightsX, widthX) || !FitsInt16(weightsY, widthY))
        return false;
    TranslateBadAlloc([&] {
        const GaussTaps tapsX = MakeTaps(weightsX, widthX);
        const GaussTaps tapsY = MakeTaps(weightsY, widthY);
        const std::size_t ringBytes =
            static_cast<std::size_t>(std::min(widthY, in.height)) * static_cast<std::size_t>(in.width);
        GaussLineBuffers buffers(in.width, widthX, std::max(tapsX.firstSource.size(), tapsY.firstSource.size()),
                                 ringBytes);
        switch (lanes) {
            case 64:
                return avx512::GaussBothBody(in, out, tapsX, tapsY, buffers);
            case 32:
                return avx2::GaussBothBody(in, out, tapsX, tapsY, buffers);
            default:
                return sse2::GaussBothBody(in, out, tapsX, tapsY, buffers);
        }
    });
    return true;
}

} // namespace zx::imaging::simd
