#pragma once

#include "imaging/IpFilterBase.h"

// Minimum or maximum over the square window clipped to the image, on all eight pixel types, as a
// row pass and a column pass (by default one after the other). The minimum and maximum filters
// differ only in the comparison and in their answer to an unknown pixel type.
class ClIpFilterExtreme : public ClIpFilterBase
{
public:
    explicit ClIpFilterExtreme(bool maximum) : m_bMaximum(maximum) {}

    void DeclareParameters(ClParameterList& list) override;
    int Dispatch() override;

protected:
    // The answer to a pixel type without passes: thrown or returned.
    virtual int RefuseDataType() = 0;

private:
    template <typename T>
    int DispatchTyped();
    template <typename T>
    int Pass(bool rows);
    // The uint8 square window in one step, where the kernels have it.
    bool BothPassesAtOnce();
    // Both passes (a width of 1 skips one) on vectors for every type but uint8; false where the
    // kernels do not apply.
    template <typename T>
    bool VectorPasses(std::int32_t widthX, std::int32_t widthY);
    // The square window through the block passes, where they are exact; false otherwise.
    template <typename T>
    bool BlockPasses();

    bool m_bMaximum;
    // The row pass's result of the block passes; its buffer is reused by the next run of the same
    // size, its content never read outside a run.
    ClImage m_oRows;
};
