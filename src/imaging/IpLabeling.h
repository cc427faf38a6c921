#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"
#include "imaging/ZeroRuns.h"

#include <cstdint>
#include <vector>

// Numbers the 4-connected regions of zero pixels of an 8-bit one-plane image 1..N in the order of
// their first pixel (topmost, then leftmost) and writes the numbers into a signed 32-bit image;
// all other pixels get 0. Misuse throws ClException.
class ClIpLabeling : public ClProcessorBase
{
public:
    // The labelled runs of zeros of the last run in raster order; the storage is reused by the
    // next run of this processor.
    using ClLineParts = std::vector<zx::imaging::LabelledRun>;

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
};
