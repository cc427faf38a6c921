/*
 * Fits a spline from the target points to the measured points and asks it, for every output pixel,
 * which input position that pixel comes from. Each answer becomes one quantised table entry. The
 * spline is local to this step, so only the table outlasts it.
 */
#pragma once

#include "calibration/IpCalibrateGeometricQuantized.h"
#include "imaging/ProcessorNew.h"

#include <memory>

// The quantised warp that evaluates the splines at every calibrated pixel. The weight table is
// built once, with the calibrator.
template <class Interpolation, class Spline>
class TpIpCalibrateGeometric : public ClIpCalibrateGeometricQuantized
{
public:
    TpIpCalibrateGeometric() = default;

    std::unique_ptr<ClProcessorBase> New() const override
    {
        return zx::imaging::NewProcessor<TpIpCalibrateGeometric>();
    }
    const char* GetName() const override { return "TpIpCalibrateGeometric"; }
    const TpArrayStatic<QuantizedTaps>& GetWeights() const override { return m_Interpolation.GetWeights(); }

    void InitiateParams(const PointSet& targetSet, const PointSet* const measuredSets[], std::uint32_t count) override
    {
        RequireOneSet(count);
        Spline spline;
        // Targets are the origins here, so the spline leads from output to input. Only the target
        // count is passed; the measured set must hold at least as many points, in matching order.
        spline.Build(static_cast<int>(targetSet.GetCount()), targetSet.GetData(), measuredSets[0]->GetData());
        AllocateTable(sizeof(STQuantizedEntry), TableEntryCount());
        // Advances once per pixel with no gap between rows.
        STQuantizedEntry* entry = TableAs<STQuantizedEntry>();
        for (std::uint32_t y = 0; y < m_nOutputHeight; ++y) {
            for (std::uint32_t x = 0; x < m_nOutputWidth; ++x, ++entry) {
                double sx = 0.0;
                double sy = 0.0;
                spline.Evaluate(x, y, &sx, &sy);
                *entry = EntryAt(sx, sy, m_nInputWidth, m_nInputHeight);
            }
        }
    }

private:
    Interpolation m_Interpolation;
};
