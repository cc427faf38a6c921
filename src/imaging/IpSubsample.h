#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstdint>

// Shrinks an 8- or 16-bit image by integer factors in x and y, by block means (truncated in two
// passes, rows first) or by taking the first sample of each block; images of several planes go
// plane by plane.
class ClIpSubsample : public ClProcessorBase
{
public:
    ClIpSubsample() = default;

    using ClProcessorBase::Execute;
    // Sets both factors to the rate (m_nSubX and m_nSubY are cleared first).
    int Execute(ClImage* pIn, int nRate, ClImage* pOut, bool bMid);

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpSubsample"; }
    // "SubX%d,SubY%d,Mid=%s"; throws -101 when it does not fit.
    void GetDescription(char* buffer, std::size_t length) const override;
    // Throws -44 for a factor below 1 or the same image as input and output, -701 for a missing
    // image, -11 for two planes, -103 for a type other than (u)int8 and (u)int16.
    int Process() override;
    int ProcessPlanes();

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed
    std::int32_t m_nRate = 2;       // 0: m_nSubX and m_nSubY as set
    std::int32_t m_nSubX = 0;
    std::int32_t m_nSubY = 0;
    bool m_bMid = true; // block means; false: first sample of each block
};
