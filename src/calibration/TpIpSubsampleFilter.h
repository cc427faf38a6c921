#pragma once

#include "imaging/Ip1to1Base.h"

#include <cstdint>
#include <memory>
#include <vector>

// Lanczos weights of order 2 for one output sample, the support widened by the reduction factor so
// that reducing also low-passes. Integer weights are the real ones scaled by 1024 and truncated.
struct ClFilterLanczos2
{
    static constexpr int kMaxTaps = 128;

    // Weights of output index `index` of `outLength` samples taken from `inLength` source samples.
    // Returns false when the sample would need more than kMaxTaps taps.
    bool ComputeWeights(int inLength, int outLength, int index);

    int m_nFirst = 0;
    int m_nLast = 0;
    double m_dWeightSum = 0.0;
    int m_nIntWeightSum = 0;
    double m_adWeights[kMaxTaps] = {};
    int m_anIntWeights[kMaxTaps] = {};
    int m_nOrder = 2;
};

// Reduces a one-plane 8-bit image to nNewWidth x nNewHeight with a separable filter: one pass when
// only one side changes, else down the columns and then along the rows. It never enlarges.
template <class Filter>
class ClIpSubsampleFilter : public NewIpBase::ClIp1to1Base
{
public:
    ClIpSubsampleFilter() = default;

    using NewIpBase::ClIp1to1Base::Execute;
    int Execute(ClImage* pIn, ClImage* pOut, int nNewWidth, int nNewHeight);

    void SetDefaults() override;
    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpSubsampleFilter"; }
    // -44 "invalid parameter" without both images or with a new size of 0 or less.
    void CheckDataType() override;
    int Process() override;

    // Width or height reduction alone into out (never the input); -44 "invalid parameter" unless
    // that side shrinks.
    void SubsampleHorizontal(const ClImage& in, ClImage& out);
    void SubsampleVertical(const ClImage& in, ClImage& out);

    int m_nNewWidth = 0;
    int m_nNewHeight = 0;

private:
    // The integer taps of every output index along one side, computed once per index.
    struct TapTable
    {
        std::vector<int> first;
        std::vector<int> count;
        std::vector<int> divisor;
        std::vector<int> weights; // kMaxTaps per index
    };

    void SubsampleBoth(const ClImage& in, ClImage& out);
    TapTable ComputeTaps(int inLength, int outLength);
    void FilterRows(const ClImage& in, ClImage& out);
    void FilterColumns(const ClImage& in, ClImage& out);
    void CreateOutput(ClImage& out, int width, int height) const;
    void SetOutputResolution(const ClImage& in, ClImage& out) const;

    Filter m_Filter;
};

extern template class ClIpSubsampleFilter<ClFilterLanczos2>;
