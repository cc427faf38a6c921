/*
 * Checks the fixed-point bicubic weight tables, the position entries that index them, and the
 * warps built on both. A source position becomes the offset of a 4 x 4 neighbourhood plus a
 * fraction number, and that number selects one of 1024 weight elements. The per-pixel calibrator
 * evaluates its spline for each output pixel, while the subsampled one evaluates a coarse grid and
 * fills in between bilinearly, so the tests compare the two. A calibrator has to be prepared from
 * a record before it can warp.
 */
#include "CalibratorTestSupport.h"

#include "calibration/ThinPlateSplinesBOOST.h"
#include "calibration/TpIpCalibrateGeometric.h"
#include "calibration/TpIpCalibrateGeometricSubsample.h"
#include "foundation/MD5.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <numeric>

namespace {

using namespace calibration_test;

using Spline = TpThinPlateSplines<double, Default<double>>;
using Sharp = ClInterpolationBicubicQuantized<1, 5, 600, 530, 1000>;
using Soft = ClInterpolationBicubicQuantized<1, 5, 600, 375, 750>;
using Narrow = ClInterpolationBicubicQuantized<1, 5, 450, 398, 750>;
using Wide = ClInterpolationBicubicQuantized<1, 5, 800, 500, 1000>;

using Taps = std::array<std::array<int, 4>, 4>;

// Copies the taps into a std::array, which has the == that the comparisons need and which
// GoogleTest can print on failure.
Taps TapsOf(const QuantizedTaps& element)
{
    Taps taps{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            taps[r][c] = element[r][c];
        }
    }
    return taps;
}

int SumOf(const QuantizedTaps& element)
{
    int sum = 0;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            sum += element[r][c];
        }
    }
    return sum;
}

TEST(QuantizedWeights, PublishedElementsAndTapSums)
{
    const Wide wide;
    // A sum of 1024 stands for a gain of one. Element 0, for a position on a whole pixel, adds up
    // to 704 + 4 * 80 - 2 = 1022, the lowest sum the range test below admits.
    EXPECT_EQ(TapsOf(wide.GetWeights()[0]), (Taps{{{0, 80, 0, 0}, {80, 704, 80, -1}, {0, 80, 0, 0}, {0, -1, 0, 0}}}));
    // 528 = 16 + 32 * 16 is the half-pixel position in both directions, which is why the taps are
    // symmetric: 4 * 267 - 8 * 5 - 4 * 1 = 1024.
    EXPECT_EQ(TapsOf(wide.GetWeights()[528]),
              (Taps{{{-1, -5, -5, -1}, {-5, 267, 267, -5}, {-5, 267, 267, -5}, {-1, -5, -5, -1}}}));

    const Sharp sharp;
    const Taps centre = TapsOf(sharp.GetWeights()[0]);
    EXPECT_EQ(centre[1][1], 1518);
    // These four are the diagonal neighbours of the centre tap [1][1]; the next loop takes its
    // direct neighbours.
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {2, 0}, {2, 2}}) {
        EXPECT_EQ(centre[r][c], -101) << r << "," << c;
    }
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {1, 2}, {2, 1}}) {
        EXPECT_EQ(centre[r][c], -6) << r << "," << c;
    }
    // The nine taps checked above give 1518 - 4 * 101 - 4 * 6 = 1090, so the last row and column
    // together contribute -60.
    EXPECT_EQ(SumOf(sharp.GetWeights()[0]), 1030);
}

template <class Interpolation>
void ExpectTapSumsInRange(const char* name)
{
    const Interpolation interpolation;
    // There is one element for each of the 32 x 32 fractions. The size is asserted first because
    // the loop indexes up to 1023.
    ASSERT_EQ(interpolation.GetWeights().GetSize(), 1024) << name;
    for (int i = 0; i < 1024; ++i) {
        const int sum = SumOf(interpolation.GetWeights()[i]);
        // The band is lopsided, from 2 below 1024 to 10 above it, so a flat area may change
        // brightness by about one percent at most.
        EXPECT_GE(sum, 1022) << name << " element " << i;
        EXPECT_LE(sum, 1034) << name << " element " << i;
    }
}

TEST(QuantizedWeights, EveryElementSumsNearOne)
{
    ExpectTapSumsInRange<Sharp>("600/530/1000");
    ExpectTapSumsInRange<Soft>("600/375/750");
    ExpectTapSumsInRange<Narrow>("450/398/750");
    ExpectTapSumsInRange<Wide>("800/500/1000");
}

template <class Interpolation>
void HashTable(StMD5Context& context)
{
    const Interpolation interpolation;
    const auto& weights = interpolation.GetWeights();
    for (int i = 0; i < 1024; ++i) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Going through uint16 gives negative taps a defined bit pattern: -101 becomes
                // 0xFF9B and is hashed as 9B FF, whatever the byte order of the host.
                const auto tap = static_cast<std::uint16_t>(weights[i][r][c]);
                const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(tap), static_cast<std::uint8_t>(tap >> 8)};
                MD5Update(context, bytes, 2);
            }
        }
    }
}

// Every tap of the four tables (little-endian int16, element by element): a change of the kernel,
// the smoothing or the rounding shows here.
TEST(QuantizedWeights, FourTablesKeepTheirDigest)
{
    // One context runs through all four tables, so the order of the calls below is part of the
    // expected digest.
    StMD5Context context;
    MD5Init(context);
    HashTable<Sharp>(context);
    HashTable<Soft>(context);
    HashTable<Narrow>(context);
    HashTable<Wide>(context);
    std::uint8_t digest[16] = {};
    MD5Final(digest, context);
    std::string text;
    for (const std::uint8_t byte : digest) {
        // Two hex digits and the terminating NUL.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    EXPECT_EQ(text, "27945ac0ef59711111806847cad59fce");
}

TEST(QuantizedWeights, CalibratorsOfOneInstanceShareTheirTable)
{
    const TpIpCalibrateGeometricSubsample<Narrow, Spline> first;
    const TpIpCalibrateGeometricSubsample<Narrow, Spline> second;
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(TapsOf(first.GetWeights()[i]), TapsOf(second.GetWeights()[i])) << i;
    }
}

TEST(QuantizedEntry, PositionBecomesOffsetAndFraction)
{
    // A row of 41 pixels is padded to the next multiple of four, and offsets count bytes in those
    // padded rows.
    constexpr std::uint32_t kW = 41; // rows of 44 bytes
    constexpr std::uint32_t kH = 30;
    struct StCase
    {
        double sx;
        double sy;
        std::int32_t offset;
        std::int32_t fraction;
    };
    // The offset names the top left tap, one pixel up and left of the floored position: (5.99,
    // 7.5) gives column 5 - 1 = 4 and row 7 - 1 = 6. Fractions are cut to 1/32 steps, so 0.99
    // gives 31 and 0.5 gives 16. Valid positions run from 1 to size - 3: x = 38 uses columns 37 to
    // 40, the last of 41. Positions outside, NaN and infinity give offset -1 with fraction 0.
    const std::vector<StCase> cases{
        {5.99, 7.5, 6 * 44 + 4, 31 + 32 * 16},
        {1.0, 1.0, 0, 0},
        {kW - 3.0, kH - 3.0, (kH - 4) * 44 + kW - 4, 0},
        {0.999, 5.0, -1, 0},
        {kW - 2.999, 5.0, -1, 0},
        {5.0, kH - 2.999, -1, 0},
        {std::nan(""), 5.0, -1, 0},
        {5.0, INFINITY, -1, 0},
    };
    for (const StCase& c : cases) {
        const STQuantizedEntry entry = ClIpCalibrateGeometricQuantized::EntryAt(c.sx, c.sy, kW, kH);
        EXPECT_EQ(entry.offset, c.offset) << c.sx << "," << c.sy;
        EXPECT_EQ(entry.fraction, c.fraction) << c.sx << "," << c.sy;
    }
}

TEST(QuantizedSubsample, CoarseGridCoversTheImage)
{
    int calls = 0;
    const ClSubsampledPositions positions(400, 300, 8, [&](double x, double y) {
        ++calls;
        return std::pair<double, double>(x * 2, y + 1);
    });
    // The grid needs a node at or beyond the last pixel: 400 / 8 + 1 = 51 columns, and 300 / 8
    // rounded up to 38, plus 1, gives 39 rows.
    EXPECT_EQ(positions.GetColumns(), 51u);
    EXPECT_EQ(positions.GetRows(), 39u);
    // The map runs once per node, 1989 times instead of 120000.
    EXPECT_EQ(calls, 51 * 39);
    std::vector<int> seen(400 * 300, 0);
    positions.ForEachPixel([&](std::uint32_t x, std::uint32_t y, double sx, double sy) {
        ++seen[y * 400 + x];
        // The map is linear, so the bilinear fill reproduces it.
        EXPECT_NEAR(sx, x * 2.0, 1e-9);
        EXPECT_NEAR(sy, y + 1.0, 1e-9);
    });
    // A count of exactly 1 everywhere means that no pixel is skipped and none is visited twice.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 400 * 300);
}

// A shift by whole pixels uses element 0 everywhere: the warp is a 4 x 4 correlation with it.
TEST(QuantizedWarp, WholeShiftIsACorrelationWithElementZero)
{
    // The input is 120 x 90, the output 110 x 80 and the background 3, the value expected below
    // where the neighbourhood leaves the input.
    const ClCalibrateGeometricData record = MakeRecord({120, 90, 110, 80, 3}, {Shift(2 + 1e-7, 3 + 1e-7)});
    TpIpCalibrateGeometric<Sharp, Spline> calibrator;
    Prepare(calibrator, record);
    ClImage in;
    ClImage out;
    MakeSmoothImage(in, 120, 90);
    // Sharp edges reach the clamp at both ends.
    for (int y = 40; y < 50; ++y) {
        std::fill(in.Row(y) + 10, in.Row(y) + 30, static_cast<unsigned char>(y % 2 ? 255 : 0));
    }
    Warp(calibrator, in, out);
    cv::Mat kernel(4, 4, CV_64F);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            kernel.at<double>(r, c) = calibrator.GetWeights()[0][r][c];
        }
    }
    cv::Mat sums;
    // filter2D correlates, so the kernel is not flipped. The anchor (1, 1) puts tap [1][1] on the
    // source pixel, and the CV_64F result keeps the sums unrounded and unclamped.
    cv::filter2D(AsMat(in), sums, CV_64F, kernel, cv::Point(1, 1), 0, cv::BORDER_CONSTANT);
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 110; ++x) {
            // 117 = 120 - 3 and 87 = 90 - 3 are the last positions whose four taps fit. The shift
            // already keeps positions at 2 and 3 or above, so the low side needs no test.
            const bool inside = x + 2 <= 117 && y + 3 <= 87;
            const int expected =
                inside
                    ? ClIpCalibrateGeometricBase::RoundedByte(static_cast<std::int32_t>(sums.at<double>(y + 3, x + 2)))
                    : 3;
            ASSERT_EQ(out.Row(y)[x], expected) << x << "," << y;
        }
    }
}

TEST(QuantizedWarp, SubsampledPositionsWarpAlmostAsThePerPixelOnes)
{
    const ClCalibrateGeometricData record = RecordOf(Km1RecordContent());
    TpIpCalibrateGeometric<Wide, Spline> exact;
    TpIpCalibrateGeometricSubsample<Wide, Spline> coarse;
    Prepare(exact, record);
    Prepare(coarse, record);
    ClImage in;
    MakeSmoothImage(in, 320, 960);
    ClImage a;
    ClImage b;
    Warp(exact, in, a);
    Warp(coarse, in, b);
    // The largest difference over all pixels, in grey levels.
    int worst = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 320; ++x) {
            worst = std::max(worst, std::abs(a.Row(y)[x] - b.Row(y)[x]));
        }
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(coarse.GetStep(), 8);
    EXPECT_EQ(coarse.GetName(), std::string("TpIpCalibrateGeometricSubsample"));
    EXPECT_EQ(exact.New()->GetName(), std::string("TpIpCalibrateGeometric"));
}

// A step of 1 evaluates the spline at every pixel, so the table is the per-pixel one; a step of 0
// would divide by zero and is refused.
TEST(QuantizedWarp, StepOneEqualsThePerPixelTableAndStepZeroIsRefused)
{
    const ClCalibrateGeometricData record = RecordOf(Km1RecordContent());
    TpIpCalibrateGeometric<Narrow, Spline> exact;
    TpIpCalibrateGeometricSubsample<Narrow, Spline> everyPixel;
    // The step has to be set before Prepare, which builds the table from it.
    everyPixel.SetStep(1);
    Prepare(exact, record);
    Prepare(everyPixel, record);
    // Equal sizes are asserted first so that memcmp stays within both tables.
    ASSERT_EQ(exact.GetTableBytes(), everyPixel.GetTableBytes());
    EXPECT_EQ(std::memcmp(exact.GetTable(), everyPixel.GetTable(), exact.GetTableBytes()), 0);

    TpIpCalibrateGeometricSubsample<Narrow, Spline> noStep;
    noStep.SetStep(0);
    noStep.SetCalibrationData(&record);
    // SetStep itself accepts the 0; the refusal comes when Execute prepares the table.
    EXPECT_EQ(ErrorCodeOf([&] { noStep.Execute(); }), QRK_ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(noStep.HasTable());
}

TEST(QuantizedWarp, RegionOfInterestCases)
{
    const ClCalibrateGeometricData record = MakeRecord({1210, 810, 1200, 800, 11}, {Shift(3.5, 2.25)});
    TpIpCalibrateGeometricSubsample<Soft, Spline> calibrator;
    Prepare(calibrator, record);
    ClImage in;
    MakeSmoothImage(in, 1210, 810);
    ClImage whole;
    Warp(calibrator, in, whole);
    ASSERT_EQ(whole.GetWidth(), 1200);
    ASSERT_EQ(whole.GetHeight(), 800);

    struct StCase
    {
        std::uint32_t x, y, width, height;
        const char* failure; // null: valid
    };
    // Four zeros select the whole image, but a zero width or height beside any other nonzero value
    // is invalid. 400 + 800 = 1200 just touches the right edge and 401 exceeds it. In the last row
    // 0xFFFFFFFF + 2 would wrap to 1 in 32 bits, so the bounds check must not be fooled by that
    // sum.
    const std::vector<StCase> cases{
        {0, 0, 0, 0, nullptr},
        {0, 0, 800, 0, "Invalid ROI parameters"},
        {5, 0, 0, 0, "Invalid ROI parameters"},
        {0, 0, 0, 3, "Invalid ROI parameters"},
        {400, 0, 800, 800, nullptr},
        {17, 33, 100, 50, nullptr},
        {401, 0, 800, 800, "Target subimage not within target image"},
        {0, 1, 800, 800, "Target subimage not within target image"},
        {0xFFFFFFFFu, 0, 2, 2, "Target subimage not within target image"},
    };
    for (const StCase& c : cases) {
        calibrator.SetRoi(c.x, c.y, c.width, c.height);
        ClImage out;
        calibrator.SetInImage(&in);
        calibrator.SetOutImage(&out);
        const std::string message = MessageOf([&] { calibrator.Execute(); });
        if (c.failure != nullptr) {
            EXPECT_EQ(message, std::string(GetErrorText(QRK_ERROR_INVALID_PARAMETER)) + "\n" + c.failure)
                << c.x << "," << c.y << "," << c.width << "," << c.height;
            continue;
        }
        ASSERT_EQ(message, "") << c.x << "," << c.y << "," << c.width << "," << c.height;
        const int width = c.width == 0 ? 1200 : static_cast<int>(c.width);
        const int height = c.height == 0 ? 800 : static_cast<int>(c.height);
        ASSERT_EQ(out.GetWidth(), width);
        ASSERT_EQ(out.GetHeight(), height);
        for (int y = 0; y < height; ++y) {
            // A region must hold the same bytes as that part of the whole warp. Only width bytes
            // per row are compared, which leaves out any row padding.
            ASSERT_EQ(std::memcmp(out.Row(y), whole.Row(y + static_cast<int>(c.y)) + c.x, width), 0)
                << c.x << "," << c.y << " row " << y;
        }
    }
    calibrator.ClearRoi();
}

// The refusals of unfit inputs are in test_geometric_refusals.cpp, with the bicubic calibrator's.
TEST(QuantizedWarp, UninitialisedRunIsRefusedAndARunTracesOnlyTheBase)
{
    const ClCalibrateGeometricData record = MakeRecord({42, 30, 30, 20}, {Shift(2, 2)});
    TpIpCalibrateGeometric<Wide, Spline> calibrator;
    ClImage out;
    // Deliberately of the wrong type and size: the successful run below has to turn it into a 30
    // pixel wide eUInt8 image.
    out.Create(ClImage::eInt8, 5, 4, 1, 1, 2, true);
    out.Fill(0x5A);
    ClImage in;
    MakeSmoothImage(in, 42, 30);
    calibrator.SetInImage(&in);
    calibrator.SetOutImage(&out);
    // Calibrate is called directly, without the Execute that would prepare the table first.
    EXPECT_EQ(MessageOf([&] { calibrator.Calibrate(); }),
              std::string(GetErrorText(QRK_ERROR_NOT_INITIALIZED)) + "\nCalibrate is not initialized");
    Prepare(calibrator, record);
    calibrator.SetInImage(&in);
    {
        // The template run writes no trace of its own.
        TraceRecorder recorder;
        calibrator.SetOutImage(&out);
        calibrator.Execute();
        // Initiate shows up although Prepare has already run, because Process enters it on this
        // run too.
        EXPECT_EQ(TraceRecorder::Lines(),
                  (std::vector<std::string>{
                      "7 ClIpCalibrateBase::Process() Enter", "7 ClIpCalibrateGeometricBase::Initiate() Enter",
                      "7 ClIpCalibrateGeometricBase::Initiate() Leaving",
                      std::string("7 ClIpCalibrateBase::Process() Leaving(0), ") + GetErrorText(0)}));
        EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
        EXPECT_EQ(out.GetWidth(), 30);
    }
}

} // namespace
