/*
 * Fits a thin-plate spline to point pairs and evaluates it. Build checks its input, assembles one
 * symmetric (n + 3) x (n + 3) system, factorises it once, solves it for the x and the y targets,
 * tests the fit and only then replaces the members. Evaluate reads those members, so it needs a
 * successful Build first. Both go through EvaluateWith, which lets Build try out a solution before
 * storing it.
 */
#include "calibration/ThinPlateSplinesBOOST.h"

#include "foundation/BadAlloc.h"
#include "foundation/Exception.h"

#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

namespace ublas = boost::numeric::ublas;

constexpr const char* kSingularText =
    "Generation of Geometric Calibration data not possible, singularity detected, contact Zelmorix";
constexpr const char* kGenerationText = "Generation of Geometric Calibration data not possible, contact Zelmorix";
// Limit for the straight-line distance between a mapped point and its target: a miss of 0.003 in x
// and 0.004 in y counts as 0.005 and passes.
constexpr double kSelfCheckTolerance = 0.01;

// U(s) = s ln s with U(0) = 0, so no logarithm of zero is taken.
template <typename T>
T Kernel(T s)
{
    return s > T(0) ? s * std::log(s) : T(0);
}

bool IsFinite(const ClVector& point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// The mapped position of (x, y) through control points and weights of one solution.
template <typename T>
void EvaluateWith(const ClVector* points, std::size_t n, const T* wx, const T* wy, T x, T y, T* outX, T* outY)
{
    T sumX = T(0);
    T sumY = T(0);
    for (std::size_t i = 0; i < n; ++i) {
        const T dx = x - static_cast<T>(points[i].x);
        const T dy = y - static_cast<T>(points[i].y);
        // The kernel takes the squared distance, so no square root is needed: a control point 2
        // away gives s = 4 and U = 4 ln 4, about 5.545.
        const T u = Kernel<T>(dx * dx + dy * dy);
        sumX += u * wx[i];
        sumY += u * wy[i];
    }
    *outX = ((x * wx[n + 1] + wx[n]) + y * wx[n + 2]) + sumX;
    *outY = ((x * wy[n + 1] + wy[n]) + y * wy[n + 2]) + sumY;
}

} // namespace

template <typename T, typename Traits>
void TpThinPlateSplines<T, Traits>::Build(int nSize, const ClVector* pvOrigin, const ClVector* pvTarget)
{
    if (pvOrigin == nullptr) {
        throw ClException("pvOrigin is NULL.", QRK_ERROR_INVALID_PARAMETER, true);
    }
    if (pvTarget == nullptr) {
        throw ClException("pvTarget is NULL.", QRK_ERROR_INVALID_PARAMETER, true);
    }
    // A negative count would size the system from a wrapped value.
    if (nSize <= 0) {
        throw ClException("nSize == NULL.", QRK_ERROR_INVALID_PARAMETER, true);
    }
    const auto n = static_cast<std::size_t>(nSize);
    // A NaN pivot does not compare equal to zero, so the singularity test further down would not
    // stop a non-finite coordinate.
    for (std::size_t i = 0; i < n; ++i) {
        if (!IsFinite(pvOrigin[i]) || !IsFinite(pvTarget[i])) {
            throw ClException(kGenerationText, QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE, true);
        }
    }

    // The three extra unknowns are the constant, x and y coefficients. Their equations make the
    // kernel weights sum to zero, both plainly and when multiplied by the control points' x or y.
    const std::size_t size = n + 3;
    std::vector<T> wx(size);
    std::vector<T> wy(size);
    TpArrayStatic<ClVector> points;
    TranslateBadAlloc([&] {
        ublas::matrix<T> system(size, size);
        // The loops leave the lower right 3 x 3 block unassigned, and it has to be zero.
        system.clear();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                const double dx = pvOrigin[i].x - pvOrigin[j].x;
                const double dy = pvOrigin[i].y - pvOrigin[j].y;
                system(i, j) = Kernel<T>(static_cast<T>(dx * dx + dy * dy));
            }
            // Kernel(0) is 0, so the diagonal holds the regularisation alone. With 0 there,
            // elimination depends on the row exchanges kept in pivots.
            system(i, i) = system(i, i) + m_Regularisation;
            const T x = static_cast<T>(pvOrigin[i].x);
            const T y = static_cast<T>(pvOrigin[i].y);
            system(i, n) = T(1);
            system(i, n + 1) = x;
            system(i, n + 2) = y;
            system(n, i) = T(1);
            system(n + 1, i) = x;
            system(n + 2, i) = y;
        }
        ublas::vector<T> bx(size);
        ublas::vector<T> by(size);
        // Only the first n entries are assigned below; the last three stay zero for the side
        // conditions on the weights.
        bx.clear();
        by.clear();
        for (std::size_t i = 0; i < n; ++i) {
            bx(i) = static_cast<T>(pvTarget[i].x);
            by(i) = static_cast<T>(pvTarget[i].y);
        }

        ublas::permutation_matrix<std::size_t> pivots(size);
        // The returned row is 1 + the first row whose pivot was exactly zero, 0 when there is none.
        if (ublas::lu_factorize(system, pivots) != 0) {
            // Two equal origin points give two equal rows, and points on one line make the last
            // three columns dependent. Where rounding leaves a tiny pivot instead of zero, this
            // test passes and the fit check below decides.
            throw ClException(kSingularText, QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE, true);
        }
        // Solves in place: targets go in and weights come out, both times from the same factors.
        ublas::lu_substitute(system, pivots, bx);
        ublas::lu_substitute(system, pivots, by);
        std::copy(bx.begin(), bx.end(), wx.begin());
        std::copy(by.begin(), by.end(), wy.begin());
    });

    points.Allocate(n);
    std::copy(pvOrigin, pvOrigin + n, points.GetData());

    // A non-zero regularisation lets the spline miss its targets on purpose, so the fit is tested
    // only without it.
    if (m_Regularisation == T(0)) {
        for (std::size_t i = 0; i < n; ++i) {
            T mappedX{};
            T mappedY{};
            EvaluateWith<T>(points.GetData(), n, wx.data(), wy.data(), static_cast<T>(pvOrigin[i].x),
                            static_cast<T>(pvOrigin[i].y), &mappedX, &mappedY);
            const double ex = static_cast<double>(mappedX) - pvTarget[i].x;
            const double ey = static_cast<double>(mappedY) - pvTarget[i].y;
            // Written so that a NaN distance fails too.
            if (!(std::sqrt(ex * ex + ey * ey) <= kSelfCheckTolerance)) {
                throw ClException(kGenerationText, QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE, true);
            }
        }
    }

    // Nothing is assigned before the last check has passed; a throw placed after this point could
    // leave points and weights of different builds together.
    m_ControlPoints = std::move(points);
    m_XWeights = std::move(wx);
    m_YWeights = std::move(wy);
}

template <typename T, typename Traits>
void TpThinPlateSplines<T, Traits>::Evaluate(T x, T y, T* outX, T* outY) const
{
    const std::size_t n = m_ControlPoints.GetCapacity();
    // Build refuses counts below 1, so zero control points means that no build has succeeded.
    if (n == 0) {
        throw ClExZelmorix(QRK_ERROR_INITIALIZED);
    }
    EvaluateWith<T>(m_ControlPoints.GetData(), n, m_XWeights.data(), m_YWeights.data(), x, y, outX, outY);
}

template class TpThinPlateSplines<double, Default<double>>;
template class TpThinPlateSplines<float, Default<float>>;
