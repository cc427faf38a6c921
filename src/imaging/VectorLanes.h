#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// Generic vector helpers shared by the kernels built once per instruction set. Every helper is
// always inlined into the entry point that uses it: a call between code built for different
// instruction sets would not agree on how vectors are passed.
namespace zx::imaging::lanes {

// The vector of `Bytes` bytes of T (a member typedef: GCC drops a vector size that depends on a
// template argument in an alias template).
template <typename T, int Bytes>
struct Vec
{
    typedef T Type __attribute__((vector_size(Bytes)));
};

template <typename V>
[[gnu::always_inline]] inline V Load(const void* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline void Store(void* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <bool Maximum, typename V>
[[gnu::always_inline]] inline V Pick(V a, V b)
{
    if constexpr (Maximum)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

// Every lane moved up by Shift, zeros entering.
template <int Shift, typename V, std::size_t... I>
[[gnu::always_inline]] inline V ShiftUp(V v, std::index_sequence<I...>)
{
    const V zero = {};
    return __builtin_shufflevector(v, zero, (I < Shift ? sizeof...(I) : I - Shift)...);
}

// Adds to every lane the lanes below it (the prefix sum inside one register).
template <int Shift, int Count, typename V>
[[gnu::always_inline]] inline V PrefixInRegister(V v)
{
    if constexpr (Shift < Count)
        return PrefixInRegister<Shift * 2, Count>(v + ShiftUp<Shift>(v, std::make_index_sequence<Count>{}));
    else
        return v;
}

template <typename V, std::size_t... I>
[[gnu::always_inline]] inline V BroadcastLast(V v, std::index_sequence<I...>)
{
    return __builtin_shufflevector(v, v, ((void)I, sizeof...(I) - 1)...);
}

// The window extremes of a row padded by half a window of never-winning samples on each side
// (and two registers more after it), for wider windows: extremes of 2, 4, 8, ... samples built
// in place, then each window from two overlapping power-of-two windows. Overwrites `b`.
template <typename T, int W, bool Maximum>
[[gnu::always_inline]] inline void PaddedPowers(T* b, T* dst, std::int32_t n, std::int32_t w)
{
    using V = typename Vec<T, W>::Type;
    constexpr std::int32_t kLanes = W / sizeof(T);
    const std::int32_t length = n + 2 * (w / 2);
    std::int32_t power = 1;
    while (power * 2 <= w)
        power *= 2;
    for (std::int32_t step = 1; step < power; step *= 2)
        for (std::int32_t i = 0; i <= length - 2 * step; i += kLanes)
            Store(b + i, Pick<Maximum>(Load<V>(b + i), Load<V>(b + i + step)));
    const std::int32_t offset = w - power;
    for (std::int32_t x = 0;; x += kLanes) {
        x = x < n - kLanes ? x : n - kLanes;
        Store(dst + x, Pick<Maximum>(Load<V>(b + x), Load<V>(b + x + offset)));
        if (x == n - kLanes)
            break;
    }
}

} // namespace zx::imaging::lanes
