#pragma once

#include "calibration/CalibrateGeometricData.h"
#include "calibration/ThinPlateSplinesBOOST.h"
#include "foundation/Array.h"
#include "foundation/FpImage.h"
#include "foundation/ProcessorBase.h"
#include "foundation/SourceLocation.h"
#include "foundation/Vector.h"
#include "imaging/IpConnectedComponent2.h"

#include <cstdint>
#include <memory>
#include <vector>

// Finds the dots of a calibration target in a raw image, fits them to the target's grid and writes
// a geometric record of ideal and measured points; also checks a stored record against the
// target. A model subclass supplies the grid layout, its constants and the final matching.
class ClIpCalibrateGeometricBuildRefPointsBase : public ClProcessorBase
{
public:
    // The log level of the builder's trace lines.
    static constexpr int kTraceLevel = 7;

    // One candidate dot of the raw image, or one stored point pair.
    class ClDot
    {
    public:
        // Links to dots of the same list; not owned.
        using Neighbours = TpArrayDynamic<ClDot*, 10>;

        ClDot() = default;
        ClDot(const ClDot&) = delete;
        ClDot& operator=(const ClDot&) = delete;
        virtual ~ClDot() = default;

        // Appends other unless present; with both, this dot to other's list likewise.
        void AddNeighbour(ClDot* other, bool both);
        // Drops every link to other, keeping the order of the rest.
        void Remove(const ClDot* other);
        // The neighbour whose direction is closest to k * pi/4 (k = 0 along +x, 2 along +y), when
        // that closeness is below the tolerance; else null. Earlier neighbours win ties.
        ClDot* GetNeighbourInDirection(std::int32_t direction, double tolerance) const;

        ClVector m_Position;
        double m_dColumn = -1.0;
        double m_dRow = -1.0;
        ClVector m_Target{-1.0, -1.0};
        ClVector m_BoxCentre;
        std::int32_t m_nReason = 0;
        bool m_bValid = true;
        double m_dEccentricity = -1.0;
        double m_dArea = -1.0;
        double m_dGrey = -1.0;
        std::int32_t m_nIndex = 0;
        Neighbours m_Neighbours;
    };

    // Why a dot was dropped.
    enum EReason : std::int32_t
    {
        eReasonNone = 0,
        eReasonEccentricityLow = 1,
        eReasonEccentricityHigh = 2,
        eReasonAreaSmall = 3,
        eReasonAreaBig = 4,
        eReasonNoNeighbours = 5,
        eReasonNoCorrespondence = 6,
        eReasonMissesIdeal = 7,
    };

    // The dot list owns its dots; the neighbour links point into it.
    using DotList = std::vector<std::unique_ptr<ClDot>>;
    using PointSet = ClCalibrateGeometricData::PointSet;
    using ComponentList = ClIpConnectedComponent2::ComponentsArray_t;

    ClIpCalibrateGeometricBuildRefPointsBase() = default;

    void BindParameters(ClParameterContainer& container) override;
    // The whole pipeline: needs m_pInImage (8-bit, 1 to 3 planes) and m_pOutData; returns 0 or
    // throws. A failure leaves the record cleared or partly filled.
    int Process() override;

    // The model's ideal dot positions, column by column, at the given resolution and offset.
    virtual void BuildTargetPoints(PointSet& points, double dpiX, double dpiY, double offsetXmm,
                                   double offsetYmm) const = 0;
    void GetTargetPoints(PointSet& points, double dpiX, double dpiY, double offsetXmm, double offsetYmm) const;
    // Finds the dots of one 8-bit plane into the list.
    virtual void LocatePoints(const ClImage& plane, DotList& dots);
    // Grid fitting and matching of one plane's dots into the measured set.
    virtual void AssociatePoints(DotList& dots, PointSet& measured);
    // Orders the dots like the target into the measured set, or throws -600.
    virtual void GridToArray(DotList& dots, PointSet& measured) = 0;
    // One dot per stored point pair, placed in the model's grid; -39 for arrays of different
    // length or more points than the grid has places.
    virtual void BuildDotsFromArrays(const PointSet& source, const PointSet& target, DotList& dots) const;
    // Dots in each target column, left to right.
    virtual void GetDotsPerColumn(std::vector<std::int32_t>& counts) const = 0;
    // Shifts every point by one pitch in calibrated pixels.
    virtual void MoveTarget(PointSet& points) const = 0;

    // Makes one dot per component, drops misshapen ones and links dots about one spacing apart.
    void BuildGrid(DotList& dots, const ComponentList& components) const;
    // Column by column, left to right, each column top to bottom.
    void SortXY(DotList& dots) const;
    // Keeps in each dot's own list at most one neighbour per direction.
    void ReduceToFittingNeighbours(DotList& dots) const;
    void RemoveGridPoint(DotList& dots, std::size_t index) const;
    // Mean of the valid dots that carry no reason; (0, 0) for none.
    ClVector GetCentreOfGrid(const DotList& dots) const;
    // Mean of the points; (0, 0) for none.
    ClVector GetCentreOfArray(const PointSet& points) const;
    // Moves the calibrated target points so that the target sits in the middle of the output.
    void CenterTarget(PointSet& target, const PointSet& measured, std::uint32_t planes) const;
    void DrawDebugImage(const DotList& dots, ClImage& debugImage) const;
    // Trace lines describing every dot and the shape ranges.
    void DumpDots(const DotList& dots) const;
    // Throws -39 unless the record's target set is the model grid moved as a whole and its first
    // measured set steps evenly between grid neighbours. The record is never changed.
    void CheckCalibrationData(const ClCalibrateGeometricData& record) const;

    // Spacing of neighbouring dots in raw pixels, across and down.
    double RawSpacingX() const { return m_dInputResolutionX / 25.4 * m_dDotPitch; }
    double RawSpacingY() const { return m_dInputResolutionY / 25.4 * m_dDotPitch; }

    ClImage* m_pInImage = nullptr;                  // borrowed
    ClImage* m_pOutDebugImage = nullptr;            // borrowed, optional
    ClCalibrateGeometricData* m_pOutData = nullptr; // borrowed
    double m_dGreyOffset = 0.0;                     // binarisation offset, grey levels
    bool m_bCenterOnImageBorders = true;            // else through the target's extent
    double m_dBottomMargin = 0.0;                   // mm below the target, extent method
    double m_dDotPitch = 0.0;                       // mm
    double m_dNeighbourTolerance = 0.0;             // fraction of the pitch
    double m_dMinEccentricity = 0.0;
    double m_dMaxEccentricity = 0.0;
    double m_dMinArea = 0.0; // pixels
    double m_dMaxArea = 0.0;
    bool m_bBrightDots = false;
    double m_dInputResolutionX = 0.0; // dpi
    double m_dInputResolutionY = 0.0;
    double m_dOutputResolutionX = 0.0;
    double m_dOutputResolutionY = 0.0;
    std::int32_t m_nOutputWidth = 0;
    std::int32_t m_nOutputHeight = 0;
    double m_dMaxColumnAngle = 0.0;    // degrees
    double m_dMaxColumnDistance = 0.0; // pixels
    double m_dMaxRowAngle = 0.0;
    double m_dMaxRowDistance = 0.0;

protected:
    // The matching both models share: ideal points at the given offset, the y tolerance widened
    // by yFactor, then the column and row line tests. Exceptions name the caller's file.
    void MatchGridToTarget(DotList& dots, PointSet& measured, double offsetMm, double yFactor,
                           SourceLocation where = SourceLocation::current()) const;
    // The ideal points of the columns, each top to bottom, one pitch apart.
    void AppendGridColumns(PointSet& points, double dpiX, double dpiY, double offsetXmm, double offsetYmm) const;
    void ShiftByPitch(PointSet& points) const;

private:
    void CheckLines(const PointSet& measured, const std::vector<std::int32_t>& counts,
                    const SourceLocation& where) const;
    void RemoveLessNeighbours(DotList& dots) const;
    using Spline = TpThinPlateSplines<float, Default<float>>;
    // Mean mapped y along a row of calibrated positions (down: mean mapped x along a column).
    double GetBorderDelta(const Spline& spline, double startX, double startY, std::int32_t steps, bool down) const;
};
