// The dot grid of the reference-point finder: dots and their links, the shape filter, the
// neighbour reduction, the model grids and the matching of dots to a model's ideal points.
#include "RefPointsTestSupport.h"

#include "calibration/IpCalibrateGeometricBuildRefPointsKM1.h"
#include "calibration/IpCalibrateGeometricBuildRefPointsPR10Donut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using refpoints_test::ClTraceRecorder;
using refpoints_test::OutcomeOf;
using Base = ClIpCalibrateGeometricBuildRefPointsBase;
using PointSet = ClCalibrateGeometricData::PointSet;
using ClDot = Base::ClDot;

std::unique_ptr<ClDot> DotAt(double x, double y)
{
    auto dot = std::make_unique<ClDot>();
    dot->m_Position = {x, y};
    return dot;
}

std::vector<const ClDot*> NeighboursOf(const ClDot& dot)
{
    std::vector<const ClDot*> list;
    for (std::size_t i = 0; i < dot.m_Neighbours.GetCount(); ++i) {
        list.push_back(dot.m_Neighbours[i]);
    }
    return list;
}

TEST(RefPointDotTest, LinksAreKeptOnceAndRemovedInOrder)
{
    auto a = DotAt(0, 0);
    auto b = DotAt(10, 0);
    auto c = DotAt(0, 10);
    auto d = DotAt(10, 10);
    a->AddNeighbour(b.get(), true);
    a->AddNeighbour(b.get(), true);
    a->AddNeighbour(c.get(), false);
    a->AddNeighbour(d.get(), true);
    EXPECT_EQ(NeighboursOf(*a), (std::vector<const ClDot*>{b.get(), c.get(), d.get()}));
    EXPECT_EQ(NeighboursOf(*b), (std::vector<const ClDot*>{a.get()}));
    EXPECT_TRUE(NeighboursOf(*c).empty());

    a->Remove(c.get());
    EXPECT_EQ(NeighboursOf(*a), (std::vector<const ClDot*>{b.get(), d.get()}));
    a->Remove(c.get());
    EXPECT_EQ(NeighboursOf(*a), (std::vector<const ClDot*>{b.get(), d.get()}));
}

TEST(RefPointDotTest, NeighbourInDirectionIsTheClosestWithinTheTolerance)
{
    auto centre = DotAt(100, 100);
    auto right = DotAt(110, 101);     // about 0.1 rad below direction 0... on screen: slightly down
    auto rightUp = DotAt(110, 97);    // about 0.29 rad the other way
    auto down = DotAt(100, 120);      // exactly direction 2
    auto downRight = DotAt(110, 110); // exactly direction 1
    auto upLeft = DotAt(90, 90);      // direction 5
    for (ClDot* n : {right.get(), rightUp.get(), down.get(), downRight.get(), upLeft.get()}) {
        centre->AddNeighbour(n, false);
    }
    const double tolerance = std::numbers::pi / 8.0;
    EXPECT_EQ(centre->GetNeighbourInDirection(0, tolerance), right.get());
    EXPECT_EQ(centre->GetNeighbourInDirection(1, tolerance), downRight.get());
    EXPECT_EQ(centre->GetNeighbourInDirection(2, tolerance), down.get());
    EXPECT_EQ(centre->GetNeighbourInDirection(5, tolerance), upLeft.get());
    EXPECT_EQ(centre->GetNeighbourInDirection(4, tolerance), nullptr);
    EXPECT_EQ(centre->GetNeighbourInDirection(7, tolerance), nullptr);
    // A tolerance of 0.05 rad leaves only the exact directions.
    EXPECT_EQ(centre->GetNeighbourInDirection(0, 0.05), nullptr);
    EXPECT_EQ(centre->GetNeighbourInDirection(2, 0.05), down.get());
}

// A grid with round numbers: spacing 40 across and 80 down, tolerance 0.25 of it.
class ClTestBuilder : public Base
{
public:
    ClTestBuilder()
    {
        m_dDotPitch = 2.0;
        m_dInputResolutionX = 508.0; // 40 pixels per 2 mm
        m_dInputResolutionY = 1016.0;
        m_dNeighbourTolerance = 0.25;
        m_dMinEccentricity = 0.2;
        m_dMaxEccentricity = 0.6;
        m_dMinArea = 100.0;
        m_dMaxArea = 200.0;
    }
    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<ClTestBuilder>(); }
    const char* GetName() const override { return "ClTestBuilder"; }
    void BuildTargetPoints(PointSet& points, double dpiX, double dpiY, double offsetXmm,
                           double offsetYmm) const override
    {
        AppendGridColumns(points, dpiX, dpiY, offsetXmm, offsetYmm);
    }
    // Keeps what the association left for the test to look at.
    void GridToArray(DotList& dots, PointSet&) override
    {
        m_Reasons.clear();
        for (const auto& dot : dots) {
            m_Reasons.push_back(dot->m_bValid ? dot->m_nReason : -dot->m_nReason - 100);
        }
    }
    void GetDotsPerColumn(std::vector<std::int32_t>& counts) const override { counts = {2, 2}; }
    void MoveTarget(PointSet& points) const override { ShiftByPitch(points); }

    std::vector<std::int32_t> m_Reasons;
};

ClIpConnectedComponent2::ClComponent ComponentAt(double x, double y, double area = 150.0, double eccentricity = 0.4)
{
    ClIpConnectedComponent2::ClComponent component;
    component.m_dCenterX = x;
    component.m_dCenterY = y;
    component.m_dMinX = x - 3.0;
    component.m_dMaxX = x + 5.0;
    component.m_dMinY = y - 2.0;
    component.m_dMaxY = y + 2.0;
    component.m_dArea = area;
    component.m_dEccentricity = eccentricity;
    component.m_dGrey = 77.0;
    return component;
}

TEST(RefPointBuildGridTest, ShapeFilterGivesTheLastFailingReason)
{
    struct StShape
    {
        double area;
        double eccentricity;
        std::int32_t reason;
    };
    const StShape shapes[] = {
        {150, 0.4, 0}, {150, 0.1, 1}, {150, 0.7, 2}, {50, 0.4, 3},
        {250, 0.4, 4}, {50, 0.1, 3},  {250, 0.9, 4}, {100, 0.2, 0}, // the limits themselves pass
    };
    ClTestBuilder builder;
    ClIpConnectedComponent2::ComponentsArray_t components;
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        // One per column, far apart, so the sort keeps the order.
        components.Add(ComponentAt(1000.0 * static_cast<double>(i), 0.0, shapes[i].area, shapes[i].eccentricity));
    }
    Base::DotList dots;
    builder.BuildGrid(dots, components);
    ASSERT_EQ(dots.size(), std::size(shapes));
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        EXPECT_EQ(dots[i]->m_nReason, shapes[i].reason) << i;
        EXPECT_EQ(dots[i]->m_bValid, shapes[i].reason == 0) << i;
        EXPECT_EQ(dots[i]->m_nIndex, static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(dots[0]->m_BoxCentre.x, 1.0);
    EXPECT_EQ(dots[0]->m_BoxCentre.y, 0.0);
    EXPECT_EQ(dots[0]->m_dGrey, 77.0);
}

TEST(RefPointBuildGridTest, LinksDotsAboutOneSpacingApartOnly)
{
    ClTestBuilder builder;
    ClIpConnectedComponent2::ComponentsArray_t components;
    components.Add(ComponentAt(100, 100));     // 0: the dot under test
    components.Add(ComponentAt(141, 102));     // 1: across, within 10 of (40, 0)
    components.Add(ComponentAt(139, 185));     // 2: diagonal
    components.Add(ComponentAt(95, 175));      // 3: down
    components.Add(ComponentAt(104, 96));      // 4: nearly the same place: no link
    components.Add(ComponentAt(152, 100));     // 5: 52 across: off by 12
    components.Add(ComponentAt(100, 100, 20)); // 6: too small, takes no part
    Base::DotList dots;
    builder.BuildGrid(dots, components);

    const auto dotFor = [&](std::int32_t index) -> const ClDot* {
        for (const auto& dot : dots) {
            if (dot->m_nIndex == index) {
                return dot.get();
            }
        }
        return nullptr;
    };
    const ClDot* under = dotFor(0);
    std::vector<std::int32_t> linked;
    for (const ClDot* n : NeighboursOf(*under)) {
        linked.push_back(n->m_nIndex);
    }
    std::sort(linked.begin(), linked.end());
    EXPECT_EQ(linked, (std::vector<std::int32_t>{1, 2, 3}));
    // Links go both ways; the dot at nearly the same place links to others, never to it.
    for (const std::int32_t other : {1, 2, 3}) {
        const auto back = NeighboursOf(*dotFor(other));
        EXPECT_NE(std::find(back.begin(), back.end(), under), back.end()) << other;
    }
    const auto twin = NeighboursOf(*dotFor(4));
    EXPECT_EQ(std::find(twin.begin(), twin.end(), under), twin.end());
    EXPECT_TRUE(NeighboursOf(*dotFor(6)).empty());
}

TEST(RefPointBuildGridTest, SortRunsColumnByColumnTopToBottom)
{
    ClTestBuilder builder; // half a spacing: 20 pixels
    Base::DotList dots;
    // Two slanted columns, given in scrambled order.
    const ClVector points[] = {{52, 300}, {12, 100}, {45, 20}, {8, 220}, {58, 180}, {3, 10}};
    for (const ClVector& p : points) {
        dots.push_back(DotAt(p.x, p.y));
    }
    builder.SortXY(dots);
    const ClVector expected[] = {{3, 10}, {12, 100}, {8, 220}, {45, 20}, {58, 180}, {52, 300}};
    ASSERT_EQ(dots.size(), std::size(expected));
    for (std::size_t i = 0; i < dots.size(); ++i) {
        EXPECT_EQ(dots[i]->m_Position.x, expected[i].x) << i;
        EXPECT_EQ(dots[i]->m_Position.y, expected[i].y) << i;
    }
    Base::DotList none;
    builder.SortXY(none);
    EXPECT_TRUE(none.empty());
}

TEST(RefPointReduceTest, KeepsTheNeighbourNearestToTheGridPlacePerDirection)
{
    ClTestBuilder builder;
    Base::DotList dots;
    dots.push_back(DotAt(100, 100));
    dots.push_back(DotAt(146, 104)); // across, 7.2 from (40, 0)
    dots.push_back(DotAt(139, 98));  // across, 2.2 from it: stays
    dots.push_back(DotAt(100, 181)); // down, alone in its direction
    dots.push_back(DotAt(137, 82));  // direction 7 (up and right), alone
    for (std::size_t i = 1; i < dots.size(); ++i) {
        dots[0]->AddNeighbour(dots[i].get(), true);
    }
    builder.ReduceToFittingNeighbours(dots);
    EXPECT_EQ(NeighboursOf(*dots[0]), (std::vector<const ClDot*>{dots[2].get(), dots[3].get(), dots[4].get()}));
    // Only the dot's own list changes: the dropped one still names it.
    EXPECT_EQ(NeighboursOf(*dots[1]), (std::vector<const ClDot*>{dots[0].get()}));
}

TEST(RefPointReduceTest, AnOffsetOnASectorBorderTakesTheLowerDirection)
{
    const double border = std::numbers::pi / 8.0;
    const double dy = 40.0 * std::tan(border);
    ASSERT_EQ(std::atan2(dy, 40.0), border) << "the offset must lie exactly on the border";
    ClTestBuilder builder;
    builder.m_dInputResolutionY = 508.0; // square spacing of 40
    Base::DotList dots;
    dots.push_back(DotAt(0, 0));
    dots.push_back(DotAt(40, 0));  // direction 0, on its grid place
    dots.push_back(DotAt(40, dy)); // on the border between 0 and 1
    dots[0]->AddNeighbour(dots[1].get(), false);
    dots[0]->AddNeighbour(dots[2].get(), false);
    builder.ReduceToFittingNeighbours(dots);
    // Taken as direction 0, it loses to the dot on the grid place; as direction 1 it would stay.
    EXPECT_EQ(NeighboursOf(*dots[0]), (std::vector<const ClDot*>{dots[1].get()}));
}

TEST(RefPointAssociateTest, WeaklyLinkedDotsFallPassByPass)
{
    ClTestBuilder builder;
    ClIpConnectedComponent2::ComponentsArray_t components;
    // A 2 x 2 square whose dots link to three each; apart from it a dot linked across (15 down)
    // and diagonally to two dots that are too far apart down to link to each other.
    for (const ClVector p :
         {ClVector{100, 100}, {100, 180}, {140, 100}, {140, 180}, {500, 100}, {540, 115}, {540, 161}}) {
        components.Add(ComponentAt(p.x, p.y));
    }
    Base::DotList dots;
    builder.BuildGrid(dots, components);
    PointSet measured;
    builder.AssociatePoints(dots, measured);
    // The two single-linked dots fall in the first pass, after (500, 100) was passed over with its
    // two links; it falls in a second pass.
    EXPECT_EQ(builder.m_Reasons, (std::vector<std::int32_t>{0, 0, 0, 0, -105, -105, -105}));
}

TEST(RefPointDumpTest, DescribesEveryDotAndTheRanges)
{
    ClTestBuilder builder;
    Base::DotList dots;
    dots.push_back(DotAt(12.5, 3.25));
    dots[0]->m_dEccentricity = 0.3;
    dots[0]->m_dArea = 150;
    dots[0]->m_dGrey = 100.5;
    dots.push_back(DotAt(-1.0, 1000.125));
    dots[1]->m_dEccentricity = 0.45;
    dots[1]->m_dArea = 120;
    dots[1]->m_dGrey = 90;
    dots[1]->m_nReason = 7;
    dots[1]->m_Target = {2.0, 3.0};
    dots.push_back(DotAt(0, 0));
    dots[2]->m_nReason = 3;
    dots[2]->m_bValid = false; // not in the ranges
    dots[2]->m_dArea = 5;
    dots.push_back(DotAt(0, 0));
    dots[3]->m_nReason = 99;
    dots[3]->m_bValid = false;

    ClTraceRecorder traces;
    builder.DumpDots(dots);
    const std::vector<std::string> expected = {
        "  0: Pos(  12.500,    3.250) Target(  -1.000,   -1.000) E( 0.3000) A(  150) G(100.500) Ok(0:-)",
        "  1: Pos(  -1.000, 1000.125) Target(   2.000,    3.000) E( 0.4500) A(  120) G( 90.000) "
        "Removed(7:Dots miss Ideal)",
        "  2: Pos(   0.000,    0.000) Target(  -1.000,   -1.000) E(-1.0000) A(    5) G( -1.000) "
        "Removed(3:Area too small)",
        "  3: Pos(   0.000,    0.000) Target(  -1.000,   -1.000) E(-1.0000) A(   -1) G( -1.000) Removed(99:Unknown)",
        "Eccentricity(  0.300 -   0.450) Area(  120 -   150) Gray( 90.000 - 100.500)",
        "Ranges: Eccentricity(  0.200 -   0.600) Area(  100 -   200)",
    };
    EXPECT_EQ(ClTraceRecorder::Lines(), expected);
}

TEST(RefPointModelTest, TargetPointsOfBothModels)
{
    const ClIpCalibrateGeometricBuildRefPointsKM1 km1(492.706, 1009.287, 0.25, 0.5);
    const double pitch500 = 2.0 * 500.0 / 25.4; // 39.37...
    PointSet points;
    km1.BuildTargetPoints(points, 500.0, 500.0, 0.0, 0.0);
    ASSERT_EQ(points.GetCount(), 75u);
    EXPECT_EQ(points[0].x, 0.0);
    EXPECT_EQ(points[0].y, 0.0);
    EXPECT_NEAR(points[1].y, pitch500, 1e-9);
    EXPECT_EQ(points[1].x, 0.0);
    EXPECT_NEAR(points[10].x, pitch500, 1e-9);
    EXPECT_EQ(points[10].y, 0.0);
    EXPECT_NEAR(points[74].x, 6.0 * pitch500, 1e-9); // 236.22...
    EXPECT_NEAR(points[74].y, 9.0 * pitch500, 1e-9); // 354.33...
    EXPECT_NEAR(points[20].y, 10.0 * pitch500, 1e-9);
    EXPECT_EQ(points.GetCapacity(), 80u); // grown ten points at a time

    const ClIpCalibrateGeometricBuildRefPointsPR10Donut pr10;
    const double step = 10.0 * 500.0 / 25.4; // 196.85...
    pr10.BuildTargetPoints(points, 500.0, 500.0, 5.0, 5.0);
    ASSERT_EQ(points.GetCount(), 64u);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(points[i].x, step / 2.0 + step * static_cast<double>(i / 8), 1e-9) << i;
        EXPECT_NEAR(points[i].y, step / 2.0 + step * static_cast<double>(i % 8), 1e-9) << i;
    }

    // Moved by one pitch at the calibrated resolution.
    pr10.MoveTarget(points);
    EXPECT_NEAR(points[0].x, 1.5 * step, 1e-9);
    EXPECT_NEAR(points[63].y, 8.5 * step, 1e-9);
}

TEST(RefPointModelTest, Km1BuilderTracesItsOperations)
{
    const ClIpCalibrateGeometricBuildRefPointsKM1 km1(492.706, 1009.287, 0.25, 0.5);
    ClTraceRecorder traces;
    PointSet points;
    km1.BuildTargetPoints(points, 500.0, 500.0, 0.0, 0.0);
    km1.MoveTarget(points);
    EXPECT_EQ(ClTraceRecorder::Lines(), (std::vector<std::string>{
                                            "ClIpCalibrateGeometricBuildRefPointsKM1::BuildTargetPoints() Enter",
                                            "ClIpCalibrateGeometricBuildRefPointsKM1::BuildTargetPoints() Leaving",
                                            "ClIpCalibrateGeometricBuildRefPointsKM1::MoveTarget() Enter",
                                            "ClIpCalibrateGeometricBuildRefPointsKM1::MoveTarget() Leaving",
                                        }));
    const std::unique_ptr<ClProcessorBase> fresh = km1.New();
    EXPECT_STREQ(fresh->GetName(), "ClIpCalibrateGeometricBuildRefPointsKM1");
    const auto& made = dynamic_cast<const ClIpCalibrateGeometricBuildRefPointsKM1&>(*fresh);
    EXPECT_EQ(made.m_dInputResolutionX, 492.706);
    EXPECT_EQ(made.m_dMaxEccentricity, 0.5);
}

} // namespace
