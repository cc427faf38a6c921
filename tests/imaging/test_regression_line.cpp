#include "imaging/RegressionLine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

ClRegressionLine Fit(const std::vector<ClVector>& points)
{
    ClRegressionLine line;
    for (const ClVector& p : points)
        line.AddPoint(p);
    return line;
}

struct FitCase
{
    const char* name;
    std::vector<ClVector> points;
    bool yOnX;
    double slope;
    double intercept;
    ClVector first;
    ClVector second;
};

void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegressionFits : public ::testing::TestWithParam<FitCase>
{};

// The form reported by the parameters and the one the end points use come from one rule.
TEST_P(RegressionFits, FormParametersAndEndPoints)
{
    const FitCase& c = GetParam();
    const ClRegressionLine line = Fit(c.points);
    double slope = -7.0;
    double intercept = -7.0;
    EXPECT_EQ(line.GetLineParameters(slope, intercept), c.yOnX);
    EXPECT_DOUBLE_EQ(slope, c.slope);
    EXPECT_DOUBLE_EQ(intercept, c.intercept);
    ClVector first;
    ClVector second;
    line.GetEndPoints(first, second);
    EXPECT_DOUBLE_EQ(first.x, c.first.x);
    EXPECT_DOUBLE_EQ(first.y, c.first.y);
    EXPECT_DOUBLE_EQ(second.x, c.second.x);
    EXPECT_DOUBLE_EQ(second.y, c.second.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionFits,
    ::testing::Values(
        FitCase{"shallow", {{0, 1}, {2, 2}, {4, 3}}, true, 0.5, 1.0, {0, 1}, {4, 3}},
        FitCase{"steep", {{0, 1}, {1, 3}, {2, 5}}, false, 0.5, -0.5, {0, 1}, {2, 5}},
        FitCase{"vertical", {{1, 0}, {1, 5}, {1, 9}}, false, 0.0, 1.0, {1, 0}, {1, 9}},
        FitCase{"horizontal", {{0, 2}, {3, 2}, {7, 2}}, true, 0.0, 2.0, {0, 2}, {7, 2}},
        FitCase{"two steep points", {{0, 0}, {1, 10}}, false, 0.1, 0.0, {0, 0}, {1, 10}},
        FitCase{"descending", {{0, 4}, {2, 3}, {4, 2}}, true, -0.5, 4.0, {0, 4}, {4, 2}},
        // Coincident points have no direction: no line, and the end points are the box corners.
        FitCase{"coincident", {{2, 3}, {2, 3}, {2, 3}}, false, 0.0, 0.0, {2, 3}, {2, 3}},
        // Their determinants come out a rounding error away from 0 here.
        FitCase{"coincident fractions", {{0.1, 0.7}, {0.1, 0.7}, {0.1, 0.7}}, false, 0.0, 0.0, {0.1, 0.7}, {0.1, 0.7}},
        FitCase{"one point", {{2, 3}}, false, 0.0, 0.0, {2, 3}, {2, 3}},
        FitCase{"no point", {}, false, 0.0, 0.0, {0, 0}, {0, 0}}),
    [](const ::testing::TestParamInfo<FitCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

struct DistanceCase
{
    std::vector<ClVector> points;
    ClVector query;
    double distance;
};

TEST(RegressionLine, DistanceIsPerpendicularOrFromTheSinglePoint)
{
    const std::vector<DistanceCase> cases = {
        {{{0, 0}, {10, 0}}, {5, 3}, 3.0},
        {{{0, 0}, {10, 0}}, {-5, -4}, 4.0}, // beyond the end points, below the line
        {{{0, 0}, {0, 10}}, {-2, 20}, 2.0}, // x on y
        {{{0, 0}, {4, 4}}, {0, 4}, 2.8284271247461903},
        {{{2, 3}}, {5, 7}, 5.0},         // one point: distance from it
        {{}, {3, 4}, 5.0},               // none: distance from the origin
        {{{2, 3}, {2, 3}}, {5, 7}, 5.0}, // coincident: distance from the common point
    };
    for (const DistanceCase& c : cases) {
        const ClRegressionLine line = Fit(c.points);
        EXPECT_NEAR(line.GetDistance(c.query), c.distance, 1e-12)
            << c.points.size() << " points, query (" << c.query.x << ", " << c.query.y << ")";
    }
}

} // namespace
