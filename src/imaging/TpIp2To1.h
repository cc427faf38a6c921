/*
 * Combines two equally sized 8-bit images pixel by pixel into a third. Process validates the three
 * borrowed images, creates the output unless it is one of the inputs, and calls the operator's
 * Compute, which passes a small function on two bytes to ForEachPair. The loops do no checks of
 * their own on the second input, so they depend on CheckImages having run first.
 */
#pragma once

#include "imaging/TpIpCommon.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

// Two-input 8-bit operators: the base checks the images and prepares the output, the operator's
// Compute walks the pixels. The output may be either input.
template <class TOperator, class TIn, class TOut>
class ClTpIp2To1
{
public:
    virtual ~ClTpIp2To1() = default;

    // The checks come before Create, so refused inputs leave the output unchanged. An output that
    // is also an input keeps its buffer and its resolution.
    virtual void Process()
    {
        CheckImages();
        if (m_poOutImage != m_poInImage1 && m_poOutImage != m_poInImage2) {
            m_poOutImage->Create(ClImage::eUInt8, m_poInImage1->GetWidth(), m_poInImage1->GetHeight(), 1, 0, 0, true);
            // CheckImages lets resolutions differ only if one of the four values is not positive,
            // so the maximum prefers a known value: 0 and 300 give 300.
            m_poOutImage->SetXResolution(std::max(m_poInImage1->GetXResolution(), m_poInImage2->GetXResolution()));
            m_poOutImage->SetYResolution(std::max(m_poInImage1->GetYResolution(), m_poInImage2->GetYResolution()));
        }
        Compute();
    }

    ClImage* m_poInImage1 = nullptr; // borrowed
    ClImage* m_poInImage2 = nullptr; // borrowed
    ClImage* m_poOutImage = nullptr; // borrowed; may be either input

protected:
    virtual void Compute() = 0;

    void CheckImages() const
    {
        using zx::imaging::ThrowInvalid;
        // Null is ruled out first because the checks below dereference the images.
        if (m_poInImage1 == nullptr || m_poInImage2 == nullptr)
            ThrowInvalid("Input images must not be NULL.");
        zx::imaging::RequireImage(m_poOutImage, "Output image must not be NULL.");
        const ClImage& a = *m_poInImage1;
        const ClImage& b = *m_poInImage2;
        if (a.GetDataType() != b.GetDataType())
            ThrowInvalid("Input images must not differ in data type.");
        if (a.GetPlanes() != b.GetPlanes())
            ThrowInvalid("Input images must not differ in number of planes.");
        // A resolution of 0 counts as unknown and matches anything: 300 against 0 passes, 300
        // against 200 throws.
        if (a.GetXResolution() > 0 && a.GetYResolution() > 0 && b.GetXResolution() > 0 && b.GetYResolution() > 0 &&
            (a.GetXResolution() != b.GetXResolution() || a.GetYResolution() != b.GetYResolution()))
            ThrowInvalid("Input images must not differ in resolution.");
        // Testing the first input is enough, since data type and plane count were found equal
        // above.
        zx::imaging::RequireSingleSamplePlane<TIn>(a);
        if ((m_poOutImage == m_poInImage1 || m_poOutImage == m_poInImage2) && !std::is_same_v<TIn, TOut>)
            ThrowInvalid("In place processing not possible with different in and out types.");
        // The pass walks both inputs over the first one's size: a smaller second input would be
        // read outside its rows.
        if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
            zx::imaging::Throw(QRK_ERROR_BITMAP_DIMENSION, "Input images must not differ in size.");
    }

    // o = op(a, b) over the output's size, each image stepped by its own row length.
    template <typename Op>
    void ForEachPair(Op op)
    {
        const std::int32_t width = m_poOutImage->GetWidth();
        if (width <= 0 || m_poOutImage->Data() == nullptr)
            return;
        for (std::int32_t y = 0; y < m_poOutImage->GetHeight(); ++y) {
            const std::uint8_t* a = m_poInImage1->Row(y);
            const std::uint8_t* b = m_poInImage2->Row(y);
            std::uint8_t* o = m_poOutImage->Row(y);
            // Both bytes are read before the one at the same position is written, which is why the
            // output may be an input.
            for (std::int32_t x = 0; x < width; ++x)
                o[x] = op(a[x], b[x]);
        }
    }
};

template <class TIn, class TOut, class TCalc>
class ClTpIpSubtract : public ClTpIp2To1<ClTpIpSubtract<TIn, TOut, TCalc>, TIn, TOut>
{
protected:
    void Compute() override
    {
        this->ForEachPair([](std::uint8_t a, std::uint8_t b) {
            // Widened first, so a negative difference is seen and stops at 0: 10 - 200 gives 0,
            // not 66.
            return static_cast<std::uint8_t>(std::clamp(std::int32_t{a} - std::int32_t{b}, 0, 255));
        });
    }
};

template <class TSample>
class ClTpIpAnd : public ClTpIp2To1<ClTpIpAnd<TSample>, TSample, TSample>
{
protected:
    void Compute() override
    {
        // Bitwise, so 255 in one image keeps the other's pixel and 0 clears it; 12 and 10 give 8.
        this->ForEachPair([](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a & b); });
    }
};

template <class TIn, class TOut, class TCalc>
class ClTpIpAddEnlarge : public ClTpIp2To1<ClTpIpAddEnlarge<TIn, TOut, TCalc>, TIn, TOut>
{
protected:
    void Compute() override
    {
        this->ForEachPair([](std::uint8_t a, std::uint8_t b) {
            // The sum is formed in 32 bits and stops at 255 instead of wrapping: 200 + 100 gives
            // 255, not 44.
            return static_cast<std::uint8_t>(std::min(std::uint32_t{a} + b, 255u));
        });
    }
};

template <class TSample>
class ClTpIpMax : public ClTpIp2To1<ClTpIpMax<TSample>, TSample, TSample>
{
protected:
    void Compute() override
    {
        // Compares the bytes as unsigned values, so 200 wins over 100.
        this->ForEachPair([](std::uint8_t a, std::uint8_t b) { return std::max(a, b); });
    }
};
