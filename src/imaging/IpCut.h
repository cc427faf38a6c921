#pragma once

#include "imaging/Ip1to1Base.h"

#include <cstdint>

// Copies an axis-parallel rectangle of an image of any sample type and plane count into a new
// image of the rectangle's size, byte for byte.
class ClIpCut : public NewIpBase::ClIp1to1Base
{
public:
    ClIpCut();

    using NewIpBase::ClIp1to1Base::Execute;
    int Execute(ClImage* pIn, int nX0, int nY0, int nDestWidth, int nDestHeight, ClImage* pOut);

    void DeclareParameters(ClParameterList& list) override;
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpCut"; }

    using NewIpBase::ClIp1to1Base::Process;
    // Throws -35 naming the first rectangle check that fails; the output is created only after.
    int Process(const ClImage* in, ClImage* out) override;
    // The body creates the output in the rectangle's size itself.
    void PrepareOutput(ClImage*) override {}

    std::int32_t m_nX0 = 0;
    std::int32_t m_nY0 = 0;
    std::int32_t m_nDestWidth = 0;
    std::int32_t m_nDestHeight = 0;

private:
    void CheckRectangle(const ClImage& in) const;
};
