#pragma once

#include "imaging/IpArithmetic2to1Base.h"

#include <array>
#include <cstdint>

// Per sample, the length of the vector formed by the two input samples, scaled into a byte:
// sqrt(a^2 + b^2) x 0.707 for unsigned inputs, x 1.414 for signed ones, through two tables built
// once per process. The output is always uint8.
class ClIpEuclidLength : public ClIpArithmetic2to1Base
{
public:
    // Indexed by first sample x 256 + second sample (the bytes as stored).
    using Table = std::array<std::uint8_t, 256 * 256>;

    ClIpEuclidLength();

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpEuclidLength"; }
    // The base's checks, then -33 for samples wider than a byte and -11 for plane counts other
    // than equal or three with one.
    int Prepare() override;
    void ProcessRows(std::int32_t width, std::int32_t height, std::int32_t planes1, std::int32_t planes2,
                     const std::uint8_t* in1, std::int32_t in1Stride, const std::uint8_t* in2, std::int32_t in2Stride,
                     std::uint8_t* out, std::int32_t outStride) override;
    void AdjustOutputSign() override;

    static const Table& UnsignedTable();
    static const Table& SignedTable();
};
