#pragma once

#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"

#include <array>
#include <cstdint>

// Maps every 8-bit sample through a 256-entry table that the derived class builds in Prepare;
// images of several planes are mapped plane by plane through the same table.
class ClIpLookUpTableBase : public ClProcessorBase
{
public:
    ClIpLookUpTableBase() = default;

    // Checks the input (CheckInput), then BuildTable; 0.
    int Prepare() override;
    // Without an output the input is mapped in place (and stays bound as the output).
    int Process() override;
    virtual void BuildTable() {}

    ClImage* m_pInImage = nullptr;  // borrowed
    ClImage* m_pOutImage = nullptr; // borrowed; may be the input
    bool m_bTableReady = false;
    std::array<std::uint8_t, 256> m_abTable{};

protected:
    // Throws -37 "m_pInImage is not set." without an input, -33 for samples wider than a byte,
    // -11 for two planes or a content the join cannot count, -35 for more than four planes.
    void CheckInput() const;
    // Binds the input as the output when none is bound; makes another output like the input.
    void PrepareOutput();

private:
    void MapPlane(const ClImage& in, ClImage& out) const;
};
