#pragma once

#include "imaging/FilterKernels.h"
#include "imaging/Ip1to1Base.h"

#include <memory>

// Sample variance (divisor n - 1) of the square window around every pixel of a one-plane image,
// the window clipped to the image, into an output of a chosen pixel type. All arithmetic is done
// in the output type: integer outputs wrap, floating outputs round every step in a fixed order.
class ClIpFilterVariance : public NewIpBase::ClIp1to1Base
{
public:
    ClIpFilterVariance();

    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<ClIpFilterVariance>(); }
    const char* GetName() const override { return "ClIpFilterVariance"; }
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    // The inherited check, then exactly one plane (-44 "Input image has too many planes.").
    void CheckDataType() override;
    int Process() override;

    std::int32_t m_nInFilterWidth = 11;
    // 255 takes the input's own type.
    ClImage::EDataType m_eOutImageType = ClImage::eDouble64;
    // Scalar runs the steps as written; the vector paths give the same bits where they apply.
    zx::imaging::KernelPath m_eKernelPath = zx::imaging::KernelPath::Vector;

private:
    template <typename TIn, typename TOut>
    int ComputeVariance(const ClImage& in, ClImage& out) const;
};
