/*
 * Fits a least-squares line to points added one at a time, keeping only their count, sums and
 * bounding box. Each query derives the line anew from those sums, so points and queries can be
 * mixed freely. The line is held either as y over x or as x over y, which lets steep and vertical
 * lines be expressed; the end points and the distance build on that choice.
 */
#include "imaging/RegressionLine.h"

#include <cmath>
#include <numbers>

namespace {

double Length(double x, double y)
{
    return std::sqrt(x * x + y * y);
}

// Angle between u and v in 0..pi; a right angle when either is zero or the cosine is undefined.
double AngleBetween(const ClVector& u, const ClVector& v)
{
    const double f = Length(u.x, u.y) * Length(v.x, v.y);
    if (f == 0.0)
        return std::numbers::pi / 2.0;
    const double c = (u.x * v.x + u.y * v.y) / f;
    // Infinite lengths can give NaN, which would pass both range tests below and reach acos.
    if (std::isnan(c))
        return std::numbers::pi / 2.0;
    // Rounding can push the cosine of parallel vectors just past 1 or -1, where acos returns NaN.
    if (c <= -1.0)
        return std::numbers::pi;
    if (c >= 1.0)
        return 0.0;
    return std::acos(c);
}

} // namespace

void ClRegressionLine::AddPoint(const ClVector& point)
{
    if (m_nCount == 0) {
        m_dMinX = m_dMaxX = point.x;
        m_dMinY = m_dMaxY = point.y;
    } else {
        if (point.x < m_dMinX)
            m_dMinX = point.x;
        if (point.y < m_dMinY)
            m_dMinY = point.y;
        if (point.x > m_dMaxX)
            m_dMaxX = point.x;
        if (point.y > m_dMaxY)
            m_dMaxY = point.y;
    }
    ++m_nCount;
    m_dSumXY += point.x * point.y;
    m_dSumX += point.x;
    m_dSumY += point.y;
    m_dSumYY += point.y * point.y;
    m_dSumXX += point.x * point.x;
}

// Zero when all x are equal, as on a vertical line, where y cannot be fitted over x.
double ClRegressionLine::DeterminantX() const
{
    return m_nCount * m_dSumXX - m_dSumX * m_dSumX;
}

double ClRegressionLine::DeterminantY() const
{
    return m_nCount * m_dSumYY - m_dSumY * m_dSumY;
}

// Equal points can leave the determinants a rounding error away from 0 (three times (0.1, 0.7)
// does), so the bounding box decides as well.
bool ClRegressionLine::IsDegenerate() const
{
    const bool samePoint = m_dMinX == m_dMaxX && m_dMinY == m_dMaxY;
    return m_nCount < 2 || samePoint || (DeterminantX() == 0.0 && DeterminantY() == 0.0);
}

// Computes both fits and picks one. For (0,0) and (1,2), dx is 1 and dy is 4, giving slopes 2 and
// 0.5, so x = 0.5y is chosen.
ClRegressionLine::Form ClRegressionLine::ChooseForm() const
{
    const double n = m_nCount;
    const double dx = DeterminantX();
    const double dy = DeterminantY();
    const double numerator = n * m_dSumXY - m_dSumX * m_dSumY;
    double a1 = 0.0;
    double b1 = 0.0;
    double a2 = 0.0;
    double b2 = 0.0;
    if (dx != 0.0) {
        a1 = numerator / dx;
        b1 = (m_dSumY * m_dSumXX - m_dSumXY * m_dSumX) / dx;
    }
    if (dy != 0.0) {
        a2 = numerator / dy;
        b2 = (m_dSumX * m_dSumYY - m_dSumXY * m_dSumY) / dy;
    }
    const Form yOnX{true, a1, b1};
    const Form xOnY{false, a2, b2};
    // Both fits are zero for points on an axis; the larger spread then tells the x axis from the y
    // axis.
    if (a1 == 0.0 && b1 == 0.0 && a2 == 0.0 && b2 == 0.0)
        return std::fabs(dx) > std::fabs(dy) ? yOnX : xOnY;
    // Steeper than 45 degrees: the x-on-y fit is the better conditioned one.
    if (std::fabs(a1) > std::fabs(a2) && a2 != 0.0)
        return xOnY;
    // Catches vertical lines off the y axis: (3,0) and (3,1) give x = 3.
    if (a1 == 0.0 && a2 == 0.0 && std::fabs(dy) > std::fabs(dx))
        return xOnY;
    if (dx != 0.0)
        return yOnX;
    return xOnY;
}

// True means y = slope * x + intercept. False means x = slope * y + intercept, or a degenerate set
// with both values 0.
bool ClRegressionLine::GetLineParameters(double& slope, double& intercept) const
{
    slope = 0.0;
    intercept = 0.0;
    if (IsDegenerate())
        return false;
    const Form form = ChooseForm();
    slope = form.slope;
    intercept = form.intercept;
    return form.yOnX;
}

void ClRegressionLine::GetEndPoints(ClVector& first, ClVector& second) const
{
    if (IsDegenerate()) {
        first = {m_dMinX, m_dMinY};
        second = {m_dMaxX, m_dMaxY};
        return;
    }
    const Form form = ChooseForm();
    if (form.yOnX) {
        first = {m_dMinX, form.slope * m_dMinX + form.intercept};
        second = {m_dMaxX, form.slope * m_dMaxX + form.intercept};
    } else {
        first = {form.slope * m_dMinY + form.intercept, m_dMinY};
        second = {form.slope * m_dMaxY + form.intercept, m_dMaxY};
    }
}

double ClRegressionLine::GetDistance(const ClVector& point) const
{
    if (m_nCount < 2)
        return Length(point.x - m_dMinX, point.y - m_dMinY);
    ClVector e1;
    ClVector e2;
    GetEndPoints(e1, e2);
    const ClVector u{point.x - e1.x, point.y - e1.y};
    const ClVector v{e1.x - e2.x, e1.y - e2.y};
    // Distance to the endless line, not to the segment. When all points are equal, v is zero, the
    // angle is a right one and the result is the distance to that point.
    return Length(u.x, u.y) * std::sin(AngleBetween(u, v));
}
