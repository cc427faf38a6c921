#pragma once

#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"
#include "imaging/ZeroRuns.h"

#include <cstdint>
#include <vector>

// Measures the 4-connected regions of zero pixels of an 8-bit object image (as ClIpLabeling
// numbers them): area, box, centre, first pixel, second central moments, eccentricity,
// orientation and, with a grey image, the mean grey value. Record k describes label k + 1.
class ClIpConnectedComponent2 : public ClProcessorBase
{
public:
    class ClComponent
    {
    public:
        ClComponent() = default;
        ClComponent(const ClComponent&) = default;
        ClComponent& operator=(const ClComponent&) = default;
        virtual ~ClComponent() = default;

        double m_dCenterX = 0.0;
        double m_dCenterY = 0.0;
        double m_dMinX = 0.0;
        double m_dMinY = 0.0;
        double m_dMaxX = 0.0;
        double m_dMaxY = 0.0;
        double m_dFirstX = -1.0;
        double m_dFirstY = -1.0;
        double m_dArea = 0.0;
        double m_dEccentricity = 0.0;
        double m_dGrey = 0.0;
        double m_dOrientation = 0.0;
        std::int32_t m_nLabel = 0;
        double m_dMomentXY = 0.0;
        double m_dMomentYY = 0.0;
        double m_dMomentXX = 0.0;
    };
    using ComponentsArray_t = TpArrayDynamic<ClComponent, 10>;

    ClIpConnectedComponent2() = default;

    void BindParameters(ClParameterContainer& container) override;
    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpConnectedComponent2"; }
    bool IsInputSupported() override;
    int Process() override;

    ClImage* m_pInImage = nullptr;                  // borrowed
    ClImage* m_pInImageGrey = nullptr;              // borrowed, optional
    ClImage* m_pOutImage = nullptr;                 // borrowed, optional label image
    ComponentsArray_t* m_pOutObjectArray = nullptr; // borrowed

private:
    void CheckInputs() const;
    using Runs = std::vector<zx::imaging::LabelledRun>;
    void Measure(const Runs& runs, std::int32_t count);
    void ChainRuns(const Runs& runs, std::int32_t count);
    void MeasureLoneRun(const zx::imaging::LabelledRun& run, ClComponent& c) const;
    void MeasureRegion(const Runs& runs, std::size_t first, ClComponent& c) const;
    static void FinishShape(ClComponent& c);

    // The labelled runs of the last run and the chains through each region's runs (the next run of
    // the region, each region's first run and its last so far), their storage reused.
    Runs m_oRuns;
    std::vector<std::uint32_t> m_oNext;
    std::vector<std::uint32_t> m_oFirst;
    std::vector<std::uint32_t> m_oLast;
};

// Orders records by descending area (the comparator for a sort).
bool CompareComponentArea(const ClIpConnectedComponent2::ClComponent& first,
                          const ClIpConnectedComponent2::ClComponent& second);
