#pragma once

#include "imaging/FlipKernels.h"
#include "imaging/SampleStore.h"
#include "imaging/TpIpCommon.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

// One-input 8-bit operators: the base checks the images and prepares the output, the operator's
// Compute walks the pixels. Input and output may be the same image.
template <class TOperator, class TIn, class TOut>
class ClTpIp1To1
{
public:
    virtual ~ClTpIp1To1() = default;

    virtual void Process()
    {
        CheckImages();
        if (m_poOutImage != m_poInImage) {
            m_poOutImage->Create(ClImage::eUInt8, m_poInImage->GetWidth(), m_poInImage->GetHeight(), 1,
                                 m_poInImage->GetXResolution(), m_poInImage->GetYResolution(), true);
        }
        Compute();
    }

    ClImage* m_poInImage = nullptr;  // borrowed
    ClImage* m_poOutImage = nullptr; // borrowed; may be the input

protected:
    virtual void Compute() = 0;

    void CheckImages() const
    {
        zx::imaging::RequireImage(m_poInImage, "Input image must not be NULL.");
        zx::imaging::RequireImage(m_poOutImage, "Output image must not be NULL.");
        zx::imaging::RequireSingleSamplePlane<TIn>(*m_poInImage);
        if (m_poInImage == m_poOutImage && !std::is_same_v<TIn, TOut>)
            zx::imaging::ThrowInvalid("In place processing not possible with different in and out types.");
    }

    // o = op(a) over the input's width and height, each image stepped by its own row length.
    template <typename Op>
    void ForEachSample(Op op)
    {
        const std::int32_t width = m_poInImage->GetWidth();
        if (width <= 0 || m_poInImage->Data() == nullptr)
            return;
        for (std::int32_t y = 0; y < m_poInImage->GetHeight(); ++y) {
            const std::uint8_t* src = m_poInImage->Row(y);
            std::uint8_t* dst = m_poOutImage->Row(y);
            for (std::int32_t x = 0; x < width; ++x)
                dst[x] = op(src[x]);
        }
    }
};

template <class TIn, class TOut>
class ClTpIpBinarize : public ClTpIp1To1<ClTpIpBinarize<TIn, TOut>, TIn, TOut>
{
public:
    std::uint8_t m_nHighValue = 255;
    std::uint8_t m_nLowValue = 0;
    std::uint8_t m_nThreshold = 128;

protected:
    void Compute() override
    {
        this->ForEachSample([this](std::uint8_t a) { return a < m_nThreshold ? m_nLowValue : m_nHighValue; });
    }
};

// (upper + lower - a) modulo 256, whatever the type of the bounds.
template <class TSample, class TBound>
class ClTpIpInvert : public ClTpIp1To1<ClTpIpInvert<TSample, TBound>, TSample, TSample>
{
public:
    TBound m_nUpper = 255;
    TBound m_nLower = 0;

protected:
    void Compute() override
    {
        const auto base = static_cast<std::uint64_t>(m_nUpper) + static_cast<std::uint64_t>(m_nLower);
        this->ForEachSample([base](std::uint8_t a) { return static_cast<std::uint8_t>(base - a); });
    }
};

template <class TIn, class TOut, class TCalc>
class ClTpIpScale : public ClTpIp1To1<ClTpIpScale<TIn, TOut, TCalc>, TIn, TOut>
{
public:
    double m_dFactor = 1.0;
    double m_dMin = 0.0;
    double m_dMax = 255.0;

protected:
    void Compute() override
    {
        this->ForEachSample([this](std::uint8_t a) {
            double v = a * m_dFactor;
            if (v < m_dMin)
                v = m_dMin;
            else if (v > m_dMax)
                v = m_dMax;
            return zx::imaging::StoreSample<std::uint8_t>(v);
        });
    }
};

template <class TIn, class TOut, class TCalc>
class ClTpIpOffset : public ClTpIp1To1<ClTpIpOffset<TIn, TOut, TCalc>, TIn, TOut>
{
public:
    std::int32_t m_nMin = 0;
    std::int32_t m_nMax = 255;
    std::int32_t m_nOffset = 0;

protected:
    void Compute() override
    {
        this->ForEachSample([this](std::uint8_t a) {
            // 32-bit arithmetic that wraps instead of overflowing.
            auto v = static_cast<std::int32_t>(a + static_cast<std::uint32_t>(m_nOffset));
            if (v < m_nMin)
                v = m_nMin;
            else if (v > m_nMax)
                v = m_nMax;
            return static_cast<std::uint8_t>(v);
        });
    }
};

// Mirrors the rows and/or turns their order over into a buffer that the output then holds alone:
// its own when it is the only holder of one and not the input, else a new one (in place this
// replaces the input's pixels; images sharing the old buffer keep the old pixels).
template <class TIn, class TOut>
class ClTpIpFlip : public ClTpIp1To1<ClTpIpFlip<TIn, TOut>, TIn, TOut>
{
public:
    void Process() override
    {
        this->CheckImages();
        Compute();
    }

    bool m_bMirror = false;
    bool m_bFlipVertical = false;

protected:
    void Compute() override
    {
        const ClImage& in = *this->m_poInImage;
        ClImage& out = *this->m_poOutImage;
        const std::int32_t width = in.GetWidth();
        const std::int32_t height = in.GetHeight();
        ClImage flipped;
        if (&out != &in) {
            // The output's buffer is reused where it holds it alone (Create allocates anew for a
            // shared one), which spares a fresh allocation's page faults; the fields are a new image's.
            flipped.Swap(out);
            flipped.SetAttribute(0);
        }
        flipped.Create(ClImage::eUInt8, width, height, in.GetPlanes(), in.GetXResolution(), in.GetYResolution(), true);
        for (std::int32_t i = 0; flipped.Data() != nullptr && i < height; ++i) {
            const std::uint8_t* src = in.Row(i);
            std::uint8_t* dst = flipped.Row(m_bFlipVertical ? height - 1 - i : i);
            if (m_bMirror)
                zx::imaging::ReverseBytes(src, dst, static_cast<std::size_t>(width), zx::imaging::KernelPath::Vector);
            else
                std::memcpy(dst, src, in.GetLineBytes());
        }
        out.Share(flipped);
    }
};

// Copies a rectangle into an output of that size (any sample size of one byte, type kept).
template <class TIn, class TOut>
class ClTpIpCut : public ClTpIp1To1<ClTpIpCut<TIn, TOut>, TIn, TOut>
{
public:
    void Process() override
    {
        this->CheckImages();
        const auto width = static_cast<std::uint32_t>(this->m_poInImage->GetWidth());
        const auto height = static_cast<std::uint32_t>(this->m_poInImage->GetHeight());
        auto fail = [](const char* text, SourceLocation where = SourceLocation::current()) {
            zx::imaging::Throw(QRK_ERROR_PARAM_OUT_OF_RANGE, text, where);
        };
        if (m_nX0 >= width)
            fail("ClTpIpCut::Process. m_nX0>=m_poInImage->Width()");
        if (m_nY0 >= height)
            fail("ClTpIpCut::Process. m_nY0>=m_poInImage->Height()");
        if (m_nDestWidth == 0)
            fail("ClTpIpCut::Process. m_nDestWidth <= 0");
        if (m_nDestHeight == 0)
            fail("ClTpIpCut::Process. m_nDestHeight <= 0");
        // Sums in 64 bits, so a huge size cannot wrap past the check.
        if (std::uint64_t{m_nX0} + m_nDestWidth > width)
            fail("ClTpIpCut::Process. m_nX0+m_nDestWidth > m_poInImage->Width()");
        if (std::uint64_t{m_nY0} + m_nDestHeight > height)
            fail("ClTpIpCut::Process. m_nY0+m_nDestHeight > m_poInImage->Height()");
        Compute();
    }

    std::uint32_t m_nX0 = 0;
    std::uint32_t m_nY0 = 0;
    std::uint32_t m_nDestWidth = 0;
    std::uint32_t m_nDestHeight = 0;

protected:
    void Compute() override
    {
        const ClImage& in = *this->m_poInImage;
        // Cutting an image into itself goes through a temporary, so the source stays readable.
        ClImage temporary;
        ClImage& out = this->m_poOutImage == this->m_poInImage ? temporary : *this->m_poOutImage;
        out.Create(in.GetDataType(), static_cast<std::int32_t>(m_nDestWidth), static_cast<std::int32_t>(m_nDestHeight),
                   in.GetPlanes(), in.GetXResolution(), in.GetYResolution(), true);
        out.SetValueMin(in.GetValueMin());
        out.SetValueMax(in.GetValueMax());
        out.SetContent(in.GetContent());
        out.SetAttribute(in.GetAttribute());
        const std::size_t bytes = std::size_t{m_nDestWidth} * static_cast<std::size_t>(in.GetBytesPerSample());
        for (std::uint32_t r = 0; r < m_nDestHeight; ++r)
            std::memcpy(out.Row(static_cast<std::int32_t>(r)),
                        in.Row(static_cast<std::int32_t>(m_nY0 + r)) +
                            std::size_t{m_nX0} * static_cast<std::size_t>(in.GetBytesPerSample()),
                        bytes);
        if (&out == &temporary)
            this->m_poOutImage->Swap(temporary);
    }
};
