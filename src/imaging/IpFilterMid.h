#pragma once

#include "imaging/IpFilterBase.h"

#include <memory>

// Mean over the window clipped to the image, on all eight pixel types (modes 1 to 3), and for
// uint8 along or across a direction field (modes 8 and 16). The width is made odd before a run;
// a pass on a line shorter than the width writes the reduced width back.
class ClIpFilterMid : public ClIpFilterBase
{
public:
    ClIpFilterMid() = default;

    using ClIpFilterBase::Execute;
    // Runs with the mode and direction images as they are set.
    int Execute(ClImage* pIn, ClImage* pOut, std::int32_t nFilterWidth);

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpFilterMid"; }
    int Prepare() override;
    int Dispatch() override;

    int FilterX() override;
    int FilterY() override;
    int FilterXY() override;
    int FilterDirected(bool orthogonal) override;

private:
    int Uint8Pass(bool rows);
    template <typename T>
    int Pass(bool rows);
    template <typename T>
    int DispatchTyped();
};
