#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <cstdint>

// Scan-line fill of 4-connected pixels of equal value in an 8-bit one-plane image: the plain fill
// from a seed, the same with a record of the filled box and count, or (with "CountThresh") the
// marking of every region of 255 with 254 or, when smaller than the threshold, its pixel count.
// Misuse is returned from Prepare and leaves every image as it was.
class ClIpFloodFill : public ClProcessorBase
{
public:
    struct StFillInfo
    {
        std::int32_t nMinX;
        std::int32_t nMinY;
        std::int32_t nMaxX;
        std::int32_t nMaxY;
        std::int32_t nCount;
    };
    // A seed (first byte of a row, column) or a filled run (first pixel, length).
    struct StLinePart
    {
        std::uint8_t* pLine;
        std::int32_t nX;
    };
    using LineParts = TpArrayDynamic<StLinePart, 100>;

    ClIpFloodFill() = default;

    void DeclareParameters(ClParameterList& list) override;
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpFloodFill"; }
    // -10 without input, -33 for samples wider than a byte, -11 for several planes, -35 for a seed
    // outside the image when the seed is used.
    int Prepare() override;
    int Process() override;

    ClImage* m_pInImage = nullptr;     // borrowed
    ClImage* m_pOutImage = nullptr;    // borrowed, optional
    StFillInfo* m_pFillInfo = nullptr; // borrowed, optional
    std::int32_t m_nCountThresh = 0;
    std::uint8_t m_nFillColor = 0;
    std::int32_t m_nStartX = 0;
    std::int32_t m_nStartY = 0;

private:
    struct Walk;

    bool UsesSeed() const { return m_pFillInfo != nullptr || m_nCountThresh == 0; }
    void FillFromSeed(ClImage& target);
    void MarkSizes(ClImage& target) const;
};
