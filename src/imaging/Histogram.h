#pragma once

#include "foundation/FpImage.h"

#include <array>
#include <cstdint>

// Counts the bytes of one 8-bit plane over a rectangle in 256 bins and answers statistics about
// them. A signed image counts value v in bin v + 128.
class ClHistogram
{
public:
    ClHistogram() = default;
    virtual ~ClHistogram() = default;

    // The whole image. A null image throws -10; more than one plane -101.
    void Create(const ClImage* image);
    // The half-open rectangle x0 <= x < x1, y0 <= y < y1, clipped to the image; an empty
    // rectangle (x0 >= x1 or y0 >= y1 before clipping) throws -101.
    void Create(const ClImage* image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);

    // Mean bin position of the n lowest (highest) samples; n above the count throws -44.
    double GetMeanOfDarkest(std::uint32_t n) const;
    double GetMeanOfBrightest(std::uint32_t n) const;
    // Mean value over the bins from..to, or (from + to) / 2 when they hold nothing.
    double GetMean(std::uint8_t from, std::uint8_t to) const;
    // The noise-cut range: the first bins from each end whose cumulative count exceeds the
    // given fraction of all samples.
    void GetRange(double darkFraction, double brightFraction, std::uint8_t& low, std::uint8_t& high) const;
    std::uint8_t GetMinValue() const;
    std::uint8_t GetMaxValue() const;
    std::int32_t GetUsedBinCount() const;
    // Smoothed derivative of the counts into out[width .. 255 - width].
    void GetDerivative(std::int32_t width, double* out) const;

    const std::array<std::int32_t, 256>& GetBins() const { return m_anBins; }
    std::int32_t GetValueOffset() const { return m_nValueOffset; }

private:
    std::int64_t Total() const;
    template <typename BinOrder>
    double MeanOfFirst(std::uint32_t n, BinOrder bin) const;

    std::array<std::int32_t, 256> m_anBins{};
    std::int32_t m_nValueOffset = 0;
};
