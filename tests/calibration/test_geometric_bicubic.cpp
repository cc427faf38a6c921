/*
 * Checks the bicubic geometric warp, from a single table entry up to a whole image. Preparing a
 * calibrator with a record builds a table that holds, for every output pixel, an offset into the
 * raw image and a 4 by 4 grid of integer weights; runs with images apply that table. Results are
 * compared with exact pixel copies, with OpenCV's remap over a separately built spline, and with a
 * plain floating-point version. The remaining tests cover when the table is rebuilt, which steps a
 * run goes through and what happens without a record.
 */
#include "CalibratorTestSupport.h"

#include "calibration/IpCalibrateGeometricBicubic.h"
#include "calibration/ThinPlateSplinesBOOST.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace calibration_test;

// The table has one entry per output pixel, row after row. The pointer refers to the calibrator's
// own storage, so it must not be used after a Reset.
const STBicubicEntry* Entries(const ClIpCalibrateGeometricBicubic& calibrator)
{
    return reinterpret_cast<const STBicubicEntry*>(calibrator.GetTable());
}

TEST(GeometricBicubic, WeightedSumRoundsUpAndClamps)
{
    // Weights are scaled by 1024 and the quotient is rounded up: 102400 is exactly 100, 102401
    // becomes 101, and 101376 is 99 * 1024 and stays 99. 300000 would be 293 and is clamped to
    // 255, and negative sums, which negative weights can cause, become 0.
    const std::vector<std::pair<std::int32_t, int>> cases{
        {102400, 100}, {102401, 101}, {101377, 100}, {101376, 99}, {-5, 0}, {300000, 255}, {0, 0}, {1, 1}, {-1024, 0}};
    for (const auto& [sum, value] : cases) {
        EXPECT_EQ(ClIpCalibrateGeometricBase::RoundedByte(sum), value) << sum;
    }
}

TEST(GeometricBicubic, SourceBoundsKeepTheNeighbourhoodInside)
{
    constexpr std::uint32_t kW = 40;
    constexpr std::uint32_t kH = 30;
    struct StCase
    {
        double sx;
        double sy;
        bool inside;
    };
    // A position is usable from 1 to the size minus 3 on both axes, because the weights cover one
    // pixel before it and two after. With width 40 that is 1 to 37, and 37.5 is refused as well.
    // NaN and infinities must be caught before a conversion to integer, which is undefined for
    // them.
    const std::vector<StCase> cases{
        {1.0, 1.0, true},         {kW - 3.0, kH - 3.0, true}, {0.5, 5.0, false},       {kW - 2.5, 5.0, false},
        {5.0, 0.5, false},        {5.0, kH - 2.5, false},     {0.999, 5.0, false},     {kW - 3.0, 1.0, true},
        {std::nan(""), 5, false}, {5, std::nan(""), false},   {-INFINITY, 5.0, false}, {INFINITY, 5.0, false},
    };
    const std::int32_t stride = 40;
    for (const StCase& c : cases) {
        const STBicubicEntry entry = ClIpCalibrateGeometricBicubic::EntryAt(c.sx, c.sy, kW, kH, 1, 0);
        if (!c.inside) {
            EXPECT_EQ(entry.offset, -1) << c.sx << "," << c.sy;
            continue;
        }
        const auto ix = static_cast<std::int32_t>(c.sx);
        const auto iy = static_cast<std::int32_t>(c.sy);
        // The offset names the top left pixel of the neighbourhood, so (37, 27) gives 26 * 40 + 36
        // = 1076, and its last byte, 1076 + 3 * 40 + 3 = 1199, is the final one of the image.
        EXPECT_EQ(entry.offset, (iy - 1) * stride + ix - 1) << c.sx << "," << c.sy;
        // The last byte read lies in the image.
        EXPECT_LE(entry.offset + 3 * stride + 3, static_cast<std::int32_t>(kH) * stride - 1);
    }
}

TEST(GeometricBicubic, WholePositionsTakeOneTap)
{
    const STBicubicEntry entry = ClIpCalibrateGeometricBicubic::EntryAt(6.0, 9.0, 21, 20, 1, 0);
    // Width 21 is padded to a stride of 24, and the neighbourhood starts one pixel up and left of
    // (6, 9), at (5, 8). That puts the pixel itself at taps[1][1], where 1024 stands for weight 1.
    EXPECT_EQ(entry.offset, 8 * 24 + 5);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(entry.taps[r][c], r == 1 && c == 1 ? 1024 : 0) << r << "," << c;
        }
    }
    // Between two pixels the weights are the symmetric cubic convolution ones.
    const STBicubicEntry half = ClIpCalibrateGeometricBicubic::EntryAt(6.5, 9.0, 21, 20, 1, 0);
    // The four weights add up to 1024, so flat areas keep their value. They match the cubic
    // convolution kernel with coefficient -0.75, the one OpenCV uses: -0.09375 * 1024 is -96 and
    // 0.59375 * 1024 is 608.
    const std::int16_t expected[4] = {-96, 608, 608, -96};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(half.taps[1][c], expected[c]) << c;
        EXPECT_EQ(half.taps[0][c], 0) << c;
    }
}

// A shift by whole pixels copies the raw image; the background fills what has no source.
TEST(GeometricBicubic, WholeShiftCopiesTheRawImage)
{
    const ClCalibrateGeometricData record = MakeRecord({48, 40, 40, 30, 200}, {Shift(3.0, 2.0)});
    ClIpCalibrateGeometricBicubic calibrator;
    Prepare(calibrator, record);
    ClImage in;
    ClImage out;
    MakeSmoothImage(in, 48, 40);
    Warp(calibrator, in, out);
    ASSERT_EQ(out.GetWidth(), 40);
    ASSERT_EQ(out.GetHeight(), 30);
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
    EXPECT_EQ(out.GetXResolution(), 19685);
    EXPECT_EQ(out.GetYResolution(), 19686);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool inside = x + 3 <= 45 && y + 2 <= 37;
            EXPECT_EQ(out.Row(y)[x], inside ? in.Row(y + 2)[x + 3] : 200) << x << "," << y;
        }
    }
}

struct StWarpReference
{
    cv::Mat mapX;
    cv::Mat mapY;
};

// Rebuilds the mapping apart from the calibrator: the spline is evaluated at output pixels and
// gives raw-image positions, the direction cv::remap expects. Only measured set 0 is used, so it
// suits records with one set.
StWarpReference MapsOf(const ClCalibrateGeometricData& record)
{
    const StPointPairs pairs{
        std::vector<ClVector>(record.GetTargetSet().GetData(),
                              record.GetTargetSet().GetData() + record.GetTargetSet().GetCount()),
        std::vector<ClVector>(record.GetMeasuredSet(0).GetData(),
                              record.GetMeasuredSet(0).GetData() + record.GetMeasuredSet(0).GetCount())};
    TpThinPlateSplines<double, Default<double>> spline;
    spline.Build(static_cast<int>(pairs.origin.size()), pairs.origin.data(), pairs.target.data());
    StWarpReference maps{cv::Mat(record.GetOutputHeight(), record.GetOutputWidth(), CV_32FC1),
                         cv::Mat(record.GetOutputHeight(), record.GetOutputWidth(), CV_32FC1)};
    for (int y = 0; y < maps.mapX.rows; ++y) {
        for (int x = 0; x < maps.mapX.cols; ++x) {
            double sx = 0;
            double sy = 0;
            spline.Evaluate(x, y, &sx, &sy);
            maps.mapX.at<float>(y, x) = static_cast<float>(sx);
            maps.mapY.at<float>(y, x) = static_cast<float>(sy);
        }
    }
    return maps;
}

// Bicubic interpolation in double at the map's positions, rounded to nearest.
int NaiveBicubic(const ClImage& in, double sx, double sy)
{
    // Rows iy - 1 to iy + 2 and the same span of columns are read without a bounds check, so
    // callers must first skip pixels whose table entry is -1.
    const int ix = static_cast<int>(std::floor(sx));
    const int iy = static_cast<int>(std::floor(sy));
    double sum = 0;
    for (int r = -1; r <= 2; ++r) {
        for (int c = -1; c <= 2; ++c) {
            sum += ClIpCalibrateGeometricBicubic::Kernel(std::fabs(sx - (ix + c))) *
                   ClIpCalibrateGeometricBicubic::Kernel(std::fabs(sy - (iy + r))) * in.Row(iy + r)[ix + c];
        }
    }
    // Rounding to nearest differs from the calibrator's rounding up, which alone can make the two
    // results differ by one.
    return static_cast<int>(std::lround(std::clamp(sum, 0.0, 255.0)));
}

// Our warp beside OpenCV's bicubic remap over the same spline map, on the pixels that have a source.
TEST(GeometricBicubic, AgreesWithRemapAndNaiveBicubicInsideTheBounds)
{
    struct StCase
    {
        const char* name;
        ClCalibrateGeometricData record;
        int maxRemap;
        double maxRemapMean;
    };
    // The two numbers in each case limit the largest and the mean difference from remap. The
    // shifts of the second case are 69/32 and 109/32.
    std::vector<StCase> cases;
    cases.push_back({"KM1 record", RecordOf(Km1RecordContent()), 3, 0.7});
    // A shift on 1/32 steps: OpenCV's quantised position is then exact, leaving the weights' rounding.
    cases.push_back({"shift on 1/32 steps", MakeRecord({200, 160, 180, 140}, {Shift(2.15625, 3.40625)}), 2, 0.7});
    for (StCase& c : cases) {
        ClIpCalibrateGeometricBicubic calibrator;
        Prepare(calibrator, c.record);
        ClImage in;
        ClImage out;
        MakeSmoothImage(in, static_cast<int>(c.record.GetInputWidth()), static_cast<int>(c.record.GetInputHeight()));
        Warp(calibrator, in, out);
        const StWarpReference maps = MapsOf(c.record);
        cv::Mat remapped;
        cv::remap(AsMat(in), remapped, maps.mapX, maps.mapY, cv::INTER_CUBIC, cv::BORDER_CONSTANT);
        const STBicubicEntry* entry = Entries(calibrator);
        int worstRemap = 0;
        int worstNaive = 0;
        double total = 0;
        int counted = 0;
        for (int y = 0; y < out.GetHeight(); ++y) {
            // The entry pointer advances in the loop header together with x, so skipping a pixel
            // with continue keeps the two in step.
            for (int x = 0; x < out.GetWidth(); ++x, ++entry) {
                if (entry->offset == -1) {
                    EXPECT_EQ(out.Row(y)[x], c.record.GetBackgroundIntensity());
                    continue;
                }
                const int ours = out.Row(y)[x];
                const int d = std::abs(ours - remapped.at<unsigned char>(y, x));
                worstRemap = std::max(worstRemap, d);
                total += d;
                ++counted;
                worstNaive =
                    std::max(worstNaive,
                             std::abs(ours - NaiveBicubic(in, maps.mapX.at<float>(y, x), maps.mapY.at<float>(y, x))));
            }
        }
        RecordProperty(std::string(c.name) + " worst remap / mean / worst naive",
                       std::to_string(worstRemap) + " / " + std::to_string(total / counted) + " / " +
                           std::to_string(worstNaive));
        // More than half of the output must have been compared, or small differences would prove
        // little; passing this also means the divisor below is not zero.
        ASSERT_GT(counted, out.GetWidth() * out.GetHeight() / 2) << c.name;
        EXPECT_LE(worstRemap, c.maxRemap) << c.name;
        EXPECT_LT(total / counted, c.maxRemapMean) << c.name;
        EXPECT_LE(worstNaive, 2) << c.name;
    }
}

// Several sets: set s warps plane s of an interleaved raw image, exactly as a one-set calibrator
// warps that plane alone.
TEST(GeometricBicubic, EachSetWarpsItsOwnPlane)
{
    const StRecordShape shape{50, 44, 41, 37, 9};
    // The three maps differ, and the third also lets y depend on x, so a set applied to the wrong
    // plane would show.
    const std::vector<PointMap> maps{Shift(2.25, 1.5), Shift(3.75, 2.125), [](const ClVector& p) {
                                         return ClVector{1.5 + p.x * 1.05, 2.0 + p.y * 0.97 + p.x * 0.02};
                                     }};
    const ClCalibrateGeometricData record = MakeRecord(shape, maps);
    ClIpCalibrateGeometricBicubic calibrator;
    Prepare(calibrator, record);
    ClImage in;
    ClImage out;
    MakeSmoothImage(in, 50, 44, 3);
    Warp(calibrator, in, out);
    ASSERT_EQ(out.GetPlanes(), 3);
    for (int s = 0; s < 3; ++s) {
        const ClCalibrateGeometricData single = MakeRecord(shape, {maps[s]});
        ClIpCalibrateGeometricBicubic alone;
        Prepare(alone, single);
        ClImage plane;
        ClImage warped;
        in.GetPlane(s, plane);
        Warp(alone, plane, warped);
        for (int y = 0; y < 37; ++y) {
            for (int x = 0; x < 41; ++x) {
                // Byte x * 3 + s is plane s of pixel x in the interleaved row. The assertion stops
                // at the first mismatch instead of reporting up to 4551 of them.
                ASSERT_EQ(out.Row(y)[x * 3 + s], warped.Row(y)[x]) << "set " << s << " at " << x << "," << y;
            }
        }
    }
}

TEST(GeometricBicubic, OutputOfAnotherTypeIsCreatedAnew)
{
    const ClCalibrateGeometricData record = MakeRecord({42, 30, 30, 20}, {Shift(2, 2)});
    ClIpCalibrateGeometricBicubic calibrator;
    Prepare(calibrator, record);
    ClImage in;
    MakeSmoothImage(in, 42, 30);
    ClImage out;
    out.Create(ClImage::eInt8, 30, 20, 1, 0, 0, true);
    Warp(calibrator, in, out);
    EXPECT_EQ(out.GetDataType(), ClImage::eUInt8);
    EXPECT_EQ(out.Row(5)[7], in.Row(7)[9]);
}

TEST(GeometricBicubic, TableIsBuiltOncePerRecordUntilReset)
{
    ClCalibrateGeometricData record = MakeRecord({42, 30, 30, 20}, {Shift(2, 2)});
    ClIpCalibrateGeometricBicubic calibrator;
    Prepare(calibrator, record);
    // The bytes are copied because a later run may replace the table. It holds 600 entries of 36
    // bytes, 21600 in all.
    const std::vector<std::byte> first(calibrator.GetTable(), calibrator.GetTable() + calibrator.GetTableBytes());
    ASSERT_EQ(first.size(), 30u * 20u * 36u);
    EXPECT_EQ(calibrator.GetEntrySize(), 36u);

    // The record is changed in place and not handed over again, yet its new content appears after
    // Reset, so the calibrator refers to the caller's object, which must outlive it. Until then
    // the old table and the old background 7 stay in use.
    record = MakeRecord({42, 30, 30, 20, 99}, {Shift(5.5, 1.25)});
    calibrator.Execute();
    EXPECT_EQ(std::vector<std::byte>(calibrator.GetTable(), calibrator.GetTable() + calibrator.GetTableBytes()), first);
    EXPECT_EQ(calibrator.GetBackgroundIntensity(), 7);

    calibrator.Reset();
    EXPECT_FALSE(calibrator.HasTable());
    EXPECT_EQ(calibrator.GetInputWidth(), 0u);
    calibrator.Execute();
    EXPECT_NE(std::vector<std::byte>(calibrator.GetTable(), calibrator.GetTable() + calibrator.GetTableBytes()), first);
    EXPECT_EQ(calibrator.GetBackgroundIntensity(), 99);
}

TEST(GeometricBicubic, TracesEveryStepOfARun)
{
    const ClCalibrateGeometricData record = MakeRecord({42, 30, 30, 20}, {Shift(2, 2)});
    ClIpCalibrateGeometricBicubic calibrator;
    const std::string leaving = std::string("7 ClIpCalibrateBase::Process() Leaving(0), ") + GetErrorText(0);
    {
        // This first run has no images, so it builds the table and ends without entering
        // CalibrateGeo.
        TraceRecorder recorder;
        Prepare(calibrator, record);
        EXPECT_EQ(TraceRecorder::Lines(),
                  (std::vector<std::string>{"7 ClIpCalibrateBase::Process() Enter",
                                            "7 ClIpCalibrateGeometricBase::Initiate() Enter",
                                            "7 ClIpCalibrateGeometricBicubic::InitiateParams() Enter",
                                            "7 ClIpCalibrateGeometricBicubic::InitiateParams() Leaving",
                                            "7 ClIpCalibrateGeometricBase::Initiate() Leaving",
                                            "7 ClIpCalibrateBase::Calibrate() Enter", leaving}));
    }
    {
        // InitiateParams is absent now because the table from the first run is still there.
        TraceRecorder recorder;
        ClImage in;
        ClImage out;
        MakeSmoothImage(in, 42, 30);
        Warp(calibrator, in, out);
        EXPECT_EQ(TraceRecorder::Lines(),
                  (std::vector<std::string>{
                      "7 ClIpCalibrateBase::Process() Enter", "7 ClIpCalibrateGeometricBase::Initiate() Enter",
                      "7 ClIpCalibrateGeometricBase::Initiate() Leaving", "7 ClIpCalibrateBase::Calibrate() Enter",
                      "7 ClIpCalibrateGeometricBicubic::CalibrateGeo() Enter",
                      "7 ClIpCalibrateGeometricBicubic::CalibrateGeo() Leaving",
                      "7 ClIpCalibrateGeometricBase::Calibrate() Leaving", leaving}));
    }
    {
        // A failing Initiate: Calibrate is not called and nothing leaves.
        TraceRecorder recorder;
        // Both images are set, so the missing record is what makes this run fail.
        ClIpCalibrateGeometricBicubic fresh;
        ClImage in;
        ClImage out;
        fresh.SetInImage(&in);
        fresh.SetOutImage(&out);
        EXPECT_EQ(ErrorCodeOf([&] { fresh.Execute(); }), QRK_ERROR_PARAM_IS_MISSING);
        EXPECT_EQ(TraceRecorder::Lines(), (std::vector<std::string>{"7 ClIpCalibrateBase::Process() Enter",
                                                                    "7 ClIpCalibrateGeometricBase::Initiate() Enter"}));
    }
}

TEST(GeometricBicubic, MissingRecordIsReportedAsUnset)
{
    ClIpCalibrateGeometricBicubic calibrator;
    try {
        calibrator.Initiate();
        FAIL() << "initiated without a record";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_PARAM_IS_MISSING);
        EXPECT_STREQ(e.GetSourceFile(), "Unknown");
        EXPECT_EQ(e.GetSourceLine(), -1);
        EXPECT_EQ(std::string(e.what()),
                  std::string(GetErrorText(QRK_ERROR_PARAM_IS_MISSING)) + "\nThe calibrations data is not set");
    }
    ClImage in;
    MakeSmoothImage(in, 8, 8);
    // The failed Initiate above left nothing to work with, so Calibrate must refuse even with an
    // input image set.
    calibrator.SetInImage(&in);
    EXPECT_EQ(MessageOf([&] { calibrator.Calibrate(); }),
              std::string(GetErrorText(QRK_ERROR_NOT_INITIALIZED)) + "\nCalibrate is not initialized");
    EXPECT_EQ(calibrator.New()->GetName(), std::string("ClIpCalibrateGeometricBicubic"));
}

} // namespace
