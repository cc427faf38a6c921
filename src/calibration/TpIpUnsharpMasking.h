#pragma once

#include "foundation/Array.h"
#include "imaging/TpIpFilterGauss.h"

#include <cstdint>

// Separable unsharp masking of 8-bit images: per pass, out = clamp(v + amount * (v - blur)) with
// the blur of the Gauss filter's weights (integer sums divided by Scale). A width of 0 is derived
// from that direction's sigma; a width of 1 or below skips the direction.
template <class TSample, class TAccumulator, std::int32_t Scale>
class ClTpIpUnsharpMasking : public ClTpIpFilterSeparable<ClTpIpUnsharpMasking<TSample, TAccumulator, Scale>, TSample>
{
    static_assert(Scale == 4096, "the blur divides by 4096");

public:
    void Filter() override
    {
        // Both widths are settled and held against the image before anything is written.
        const ClImage& in = *this->m_poInImage;
        if (!zx::imaging::SkipsPass(this->m_nFilterWidthX))
            SettleWidth(this->m_nFilterWidthX, m_dSigmaX, in.GetWidth());
        if (!zx::imaging::SkipsPass(this->m_nFilterWidthY))
            SettleWidth(this->m_nFilterWidthY, m_dSigmaY, in.GetHeight());
        this->RunTwoPasses(
            [this](zx::imaging::ConstPlane from, zx::imaging::Plane to) {
                SharpenPass(from, to, zx::imaging::Axis::Rows, this->m_nFilterWidthX, m_dSigmaX);
            },
            [this](zx::imaging::ConstPlane from, zx::imaging::Plane to) {
                SharpenPass(from, to, zx::imaging::Axis::Columns, this->m_nFilterWidthY, m_dSigmaY);
            });
    }

    // The Gauss filter's weights (a width of 0 is derived from sigma and written back).
    virtual void CreateKernel(std::int32_t& nWidth, double dSigma)
    {
        zx::imaging::GaussWeights(nWidth, dSigma, Scale, m_oKernel);
    }

    double m_dSigmaX = 1.0;
    double m_dSigmaY = 1.0;
    double m_dAmount = 1.0;
    TpArrayStatic<std::int32_t> m_oKernel;

private:
    static void SettleWidth(std::int32_t& width, double sigma, std::int32_t lineLength)
    {
        zx::imaging::RequireKernelSigma(sigma);
        zx::imaging::SettleKernelWidth(width, sigma);
        if (width > lineLength)
            zx::imaging::ThrowInvalid("Filter size must be less/equal then image size.");
    }

    // The blur goes into the output first; each output sample is then combined with its source.
    void SharpenPass(zx::imaging::ConstPlane from, zx::imaging::Plane to, zx::imaging::Axis axis, std::int32_t& width,
                     double sigma)
    {
        CreateKernel(width, sigma);
        zx::imaging::GaussPass(from, to, axis, m_oKernel.GetData(), width, this->m_eKernelPath);
        for (std::int32_t y = 0; y < to.height; ++y) {
            const std::uint8_t* source = from.data + y * from.stride;
            std::uint8_t* target = to.data + y * to.stride;
            for (std::int32_t x = 0; x < to.width; ++x)
                target[x] = Sharpen(source[x], target[x]);
        }
    }

    std::uint8_t Sharpen(std::uint8_t value, std::uint8_t blur) const
    {
        const double v = value;
        const double sharpened = (v - blur) * m_dAmount + v;
        if (!(sharpened > 0.0))
            return 0;
        if (!(sharpened < 255.0))
            return 255;
        return static_cast<std::uint8_t>(sharpened);
    }
};
