#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstdint>

// Enlarges an 8-bit image by an integer factor through pixel replication, optionally into a given
// destination size; images of several planes go plane by plane.
class ClIpResize : public ClProcessorBase
{
public:
    ClIpResize() = default;

    using ClProcessorBase::Execute;
    int Execute(ClImage* pIn, int nScaleFactor, ClImage* pOut, int nDestWidth, int nDestHeight);

    void DeclareParameters(ClParameterList& list) override;
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpResize"; }
    // Throws -701 for a missing image, -44 for the same image as input and output or a factor
    // below 1, -11 for two planes, -103 for samples wider than a byte.
    int Process() override;
    // Splits the input, resizes planes 2, 1, 0 alone and joins them as one eRGB image.
    int ProcessPlanes();

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed
    std::int32_t m_nScaleFactor = 2;
    std::int32_t m_nDestWidth = 0; // with m_nDestHeight 0 as well: factor x input size, kept
    std::int32_t m_nDestHeight = 0;

private:
    void ResizePlane(const ClImage& in, ClImage& out);
};
