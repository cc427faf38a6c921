#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <array>
#include <cstdint>

// Copies each plane of an interleaved image of up to four planes into its own one-plane image.
class ClIpSplitPlanes : public ClProcessorBase
{
public:
    ClIpSplitPlanes() = default;

    using ClProcessorBase::Execute;
    // Null outputs are planes not wanted. Returns Process's result.
    int Execute(ClImage* pIn, ClImage* pOutPlane0, ClImage* pOutPlane1, ClImage* pOutPlane2, ClImage* pOutPlane3);

    void DeclareParameters(ClParameterList& list) override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpSplitPlanes"; }
    // -10 without an input; -44 when an output is the input itself; throws -35 "Image has more
    // than 4 planes."; 0 otherwise (an input without a sample type leaves every output alone).
    int Process() override;

    ClImage* m_pInImage = nullptr; // borrowed
    std::array<ClImage*, 4> m_pOutPlane{};
};
