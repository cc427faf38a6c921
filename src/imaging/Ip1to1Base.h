#pragma once

#include "imaging/ImageDataTypeCheck.h"

namespace NewIpBase {

// Base of the processors that turn one image into one image of the same type, size and planes.
// It owns the run (checks, in-place or fresh target, output preparation); the default per-image
// body maps every sample through TransformValue, with a 256-entry table for uint8 images.
class ClIp1to1Base : public ClIpProcessorBase
{
public:
    ClIp1to1Base() = default;

    using ClProcessorBase::Execute;
    int Execute(ClImage* pIn, ClImage* pOut);
    // Replaces the image by its processed form.
    int Execute(ClImage* pInOut);

    void DeclareParameters(ClParameterList& list) override;
    void BindParameters(ClParameterContainer& container) override;
    // Throws -701 "Input image not assigned" without an input, -33 for a refused type.
    void CheckDataType() override;

    int Process() override;
    // The per-image body: 0 on success, -101 for a pixel type without samples.
    virtual int Process(const ClImage* in, ClImage* out);
    // Makes out like the input (type, size, planes, resolution, value range; rows aligned).
    virtual void PrepareOutput(ClImage* out);
    virtual double TransformValue(const ClImage* in, const ClImage* out, double value);

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed; may be the input
    bool m_bProcessInPlace = false;
    bool m_bUseLookUpTable = true;

private:
    int MapThroughTable(const ClImage* in, ClImage* out);
    template <typename T>
    void MapSamples(const ClImage* in, ClImage* out);
};

} // namespace NewIpBase
