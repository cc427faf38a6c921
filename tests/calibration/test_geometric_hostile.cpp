/*
 * Feeds damaged calibration records to three geometric calibrators and checks the error code each
 * one reports. Every case starts from the same small valid record, applies its own change, and
 * passes through the byte layout and the loader before a calibrator sees it. A first Execute
 * without images exercises the preparation of the warp table; where that succeeds, a second
 * Execute with images exercises the warp. The last test pairs a sound record and an input image
 * with no output image.
 */
#include "CalibrationTestSupport.h"
#include "CalibratorTestSupport.h"

#include "calibration/IpCalibrateGeometricBicubic.h"
#include "calibration/ThinPlateSplinesBOOST.h"
#include "calibration/TpIpCalibrateGeometric.h"
#include "calibration/TpIpCalibrateGeometricSubsample.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

using namespace calibration_test;

using Spline = TpThinPlateSplines<double, Default<double>>;
using Wide = ClInterpolationBicubicQuantized<1, 5, 800, 500, 1000>;

// The name appears in failure messages and also tells the test which kinds are quantised, so
// "bicubic" must stay spelled as the comparison there expects.
struct StCalibratorKind
{
    const char* name;
    std::function<std::unique_ptr<ClIpCalibrateGeometricBase>()> make;
};

const std::vector<StCalibratorKind>& Kinds()
{
    // Built once, on the first call. Each make() returns a new calibrator, so no table carries
    // over from one case to the next.
    static const std::vector<StCalibratorKind> kinds{
        {"bicubic", [] { return std::make_unique<ClIpCalibrateGeometricBicubic>(); }},
        {"per-pixel quantised", [] { return std::make_unique<TpIpCalibrateGeometric<Wide, Spline>>(); }},
        {"subsampled quantised", [] { return std::make_unique<TpIpCalibrateGeometricSubsample<Wide, Spline>>(); }},
    };
    return kinds;
}

// A small KM1-like record: the writer's KM1 target, scaled into a 64 x 96 raw image.
StGeometricRecordContent SmallRecord()
{
    // KM1 warps a 320 x 960 raw image to 320 x 480. Target points therefore shrink by 5 both ways
    // (320 / 5 = 64, 480 / 5 = 96), measured points by 5 in x and 10 in y (960 / 10 = 96).
    StGeometricRecordContent content = Km1RecordContent();
    content.inputWidth = 64;
    content.inputHeight = 96;
    content.outputWidth = 64;
    content.outputHeight = 96;
    for (StRecordPoint& point : content.target) {
        point = {point.x / 5, point.y / 5};
    }
    for (StRecordPoint& point : content.measured[0]) {
        point = {point.x / 5, point.y / 10};
    }
    return content;
}

// A quantisedCode of 0 means "same as prepareCode", so this table cannot express a record that the
// templates accept and the bicubic kind refuses while preparing.
struct StHostile
{
    const char* name;
    std::function<void(StGeometricRecordContent&)> spoil;
    std::int32_t prepareCode;   // for every calibrator kind
    std::int32_t onePlaneCode;  // bicubic: warping a one-plane raw image afterwards
    std::int32_t quantisedCode; // the templates' prepare code where it differs, else 0
};

TEST(GeometricHostileRecords, AreRefusedWithTheirCodes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<StHostile> cases{
        {"sound record", [](StGeometricRecordContent&) {}, 0, 0, 0},
        {"NaN measured point", [nan](StGeometricRecordContent& c) { c.measured[0][7].x = nan; },
         QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE, 0, 0},
        {"infinite target point",
         [](StGeometricRecordContent& c) { c.target[3].y = std::numeric_limits<float>::infinity(); },
         QRK_ERROR_CALIBRATE_FAILED_TO_GENERATE, 0, 0},
        {"input side above 16384", [](StGeometricRecordContent& c) { c.inputHeight = 16385; }, QRK_ERROR_CORRUPT_DATA,
         0, 0},
        {"output side above 16384", [](StGeometricRecordContent& c) { c.outputWidth = 16385; }, QRK_ERROR_CORRUPT_DATA,
         0, 0},
        {"output side 0", [](StGeometricRecordContent& c) { c.outputHeight = 0; }, QRK_ERROR_CORRUPT_DATA, 0, 0},
        {"no measured set",
         [](StGeometricRecordContent& c) {
             // The count and the sets change together, because the loader must still accept the
             // record: the refusal under test belongs to the calibrator.
             c.measuredSetCount = 0;
             c.measured.clear();
         },
         QRK_ERROR_CORRUPT_DATA, 0, 0},
        {"measured set shorter than the target set", [](StGeometricRecordContent& c) { c.measured[0].pop_back(); },
         QRK_ERROR_CORRUPT_DATA, 0, 0},
        {"three sets on a one-plane image",
         [](StGeometricRecordContent& c) {
             c.measuredSetCount = 3;
             c.measured = {c.measured[0], c.measured[0], c.measured[0]};
         },
         0, QRK_ERROR_INVALID_PARAMETER, QRK_ERROR_INVALID_PARAMETER},
    };
    for (const StHostile& c : cases) {
        StGeometricRecordContent content = SmallRecord();
        c.spoil(content);
        ClCalibrateGeometricData record;
        // Loading succeeds even for the spoiled records; the codes below come from the calibrators
        // alone.
        ASSERT_EQ(LoadCode(LayOutGeometricRecord(content), record), 0) << c.name;
        for (const StCalibratorKind& kind : Kinds()) {
            // The std::string makes this a comparison of text, not of two pointers.
            const bool quantised = kind.name != std::string("bicubic");
            const std::int32_t expected = quantised && c.quantisedCode != 0 ? c.quantisedCode : c.prepareCode;
            std::unique_ptr<ClIpCalibrateGeometricBase> calibrator = kind.make();
            calibrator->SetCalibrationData(&record);
            // No images are set yet, so this run only prepares the table.
            EXPECT_EQ(ErrorCodeOf([&] { calibrator->Execute(); }), expected) << c.name << ", " << kind.name;
            if (expected != 0) {
                EXPECT_FALSE(calibrator->HasTable()) << c.name << ", " << kind.name;
                continue;
            }
            ClImage in;
            ClImage out;
            MakeSmoothImage(in, 64, 96);
            calibrator->SetInImage(&in);
            calibrator->SetOutImage(&out);
            // With three measured sets the bicubic kind prepares well and refuses only here, once
            // it meets the one-plane image.
            EXPECT_EQ(ErrorCodeOf([&] { calibrator->Execute(); }), quantised ? 0 : c.onePlaneCode)
                << c.name << ", " << kind.name;
        }
    }
}

} // namespace

namespace {

// A run with an input and no output image reports the missing image instead of writing nowhere.
TEST(GeometricHostileRecords, MissingOutputImageIsReported)
{
    ClCalibrateGeometricData record;
    ASSERT_EQ(LoadCode(LayOutGeometricRecord(SmallRecord()), record), 0);
    for (const StCalibratorKind& kind : Kinds()) {
        std::unique_ptr<ClIpCalibrateGeometricBase> calibrator = kind.make();
        calibrator->SetCalibrationData(&record);
        ClImage in;
        MakeSmoothImage(in, 64, 96);
        calibrator->SetInImage(&in);
        // No separate preparation run comes first: the record and the input image both arrive with
        // this Execute.
        EXPECT_EQ(ErrorCodeOf([&] { calibrator->Execute(); }), QRK_ERROR_BITMAP_PTR) << kind.name;
    }
}

} // namespace
