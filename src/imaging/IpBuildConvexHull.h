#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"
#include "foundation/Vector.h"

#include <cstdint>

// The convex hull of the pixels of one value in an 8-bit single-plane image, as a polygon of
// pixel positions, optionally rendered filled (0 inside, 255 elsewhere). Candidates come from the
// horizontal value changes in row order, the hull from two monotone chains over them. Objects
// must keep off the image border (callers pad first). Misuse is returned, never thrown; input
// and output may be one image.
class ClIpBuildConvexHull : public ClProcessorBase
{
public:
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpBuildConvexHull"; }
    int Process() override;

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed, optional
    TpArrayDynamic<ClVector, 10> m_aHull;
    // Size and resolution of the rendered image; when any is 0 or less, all four follow the input.
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    std::int32_t m_nResX = 0;
    std::int32_t m_nResY = 0;
    // -1.0 stands for the input's value minimum; the low 8 bits of its integer part are used.
    double m_dObjectValue = -1.0;

private:
    void CollectCandidates(const ClImage& image, std::uint8_t object);
    void BuildHull();
    void RemoveRedundantVertices();
};
