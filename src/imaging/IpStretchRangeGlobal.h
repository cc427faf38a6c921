#pragma once

#include "imaging/IpLookUpTableBase.h"

#include <cstdint>

// Stretches a range of input values linearly onto a new range through the table; by default the
// image's own lowest to highest value onto 0 to 255. Several planes share one range.
class ClIpStretchRangeGlobal : public ClIpLookUpTableBase
{
public:
    ClIpStretchRangeGlobal();

    using ClProcessorBase::Execute;
    // The range settings keep their current values.
    int Execute(ClImage* pIn, ClImage* pOut);

    void DeclareParameters(ClParameterList& list) override;
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpStretchRangeGlobal"; }
    int Prepare() override;
    // A 12-bit fixed-point slope from (m_nRangeFrom, m_nRangeTo) onto the new range.
    void BuildTable() override;

    std::uint8_t m_nOldRangeFrom = 255; // above m_nOldRangeTo: take the range from the image
    std::uint8_t m_nOldRangeTo = 0;
    std::uint8_t m_nNewRangeFrom = 0;
    std::uint8_t m_nNewRangeTo = 255;
    std::uint8_t m_nRangeFrom = 0; // the input range in use, set by Prepare
    std::uint8_t m_nRangeTo = 0;
};

// The stretch with the input range taken from the histogram after cutting off the given fractions
// of the darkest and brightest samples as noise.
class ClIpStretchRangeGlobalNoiseRemoving : public ClIpStretchRangeGlobal
{
public:
    ClIpStretchRangeGlobalNoiseRemoving();

    using ClIpStretchRangeGlobal::Execute;
    int Execute(ClImage* pIn, ClImage* pOut, double dDarkNoisePart, double dBrightNoisePart);

    void DeclareParameters(ClParameterList& list) override;
    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpStretchRangeGlobalNoiseRemoving"; }
    int Prepare() override;

    double m_dDarkNoisePart = 0.0;
    double m_dBrightNoisePart = 0.0;
};
