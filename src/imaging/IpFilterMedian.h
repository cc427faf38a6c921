#pragma once

#include "imaging/IpFilterBase.h"

#include <memory>

// Median of 8-bit images: along the rows (mode 1) or columns (mode 2) with the window shrinking
// symmetrically at the ends, or over the square window (mode 3) with border samples repeated.
// Signed images compare their samples signed; the bytes themselves are copied unchanged.
class ClIpFilterMedian : public ClIpFilterBase
{
public:
    ClIpFilterMedian() = default;

    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<ClIpFilterMedian>(); }
    const char* GetName() const override { return "ClIpFilterMedian"; }

    int FilterX() override { return Pass(Kind::Rows, false); }
    int FilterY() override { return Pass(Kind::Columns, false); }
    int FilterXY() override { return Pass(Kind::Square, false); }
    int FilterXSigned() override { return Pass(Kind::Rows, true); }
    int FilterYSigned() override { return Pass(Kind::Columns, true); }
    int FilterXYSigned() override { return Pass(Kind::Square, true); }

private:
    enum class Kind
    {
        Rows,
        Columns,
        Square
    };
    void Check(Kind kind) const;
    int Pass(Kind kind, bool isSigned);
};
