// The reference-point finder run on synthetic raw images of the KM1 and PR10 targets.
#include "DotTarget.h"
#include "RefPointsTestSupport.h"

#include "calibration/IpCalibrateGeometricBuildRefPointsKM1.h"
#include "calibration/IpCalibrateGeometricBuildRefPointsPR10Donut.h"
#include "foundation/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>

namespace {

using refpoints_test::ClTraceRecorder;
using refpoints_test::OutcomeOf;
using Base = ClIpCalibrateGeometricBuildRefPointsBase;
using PointSet = ClCalibrateGeometricData::PointSet;
using dot_target::ClDotTarget;

std::unique_ptr<Base> BuilderFor(bool km1)
{
    if (km1) {
        return std::make_unique<ClIpCalibrateGeometricBuildRefPointsKM1>(492.706, 1009.287, 0.25, 0.5);
    }
    return std::make_unique<ClIpCalibrateGeometricBuildRefPointsPR10Donut>();
}

struct StRun
{
    ClImage image;
    ClCalibrateGeometricData record;
    refpoints_test::StOutcome outcome;
};

// Renders the target and runs the finder on it.
void RunFinder(bool km1, const ClDotTarget& target, StRun& run, std::int32_t planes = 1)
{
    target.Render(run.image, planes);
    const std::unique_ptr<Base> builder = BuilderFor(km1);
    builder->m_pInImage = &run.image;
    builder->m_pOutData = &run.record;
    run.outcome = OutcomeOf([&] { builder->Execute(); });
}

// Every measured centre against the projected one of the same place in target order: the mean
// distance below 0.1 pixel and none above 0.25 (the small KM1 dots come to about 0.22 at worst,
// PR10's to 0.07).
void ExpectCentresMatch(const PointSet& measured, const ClDotTarget& target)
{
    ASSERT_LE(measured.GetCount(), target.GetDotCount());
    double sum = 0.0;
    for (std::size_t i = 0; i < measured.GetCount(); ++i) {
        const ClVector centre = target.GetCentre(i);
        const double error = std::hypot(measured[i].x - centre.x, measured[i].y - centre.y);
        EXPECT_LT(error, 0.25) << "dot " << i;
        sum += error;
    }
    EXPECT_LT(sum / static_cast<double>(measured.GetCount()), 0.1);
}

TEST(RefPointFinderTest, FindsEveryDotOfBothTargetsInTargetOrder)
{
    for (const bool km1 : {true, false}) {
        SCOPED_TRACE(km1 ? "KM1" : "PR10");
        const ClDotTarget target(km1 ? dot_target::Km1Spec() : dot_target::Pr10Spec());
        StRun run;
        std::vector<std::string> lines;
        {
            ClTraceRecorder traces;
            RunFinder(km1, target, run);
            lines = ClTraceRecorder::Lines();
        }
        ASSERT_EQ(run.outcome.code, 0) << run.outcome.text;

        const ClCalibrateGeometricData& record = run.record;
        const PointSet& measured = record.GetMeasuredSet(0);
        ASSERT_EQ(measured.GetCount(), target.GetDotCount());
        EXPECT_EQ(measured.GetCount(), km1 ? 75u : 64u);
        ExpectCentresMatch(measured, target);

        // The target set is the model grid at 500 dpi moved as a whole.
        const std::unique_ptr<Base> builder = BuilderFor(km1);
        PointSet model;
        builder->BuildTargetPoints(model, 500.0, 500.0, 0.0, 0.0);
        const PointSet& stored = record.GetTargetSet();
        ASSERT_EQ(stored.GetCount(), model.GetCount());
        for (std::size_t i = 1; i < model.GetCount(); ++i) {
            EXPECT_NEAR(stored[i].x - model[i].x, stored[0].x - model[0].x, 1e-9) << i;
            EXPECT_NEAR(stored[i].y - model[i].y, stored[0].y - model[0].y, 1e-9) << i;
        }
        EXPECT_EQ(OutcomeOf([&] { builder->CheckCalibrationData(record); }).code, 0);

        EXPECT_EQ(record.GetInputWidth(), static_cast<std::uint32_t>(target.GetSpec().width));
        EXPECT_EQ(record.GetInputHeight(), static_cast<std::uint32_t>(target.GetSpec().height));
        EXPECT_EQ(record.GetInputXResolution(), km1 ? 19397u : 41417u);
        EXPECT_EQ(record.GetInputYResolution(), km1 ? 39735u : 30236u);
        EXPECT_EQ(record.GetOutputWidth(), km1 ? 320u : 1600u);
        EXPECT_EQ(record.GetOutputHeight(), km1 ? 480u : 1600u);
        EXPECT_EQ(record.GetOutputXResolution(), 19685u);
        EXPECT_EQ(record.GetMeasuredSetCount(), 1u);
        EXPECT_EQ(record.GetBackgroundIntensity(), km1 ? 0 : 255);

        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "ClIpCalibrateGeometricBuildRefPointsBase::Process() Enter");
        EXPECT_EQ(lines.back(),
                  std::string("ClIpCalibrateGeometricBuildRefPointsBase::Process() Leaving(0), ") + GetErrorText(0));
    }
}

// PR10 centres the target's extent (half a pitch round it) in the 1600 x 1600 output; KM1 puts
// the middle of the raw image's borders, seen through the spline, in the middle of 320 x 480. On
// an undistorted KM1 target the spline is affine, so the output's middle then maps onto the raw
// image's middle.
TEST(RefPointFinderTest, CentresTheTargetInTheOutput)
{
    StRun pr10;
    RunFinder(false, ClDotTarget(dot_target::Pr10Spec()), pr10);
    ASSERT_EQ(pr10.outcome.code, 0) << pr10.outcome.text;
    const double corner = 800.0 - 3.5 * 10.0 * 500.0 / 25.4;
    EXPECT_NEAR(pr10.record.GetTargetSet()[0].x, corner, 1e-9);
    EXPECT_NEAR(pr10.record.GetTargetSet()[0].y, corner, 1e-9);

    dot_target::StTargetSpec flat = dot_target::Km1Spec();
    flat.distortion = {};
    StRun km1;
    RunFinder(true, ClDotTarget(flat), km1);
    ASSERT_EQ(km1.outcome.code, 0) << km1.outcome.text;
    const PointSet& target = km1.record.GetTargetSet();
    TpThinPlateSplines<double> spline;
    spline.Build(static_cast<int>(target.GetCount()), target.GetData(), km1.record.GetMeasuredSet(0).GetData());
    double x = 0.0;
    double y = 0.0;
    spline.Evaluate(160.0, 240.0, &x, &y);
    EXPECT_NEAR(x, 160.0, 0.3);
    EXPECT_NEAR(y, 480.0, 0.3);
}

// An output side of 0 gives a border of no steps, whose mean does not exist.
TEST(RefPointFinderTest, OutputWithoutWidthCannotBeCentred)
{
    const ClDotTarget target(dot_target::Km1Spec());
    ClImage image;
    target.Render(image);
    ClCalibrateGeometricData record;
    ClIpCalibrateGeometricBuildRefPointsKM1 builder(492.706, 1009.287, 0.25, 0.5);
    builder.m_nOutputWidth = 0;
    builder.m_pInImage = &image;
    builder.m_pOutData = &record;
    const auto outcome = OutcomeOf([&] { builder.Execute(); });
    EXPECT_EQ(outcome.code, -600);
    EXPECT_EQ(outcome.text, "Generation of Geometric Calibration data not possible, contact Zelmorix");
}

TEST(RefPointFinderTest, EachPlaneUpToTheThirdGivesItsOwnSet)
{
    const ClDotTarget target(dot_target::Km1Spec());
    for (const std::int32_t planes : {3, 4}) {
        StRun run;
        RunFinder(true, target, run, planes);
        ASSERT_EQ(run.outcome.code, 0) << run.outcome.text;
        EXPECT_EQ(run.record.GetMeasuredSetCount(), 3u);
        for (std::size_t set = 0; set < 3; ++set) {
            const PointSet& measured = run.record.GetMeasuredSet(set);
            SCOPED_TRACE(std::to_string(planes) + " planes, set " + std::to_string(set));
            ASSERT_EQ(measured.GetCount(), 75u);
            ExpectCentresMatch(measured, target);
        }
        // Each plane draws its own noise, so the sets differ.
        EXPECT_NE(run.record.GetMeasuredSet(0)[0].x, run.record.GetMeasuredSet(1)[0].x);
    }
}

struct StFaultCase
{
    const char* name;
    bool km1;
    std::function<void(ClDotTarget&)> spoil;
    const char* text; // null: the grid passes
};

dot_target::StTargetSpec Turned(dot_target::StTargetSpec spec, double degrees)
{
    spec.distortion.rotationDegrees = degrees;
    return spec;
}

const StFaultCase kFaultCases[] = {
    {"Km1DotMissing", true, [](ClDotTarget& t) { t.RemoveDot(40); }, "Not the expected dot count found."},
    {"Pr10DotMissing", false, [](ClDotTarget& t) { t.RemoveDot(0); }, "Not the expected dot count found."},
    // Below the short first column, where the target has no dot: it misses its ideal point.
    {"Km1ExtraDot", true, [](ClDotTarget& t) { t.AddGridDot(0, 10); }, nullptr},
    // Column 3, row 3 and row 4: near the middle of their lines, so the lines hardly turn to them.
    {"Pr10DotMovedDown", false, [](ClDotTarget& t) { t.MoveDot(27, 0.0, 60.0); },
     "There are Dots are too far a way from a Grid(x) line."},
    {"Pr10DotMovedAcross", false, [](ClDotTarget& t) { t.MoveDot(28, 60.0, 0.0); },
     "There are Dots are too far a way from a Grid(y) line."},
};

class RefPointFaultTest : public testing::TestWithParam<StFaultCase>
{};

TEST_P(RefPointFaultTest, ReportsTheFaultOfTheTarget)
{
    const StFaultCase& c = GetParam();
    ClDotTarget target(c.km1 ? dot_target::Km1Spec() : dot_target::Pr10Spec());
    c.spoil(target);
    StRun run;
    RunFinder(c.km1, target, run);
    if (c.text == nullptr) {
        EXPECT_EQ(run.outcome.code, 0) << run.outcome.text;
    } else {
        EXPECT_EQ(run.outcome.code, -600);
        EXPECT_EQ(run.outcome.text, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, RefPointFaultTest, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<StFaultCase>& info) { return info.param.name; });

// The reason of the dumped dot nearest to a place, read from its trace line.
std::string ReasonAt(const ClVector& place)
{
    std::string found;
    double nearest = 5.0;
    for (const std::string& line : ClTraceRecorder::Lines()) {
        int index = 0;
        double x = 0.0;
        double y = 0.0;
        if (std::sscanf(line.c_str(), "%d: Pos(%lf, %lf)", &index, &x, &y) != 3) {
            continue;
        }
        const double distance = std::hypot(x - place.x, y - place.y);
        if (distance < nearest) {
            nearest = distance;
            const std::size_t verdict = line.find(") ", line.find(" G("));
            found = verdict == std::string::npos ? line : line.substr(verdict + 2);
        }
    }
    return found;
}

TEST(RefPointFinderTest, ExtraDotIsKeptOutOfTheGrid)
{
    ClDotTarget target(dot_target::Km1Spec());
    target.AddGridDot(0, 10);
    ClTraceRecorder traces;
    StRun run;
    RunFinder(true, target, run);
    ASSERT_EQ(run.outcome.code, 0) << run.outcome.text;
    EXPECT_EQ(ReasonAt(target.GetCentre(75)), "Removed(7:Dots miss Ideal)");
    ExpectCentresMatch(run.record.GetMeasuredSet(0), target);
}

TEST(RefPointFinderTest, DirtOfTheWrongShapeIsDroppedByAreaFirst)
{
    ClDotTarget target(dot_target::Km1Spec());
    const std::uint8_t bright = 190;
    struct StDirt
    {
        dot_target::StBlob blob;
        const char* reason;
    };
    // In the margins above and below the grid. The dots are about 17 x 36 pixels (area ~500,
    // eccentricity ~0.3).
    const StDirt dirt[] = {
        {{40, 16, 12.5, 12.5, bright}, "Removed(1:Eccentricity to low)"},
        {{125, 16, 40, 4, bright}, "Removed(2:Eccentricity to high)"},
        {{250, 934, 5, 5, bright}, "Removed(3:Area too small)"}, // round as well
        {{245, 16, 30, 15, bright}, "Removed(4:Area too big)"},
        {{110, 934, 60, 8, bright}, "Removed(4:Area too big)"}, // eccentric as well
    };
    for (const StDirt& d : dirt) {
        target.AddBlob(d.blob);
    }
    ClTraceRecorder traces;
    StRun run;
    RunFinder(true, target, run);
    ASSERT_EQ(run.outcome.code, 0) << run.outcome.text;
    for (const StDirt& d : dirt) {
        EXPECT_EQ(ReasonAt({d.blob.x, d.blob.y}), d.reason) << d.blob.x << ", " << d.blob.y;
    }
}

TEST(RefPointFinderTest, TiltedGridsFailOnTheirFirstBrokenTest)
{
    // Turned 20 degrees the columns cross each other in the raw image and the dots meet the
    // wrong ideal points, so the count fails before any line is fitted.
    {
        const ClDotTarget target(Turned(dot_target::Km1Spec(), 20.0));
        StRun run;
        RunFinder(true, target, run);
        EXPECT_EQ(run.outcome.code, -600);
        EXPECT_EQ(run.outcome.text, "Not the expected dot count found.");
    }
    // Rows sheared to 16 degrees in the raw image (and nothing else) stay within the ideal
    // points' tolerance, so the row lines are reached.
    {
        dot_target::StTargetSpec spec = dot_target::Km1Spec();
        spec.distortion = {};
        spec.distortion.shear = std::tan(16.0 * std::numbers::pi / 180.0) * spec.dpiX / spec.dpiY;
        const ClDotTarget target(spec);
        StRun run;
        RunFinder(true, target, run);
        EXPECT_EQ(run.outcome.code, -600);
        EXPECT_EQ(run.outcome.text, "The Angle(x) of the Dot Grid is too big.");
    }
}

TEST(RefPointFinderTest, PlainImageHasNoDots)
{
    dot_target::StTargetSpec spec = dot_target::Km1Spec();
    ClDotTarget target(spec);
    for (std::size_t i = target.GetDotCount(); i > 0; --i) {
        target.RemoveDot(i - 1);
    }
    StRun run;
    RunFinder(true, target, run);
    EXPECT_EQ(run.outcome.code, -600);
    EXPECT_EQ(run.outcome.text, "Not the expected dot count found.");
}

TEST(RefPointFinderTest, MissingImageOrRecordIsReported)
{
    ClIpCalibrateGeometricBuildRefPointsPR10Donut builder;
    ClImage image;
    ClCalibrateGeometricData record;
    builder.m_pOutData = &record;
    auto outcome = OutcomeOf([&] { builder.Execute(); });
    EXPECT_EQ(outcome.code, -37);
    EXPECT_EQ(outcome.text, "ClIpCalibrateGeometricBuildRefPointsBase m_pInImage is NULL");
    builder.m_pInImage = &image;
    builder.m_pOutData = nullptr;
    outcome = OutcomeOf([&] { builder.Execute(); });
    EXPECT_EQ(outcome.code, -37);
    EXPECT_EQ(outcome.text, "ClIpCalibrateGeometricBuildRefPointsBase m_pOutData is NULL");
}

TEST(RefPointFinderTest, DebugImageMarksTheGridDots)
{
    const ClDotTarget target(dot_target::Km1Spec());
    ClImage image;
    target.Render(image);
    ClImage debug;
    ClCalibrateGeometricData record;
    ClIpCalibrateGeometricBuildRefPointsKM1 builder(492.706, 1009.287, 0.25, 0.5);
    builder.m_pInImage = &image;
    builder.m_pOutDebugImage = &debug;
    builder.m_pOutData = &record;
    ASSERT_EQ(builder.Execute(), 0);
    ASSERT_EQ(debug.GetWidth(), image.GetWidth());
    ASSERT_EQ(debug.GetHeight(), image.GetHeight());
    std::size_t marked = 0;
    for (std::int32_t y = 0; y < debug.GetHeight(); ++y) {
        for (std::int32_t x = 0; x < debug.GetWidth(); ++x) {
            marked += debug.Row(y)[x] == 255 ? 1 : 0;
        }
    }
    EXPECT_EQ(marked, 75u);
    // An inner dot has neighbours in all eight directions.
    const ClVector inner = record.GetMeasuredSet(0)[15];
    const unsigned char* row = debug.Row(static_cast<std::int32_t>(inner.y));
    const auto x = static_cast<std::int32_t>(inner.x);
    EXPECT_EQ(row[x], 255);
    EXPECT_EQ(row[x + 1], 128);
    EXPECT_EQ(row[x - 1], 128);
}

} // namespace
