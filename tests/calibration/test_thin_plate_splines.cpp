/*
 * Builds thin-plate splines from pairs of origin and target points and checks the stored weights,
 * the mapped points and the failures. Typed tests run each body for double and for float, with
 * tolerances chosen by type or wide enough for both. Build has to succeed before Evaluate may be
 * called, and a failed Build must leave the earlier state in place. Point pairs from two scanner
 * records supply realistic systems; on these the float result is held against the double one, and
 * the double one against a separate solve by OpenCV.
 */
#include "OpenCvThinPlate.h"
#include "SplineTestSupport.h"

#include "calibration/ThinPlateSplinesBOOST.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace calibration_test;

// Both texts arrive with the same error code, so only the text tells a singular system from other
// failures such as non-finite points. Neither is a tail of the other, which lets EndsWith separate
// them.
constexpr const char* kSingular =
    "Generation of Geometric Calibration data not possible, singularity detected, contact Zelmorix";
constexpr const char* kGeneration = "Generation of Geometric Calibration data not possible, contact Zelmorix";

// Code 0 stands for a call that threw nothing, so a check for a non-zero code also catches a
// missing exception.
struct StFailure
{
    std::int32_t code = 0;
    std::string message;
};

// Runs the call and turns what it throws into a value, so a test can compare code and message and
// then go on to look at the spline.
template <typename Call>
StFailure FailureOf(Call&& call)
{
    const auto thrown = zx_test::ThrownBy(std::forward<Call>(call));
    return StFailure{thrown.Code(), thrown.Message()};
}

// The size is compared first because the subtraction is unsigned: with a text shorter than the
// tail it would wrap to a huge position and compare would throw. Callers put a line break before
// the tail, so the whole last line of the message has to match.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

template <typename T>
class ThinPlateSplinesTyped : public ::testing::Test
{};
using ValueTypes = ::testing::Types<double, float>;
// Each TYPED_TEST below is instantiated once per type in the list, with TypeParam naming the type.
TYPED_TEST_SUITE(ThinPlateSplinesTyped, ValueTypes);

// An affine map needs no bending: the kernel weights vanish and the affine part carries the map.
TYPED_TEST(ThinPlateSplinesTyped, AffineMapIsReproducedWithoutKernelWeights)
{
    using T = TypeParam;
    // The map is x' = a0 + ax * x + ay * y and y' = b0 + bx * x + by * y. In the sheared grid the
    // origin (1, 2) goes to 7 + 1.5 + 0.5 = 9 and 4 - 0.1 + 4 = 7.9.
    struct StAffine
    {
        const char* name;
        double a0, ax, ay, b0, bx, by;
        std::vector<ClVector> origin;
    };
    const std::vector<ClVector> square{{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    const std::vector<StAffine> cases{
        {"shifted square", 3, 1, 0, -2, 0, 1, square},
        {"scaled and sheared grid", 7, 1.5, 0.25, 4, -0.1, 2, {{1, 2}, {40, 3}, {20, 30}, {5, 44}, {33, 41}, {17, 12}}},
    };
    for (const StAffine& c : cases) {
        std::vector<ClVector> target;
        for (const ClVector& p : c.origin) {
            target.push_back({c.a0 + c.ax * p.x + c.ay * p.y, c.b0 + c.bx * p.x + c.by * p.y});
        }
        TpThinPlateSplines<T, Default<T>> spline;
        spline.Build(static_cast<int>(c.origin.size()), c.origin.data(), target.data());
        const std::size_t n = c.origin.size();
        // Each weight vector holds the n kernel weights first, then the constant, the x and the y
        // coefficient, which is why the affine part is read from index n on.
        ASSERT_EQ(spline.GetXWeights().size(), n + 3) << c.name;
        const double tolerance = std::is_same_v<T, double> ? 1e-9 : 1e-3;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(spline.GetXWeights()[i], 0.0, tolerance) << c.name << " w_x " << i;
            EXPECT_NEAR(spline.GetYWeights()[i], 0.0, tolerance) << c.name << " w_y " << i;
        }
        // The constants get a hundred times the tolerance of the slopes, 0.1 for float and 1e-7
        // for double.
        EXPECT_NEAR(spline.GetXWeights()[n], c.a0, 100 * tolerance) << c.name;
        EXPECT_NEAR(spline.GetXWeights()[n + 1], c.ax, tolerance) << c.name;
        EXPECT_NEAR(spline.GetXWeights()[n + 2], c.ay, tolerance) << c.name;
        EXPECT_NEAR(spline.GetYWeights()[n], c.b0, 100 * tolerance) << c.name;
        EXPECT_NEAR(spline.GetYWeights()[n + 1], c.bx, tolerance) << c.name;
        EXPECT_NEAR(spline.GetYWeights()[n + 2], c.by, tolerance) << c.name;
        // Two control points, then two points that are not in either grid. (-3, 12.5) lies outside
        // both, so the affine map has to continue beyond the control points.
        for (const ClVector& p : std::vector<ClVector>{c.origin[0], c.origin[1], {5, 5}, {-3, 12.5}}) {
            T x{};
            T y{};
            spline.Evaluate(static_cast<T>(p.x), static_cast<T>(p.y), &x, &y);
            EXPECT_NEAR(x, c.a0 + c.ax * p.x + c.ay * p.y, 0.01) << c.name;
            EXPECT_NEAR(y, c.b0 + c.bx * p.x + c.by * p.y, 0.01) << c.name;
        }
    }
}

TYPED_TEST(ThinPlateSplinesTyped, ArgumentFaultsAreReportedInTheirOrder)
{
    using T = TypeParam;
    const std::vector<ClVector> points{{0, 0}, {1, 0}, {0, 1}};
    struct StCase
    {
        const char* name;
        int n;
        const ClVector* origin;
        const ClVector* target;
        const char* text;
    };
    // Several cases hold two faults at once to fix the order of the checks: origin, then target,
    // then size. A null target with size 0 must therefore report the target, and a negative size
    // shares the text of zero.
    const std::vector<StCase> cases{
        {"both null", 3, nullptr, nullptr, "pvOrigin is NULL."},
        {"origin null", 3, nullptr, points.data(), "pvOrigin is NULL."},
        {"target null", 3, points.data(), nullptr, "pvTarget is NULL."},
        {"null target before zero size", 0, points.data(), nullptr, "pvTarget is NULL."},
        {"zero size", 0, points.data(), points.data(), "nSize == NULL."},
        {"negative size", -2, points.data(), points.data(), "nSize == NULL."},
    };
    for (const StCase& c : cases) {
        TpThinPlateSplines<T, Default<T>> spline;
        const StFailure failure = FailureOf([&] { spline.Build(c.n, c.origin, c.target); });
        EXPECT_EQ(failure.code, QRK_ERROR_INVALID_PARAMETER) << c.name;
        EXPECT_TRUE(EndsWith(failure.message, std::string("\n") + c.text)) << c.name << ": " << failure.message;
        // A refused call must leave no control points behind in a fresh spline.
        EXPECT_EQ(spline.GetControlPointCount(), 0u) << c.name;
    }
}

TYPED_TEST(ThinPlateSplinesTyped, UnbuiltSplineRefusesToEvaluate)
{
    using T = TypeParam;
    TpThinPlateSplines<T, Default<T>> spline;
    // 5 and 6 are markers: the exception has to come before either output is written, and the
    // checks at the end compare with them.
    T x = 5;
    T y = 6;
    try {
        spline.Evaluate(1, 2, &x, &y);
        FAIL() << "evaluated without control points";
    } catch (const ClExZelmorix& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_INITIALIZED);
        // The message is compared in full here, not by its tail, so it has to be the bare text of
        // the code.
        EXPECT_STREQ(e.what(), GetErrorText(QRK_ERROR_INITIALIZED));
    }
    EXPECT_EQ(x, T(5));
    EXPECT_EQ(y, T(6));
}

// Singular systems and non-finite points fail with -600, and a failed build keeps what the spline
// held: nothing for a fresh spline, the earlier solution for a built one.
TYPED_TEST(ThinPlateSplinesTyped, FailedBuildChangesNothing)
{
    using T = TypeParam;
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct StCase
    {
        const char* name;
        std::vector<ClVector> origin;
        std::vector<ClVector> target;
        const char* text;
    };
    // Equal origins give two identical rows in the system, so it is singular even when their
    // targets agree. Collinear origins fail too: for (0, 0), (1, 1), (2, 2) the x and y columns of
    // the affine part are the same. The non-finite cases use otherwise solvable points, so nothing
    // else can cause their failure.
    const std::vector<StCase> cases{
        {"equal origins", {{0, 0}, {4, 0}, {4, 0}, {0, 4}}, {{1, 1}, {5, 1}, {6, 2}, {1, 5}}, kSingular},
        {"equal origins with equal targets", {{2, 2}, {2, 2}, {9, 3}}, {{0, 0}, {0, 0}, {7, 1}}, kSingular},
        {"collinear origins", {{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}, kSingular},
        {"NaN origin", {{0, 0}, {nan, 0}, {0, 4}}, {{0, 0}, {4, 0}, {0, 4}}, kGeneration},
        {"infinite target", {{0, 0}, {4, 0}, {0, 4}}, {{0, 0}, {4, inf}, {0, 4}}, kGeneration},
        {"NaN target", {{0, 0}, {4, 0}, {0, 4}}, {{0, 0}, {4, 0}, {0, nan}}, kGeneration},
    };
    const std::vector<ClVector> square{{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    // These targets are not an affine image of the square: opposite corners add up to (11, 10) and
    // (12, 11). The kernel weights are therefore not zero, and the later comparison covers them as
    // well as the affine part.
    const std::vector<ClVector> bent{{1, 1}, {12, 0}, {0, 11}, {10, 9}};
    for (const StCase& c : cases) {
        TpThinPlateSplines<T, Default<T>> fresh;
        const StFailure failure =
            FailureOf([&] { fresh.Build(static_cast<int>(c.origin.size()), c.origin.data(), c.target.data()); });
        EXPECT_EQ(failure.code, QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE) << c.name;
        EXPECT_TRUE(EndsWith(failure.message, std::string("\n") + c.text)) << c.name << ": " << failure.message;
        EXPECT_EQ(fresh.GetControlPointCount(), 0u) << c.name;
        EXPECT_TRUE(fresh.GetXWeights().empty()) << c.name;
        T x{};
        T y{};
        // The failed build must leave the fresh spline unbuilt, so evaluating it still throws.
        EXPECT_THROW(fresh.Evaluate(1, 1, &x, &y), ClExZelmorix) << c.name;

        TpThinPlateSplines<T, Default<T>> built;
        built.Build(4, square.data(), bent.data());
        T beforeX{};
        T beforeY{};
        // (3, 7) is not a control point, so its value depends on the stored weights and points
        // together.
        built.Evaluate(3, 7, &beforeX, &beforeY);
        EXPECT_NE(
            FailureOf([&] { built.Build(static_cast<int>(c.origin.size()), c.origin.data(), c.target.data()); }).code,
            0)
            << c.name;
        EXPECT_EQ(built.GetControlPointCount(), 4u) << c.name;
        T afterX{};
        T afterY{};
        built.Evaluate(3, 7, &afterX, &afterY);
        // Exact equality is right even for float: the same stored solution evaluated twice at the
        // same point gives the same bits, so any difference means the failed build changed
        // something.
        EXPECT_EQ(afterX, beforeX) << c.name;
        EXPECT_EQ(afterY, beforeY) << c.name;
    }
}

// The float instance serves the dot-grid finder: on both scanners' distorted grids it must solve
// and hold every pair within the 0.01 of its own check, and stay near the double solution between
// the dots.
TYPED_TEST(ThinPlateSplinesTyped, DistortedScannerGridsAreHeld)
{
    using T = TypeParam;
    for (const StGeometricRecordContent& content : {Km1RecordContent(), Pr10RecordContent()}) {
        const StPointPairs pairs = PairsOf(content);
        const int n = static_cast<int>(pairs.origin.size());
        TpThinPlateSplines<T, Default<T>> spline;
        // An assertion, because the evaluations below would throw on a spline that was not built.
        ASSERT_NO_THROW(spline.Build(n, pairs.origin.data(), pairs.target.data())) << n;
        // Double in both instantiations. In the double run it repeats the tested spline, so the
        // comparison between the dots says something only for float.
        TpThinPlateSplines<double, Default<double>> reference;
        reference.Build(n, pairs.origin.data(), pairs.target.data());
        for (int i = 0; i < n; ++i) {
            T x{};
            T y{};
            spline.Evaluate(static_cast<T>(pairs.origin[i].x), static_cast<T>(pairs.origin[i].y), &x, &y);
            // The limit applies to the distance from the target, not to each coordinate alone. n
            // in the message tells which record failed.
            EXPECT_LE(std::hypot(x - pairs.target[i].x, y - pairs.target[i].y), 0.01) << n << " point " << i;
        }
        // A seventh of the output size, 228.6 for a side of 1600, puts most samples between the
        // dots, where no pair ties the spline down.
        const double stepX = content.outputWidth / 7.0;
        const double stepY = content.outputHeight / 7.0;
        for (double py = 0; py < content.outputHeight; py += stepY) {
            for (double px = 0; px < content.outputWidth; px += stepX) {
                T x{};
                T y{};
                double rx = 0;
                double ry = 0;
                spline.Evaluate(static_cast<T>(px), static_cast<T>(py), &x, &y);
                reference.Evaluate(px, py, &rx, &ry);
                EXPECT_NEAR(x, rx, 0.01) << n << " at " << px << "," << py;
                EXPECT_NEAR(y, ry, 0.01) << n << " at " << px << "," << py;
            }
        }
    }
}

// The double solution against OpenCV's LU solve of the same thin-plate system.
TEST(ThinPlateSplines, DoubleWeightsAndMappingEqualAnIndependentLuSolve)
{
    for (const StGeometricRecordContent& content : {Km1RecordContent(), Pr10RecordContent()}) {
        const StPointPairs pairs = PairsOf(content);
        const int n = static_cast<int>(pairs.origin.size());
        // One row per unknown in the order of the spline's own vectors, n kernel weights and then
        // three affine coefficients; column 0 belongs to x and column 1 to y.
        const cv::Mat weights = SolveThinPlateWithOpenCv(pairs.origin, pairs.target);
        ASSERT_FALSE(weights.empty());

        TpThinPlateSplines<double, Default<double>> spline;
        spline.Build(n, pairs.origin.data(), pairs.target.data());
        for (int i = 0; i < n + 3; ++i) {
            const double wx = weights.at<double>(i, 0);
            const double wy = weights.at<double>(i, 1);
            // The tolerance is relative above 1 and absolute below it: a weight of 250 may differ
            // by 2.5e-7, one of 0.002 by 1e-9. A purely relative limit would ask too much of
            // weights close to zero.
            EXPECT_NEAR(spline.GetXWeights()[i], wx, 1e-9 * std::max(1.0, std::abs(wx))) << n << " w_x " << i;
            EXPECT_NEAR(spline.GetYWeights()[i], wy, 1e-9 * std::max(1.0, std::abs(wy))) << n << " w_y " << i;
        }
        for (const ClVector& p : std::vector<ClVector>{{0, 0}, {17.25, 3.5}, {160, 240}, {299.5, 401.75}}) {
            // The mapping is worked out from OpenCV's weights, not the spline's, so an error in
            // Evaluate cannot hide behind matching weights. The affine part comes first and the
            // kernel terms are added to it.
            double ex =
                weights.at<double>(n, 0) + weights.at<double>(n + 1, 0) * p.x + weights.at<double>(n + 2, 0) * p.y;
            double ey =
                weights.at<double>(n, 1) + weights.at<double>(n + 1, 1) * p.x + weights.at<double>(n + 2, 1) * p.y;
            for (int i = 0; i < n; ++i) {
                const double dx = p.x - pairs.origin[i].x;
                const double dy = p.y - pairs.origin[i].y;
                // The kernel takes the squared distance, so no root is drawn before the call.
                const double u = ThinPlateKernel(dx * dx + dy * dy);
                ex += u * weights.at<double>(i, 0);
                ey += u * weights.at<double>(i, 1);
            }
            double x = 0;
            double y = 0;
            spline.Evaluate(p.x, p.y, &x, &y);
            EXPECT_NEAR(x, ex, 1e-9 * std::max(1.0, std::abs(ex))) << n << " at " << p.x << "," << p.y;
            EXPECT_NEAR(y, ey, 1e-9 * std::max(1.0, std::abs(ey))) << n << " at " << p.x << "," << p.y;
        }
    }
}

} // namespace
