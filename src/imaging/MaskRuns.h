#pragma once

#include "foundation/Array.h"

#include <cmath>
#include <cstdint>
#include <limits>

// Number helpers of the run-length mask.
namespace zx::imaging::mask {

// Toward zero, held inside the 32-bit range (NaN gives 0).
inline std::int32_t Truncate(double v)
{
    if (!(v == v))
        return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Half up. Toward zero would move a negative gap (a run starting left of the previous run's end)
// one column on, and the outside paint would then cover the first pixel of that run.
inline std::int32_t Round(double v)
{
    return Truncate(std::floor(v + 0.5));
}

// Makes dst hold src's elements; dst's capacity grows to src's count at most once.
template <typename T, std::size_t N>
void CopyArray(TpArrayDynamic<T, N>& dst, const TpArrayDynamic<T, N>& src)
{
    if (&dst == &src)
        return;
    dst.Clear();
    if (dst.GetCapacity() < src.GetCount())
        dst.Grow(src.GetCount() - dst.GetCapacity());
    for (std::size_t i = 0; i < src.GetCount(); ++i)
        dst.Add(src[i]);
}

// Room for n more elements in one step, so a long build does not grow by the step each time.
template <typename T, std::size_t N>
void Reserve(TpArrayDynamic<T, N>& array, std::size_t more)
{
    if (array.GetCapacity() < array.GetCount() + more)
        array.Grow(array.GetCount() + more - array.GetCapacity());
}

} // namespace zx::imaging::mask
