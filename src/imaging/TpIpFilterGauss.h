#pragma once

#include "foundation/Array.h"
#include "imaging/TpIpFilterSeparable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace zx::imaging {

// A sigma that is not positive, or so large that the width would not fit 32 bits, throws -35.
inline void RequireKernelSigma(double dSigma)
{
    if (!(dSigma > 0.0) || dSigma * 8.0 >= 2147483647.0)
        Throw(QRK_ERROR_PARAM_OUT_OF_RANGE, "Sigma must be positive and below 2^28.");
}

// A width of 0 becomes max(3, trunc(8 sigma) | 1) (written back).
inline void SettleKernelWidth(std::int32_t& nWidth, double dSigma)
{
    if (nWidth == 0)
        nWidth = std::max(3, static_cast<std::int32_t>(dSigma * 8) | 1);
}

// Gaussian weights g(k) / sum(g) * (scale - 1), truncated, over nWidth positions centred on
// nWidth / 2; the width is settled from sigma first. They add up to at most scale - 1.
inline void GaussWeights(std::int32_t& nWidth, double dSigma, std::int32_t scale, TpArrayStatic<std::int32_t>& weights)
{
    RequireKernelSigma(dSigma);
    SettleKernelWidth(nWidth, dSigma);
    weights.Allocate(static_cast<std::size_t>(nWidth));
    TpArrayStatic<double> gauss(static_cast<std::size_t>(nWidth));
    double sum = 0.0;
    for (std::int32_t k = 0; k < nWidth; ++k) {
        const double d = k - nWidth / 2;
        gauss[k] = std::exp(-(d * d) / (2 * dSigma * dSigma)) / (std::sqrt(2 * std::numbers::pi) * dSigma);
        sum += gauss[k];
    }
    for (std::int32_t k = 0; k < nWidth; ++k)
        weights[k] = static_cast<std::int32_t>(gauss[k] / sum * (scale - 1));
}

} // namespace zx::imaging

// Gauss smoothing with weights in 12-bit fixed point (each pass divides by Scale), in two passes
// or one combined step (divided by Scale squared). A width of 0 is derived from the sigma.
template <class TSample, class TAccumulator, std::int32_t Scale>
class ClTpIpFilterGauss : public ClTpIpFilterSeparable<ClTpIpFilterGauss<TSample, TAccumulator, Scale>, TSample>
{
    static_assert(Scale == 4096, "the kernels divide by 4096");

public:
    void Filter() override
    {
        if (m_bCombinedPasses)
            FilterCombined();
        else
            FilterTwoPasses();
    }

    // Settles a width of 0 from sigma (written back) and fills m_oWeights; see GaussWeights.
    virtual void BuildWeights(std::int32_t& nWidth, double dSigma)
    {
        zx::imaging::GaussWeights(nWidth, dSigma, Scale, m_oWeights);
    }

    double m_dSigmaX = 1.0;
    double m_dSigmaY = 1.0;
    bool m_bCombinedPasses = false;
    TpArrayStatic<std::int32_t> m_oWeights;

private:
    void FilterTwoPasses()
    {
        const auto path = this->m_eKernelPath;
        ClImage& in = *this->m_poInImage;
        if (!zx::imaging::SkipsPass(this->m_nFilterWidthX) && !zx::imaging::SkipsPass(this->m_nFilterWidthY) &&
            this->HasPixels(in)) {
            // Both passes at once: the horizontal weights are kept while the vertical ones are built.
            BuildWeights(this->m_nFilterWidthX, m_dSigmaX);
            TpArrayStatic<std::int32_t> weightsX(static_cast<std::size_t>(m_oWeights.GetSize()));
            std::copy_n(m_oWeights.GetData(), m_oWeights.GetSize(), weightsX.GetData());
            BuildWeights(this->m_nFilterWidthY, m_dSigmaY);
            this->m_poOutImage->CreateLike(in);
            zx::imaging::GaussBothPasses(zx::imaging::ViewOf(in), zx::imaging::TargetOf(*this->m_poOutImage),
                                         weightsX.GetData(), this->m_nFilterWidthX, m_oWeights.GetData(),
                                         this->m_nFilterWidthY, path);
            return;
        }
        this->RunTwoPasses(
            [this, path](zx::imaging::ConstPlane in, zx::imaging::Plane out) {
                BuildWeights(this->m_nFilterWidthX, m_dSigmaX);
                zx::imaging::GaussPass(in, out, zx::imaging::Axis::Rows, m_oWeights.GetData(), this->m_nFilterWidthX,
                                       path);
            },
            [this, path](zx::imaging::ConstPlane in, zx::imaging::Plane out) {
                BuildWeights(this->m_nFilterWidthY, m_dSigmaY);
                zx::imaging::GaussPass(in, out, zx::imaging::Axis::Columns, m_oWeights.GetData(), this->m_nFilterWidthY,
                                       path);
            });
    }

    void FilterCombined()
    {
        BuildWeights(this->m_nFilterWidthX, m_dSigmaX);
        BuildWeights(this->m_nFilterWidthY, m_dSigmaY);
        if (std::int64_t{this->m_nFilterWidthX} * this->m_nFilterWidthY * 256 >= (std::int64_t{1} << 32))
            zx::imaging::ThrowInvalid("Intern type size is too small.");
        const ClImage& in = *this->m_poInImage;
        ClImage& out = *this->m_poOutImage;
        out.CreateLike(in);
        ClImage sums;
        sums.Create(ClImage::eInt32, in.GetWidth(), in.GetHeight(), in.GetPlanes(), in.GetXResolution(),
                    in.GetYResolution(), true);
        sums.SetContent(in.GetContent());
        sums.SetValueMin(in.GetValueMin());
        sums.SetValueMax(in.GetValueMax());
        if (!this->HasPixels(in))
            return;
        const zx::imaging::Int32Plane sumPlane{reinterpret_cast<std::int32_t*>(sums.Data()), sums.GetLineElements(),
                                               sums.GetWidth(), sums.GetHeight()};
        BuildWeights(this->m_nFilterWidthX, m_dSigmaX);
        zx::imaging::GaussRowSums(zx::imaging::ViewOf(in), sumPlane, m_oWeights.GetData(), this->m_nFilterWidthX);
        BuildWeights(this->m_nFilterWidthY, m_dSigmaY);
        zx::imaging::GaussColumnsFromSums(sumPlane, zx::imaging::TargetOf(out), m_oWeights.GetData(),
                                          this->m_nFilterWidthY);
    }
};
