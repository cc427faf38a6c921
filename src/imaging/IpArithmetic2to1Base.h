#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstdint>

// Base of the processors that combine two 8-bit images sample by sample into one 8-bit image. It
// creates the output, settles its signedness and hands the rows to ProcessRows.
class ClIpArithmetic2to1Base : public ClProcessorBase
{
public:
    ClIpArithmetic2to1Base() = default;

    void DeclareParameters(ClParameterList& list) override;
    void BindParameters(ClParameterContainer& container) override;
    // "Signed", "Unsigned" or "Unknown Yet" by the first input; throws -101 when it does not fit.
    void GetDescription(char* buffer, std::size_t size) const override;
    // -10 for a missing image; with m_bCheckSameSize set, -14 for inputs of different sizes and
    // -35 for an offset. Nothing is created then.
    int Prepare() override;
    int Process() override;

    // Row pointers point to bytes; row lengths are in bytes.
    virtual void ProcessRows(std::int32_t width, std::int32_t height, std::int32_t planes1, std::int32_t planes2,
                             const std::uint8_t* in1, std::int32_t in1Stride, const std::uint8_t* in2,
                             std::int32_t in2Stride, std::uint8_t* out, std::int32_t outStride);
    // Copies a width x height block of `planesA`-plane pixels into `planesB`-plane pixels; planes
    // the source lacks repeat its last plane.
    virtual void CopyRect(std::int32_t width, std::int32_t height, std::int32_t planesA, std::int32_t planesB,
                          const std::uint8_t* src, std::int32_t srcStride, std::uint8_t* dst, std::int32_t dstStride);
    // Byte k of m_nFillValue into plane k of every pixel of the block.
    virtual void FillRect(std::int32_t width, std::int32_t height, std::int32_t planes, std::uint8_t* dst,
                          std::int32_t dstStride);
    // Gives the output the first input's signedness, moving its value range along.
    virtual void AdjustOutputSign();

    ClImage* m_pInImage1 = nullptr; // borrowed
    ClImage* m_pInImage2 = nullptr; // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed
    bool m_bCheckSameSize = true;
    std::uint32_t m_nFillValue = 0; // one byte per plane
    std::int32_t m_nOffsetX = 0;    // of the second input relative to the first
    std::int32_t m_nOffsetY = 0;

protected:
    // Marks the output signed or unsigned, shifting its value range by half the type's span.
    static void SetOutputSigned(ClImage& out, bool isSigned);

private:
    void ProcessPlaced();
};
