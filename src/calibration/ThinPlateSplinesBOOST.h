#pragma once

#include "foundation/Array.h"
#include "foundation/Vector.h"

#include <span>
#include <vector>

// Traits of a spline's value type; both instances use it as it stands.
template <typename T>
struct Default
{};

// A smooth 2-D to 2-D map through n point pairs: f(p) = a0 + ax*x + ay*y + sum w_i U(|p - c_i|^2)
// per coordinate with U(s) = s ln s. Built once by one LU solve, then evaluated per pixel.
template <typename T, typename Traits = Default<T>>
class TpThinPlateSplines
{
public:
    TpThinPlateSplines() = default;
    TpThinPlateSplines(const TpThinPlateSplines&) = delete;
    TpThinPlateSplines& operator=(const TpThinPlateSplines&) = delete;
    virtual ~TpThinPlateSplines() = default;

    // Makes the spline map pvOrigin[i] to pvTarget[i]. Failures: -44 for a null pointer or
    // nSize <= 0, -600 for a singular system, a non-finite point or a pair the solution misses by
    // more than 0.01. A failed build leaves the spline as it was.
    void Build(int nSize, const ClVector* pvOrigin, const ClVector* pvTarget);

    // Throws ClExZelmorix -1 when the spline was never built.
    void Evaluate(T x, T y, T* outX, T* outY) const;

    std::size_t GetControlPointCount() const { return m_ControlPoints.GetCapacity(); }
    // n kernel weights, then a0, ax, ay; empty before the first successful build.
    std::span<const T> GetXWeights() const { return m_XWeights; }
    std::span<const T> GetYWeights() const { return m_YWeights; }

private:
    T m_Regularisation = T(0);
    TpArrayStatic<ClVector> m_ControlPoints;
    std::vector<T> m_XWeights;
    std::vector<T> m_YWeights;
};

extern template class TpThinPlateSplines<double, Default<double>>;
extern template class TpThinPlateSplines<float, Default<float>>;
