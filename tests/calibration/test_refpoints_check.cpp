// The check of stored geometric records against the KM1 and PR10 targets, and the dots it builds.
#include "DotTarget.h"
#include "RefPointsTestSupport.h"

#include "calibration/IpCalibrateGeometricBuildRefPointsKM1.h"
#include "calibration/IpCalibrateGeometricBuildRefPointsPR10Donut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace {

using refpoints_test::ClTraceRecorder;
using refpoints_test::OutcomeOf;
using Base = ClIpCalibrateGeometricBuildRefPointsBase;
using PointSet = ClCalibrateGeometricData::PointSet;

// Feeds stored records to a builder's CheckCalibrationData and compares the code, text and trace
// lines with what is expected. Each table case starts from the same even record, which
// FillEvenRecord makes and the case's spoil function then changes in one way, so a failure points
// at that change. Further tests run the check on records from the synthetic targets, and let
// BuildDotsFromArrays turn paired point arrays into dots with column and row. Points are tied
// together by index alone, column after column, so the tests depend on the column lengths of each
// model.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A target of one column holding one dot: no two dots are grid neighbours.
class ClSingleDotBuilder : public Base
{
public:
    // A pitch of its own gives the single dot a regular model position, so its target set can
    // match and the check gets as far as the measured steps.
    ClSingleDotBuilder() { m_dDotPitch = 2.0; }
    std::unique_ptr<ClProcessorBase> New() const override { return std::make_unique<ClSingleDotBuilder>(); }
    const char* GetName() const override { return "ClSingleDotBuilder"; }
    void BuildTargetPoints(PointSet& points, double dpiX, double dpiY, double offsetXmm,
                           double offsetYmm) const override
    {
        AppendGridColumns(points, dpiX, dpiY, offsetXmm, offsetYmm);
    }
    void GridToArray(DotList& dots, PointSet& measured) override { MatchGridToTarget(dots, measured, 0.0, 1.0); }
    // One column of one dot makes FillEvenRecord write exactly one measured point, at (30, 50).
    void GetDotsPerColumn(std::vector<std::int32_t>& counts) const override { counts = {1}; }
    void MoveTarget(PointSet& points) const override { ShiftByPitch(points); }
};

enum class EModel
{
    KM1,
    PR10,
    SingleDot
};

std::unique_ptr<Base> MakeBuilder(EModel model)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when EModel grows. SingleDot leaves the switch and reaches the return at the end, which
    // also gives every path a value.
    switch (model) {
        case EModel::KM1:
            return std::make_unique<ClIpCalibrateGeometricBuildRefPointsKM1>(492.706, 1009.287, 0.25, 0.5);
        case EModel::PR10:
            return std::make_unique<ClIpCalibrateGeometricBuildRefPointsPR10Donut>();
        case EModel::SingleDot:
            break;
    }
    return std::make_unique<ClSingleDotBuilder>();
}

// The model grid at 500 dpi moved by (20, 30) as target, and as measured set a grid whose steps
// are exactly 40 across and 80 down, both in target order.
void FillEvenRecord(const Base& builder, ClCalibrateGeometricData& record)
{
    record.Clear();
    builder.BuildTargetPoints(record.GetTargetSet(), 500.0, 500.0, 0.0, 0.0);
    std::vector<std::int32_t> counts;
    builder.GetDotsPerColumn(counts);
    PointSet& measured = record.GetMeasuredSet(0);
    measured.Clear();
    // The loops run down a column before moving to the next, so measured index i names the same
    // grid place as target index i. For KM1, index 36 is column 3, row 4, at (150, 370).
    for (std::size_t c = 0; c < counts.size(); ++c) {
        for (std::int32_t r = 0; r < counts[c]; ++r) {
            measured.Add({30.0 + 40.0 * static_cast<double>(c), 50.0 + 80.0 * r});
        }
    }
    PointSet& target = record.GetTargetSet();
    // The shift comes after BuildTargetPoints, which was called with zero offsets, so the even
    // record already proves that a target set moved as a whole is accepted.
    for (std::size_t i = 0; i < target.GetCount(); ++i) {
        target[i].x += 20.0;
        target[i].y += 30.0;
    }
    // 19685 per metre is 500 dpi rounded (19685 * 0.0254 = 499.999). It has to agree with the
    // resolution the target points were built at; the case that doubles only the second value
    // expects a corrupt target.
    record.SetOutputResolution(19685, 19685);
    record.SetOutputSize(builder.m_nOutputWidth, builder.m_nOutputHeight);
    record.SetMeasuredSetCount(1);
}

void ShiftAll(PointSet& points, double dx, double dy)
{
    for (std::size_t i = 0; i < points.GetCount(); ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
}

// The set must hold at least one point, as the index is the count minus one.
void DropLast(PointSet& points)
{
    points.RemoveAt(points.GetCount() - 1);
}

// KM1 places: column c starts at index 0, 10, 21, 32, 43, 54, 65.
constexpr std::size_t kKm1Column3 = 32;
// The first dot of the last column has a neighbour on one side only, index 54. Moving it in x
// therefore changes a single step across: 40 becomes 51 with +11, which passes, and 53 with +13,
// which fails.
constexpr std::size_t kKm1LastColumn = 65;

struct StCheckCase
{
    const char* name;
    EModel model;
    // Runs after FillEvenRecord and changes the record in place, before the reference copy is
    // taken.
    std::function<void(ClCalibrateGeometricData&)> spoil;
    const char* text; // null: the record passes
};

// The test compares a case's text with these two by address to choose the expected trace line, so
// a case must name the constant and not repeat its wording as a literal.
const char* const kTargetCorrupt = "Target data is corrupt";
const char* const kSourceCorrupt = "Source data is corrupt";

// The pairs of close values enclose the limits: a target point may be off by 9 but not by 11, and
// a step of 40 may grow to 51 but not to 53. The NaN cases matter because every ordered comparison
// with NaN is false, so a plain "greater than the limit" test would let them through.
const StCheckCase kCheckCases[] = {
    {"Km1EvenGrid", EModel::KM1, [](ClCalibrateGeometricData&) {}, nullptr},
    {"Pr10EvenGrid", EModel::PR10, [](ClCalibrateGeometricData&) {}, nullptr},
    {"TargetShiftedAsAWhole", EModel::KM1, [](auto& r) { ShiftAll(r.GetTargetSet(), 40.0, -25.0); }, nullptr},
    {"TargetPointOff9", EModel::KM1, [](auto& r) { r.GetTargetSet()[17].y -= 9.0; }, nullptr},
    {"TargetPointOff11", EModel::KM1, [](auto& r) { r.GetTargetSet()[17].x += 11.0; }, kTargetCorrupt},
    {"FirstTargetPointOff11", EModel::PR10, [](auto& r) { r.GetTargetSet()[0].y += 11.0; }, kTargetCorrupt},
    {"TargetAtAnotherResolution", EModel::KM1, [](auto& r) { r.SetOutputResolution(19685, 2 * 19685); },
     kTargetCorrupt},
    {"MeasuredStretchedUniformly", EModel::KM1,
     [](auto& r) {
         PointSet& m = r.GetMeasuredSet(0);
         for (std::size_t i = 0; i < m.GetCount(); ++i) {
             // Steps across become 64 and steps down 56. The record still passes, so steps are
             // judged for evenness within each direction, not against a fixed size or ratio.
             m[i].x *= 1.6;
             m[i].y *= 0.7;
         }
     },
     nullptr},
    {"OneStepAcross51", EModel::KM1, [](auto& r) { r.GetMeasuredSet(0)[kKm1LastColumn].x += 11.0; }, nullptr},
    {"OneStepAcross53", EModel::KM1, [](auto& r) { r.GetMeasuredSet(0)[kKm1LastColumn].x += 13.0; }, kSourceCorrupt},
    {"OneStepDownShort", EModel::KM1, [](auto& r) { r.GetMeasuredSet(0)[kKm1Column3 + 4].y += 30.0; }, kSourceCorrupt},
    {"ColumnFlipped", EModel::KM1,
     [](auto& r) {
         PointSet& m = r.GetMeasuredSet(0);
         // The end pointer is one past index 42, the last of the column's 11 dots. Reversing keeps
         // the distance between vertical neighbours at 80 but turns the step to -80, so direction
         // counts as well as length.
         std::reverse(&m[kKm1Column3], &m[kKm1Column3] + 11);
     },
     kSourceCorrupt},
    {"MeasuredOneShort", EModel::KM1, [](auto& r) { DropLast(r.GetMeasuredSet(0)); },
     "Target and Source arrays must have same size!"},
    {"TargetAndMeasuredOneShort", EModel::KM1,
     [](auto& r) {
         // Both sets drop to 74 points, so the equal-size test is met and only the comparison with
         // the 75 places of the model can refuse them.
         DropLast(r.GetMeasuredSet(0));
         DropLast(r.GetTargetSet());
     },
     kTargetCorrupt},
    {"TargetAndMeasuredOneLonger", EModel::PR10,
     [](auto& r) {
         // Both sets grow to 65 points against PR10's 64 places, the opposite side of the same
         // count rule.
         r.GetMeasuredSet(0).Add({0.0, 0.0});
         r.GetTargetSet().Add({0.0, 0.0});
     },
     kTargetCorrupt},
    {"EmptySets", EModel::KM1,
     [](auto& r) {
         // Two empty sets are equal in size, yet must be reported as a corrupt target and not pass
         // for want of points to compare.
         r.GetMeasuredSet(0).Clear();
         r.GetTargetSet().Clear();
     },
     kTargetCorrupt},
    {"NoNeighbourPair", EModel::SingleDot, [](ClCalibrateGeometricData&) {}, kSourceCorrupt},
    {"TargetPointNaN", EModel::KM1, [](auto& r) { r.GetTargetSet()[40].y = kNaN; }, kTargetCorrupt},
    {"FirstTargetPointNaN", EModel::KM1, [](auto& r) { r.GetTargetSet()[0].x = kNaN; }, kTargetCorrupt},
    {"TargetPointInfinite", EModel::PR10, [](auto& r) { r.GetTargetSet()[9].x = kInfinity; }, kTargetCorrupt},
    {"MeasuredPointNaN", EModel::KM1, [](auto& r) { r.GetMeasuredSet(0)[40].x = kNaN; }, kSourceCorrupt},
    {"MeasuredPointInfinite", EModel::PR10, [](auto& r) { r.GetMeasuredSet(0)[63].y = -kInfinity; }, kSourceCorrupt},
};

class CheckCalibrationDataTest : public testing::TestWithParam<StCheckCase>
{};

TEST_P(CheckCalibrationDataTest, JudgesTheRecordAndLeavesItUnchanged)
{
    const StCheckCase& c = GetParam();
    const std::unique_ptr<Base> builder = MakeBuilder(c.model);
    ClCalibrateGeometricData record;
    FillEvenRecord(*builder, record);
    c.spoil(record);
    // Copied after the spoiling, so the comparison at the end shows only changes made by the check
    // itself.
    const ClCalibrateGeometricData before(record);

    // The recorder must exist before the call and still be alive when the lines are read below.
    ClTraceRecorder traces;
    const auto outcome = OutcomeOf([&] { builder->CheckCalibrationData(record); });

    if (c.text == nullptr) {
        EXPECT_EQ(outcome.code, 0) << outcome.text;
    } else {
        EXPECT_EQ(outcome.code, -39);
        EXPECT_EQ(outcome.text, c.text);
    }
    const auto traced = [&](const char* line) {
        const auto& lines = ClTraceRecorder::Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Each trace line is required with its own error and forbidden otherwise. For a passing record
    // or a size mismatch both comparisons are false, so neither line may appear.
    EXPECT_EQ(traced("calibration data (target) corrupt"), c.text == kTargetCorrupt);
    EXPECT_EQ(traced("calibration data (source) corrupt"), c.text == kSourceCorrupt);
    refpoints_test::ExpectSameRecord(record, before);
}

// The case names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Records, CheckCalibrationDataTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<StCheckCase>& info) { return info.param.name; });

// Records made from the synthetic targets' projected centres, the target set placed anywhere.
TEST(CheckCalibrationDataTest, DistortedTargetsPass)
{
    const std::pair<dot_target::StTargetSpec, EModel> targets[] = {{dot_target::Km1Spec(), EModel::KM1},
                                                                   {dot_target::Pr10Spec(), EModel::PR10}};
    for (const auto& [spec, model] : targets) {
        const std::unique_ptr<Base> builder = MakeBuilder(model);
        const dot_target::ClDotTarget target(spec);
        ClCalibrateGeometricData record;
        // The odd offsets place the target set away from the origin, while the measured set
        // carries the distortion of the target's specification.
        target.FillPointsRecord(*builder, record, 123.5, -17.25);
        EXPECT_EQ(OutcomeOf([&] { builder->CheckCalibrationData(record); }).code, 0) << builder->GetName();
    }
}

TEST(BuildDotsFromArraysTest, PlacesThePairsInTheModelGrid)
{
    const ClIpCalibrateGeometricBuildRefPointsKM1 builder(492.706, 1009.287, 0.25, 0.5);
    PointSet source;
    PointSet target;
    for (int i = 0; i < 75; ++i) {
        // All four coordinates differ in sign or range, so a swapped source and target or a
        // shifted index shows up in the checks below.
        source.Add({static_cast<double>(i), 1000.0 + i});
        target.Add({-static_cast<double>(i), 2000.0 + i});
    }
    Base::DotList dots;
    // A dot left in the list beforehand must be replaced: the size expected afterwards is 75, not
    // 76.
    dots.push_back(std::make_unique<Base::ClDot>());
    builder.BuildDotsFromArrays(source, target, dots);

    ASSERT_EQ(dots.size(), 75u);
    struct StPlace
    {
        std::size_t index;
        double column;
        double row;
    };
    // The places are the ends of columns, where a wrong column length shows first. Index 9 ends
    // the ten-dot first column and 10 starts the next; 64 is 54 + 10, row 10 of column 5.
    for (const StPlace place :
         {StPlace{0, 0, 0}, {9, 0, 9}, {10, 1, 0}, {20, 1, 10}, {21, 2, 0}, {64, 5, 10}, {65, 6, 0}, {74, 6, 9}}) {
        const Base::ClDot& dot = *dots[place.index];
        EXPECT_EQ(dot.m_dColumn, place.column) << place.index;
        EXPECT_EQ(dot.m_dRow, place.row) << place.index;
        EXPECT_EQ(dot.m_Position.x, static_cast<double>(place.index));
        EXPECT_EQ(dot.m_Target.y, 2000.0 + static_cast<double>(place.index));
        EXPECT_EQ(dot.m_nReason, 0);
        EXPECT_TRUE(dot.m_bValid);
        // The arrays supply positions only, so the shape and grey values stay at -1 and no
        // neighbours are linked.
        EXPECT_EQ(dot.m_dEccentricity, -1.0);
        EXPECT_EQ(dot.m_dArea, -1.0);
        EXPECT_EQ(dot.m_dGrey, -1.0);
        EXPECT_EQ(dot.m_Neighbours.GetCount(), 0u);
    }
}

TEST(BuildDotsFromArraysTest, RefusesArraysThatDoNotFitTheGrid)
{
    const ClIpCalibrateGeometricBuildRefPointsPR10Donut builder;
    const auto pointsOf = [](int count) {
        PointSet points;
        for (int i = 0; i < count; ++i) {
            points.Add({1.0 * i, 2.0 * i});
        }
        return points;
    };
    Base::DotList dots;
    // The target count of 64 fits PR10, so the refusal comes from the unequal sizes alone.
    const auto shorter = OutcomeOf([&] { builder.BuildDotsFromArrays(pointsOf(63), pointsOf(64), dots); });
    EXPECT_EQ(shorter.code, -39);
    EXPECT_EQ(shorter.text, "Target and Source arrays must have same size!");

    // One pair more than the 64 places: nothing beyond the column table is read.
    const auto longer = OutcomeOf([&] { builder.BuildDotsFromArrays(pointsOf(65), pointsOf(65), dots); });
    EXPECT_EQ(longer.code, -39);
    EXPECT_EQ(longer.text, kTargetCorrupt);
}

} // namespace
