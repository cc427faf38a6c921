#pragma once

#include "imaging/BoxMean.h"
#include "imaging/ExtremeBlocks.h"
#include "imaging/ExtremeTyped.h"
#include "imaging/FilterKernels.h"
#include "imaging/MeanLine.h"
#include "imaging/TpIpCommon.h"
#include "imaging/WindowLines.h"

#include <cstdint>
#include <limits>
#include <type_traits>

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

// Base of the separable window filters over single-plane images of 8-bit or float samples: Process
// checks the configuration and runs the operator's Filter, then PostProcess. The output must be
// another image object than the input. Any input of the sample's size passes the check and is
// filtered as that sample type.
template <class TOperator, class TSample>
class ClTpIpFilterSeparable
{
    static_assert(sizeof(TSample) == 1 || std::is_same_v<TSample, float>,
                  "the window filters work on 8-bit or float samples");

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
                RunPass(horizontal, *m_poInImage, temporary);
        }
        m_poOutImage->CreateLike(*m_poInImage);
        if (zx::imaging::SkipsPass(m_nFilterWidthY))
            m_poOutImage->Copy(temporary);
        else if (HasPixels(*m_poInImage))
            RunPass(vertical, temporary, *m_poOutImage);
    }

    // A pass takes the images, or for 8-bit samples the byte planes over them.
    template <typename Pass>
    static void RunPass(Pass& pass, const ClImage& in, ClImage& out)
    {
        if constexpr (std::is_invocable_v<Pass&, zx::imaging::ConstPlane, zx::imaging::Plane>)
            pass(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out));
        else
            pass(in, out);
    }

    static bool HasPixels(const ClImage& image)
    {
        return image.Data() != nullptr && image.GetWidth() > 0 && image.GetHeight() > 0;
    }
};

// The floating rounding term of the two-pass mean: half the width is added to each window sum, as
// in the integer members, and the quotient is not truncated.
struct RoundedFloatMean
{
    using Accumulator = double;
    static constexpr double kMinimum = 0.0;
    static constexpr double Rounding(std::int32_t half) noexcept { return half; }
};

// Mean over the window clipped to the image. Two passes round each 8-bit pass half up; the
// combined step (the default) gives the floor of the two-dimensional mean, for float the
// two-dimensional mean rounded once.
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
    static constexpr bool kBytes = sizeof(TSample) == 1;

    void FilterTwoPasses()
    {
        this->RunTwoPasses([this](const ClImage& in, ClImage& out) { Pass(in, out, zx::imaging::Axis::Rows); },
                           [this](const ClImage& in, ClImage& out) { Pass(in, out, zx::imaging::Axis::Columns); });
    }

    void Pass(const ClImage& in, ClImage& out, zx::imaging::Axis axis)
    {
        std::int32_t& width = axis == zx::imaging::Axis::Rows ? this->m_nFilterWidthX : this->m_nFilterWidthY;
        if constexpr (kBytes) {
            zx::imaging::MeanPass(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out), axis, width,
                                  this->m_eKernelPath);
        } else {
            const std::int32_t half = width / 2;
            zx::imaging::ForEachLine<TSample>(
                zx::imaging::TypedViewOf<TSample>(in), zx::imaging::TypedTargetOf<TSample>(out), axis,
                [half](const TSample* src, TSample* dst, std::int32_t count) {
                    zx::imaging::MeanLine<TSample, RoundedFloatMean>(src, dst, count, half);
                });
        }
        width |= 1;
    }

    void FilterCombined()
    {
        // The largest window sum against the accumulator's range, in double (an infinite product
        // exceeds every double).
        const double largest = static_cast<double>(this->m_nFilterWidthX) *
                               static_cast<double>(std::numeric_limits<TSample>::max()) * this->m_nFilterWidthY;
        if (largest > static_cast<double>(std::numeric_limits<TAccumulator>::max()))
            zx::imaging::ThrowInvalid("Intern type size is too small.");
        const ClImage& in = *this->m_poInImage;
        ClImage& out = *this->m_poOutImage;
        out.CreateLike(in);
        if (!this->HasPixels(in))
            return;
        if constexpr (kBytes)
            zx::imaging::CombinedMean(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out), this->m_nFilterWidthX,
                                      this->m_nFilterWidthY, this->m_eKernelPath);
        else
            zx::imaging::ClippedBoxMean<TSample, TAccumulator>(zx::imaging::TypedViewOf<TSample>(in),
                                                               zx::imaging::TypedTargetOf<TSample>(out),
                                                               this->m_nFilterWidthX, this->m_nFilterWidthY);
    }
};

// Minimum or maximum over the window clipped to the image, one pass per direction.
template <class TOperator, class TSample, bool Maximum>
class ClTpIpFilterExtreme : public ClTpIpFilterSeparable<TOperator, TSample>
{
public:
    void Filter() override
    {
        const ClImage& in = *this->m_poInImage;
        if constexpr (sizeof(TSample) != 1) {
            if (this->HasPixels(in) && BothTypedPasses(in))
                return;
        } else {
            if (!zx::imaging::SkipsPass(this->m_nFilterWidthX) && !zx::imaging::SkipsPass(this->m_nFilterWidthY) &&
                this->HasPixels(in)) {
                this->m_poOutImage->CreateLike(in);
                if (zx::imaging::ExtremeBothPasses(zx::imaging::ViewOf(in), zx::imaging::TargetOf(*this->m_poOutImage),
                                                   this->m_nFilterWidthX, this->m_nFilterWidthY, Maximum,
                                                   this->m_eKernelPath)) {
                    this->m_nFilterWidthX |= 1;
                    this->m_nFilterWidthY |= 1;
                    return;
                }
            }
        }
        this->RunTwoPasses([this](const ClImage& in, ClImage& out) { Pass(in, out, zx::imaging::Axis::Rows); },
                           [this](const ClImage& in, ClImage& out) { Pass(in, out, zx::imaging::Axis::Columns); });
    }

private:
    // Both passes on vectors where the plane allows it and a window is wider than one sample
    // (false: nothing usable written).
    bool BothTypedPasses(const ClImage& in)
    {
        auto window = [](std::int32_t width) { return zx::imaging::SkipsPass(width) ? 1 : width | 1; };
        const std::int32_t windowX = window(this->m_nFilterWidthX);
        const std::int32_t windowY = window(this->m_nFilterWidthY);
        if (windowX == 1 && windowY == 1)
            return false;
        this->m_poOutImage->CreateLike(in);
        if (!zx::imaging::TypedExtremeBoth<TSample>(zx::imaging::TypedViewOf<TSample>(in),
                                                    zx::imaging::TypedTargetOf<TSample>(*this->m_poOutImage), windowX,
                                                    windowY, Maximum, this->m_eKernelPath))
            return false;
        this->m_nFilterWidthX |= 1;
        this->m_nFilterWidthY |= 1;
        return true;
    }

    void Pass(const ClImage& in, ClImage& out, zx::imaging::Axis axis)
    {
        std::int32_t& width = axis == zx::imaging::Axis::Rows ? this->m_nFilterWidthX : this->m_nFilterWidthY;
        if constexpr (sizeof(TSample) == 1)
            zx::imaging::ExtremePass(zx::imaging::ViewOf(in), zx::imaging::TargetOf(out), axis, width, Maximum,
                                     this->m_eKernelPath);
        else
            zx::imaging::TypedExtremePass<TSample, Maximum>(zx::imaging::TypedViewOf<TSample>(in),
                                                            zx::imaging::TypedTargetOf<TSample>(out), axis, width / 2);
        width |= 1;
    }
};

template <class TSample>
class ClTpIpFilterMin : public ClTpIpFilterExtreme<ClTpIpFilterMin<TSample>, TSample, false>
{};

template <class TSample>
class ClTpIpFilterMax : public ClTpIpFilterExtreme<ClTpIpFilterMax<TSample>, TSample, true>
{};
