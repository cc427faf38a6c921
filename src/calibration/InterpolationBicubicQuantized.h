#pragma once

#include "foundation/Array.h"

#include <cstdint>

// 16 taps of one quantised sub-pixel position, scaled by 1024: row r, column c of the 4 x 4 source
// neighbourhood whose second row and column hold the pixel.
using QuantizedTaps = short[4][4];

// Fills `table` with 1024 elements (fx + 32 fy, fx and fy the position in 32nds) from the kernel
// exp(-r^2 / 2s^2) (2a^2 - r^2) / s^4 with a = kernelA, s = kernelSigma and y distances scaled by
// yScale, sampled at 32 points per pixel and smoothed over one pixel. The taps are not re-normalised
// after truncation.
void BuildQuantizedBicubicWeights(double kernelA, double kernelSigma, double yScale,
                                  TpArrayStatic<QuantizedTaps>& table);

// The shared weight table of a quantised warp. Q is the number of fraction bits (5 only); A, B and C
// are the kernel parameter a, the width s and the y scale in thousandths. P plays no part.
template <int P, int Q, int A, int B, int C>
class ClInterpolationBicubicQuantized
{
    static_assert(Q == 5, "the weight table holds 32 x 32 positions");

public:
    static constexpr int kFractionBits = Q;
    static constexpr int kSteps = 1 << Q;

    ClInterpolationBicubicQuantized() { BuildQuantizedBicubicWeights(A / 1000.0, B / 1000.0, C / 1000.0, m_Weights); }

    const TpArrayStatic<QuantizedTaps>& GetWeights() const { return m_Weights; }

private:
    TpArrayStatic<QuantizedTaps> m_Weights;
};
