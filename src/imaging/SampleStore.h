#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

// How a double computed by a processor is stored into a sample: integer types take the value
// truncated toward zero to an intermediate integer and cut to the sample width (wrapping, never
// clamping); float takes the double rounded to single precision; double is unchanged.
//
// The intermediate is signed 32-bit, or signed 64-bit for uint32 samples. NaN and values outside
// the intermediate's range give its most negative value before the cut, as the hardware
// conversion does: so NaN stores 0 in 8-, 16-bit and uint32 samples and -2147483648 in int32.
namespace zx::imaging {

template <typename Intermediate>
Intermediate TruncateOrMostNegative(double value) noexcept
{
    // Both limits are powers of two, exact in double.
    constexpr double kLimit = static_cast<double>(std::uint64_t{1} << (sizeof(Intermediate) * 8 - 1));
    constexpr Intermediate kMostNegative = static_cast<Intermediate>(-kLimit);
    if (!(value > -kLimit - 1.0 && value < kLimit))
        return kMostNegative;
    return static_cast<Intermediate>(value);
}

template <typename T>
T StoreSample(double value) noexcept
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return static_cast<T>(static_cast<std::uint64_t>(TruncateOrMostNegative<std::int64_t>(value)));
    } else {
        using Unsigned = std::make_unsigned_t<T>;
        return static_cast<T>(
            static_cast<Unsigned>(static_cast<std::uint32_t>(TruncateOrMostNegative<std::int32_t>(value))));
    }
}

} // namespace zx::imaging
