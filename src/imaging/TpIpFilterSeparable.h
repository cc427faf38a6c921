#pragma once

#include "imaging/FilterKernels.h"
#include "imaging/TpIpCommon.h"

#include <cstdint>
#include <limits>

namespace zx::imaging {

inline ConstPlane ViewOf(const ClImage& image)
{
    return {image.Data(), static_cast<std::ptrdiff_t>(image.GetLineBytes()), image.GetWidth(), image.GetHeight()};
}

inline Plane TargetOf(ClImage& image)
{
    return {image.Data(), static_cast<std::ptrdiff_t>(image.GetLineBytes()), image.GetWidth(), image.GetHeight()};
}

// A direction whose width is negative or 1 has no pass of its own.
inline bool SkipsPass(std::int32_t width)
{
    return width < 0 || width == 1;
}

} // namespace zx::imaging

// Base of the separable window filters over 8-bit single-plane images: Process checks the
// configuration and runs the operator's Filter, then PostProcess. The output must be another
// image object than the input.
template <class TOperator, class TSample>
class ClTpIpFilterSeparable
{
    static_assert(sizeof(TSample) == 1, "the window filters work on 8-bit samples");

public:
    virtual ~ClTpIpFilterSeparable() = default;

    void Process()
    {
        using zx::imaging::ThrowInvalid;
        zx::imaging::RequireImage(m_poInImage, "Input image must not be NULL.");
        zx::imaging::RequireImage(m_poOutImage, "Output image must not be NULL.");
        zx::imaging::RequireSingleSamplePlane<TSample>(*m_poInImage);
        if (m_poOutImage == m_poInImage)
            ThrowInvalid("Processor cannot work inplace.");
        if (!IsValidWidth(m_nFilterWidthX) || !IsValidWidth(m_nFilterWidthY))
            ThrowInvalid("Filter size must be odd value.");
        if (m_nFilterWidthX > m_poInImage->GetWidth() || m_nFilterWidthY > m_poInImage->GetHeight())
            ThrowInvalid("Filter size must be less/equal then image size.");
        Filter();
        PostProcess();
    }

    virtual void PostProcess() {}
    virtual void Filter() = 0;

    ClImage* m_poInImage = nullptr;  // borrowed
    ClImage* m_poOutImage = nullptr; // borrowed
    std::int32_t m_nFilterWidthX = 0;
    std::int32_t m_nFilterWidthY = 0;
    // The vector kernels give the same bits as the scalar steps; the scalar path exists so that
    // the two can be compared.
    zx::imaging::KernelPath m_eKernelPath = zx::imaging::KernelPath::Vector;

protected:
    static bool IsValidWidth(std::int32_t width) { return width == 0 || (width > 0 && width % 2 == 1); }

    // The horizontal pass writes a temporary (or the temporary shares the input when that pass is
    // skipped); the vertical pass writes the output from it (or the output copies it).
    template <typename HorizontalPass, typename VerticalPass>
    void RunTwoPasses(HorizontalPass horizontal, VerticalPass vertical)
    {
        ClImage temporary;
        if (zx::imaging::SkipsPass(m_nFilterWidthX)) {
            temporary.Share(*m_poInImage);
        } else {
            temporary.CreateLike(*m_poInImage);
            if (HasPixels(*m_poInImage))
                horizontal(zx::imaging::ViewOf(*m_poInImage), zx::imaging::TargetOf(temporary));
        }
        m_poOutImage->CreateLike(*m_poInImage);
        if (zx::imaging::SkipsPass(m_nFilterWidthY))
            m_poOutImage->Copy(temporary);
        else if (HasPixels(*m_poInImage))
            vertical(zx::imaging::ViewOf(temporary), zx::imaging::TargetOf(*m_poOutImage));
    }

    static bool HasPixels(const ClImage& image)
    {
        return image.Data() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
    }
};

// Mean over the window clipped to the image. Two passes round each pass half up; the combined
// step (the default) gives the floor of the two-dimensional mean.
template <class TSample, class TAccumulator>
class ClTpIpFilterMid : public ClTpIpFilterSeparable<ClTpIpFilterMid<TSample, TAccumulator>, TSample>
{
public:
    void Filter() override
    {
        if (m_bCombinedPasses)
            FilterCombined();
        else
            FilterTwoPasses();
    }

    bool m_bCombinedPasses = true;

private:
    void FilterTwoPasses()
    {
        const auto path = this->m_eKernelPath;
        this->RunTwoPasses(
            [this, path](zx::imaging::ConstPlane in, zx::imaging::Plane out) {
                zx::imaging::MeanPass(in, out, zx::imaging::Axis::Rows, this->m_nFilterWidthX, path);
                this->m_nFilterWidthX |= 1;
            },
            [this, path](zx::imaging::ConstPlane in, zx::imaging::Plane out) {
                zx::imaging::MeanPass(in, out, zx::imaging::Axis::Columns, this->m_nFilterWidthY, path);
                this->m_nFilterWidthY |= 1;
            });
    }

    void FilterCombined()
    {
        const double largest = static_cast<double>(this->m_nFilterWidthX) * 255.0 * this->m_nFilterWidthY;
        if (largest > static_cast<double>(std::numeric_limits<TAccumulator>::max()))
            zx::imaging::ThrowInvalid("Intern type size is too small.");
        ClImage& out = *this->m_poOutImage;
        out.CreateLike(*this->m_poInImage);
        if (this->HasPixels(*this->m_poInImage))
            zx::imaging::CombinedMean(zx::imaging::ViewOf(*this->m_poInImage), zx::imaging::TargetOf(out),
                                      this->m_nFilterWidthX, this->m_nFilterWidthY, this->m_eKernelPath);
    }
};

// Minimum or maximum over the window clipped to the image, one pass per direction.
template <class TOperator, class TSample, bool Maximum>
class ClTpIpFilterExtreme : public ClTpIpFilterSeparable<TOperator, TSample>
{
public:
    void Filter() override
    {
        const auto path = this->m_eKernelPath;
        ClImage& in = *this->m_poInImage;
        if (!zx::imaging::SkipsPass(this->m_nFilterWidthX) && !zx::imaging::SkipsPass(this->m_nFilterWidthY) &&
            this->HasPixels(in)) {
            this->m_poOutImage->CreateLike(in);
            if (zx::imaging::ExtremeBothPasses(zx::imaging::ViewOf(in), zx::imaging::TargetOf(*this->m_poOutImage),
                                               this->m_nFilterWidthX, this->m_nFilterWidthY, Maximum, path)) {
                this->m_nFilterWidthX |= 1;
                this->m_nFilterWidthY |= 1;
                return;
            }
        }
        this->RunTwoPasses(
            [this, path](zx::imaging::ConstPlane in, zx::imaging::Plane out) {
                zx::imaging::ExtremePass(in, out, zx::imaging::Axis::Rows, this->m_nFilterWidthX, Maximum, path);
                this->m_nFilterWidthX |= 1;
            },
            [this, path](zx::imaging::ConstPlane in, zx::imaging::Plane out) {
                zx::imaging::ExtremePass(in, out, zx::imaging::Axis::Columns, this->m_nFilterWidthY, Maximum, path);
                this->m_nFilterWidthY |= 1;
            });
    }
};

template <class TSample>
class ClTpIpFilterMin : public ClTpIpFilterExtreme<ClTpIpFilterMin<TSample>, TSample, false>
{};

template <class TSample>
class ClTpIpFilterMax : public ClTpIpFilterExtreme<ClTpIpFilterMax<TSample>, TSample, true>
{};
