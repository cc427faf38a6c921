#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <array>
#include <cstdint>
#include <limits>

// Interleaves up to four one-plane images into one image whose plane count follows the requested
// content; planes without an image are filled with a value of their own.
class ClIpJoinPlanes : public ClProcessorBase
{
public:
    ClIpJoinPlanes() = default;

    using ClProcessorBase::Execute;
    // The content, fill values and flags keep what the caller set before. Returns Process's result.
    int Execute(ClImage* pOut, ClImage* pInPlane0, ClImage* pInPlane1, ClImage* pInPlane2, ClImage* pInPlane3);

    void DeclareParameters(ClParameterList& list) override;
    // Every setting but the images back to its default.
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpJoinPlanes"; }
    // -35 for a content without a plane count or more than four planes; -10 without an output
    // while a plane is set; -44 for a plane of another type than the first set one, larger than
    // it, or the output itself. 0 otherwise, also when nothing was joined.
    int Process() override;

    // The plane count a join gives `content` (`planesForUnknown` for eUnknown), or -1 when the
    // content has none.
    static std::int32_t PlaneCountOf(ClImage::EContent content, std::int32_t planesForUnknown) noexcept;

    std::array<ClImage*, 4> m_pInPlane{}; // borrowed
    std::array<double, 4> m_dInFillcolors{kNoFill, kNoFill, kNoFill, kNoFill};
    ClImage* m_pOutImage = nullptr; // borrowed
    ClImage::EContent m_eOutContent = ClImage::eUnknown;
    bool m_bFillEmptyPlanes = true;
    std::int32_t m_nPlanes = 0; // plane count for eUnknown

private:
    static constexpr double kNoFill = std::numeric_limits<double>::quiet_NaN();

    int CheckPlanes(std::int32_t planes, std::int32_t first) const;
};
