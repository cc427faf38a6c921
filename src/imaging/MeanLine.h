#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

// The running mean along one line for the sample types other than uint8: each sample enters as
// (sample - m), the sum starts at a rounding term r, and the output is sum / count + m over the
// window clipped to the line. Integer sums are never negative, so the division floors.
namespace zx::imaging {

template <typename T>
struct MeanTraits
{
    // 64 bits hold any window of any line of the integer types; the result equals the narrower
    // accumulators wherever those do not overflow.
    using Accumulator = std::conditional_t<std::is_floating_point_v<T>, double,
                                           std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>;
    // The smallest positive normal value for floating types, the type's minimum for integers.
    static constexpr Accumulator kMinimum = std::is_floating_point_v<T>
                                                ? static_cast<Accumulator>(std::numeric_limits<T>::min())
                                                : static_cast<Accumulator>(std::numeric_limits<T>::lowest());
    static constexpr Accumulator Rounding(std::int32_t half) noexcept
    {
        return std::is_floating_point_v<T> ? Accumulator{0} : static_cast<Accumulator>(half);
    }
};

// `half`: the window reaches this far to each side; 2 * half + 1 must not exceed n. The full
// window divides by its own count, 2 * half + 1, also when the configured width was even.
// `Traits` may give another accumulator, offset or rounding term.
template <typename T, typename Traits = MeanTraits<T>>
void MeanLine(const T* in, T* out, std::int32_t n, std::int32_t half)
{
    using A = typename Traits::Accumulator;
    constexpr A m = Traits::kMinimum;
    auto term = [](T sample) { return static_cast<A>(sample) - m; };
    auto store = [](A sum, std::int32_t count) { return static_cast<T>(sum / static_cast<A>(count) + m); };

    A sum = Traits::Rounding(half);
    for (std::int32_t k = 0; k < half; ++k)
        sum += term(in[k]);
    for (std::int32_t x = 0; x < half; ++x) {
        sum += term(in[x + half]);
        out[x] = store(sum, x + half + 1);
    }
    const std::int32_t full = 2 * half + 1;
    for (std::int32_t x = half; x < n - half; ++x) {
        sum += term(in[x + half]);
        out[x] = store(sum, full);
        sum -= term(in[x - half]);
    }
    for (std::int32_t x = std::max(half, n - half); x < n; ++x) {
        out[x] = store(sum, n - x + half);
        sum -= term(in[x - half]);
    }
}

} // namespace zx::imaging
