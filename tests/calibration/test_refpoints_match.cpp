// Matching located dots to a model's ideal points and the line tests of the matched grid, on dot
// lists laid out by hand in raw pixels.
#include "RefPointsTestSupport.h"

#include "calibration/IpCalibrateGeometricBuildRefPointsKM1.h"
#include "calibration/IpCalibrateGeometricBuildRefPointsPR10Donut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace {

using refpoints_test::ClTraceRecorder;
using refpoints_test::OutcomeOf;
using Base = ClIpCalibrateGeometricBuildRefPointsBase;
using PointSet = ClCalibrateGeometricData::PointSet;

// The tests compare this wording in full, so it has to follow the builder's message exactly.
const char* const kCountText = "Not the expected dot count found.";

// The model's ideal points in raw pixels as valid dots, in target order.
Base::DotList IdealDots(const Base& builder)
{
    // With zero offsets the first dot lies at (0, 0). Each dot's index is its target number, which
    // still identifies it once GridToArray has put the list in another order.
    PointSet points;
    builder.BuildTargetPoints(points, builder.m_dInputResolutionX, builder.m_dInputResolutionY, 0.0, 0.0);
    Base::DotList dots;
    for (std::size_t i = 0; i < points.GetCount(); ++i) {
        auto dot = std::make_unique<Base::ClDot>();
        dot->m_Position = points[i];
        dot->m_nIndex = static_cast<std::int32_t>(i);
        dots.push_back(std::move(dot));
    }
    return dots;
}

// Looks a dot up by index because its place in the list may change during matching. The list keeps
// ownership, so the reference lasts only as long as the dot stays in it. An unknown index throws,
// which fails the calling test.
const Base::ClDot& DotWithIndex(const Base::DotList& dots, std::int32_t index)
{
    for (const auto& dot : dots) {
        if (dot->m_nIndex == index) {
            return *dot;
        }
    }
    throw std::runtime_error("no dot with that index");
}

// With the 2 mm pitch these resolutions give a spacing of about 38.8 pixels across and 79.5 down.
// The last argument is the largest eccentricity, which plays no part here because the tests call
// GridToArray directly and never run the shape filter.
std::unique_ptr<Base> Km1()
{
    return std::make_unique<ClIpCalibrateGeometricBuildRefPointsKM1>(492.706, 1009.287, 0.25, 0.5);
}

// Shifts are fractions of the model's spacing, positive to the right and down. The rows with both
// shifts set show that the axes are judged apart: 0.6 and 0.6 make 0.85 pitches in a straight line
// and pass, while 0.68 on one axis alone fails.
struct StToleranceCase
{
    const char* name;
    bool km1;
    double across; // pitches
    double down;
    bool accepted;
};

// The last dot of the grid moved; every ideal point before it is met exactly.
const StToleranceCase kToleranceCases[] = {
    {"Km1AcrossAndDownWithin", true, 0.3, 0.45, true},
    {"Km1DownWithin", true, 0.0, -0.48, true},
    {"Km1AcrossOff", true, 0.4, 0.0, false},
    {"Km1AcrossOffLeft", true, -0.4, 0.0, false},
    {"Km1DownOff", true, 0.0, 0.5, false},
    {"Pr10BothWithin", false, 0.6, -0.6, true},
    {"Pr10AcrossOff", false, 0.68, 0.0, false},
    {"Pr10DownOff", false, 0.0, 0.68, false},
};

class GridToleranceTest : public testing::TestWithParam<StToleranceCase>
{};

TEST_P(GridToleranceTest, LastDotIsTakenOnlyWithinItsIdealPointsTolerance)
{
    const StToleranceCase& c = GetParam();
    std::unique_ptr<Base> builder = c.km1 ? Km1() : std::make_unique<ClIpCalibrateGeometricBuildRefPointsPR10Donut>();
    // Only the matching is looked at here.
    builder->m_dMaxRowDistance = builder->m_dMaxColumnDistance = 1e9;
    // No line can lean more than 90 degrees from its axis, so with these limits a failure can only
    // come from the matching.
    builder->m_dMaxRowAngle = builder->m_dMaxColumnAngle = 90.0;
    Base::DotList dots = IdealDots(*builder);
    // Refers to the dot itself, not to its slot in the list, so it stays valid if the list is
    // reordered. Moving the last dot leaves no later ideal point that the shift could upset.
    Base::ClDot& last = *dots.back();
    last.m_Position.x += c.across * builder->RawSpacingX();
    last.m_Position.y += c.down * builder->RawSpacingY();
    const std::size_t expected = dots.size();

    PointSet measured;
    const auto outcome = OutcomeOf([&] { builder->GridToArray(dots, measured); });

    // Reason 7 is the one the dump prints as "Dots miss Ideal". Unlike a dot rejected by the shape
    // filter, a dot that misses stays valid.
    EXPECT_EQ(last.m_nReason, c.accepted ? 0 : 7);
    EXPECT_TRUE(last.m_bValid);
    if (c.accepted) {
        EXPECT_EQ(outcome.code, 0) << outcome.text;
        ASSERT_EQ(measured.GetCount(), expected);
        // The array receives the dot's own position, shift included, not the ideal one.
        EXPECT_EQ(measured[expected - 1].x, last.m_Position.x);
    } else {
        EXPECT_EQ(outcome.code, -600);
        EXPECT_EQ(outcome.text, kCountText);
        // The accepted points stay, the count is that of the dot list.
        ASSERT_EQ(measured.GetCount(), expected);
        EXPECT_EQ(measured[expected - 2].y, dots[expected - 2]->m_Position.y);
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Models, GridToleranceTest, testing::ValuesIn(kToleranceCases),
                         [](const testing::TestParamInfo<StToleranceCase>& info) { return info.param.name; });

// Matching takes the first dot in grid order that lies within tolerance, not the closest one. The
// extra dot is 0.3 spacing off, inside the 0.48 accepted above, and comes before the exact dot, so
// it wins. A miss does not use up the ideal point: dot 2 still gets the third one and the count
// stays at 75.
TEST(GridToArrayTest, ExtraDotNearTheNextIdealPointTakesIt)
{
    const std::unique_ptr<Base> builder = Km1();
    Base::DotList dots = IdealDots(*builder);
    // Above the second dot of column 0, 0.3 spacing short of it.
    auto extra = std::make_unique<Base::ClDot>();
    extra->m_Position = {dots[1]->m_Position.x, dots[1]->m_Position.y - 0.3 * builder->RawSpacingY()};
    extra->m_nIndex = 1000;
    const ClVector extraAt = extra->m_Position;
    // Appended last but matched second, so the order of matching comes from the positions and not
    // from the order of the list.
    dots.push_back(std::move(extra));

    PointSet measured;
    EXPECT_EQ(OutcomeOf([&] { builder->GridToArray(dots, measured); }).code, 0);
    ASSERT_EQ(measured.GetCount(), 75u);
    EXPECT_EQ(measured[1].y, extraAt.y);
    // The true dot then met the third ideal point, 0.3 spacing too far up, and missed it.
    EXPECT_EQ(DotWithIndex(dots, 1).m_nReason, 7);
    EXPECT_EQ(DotWithIndex(dots, 1000).m_nReason, 0);
    EXPECT_EQ(measured[2].y, DotWithIndex(dots, 2).m_Position.y);
}

TEST(GridToArrayTest, DotsBeyondTheLastIdealPointAreMarkedAndTheGridPasses)
{
    for (const bool km1 : {true, false}) {
        std::unique_ptr<Base> builder = km1 ? Km1() : std::make_unique<ClIpCalibrateGeometricBuildRefPointsPR10Donut>();
        Base::DotList dots = IdealDots(*builder);
        const std::size_t count = dots.size();
        // A column to the right of the grid: met after every ideal point is taken.
        for (int row = 0; row < 3; ++row) {
            auto extra = std::make_unique<Base::ClDot>();
            // From the second pass on, dots.back() is the extra dot just added, so the three lie
            // 1, 2 and 3 spacings right of the grid, and all of them come after its last column.
            extra->m_Position = {dots.back()->m_Position.x + builder->RawSpacingX(), row * builder->RawSpacingY()};
            extra->m_nIndex = 1000 + row;
            dots.push_back(std::move(extra));
        }
        PointSet measured;
        EXPECT_EQ(OutcomeOf([&] { builder->GridToArray(dots, measured); }).code, 0) << km1;
        // The list holds three dots more than the model, yet the array ends at the model's count:
        // surplus dots are marked, not treated as an error.
        ASSERT_EQ(measured.GetCount(), count);
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(DotWithIndex(dots, 1000 + row).m_nReason, 7);
        }
        EXPECT_EQ(measured[count - 1].x, DotWithIndex(dots, static_cast<std::int32_t>(count - 1)).m_Position.x);
    }
}

TEST(GridToArrayTest, MissingDotFailsOnTheCountBeforeAnyLine)
{
    const std::unique_ptr<Base> builder = Km1();
    Base::DotList dots = IdealDots(*builder);
    // 74 dots cannot fill 75 ideal points, whichever of them match.
    dots.erase(dots.begin() + 30);
    // A bent grid as well: the count is reported, not the line.
    dots[5]->m_Position.x += 10.0;
    // Created after IdealDots, because BuildTargetPoints writes traces too and the first line
    // recorded has to be the one from GridToArray.
    ClTraceRecorder traces;
    PointSet measured;
    const auto outcome = OutcomeOf([&] { builder->GridToArray(dots, measured); });
    EXPECT_EQ(outcome.code, -600);
    EXPECT_EQ(outcome.text, kCountText);
    const auto& lines = ClTraceRecorder::Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ClIpCalibrateGeometricBuildRefPointsKM1::GridToArray() Enter");
    // The failure leaves GridToArray by an exception, so the closing trace is never written.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ClIpCalibrateGeometricBuildRefPointsKM1::GridToArray() Leaving"),
              0);
}

TEST(GridToArrayTest, FailuresNameTheModelsFile)
{
    const std::pair<std::unique_ptr<Base>, const char*> models[] = {
        {Km1(), "IpCalibrateGeometricBuildRefPointsKM1"},
        {std::make_unique<ClIpCalibrateGeometricBuildRefPointsPR10Donut>(),
         "IpCalibrateGeometricBuildRefPointsPR10Donut"}};
    for (const auto& [builder, file] : models) {
        Base::DotList none;
        PointSet measured;
        // Caught by hand because the test reads the source file from the exception itself.
        // Searching for the bare name lets a folder or an extension surround it.
        try {
            builder->GridToArray(none, measured);
            ADD_FAILURE() << "an empty dot list must fail";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -600);
            EXPECT_NE(std::string(e.GetSourceFile()).find(file), std::string::npos) << e.GetSourceFile();
        }
        EXPECT_EQ(measured.GetCount(), 0u);
    }
}

// Single bits, so that a case can combine faults with |. The result is a plain unsigned, which is
// why StLineCase stores that type.
enum EFault : unsigned
{
    kRowTilted = 1,
    kRowPointOff = 2,
    kColumnTilted = 4,
    kColumnPointOff = 8,
};

struct StLineCase
{
    const char* name;
    unsigned faults;
    const char* text; // null: the grid passes
};

const char* const kRowAngle = "The Angle(x) of the Dot Grid is too big.";
const char* const kRowDistance = "There are Dots are too far a way from a Grid(x) line.";
const char* const kColumnAngle = "The Angle(y) of the Dot Grid is too big.";
const char* const kColumnDistance = "There are Dots are too far a way from a Grid(y) line.";

// Together the combined cases fix the whole order: AllFour puts the row angle first,
// RowPointOffAndColumnTilted puts the row distance before the column angle, and
// ColumnTiltedAndPointOff puts the column angle before the column distance.
const StLineCase kLineCases[] = {
    {"Sound", 0, nullptr},
    {"RowTilted", kRowTilted, kRowAngle},
    {"RowPointOff", kRowPointOff, kRowDistance},
    {"ColumnTilted", kColumnTilted, kColumnAngle},
    {"ColumnPointOff", kColumnPointOff, kColumnDistance},
    {"RowTiltedAndColumnPointOff", kRowTilted | kColumnPointOff, kRowAngle},
    {"RowPointOffAndColumnTilted", kRowPointOff | kColumnTilted, kRowDistance},
    {"ColumnTiltedAndPointOff", kColumnTilted | kColumnPointOff, kColumnAngle},
    {"RowPointOffAndColumnPointOff", kRowPointOff | kColumnPointOff, kRowDistance},
    {"AllFour", kRowTilted | kRowPointOff | kColumnTilted | kColumnPointOff, kRowAngle},
};

class GridLinesTest : public testing::TestWithParam<StLineCase>
{};

// Limits of 1 degree and 5 pixels, so that each fault stays inside the matching tolerance.
TEST_P(GridLinesTest, FirstFailingTestInTheOrderRowAngleRowDistanceColumnAngleColumnDistance)
{
    const StLineCase& c = GetParam();
    const std::unique_ptr<Base> builder = Km1();
    builder->m_dMaxRowAngle = builder->m_dMaxColumnAngle = 1.0;
    builder->m_dMaxRowDistance = builder->m_dMaxColumnDistance = 5.0;
    Base::DotList dots = IdealDots(*builder);
    // The centre of the grid, columns 0 to 6 and rows 0 to 10. Tilting about it keeps the largest
    // shift at half of what tilting about an edge would give.
    const double middleX = 3.0 * builder->RawSpacingX();
    const double middleY = 5.0 * builder->RawSpacingY();
    const double degree = std::numbers::pi / 180.0;
    for (const auto& dot : dots) {
        if (c.faults & kRowTilted) {
            // Only y changes, so the columns stay straight and their tests stay quiet. The outer
            // columns move by 0.052 * 116.4, about 6 pixels or 0.08 of the spacing down.
            dot->m_Position.y += std::tan(3.0 * degree) * (dot->m_Position.x - middleX);
        }
        if (c.faults & kColumnTilted) {
            // The top and bottom rows move by 0.026 * 397, about 10.4 pixels or 0.27 of the
            // spacing across, still under the 0.3 that the tolerance cases accept.
            dot->m_Position.x += std::tan(1.5 * degree) * (dot->m_Position.y - middleY);
        }
    }
    // Both in column 3, the middle one, so that neither tilts its line: rows 2 and 5.
    if (c.faults & kRowPointOff) {
        // Column 3 starts at index 32, after columns of 10, 11 and 11 dots, so 34 is its row 2 and
        // 37 its row 5. Each dot moves off its own line by more than the 5 pixel limit but only
        // slides along the crossing one.
        dots[34]->m_Position.y += 10.0;
    }
    if (c.faults & kColumnPointOff) {
        dots[37]->m_Position.x += 8.0;
    }

    PointSet measured;
    const auto outcome = OutcomeOf([&] { builder->GridToArray(dots, measured); });
    if (c.text == nullptr) {
        EXPECT_EQ(outcome.code, 0) << outcome.text;
    } else {
        EXPECT_EQ(outcome.code, -600);
        EXPECT_EQ(outcome.text, c.text);
    }
    // A full array also shows that the failure came from a line test, after the matching was
    // complete.
    EXPECT_EQ(measured.GetCount(), 75u); // every dot matched in each case
}

INSTANTIATE_TEST_SUITE_P(Faults, GridLinesTest, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<StLineCase>& info) { return info.param.name; });

} // namespace
