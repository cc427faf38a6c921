#pragma once

#include "foundation/Vector.h"

#include <cstdint>

// Least-squares line through a growing set of points, kept as sums so that no point is stored.
// The line is fitted both as y on x and as x on y; the better conditioned form is reported.
class ClRegressionLine
{
public:
    ClRegressionLine() = default;
    virtual ~ClRegressionLine() = default;

    void AddPoint(const ClVector& point);

    // True for y = slope * x + intercept; false for x = slope * y + intercept, or for no line at
    // all (fewer than two points, or all points equal), when slope and intercept are 0.
    bool GetLineParameters(double& slope, double& intercept) const;
    // The fitted line over the points' bounding box; the box corners when there is no line.
    void GetEndPoints(ClVector& first, ClVector& second) const;
    // Perpendicular distance from the fitted line; with fewer than two points, the distance from
    // the single point (or from the origin when there is none).
    double GetDistance(const ClVector& point) const;

    std::int32_t GetCount() const { return m_nCount; }

private:
    struct Form
    {
        bool yOnX;
        double slope;
        double intercept;
    };

    // The one rule by which both the parameters and the end points pick their form.
    Form ChooseForm() const;
    // All points lie on one spot, so no direction can be fitted.
    bool IsDegenerate() const;
    double DeterminantX() const;
    double DeterminantY() const;

    std::int32_t m_nCount = 0;
    double m_dMinX = 0.0;
    double m_dMinY = 0.0;
    double m_dMaxX = 0.0;
    double m_dMaxY = 0.0;
    double m_dSumXY = 0.0;
    double m_dSumX = 0.0;
    double m_dSumY = 0.0;
    double m_dSumXX = 0.0;
    double m_dSumYY = 0.0;
};
