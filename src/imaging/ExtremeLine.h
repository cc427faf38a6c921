#pragma once

#include <algorithm>
#include <cstdint>

// The running extreme along one line, by the scan rule: a running value takes each scanned sample
// unless it is strictly beyond it, so an unordered comparison (NaN) takes the sample. The window
// is rescanned only when the leaving sample equals the extreme and the entering one falls short of
// it. Where NaN falls decides what it spreads to; for ordered values the result is the extreme of
// the window clipped to the line.
namespace zx::imaging {

template <typename T, bool Maximum>
struct ExtremeRule
{
    static bool Beyond(T value, T sample) noexcept { return Maximum ? value > sample : value < sample; }
    static bool Reaches(T sample, T value) noexcept { return Maximum ? sample >= value : sample <= value; }
    static void Scan(T& value, T sample) noexcept
    {
        if (!Beyond(value, sample))
            value = sample;
    }
};

template <typename T, bool Maximum>
void ExtremeLine(const T* in, T* out, std::int32_t n, std::int32_t radius)
{
    using Rule = ExtremeRule<T, Maximum>;
    T value = in[0];
    for (std::int32_t k = 1; k < std::min(radius, n); ++k)
        Rule::Scan(value, in[k]);
    for (std::int32_t j = 0; j <= std::min(radius, n - 1); ++j) {
        if (j + radius < n)
            Rule::Scan(value, in[j + radius]);
        out[j] = value;
    }
    for (std::int32_t j = radius + 1; j < n - radius; ++j) {
        const T entering = in[j + radius];
        if (Rule::Reaches(entering, value)) {
            value = entering;
        } else if (in[j - radius - 1] == value) {
            value = in[j - radius];
            for (std::int32_t k = j - radius + 1; k <= j + radius; ++k)
                Rule::Scan(value, in[k]);
        }
        out[j] = value;
    }
    value = in[n - 1];
    for (std::int32_t k = n - 2; k >= std::max(n - radius, 0); --k)
        Rule::Scan(value, in[k]);
    for (std::int32_t j = n - 1; j >= std::max(n - radius - 1, 0); --j) {
        if (j - radius >= 0)
            Rule::Scan(value, in[j - radius]);
        out[j] = value;
    }
}

} // namespace zx::imaging
