#pragma once

#include "imaging/TpIpFilterGauss.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

// Derivative of Gauss along each direction that has a pass, written as signed 8-bit samples:
// PostProcess marks the output signed without touching its samples.
template <class TSample, class TAccumulator, std::int32_t Scale>
class ClTpIpFilterDGauss : public ClTpIpFilterGauss<TSample, TAccumulator, Scale>
{
public:
    ClTpIpFilterDGauss() { this->m_bCombinedPasses = false; }

    void PostProcess() override
    {
        ClImage& out = *this->m_poOutImage;
        const ClImage::EDataType type = out.GetDataType();
        if (!ClImage::IsSigned(type) && !ClImage::IsFloat(type)) {
            const double shift = std::ldexp(1.0, 8 * out.GetBytesPerSample() - 1);
            out.SetValueMin(out.GetValueMin() - shift);
            out.SetValueMax(out.GetValueMax() - shift);
        }
        out.SetDataType(static_cast<ClImage::EDataType>(type | 0x80));
    }

    // v(e) = -e exp(-e^2 / 2s^2) / (sqrt(2 pi s) s^2) for e = i - (w - 1) / 2, scaled so that the
    // larger of the positive and the negative sums becomes (Scale - 1) / 2, truncated.
    void BuildWeights(std::int32_t& nWidth, double dSigma) override
    {
        zx::imaging::RequireKernelSigma(dSigma);
        zx::imaging::SettleKernelWidth(nWidth, dSigma);
        this->m_oWeights.Allocate(static_cast<std::size_t>(nWidth));
        TpArrayStatic<double> values(static_cast<std::size_t>(nWidth));
        double positive = 0.0;
        double negative = 0.0;
        for (std::int32_t i = 0; i < nWidth; ++i) {
            const double e = i - (nWidth - 1) / 2;
            values[i] = -e * std::exp(-(e * e) / (2 * dSigma * dSigma)) /
                        (std::sqrt(2 * std::numbers::pi * dSigma) * dSigma * dSigma);
            (values[i] > 0 ? positive : negative) += std::abs(values[i]);
        }
        // A window of one sample has no slope: all taps 0.
        const double largest = std::max(positive, negative);
        for (std::int32_t i = 0; i < nWidth; ++i)
            this->m_oWeights[i] = largest > 0 ? static_cast<std::int32_t>(values[i] / (2 * largest) * (Scale - 1)) : 0;
    }
};
