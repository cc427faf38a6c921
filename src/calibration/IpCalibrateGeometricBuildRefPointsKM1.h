#pragma once

#include "calibration/IpCalibrateGeometricBuildRefPointsBase.h"

// The KM1 target: seven columns of 10, 11, 11, 11, 11, 11 and 10 bright dots, 2 mm apart, seen in
// the scanner's raw image, calibrated to 320 x 480 pixels at 500 dpi.
class ClIpCalibrateGeometricBuildRefPointsKM1 : public ClIpCalibrateGeometricBuildRefPointsBase
{
public:
    // The KM1 raw resolution and dot shape limits.
    static constexpr double kRawResolutionX = 492.706;
    static constexpr double kRawResolutionY = 1009.287;
    static constexpr double kMinEccentricity = 0.25;
    static constexpr double kMaxEccentricity = 0.5;

    ClIpCalibrateGeometricBuildRefPointsKM1(double inputResolutionX, double inputResolutionY, double minEccentricity,
                                            double maxEccentricity);

    std::unique_ptr<ClProcessorBase> New() const override;
    const char* GetName() const override { return "ClIpCalibrateGeometricBuildRefPointsKM1"; }
    void BuildTargetPoints(PointSet& points, double dpiX, double dpiY, double offsetXmm,
                           double offsetYmm) const override;
    void GridToArray(DotList& dots, PointSet& measured) override;
    void GetDotsPerColumn(std::vector<std::int32_t>& counts) const override;
    void MoveTarget(PointSet& points) const override;
};
