#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

// The older one-input, one-output base: no list of accepted types, an output type of the caller's
// choice ("OutImageType", 255 = the input's), and a default body that converts every sample
// through TransformValue into that type, for every pair of the eight sample types. Misuse is
// reported by return value, not by exception.
class ClIp1to1Base : public ClProcessorBase
{
public:
    ClIp1to1Base() = default;

    void DeclareParameters(ClParameterList& list) override;
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;

    // -10 without an input, input pixels or output (nothing changes). Otherwise the output is
    // re-created in its final type, the body runs, and the output takes the new image whatever the
    // body returned (through a temporary when input and output are one object).
    int Process() override;
    // The converting body: 0, or -101 for an input or output type outside the eight.
    virtual int Process(const ClImage* in, ClImage* out);
    virtual double TransformValue(const ClImage* in, const ClImage* out, double value);

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed; may be the input
    ClImage::EDataType m_eOutImageType = ClImage::eTypeDefault;
    // With the input's type kept, the body writes straight into the output (no temporary).
    bool m_bProcessInPlace = false;
    bool m_bUseLookUpTable = true; // uint8 input through a 256-entry table

private:
    template <typename TIn, typename TOut>
    void Convert(const ClImage* in, ClImage* out);
    template <typename TOut>
    void ConvertThroughTable(const ClImage* in, ClImage* out);
};
