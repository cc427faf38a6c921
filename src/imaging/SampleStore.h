#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

// How a double computed by a processor is stored into a sample: integer types take the value
// truncated toward zero and cut to the sample width (wrapping, never clamping); float takes the
// double rounded to single precision; double is unchanged.
//
// Values beyond the 64-bit range have no defined stored value; they saturate before the cut so
// that no conversion is undefined, and NaN stores 0.
namespace zx::imaging {

inline std::int64_t TruncateToInt64(double value) noexcept
{
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (std::isnan(value))
        return 0;
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

template <typename T>
T StoreSample(double value) noexcept
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(value);
    } else {
        using Unsigned = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<Unsigned>(static_cast<std::uint64_t>(TruncateToInt64(value))));
    }
}

} // namespace zx::imaging
