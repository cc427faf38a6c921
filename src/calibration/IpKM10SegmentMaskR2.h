#pragma once

#include "imaging/Histogram.h"
#include "imaging/Ip1to1Base.h"
#include "imaging/IpCut.h"
#include "imaging/IpFilterVariance.h"
#include "imaging/TpIp1To1.h"
#include "imaging/TpIp2To1.h"
#include "imaging/TpIpDownsample.h"
#include "imaging/TpIpFilterSeparable.h"

#include <cstdint>
#include <memory>

// Separates the print of an 8-bit scanner image from its flat background by the local variance:
// the output is a soft foreground mask (0 background, 255 foreground), and the local black and
// white levels of the foreground stay in the processor for its owner. Above 250 dpi the analysis
// runs on the image halved 2 : 1 and the three results are brought back by replication.
class ClIpKM10SegmentMaskR2 : public NewIpBase::ClIp1to1Base
{
public:
    explicit ClIpKM10SegmentMaskR2(bool bVariant);

    void SetDefaults() override {}
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpKM10SegmentMaskR2"; }
    // Input, type, size, resolution and output, each refused with -44 (the base check is not run).
    void CheckDataType() override;
    int Process() override;

    // Results for the owner after a run, of the input's size and resolution.
    ClImage m_oBlackLevelImage;
    ClImage m_oWhiteLevelImage;
    // Optional, borrowed: subtracted (halved 2 : 1) from the dark samples.
    ClImage* m_pReferenceImage = nullptr;
    // Variance at which a region stops counting as flat; set by the owner per run.
    double m_dContrastThreshold = 300.0;
    // Samples above it never count as dark.
    std::uint8_t m_nGreyLimit = 100;

private:
    // V' of the work image: the 11 x 11 variance opened and smoothed by the float filters.
    void SmoothedVariance(ClImage& work, ClImage& smoothed);
    // Clears the dark samples of the brightest parts of the large high-contrast regions.
    void ClearContrastRegions(ClImage& contrast, ClImage& strongContrast, ClImage& dark);
    // Black level, white level and soft mask of the work image and its dark samples.
    void Levels(ClImage& work, ClImage& dark, ClImage& black, ClImage& white, ClImage& soft);
    void Downsample(ClImage& in, ClImage& out);
    void Subtract(ClImage& a, ClImage& b, ClImage& out);
    void Binarize(ClImage& in, ClImage& out, std::uint8_t threshold, std::uint8_t high, std::uint8_t low);
    template <class TFilter>
    static void RunFilter(TFilter& filter, ClImage& in, ClImage& out, std::int32_t width);

    ClTpIpDownsample m_oDownsample;
    ClTpIpFilterMin<unsigned char> m_oFilterMin;
    ClTpIpFilterMax<unsigned char> m_oFilterMax;
    ClTpIpFilterMid<unsigned char, unsigned int> m_oFilterMid;
    ClTpIpSubtract<unsigned char, unsigned char, int> m_oSubtract;
    ClHistogram m_oHistogram;
    ClTpIpFilterMin<float> m_oFilterMinFloat;
    ClTpIpFilterMax<float> m_oFilterMaxFloat;
    ClTpIpFilterMid<float, double> m_oFilterMidFloat;
    ClIpFilterVariance m_oFilterVariance;
    ClIpCut m_oCut;
    ClTpIpBinarize<unsigned char, unsigned char> m_oBinarize;
    bool m_bVariant;
};
