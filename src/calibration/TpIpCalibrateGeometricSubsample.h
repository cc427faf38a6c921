/*
 * Builds the same kind of warp table as a per-pixel evaluation, but asks the spline only at grid
 * nodes. InitiateParams fits the spline, ClSubsampledPositions evaluates it at the nodes in its
 * constructor, and ForEachPixel then interpolates between them and hands each pixel's source
 * position to a callback that writes the table entry. A larger step means fewer spline evaluations
 * and a coarser approximation between nodes.
 */
#pragma once

#include "calibration/IpCalibrateGeometricQuantized.h"
#include "imaging/ProcessorNew.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// Source positions of the calibrated pixels, from the spline evaluated on a coarse grid of nodes
// `step` pixels apart and interpolated bilinearly in between.
class ClSubsampledPositions
{
public:
    // Evaluates `map` (x, y -> source x, source y) at the nodes covering width x height.
    template <class Map>
    ClSubsampledPositions(std::uint32_t width, std::uint32_t height, std::uint32_t step, Map map);

    // Calls visit(x, y, sx, sy) once for every pixel of width x height, cell by cell.
    template <class Visit>
    void ForEachPixel(Visit visit) const;

    std::uint32_t GetColumns() const { return m_nColumns; }
    std::uint32_t GetRows() const { return m_nRows; }

private:
    std::uint32_t m_nWidth;
    std::uint32_t m_nHeight;
    std::uint32_t m_nStep;
    // The two counts must stay declared before m_X and m_Y: members are initialised in declaration
    // order, and the vectors take their size from the counts.
    std::uint32_t m_nColumns;
    std::uint32_t m_nRows;
    std::vector<double> m_X;
    std::vector<double> m_Y;
};

// The quantised warp that evaluates the splines on a coarse grid only (every `step` pixels).
template <class Interpolation, class Spline>
class TpIpCalibrateGeometricSubsample : public ClIpCalibrateGeometricQuantized
{
public:
    TpIpCalibrateGeometricSubsample() = default;

    std::unique_ptr<ClProcessorBase> New() const override
    {
        return zx::imaging::NewProcessor<TpIpCalibrateGeometricSubsample>();
    }
    const char* GetName() const override { return "TpIpCalibrateGeometricSubsample"; }
    const TpArrayStatic<QuantizedTaps>& GetWeights() const override { return m_Interpolation.GetWeights(); }

    // Distance between spline evaluations; 0 is refused (-44) when the table is built.
    void SetStep(std::uint8_t step) { m_nStep = step; }
    std::uint8_t GetStep() const { return m_nStep; }

    void InitiateParams(const PointSet& targetSet, const PointSet* const measuredSets[], std::uint32_t count) override
    {
        RequireOneSet(count);
        // Has to come before the positions are constructed, because the node counts are found by
        // dividing by the step.
        if (m_nStep == 0) {
            throw ClException(QRK_ERROR_INVALID_PARAMETER, false);
        }
        Spline spline;
        spline.Build(static_cast<int>(targetSet.GetCount()), targetSet.GetData(), measuredSets[0]->GetData());
        // The constructor calls this lambda at once and does not keep it, so capturing the local
        // spline by reference is enough.
        const ClSubsampledPositions positions(m_nOutputWidth, m_nOutputHeight, m_nStep, [&](double x, double y) {
            double sx = 0.0;
            double sy = 0.0;
            spline.Evaluate(x, y, &sx, &sy);
            return std::pair<double, double>(sx, sy);
        });
        AllocateTable(sizeof(STQuantizedEntry), TableEntryCount());
        STQuantizedEntry* table = TableAs<STQuantizedEntry>();
        const std::size_t width = m_nOutputWidth;
        // Pixels arrive cell by cell, not row by row, so the index is computed from x and y
        // instead of advancing a pointer.
        positions.ForEachPixel([&](std::uint32_t x, std::uint32_t y, double sx, double sy) {
            table[y * width + x] = EntryAt(sx, sy, m_nInputWidth, m_nInputHeight);
        });
    }

private:
    Interpolation m_Interpolation;
    // With 8, an output of 100 x 100 takes 14 x 14 = 196 spline evaluations instead of 10000.
    std::uint8_t m_nStep = 8;
};

// Each side gets its length divided by step, rounded up, plus one node, so the last pixel also has
// a node at or beyond it. Width 100 with step 8 gives 115 / 8 = 14 columns, the last at x = 104;
// width 96 gives 13, the last at x = 96.
template <class Map>
ClSubsampledPositions::ClSubsampledPositions(std::uint32_t width, std::uint32_t height, std::uint32_t step, Map map)
    : m_nWidth(width), m_nHeight(height), m_nStep(step), m_nColumns((width + 2 * step - 1) / step),
      m_nRows((height + 2 * step - 1) / step), m_X(std::size_t{m_nColumns} * m_nRows),
      m_Y(std::size_t{m_nColumns} * m_nRows)
{
    for (std::uint32_t i = 0; i < m_nRows; ++i) {
        for (std::uint32_t j = 0; j < m_nColumns; ++j) {
            const auto [sx, sy] = map(static_cast<double>(j * step), static_cast<double>(i * step));
            m_X[std::size_t{i} * m_nColumns + j] = sx;
            m_Y[std::size_t{i} * m_nColumns + j] = sy;
        }
    }
}

template <class Visit>
void ClSubsampledPositions::ForEachPixel(Visit visit) const
{
    const double q = 1.0 / m_nStep;
    // There is one cell fewer than nodes in each direction. A side of length 0 has a single node,
    // hence no cell and no visit.
    for (std::uint32_t i = 0; i + 1 < m_nRows; ++i) {
        for (std::uint32_t j = 0; j + 1 < m_nColumns; ++j) {
            const std::size_t tl = std::size_t{i} * m_nColumns + j;
            const std::size_t bl = tl + m_nColumns;
            double leftX = m_X[tl];
            double rightX = m_X[tl + 1];
            double leftY = m_Y[tl];
            double rightY = m_Y[tl + 1];
            // Change per pixel row along the cell's left and right edges; adding it row by row
            // replaces a full bilinear formula for each pixel.
            const double leftStepX = (m_X[bl] - m_X[tl]) * q;
            const double rightStepX = (m_X[bl + 1] - m_X[tl + 1]) * q;
            const double leftStepY = (m_Y[bl] - m_Y[tl]) * q;
            const double rightStepY = (m_Y[bl + 1] - m_Y[tl + 1]) * q;
            for (std::uint32_t k = 0; k < m_nStep; ++k) {
                const std::uint32_t y = i * m_nStep + k;
                double gx = leftX;
                double gy = leftY;
                for (std::uint32_t l = 0; l < m_nStep; ++l) {
                    const std::uint32_t x = j * m_nStep + l;
                    // The last cells can reach past the image: at width 100 and step 8 the final
                    // one spans x = 96 to 103, and 100 to 103 are dropped here.
                    if (x < m_nWidth && y < m_nHeight) {
                        visit(x, y, gx, gy);
                    }
                    // With leftX = 10, rightX = 18 and step 8 the pixels get 10, 11, up to 17. The
                    // value 18 belongs to the first pixel of the next cell, so no pixel is visited
                    // twice.
                    gx = gx + (rightX - leftX) * q;
                    gy = gy + (rightY - leftY) * q;
                }
                leftX = leftX + leftStepX;
                rightX = rightX + rightStepX;
                leftY = leftY + leftStepY;
                rightY = rightY + rightStepY;
            }
        }
    }
}
