#pragma once

#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"

// The PR10 target: 8 x 8 dark dots, 10 mm apart, seen at 1052 x 768 dpi, calibrated to
// 1600 x 1600 pixels at 500 dpi.
class ClIpCalibrateGeometricBuildRefPointsPR10Donut : public ClIpCalibrateGeometricBuildRefPointsBase
{
public:
    ClIpCalibrateGeometricBuildRefPointsPR10Donut();

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpCalibrateGeometricBuildRefPointsPR10Donut"; }
    void BuildTargetPoints(PointSet& points, double dpiX, double dpiY, double offsetXmm,
                           double offsetYmm) const override;
    void GridToArray(DotList& dots, PointSet& measured) override;
    void GetDotsPerColumn(std::vector<std::int32_t>& counts) const override;
    void MoveTarget(PointSet& points) const override;
};
