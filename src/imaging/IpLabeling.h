#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstdint>

// Numbers the 4-connected regions of zero pixels of an 8-bit one-plane image 1..N in the order of
// their first pixel (topmost, then leftmost) and writes the numbers into a signed 32-bit image;
// all other pixels get 0. Misuse throws ClException.
class ClIpLabeling : public ClProcessorBase
{
public:
    struct StPos
    {
        std::int32_t nX;
        std::int32_t nY;
    };
    // The seed stack; its storage is reused by every fill of this processor.
    using ClLineParts = TpArrayDynamic<StPos, 100>;

    ClIpLabeling() = default;

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpLabeling"; }
    int Process() override;

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed
    std::int32_t m_nLabelCount = 0;
    ClLineParts m_oLineParts;

private:
    void CheckImages() const;
    void CreateOutput();
    void FillRegion(std::int32_t x, std::int32_t y, std::int32_t label);
};
