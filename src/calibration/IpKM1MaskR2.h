#pragma once

#include "foundation/FpImage.h"
#include "imaging/Ip1to1Base.h"

#include <array>
#include <cstdint>
#include <memory>

// Finishes a calibrated 320 x 480 KM1 image: finds the print area, whitens everything outside it
// with a soft edge, stretches the print's contrast locally and measures a dirt level and a bright
// residue level. A capture with too little contrast, without a print area, with a mask over the
// whole image or judged dirty comes out all white.
class ClIpKM1MaskR2 : public NewIpBase::ClIp1to1Base
{
public:
    static constexpr std::int32_t kWidth = 320;
    static constexpr std::int32_t kHeight = 480;

    ClIpKM1MaskR2();

    void SetDefaults() override {}
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpKM1MaskR2"; }
    // Returns 0 after a complete run; a failed mask build is only logged (and whitens the output).
    // Throws -44 for an input of another size than 320 x 480 and -10 without an output, before
    // the output is touched.
    int Process() override;

    // The sensor's edges before smoothing: 255 in the frame that the border prior weights.
    static void DrawBorderFrame(ClImage& frame);

    // From the stretched image A: the mask M (0 print, 255 outside, soft between) and the edge
    // image X; 0, or the code of the failure (-33 when no print area is found).
    int BuildMaskImage(ClImage& stretched, double scale, ClImage& mask, ClImage& edges) const;

    // Sum of fall-off weight times mask over all samples / 2550; 0 when the mask is all 0.
    double DirtLevel(const ClImage& input, const ClImage& mask) const;

    bool m_bForce = false; // build whatever the contrast, with a wider dark noise fraction
    double m_dDirtLevel = 0.0;
    double m_dBrightResidueLevel = 0.0;
    ClImage* m_pMaskImageOut = nullptr; // optional, borrowed: receives a copy of the mask
    // Weight of a dark sample in the dirt level: trunc(max(0, 205 - i)^2 / 255).
    std::array<std::uint8_t, 256> m_anFallOff{};
    std::uint8_t m_nSensitivity = 80; // least contrast (high minus low grey) that builds a mask
    ClImage m_oBorderPrior;           // weights of the sensor's edges, 320 x 480

private:
    // The mask after the border tests; false when the mask turns out to cover the whole image.
    bool TestMask(ClImage& input, ClImage& mask);
    static double BrightResidueLevel(const ClImage& mask, const ClImage& edges);
};
