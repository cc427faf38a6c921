// PR10 raw frames of each size calibrated through the record and calibrator that fit them.
#include "Pr10SetupFixtures.h"

#include "calibration/PR10SetupCalibrationDataR2.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using namespace pr10_test;
using Pr10Setup = ClPR10SetupCalibrationDataR2;

// The pattern is smooth and changes along both axes, so a pixel sampled from the wrong place or
// with the wrong scale tends to differ in value.
ClImage RawFrame(int width, int height)
{
    ClImage image;
    image.Create(ClImage::eUInt8, width, height, 1, 0, 0, true);
    // The wave stays between 28 and 228, so the cast to a byte never overflows; column 0 is 128 in
    // every row because the sine is zero there.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.Row(y)[x] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.013) * std::cos(y * 0.011));
    return image;
}

void LoadImagesSetup(Pr10Setup& setup, const StGeometricRecordContent& content)
{
    const Bytes file = GeometricFile(content);
    setup.LoadFromEeprom(file.data(), file.size());
}

// Taking the calibration as a member pointer lets one table drive the full, half and centre entry
// points. The cases below expect code 0 from a run that throws nothing.
std::int32_t ImagesCodeOf(void (Pr10Setup::*calibrate)(ClImage*, ClImage*), Pr10Setup& setup, ClImage& in, ClImage& out)
{
    return zx_test::ThrownBy([&] { (setup.*calibrate)(&in, &out); }).Code();
}

bool SamePixels(const ClImage& a, const ClImage& b)
{
    // The sizes are compared first because the loops run over the size of a and would otherwise
    // read past the rows of a smaller b.
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return false;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            if (a.Row(y)[x] != b.Row(y)[x])
                return false;
    return true;
}

// Raw 3200 x 3400 (A x B), calibrated 1600 x 1600.
class Pr10Images : public ::testing::Test
{
protected:
    void SetUp() override { LoadImagesSetup(setup, Pr10Record()); }

    // Serial AA gives revision 0, whose load does not compare the record with the dot model.
    Pr10Setup setup{"PR10 AA", false};
};

// The frame size must fit the entry point exactly: 3200 x 3400 passes the full calibration, while
// a single row more is refused with -103. A frame of 1600 x 1700 suits only the half calibration,
// since the centre wants 1702 rows.
TEST_F(Pr10Images, EachRawSizeFindsItsCalibrator)
{
    struct Case
    {
        const char* name;
        void (Pr10Setup::*calibrate)(ClImage*, ClImage*);
        int width, height;
        std::int32_t code;
        // Side of the square output, looked at only when the code is 0.
        int outSide;
    };
    const Case cases[] = {
        {"full, A x B", &Pr10Setup::CalibrateFull, 3200, 3400, 0, 1600},
        {"full, A/2 x B", &Pr10Setup::CalibrateFull, 1600, 3400, 0, 1600},
        {"full, A/2 x B/2", &Pr10Setup::CalibrateFull, 1600, 1700, -103, 0},
        {"full, A x B + 1", &Pr10Setup::CalibrateFull, 3200, 3401, -103, 0},
        {"half, A/2 x B/2", &Pr10Setup::CalibrateHalf, 1600, 1700, 0, 800},
        {"half, A/4 x B/2", &Pr10Setup::CalibrateHalf, 800, 1700, 0, 800},
        {"half, A x B", &Pr10Setup::CalibrateHalf, 3200, 3400, -103, 0},
        {"centre, A/2 x B/2 + 2", &Pr10Setup::CalibrateCentre, 1600, 1702, 0, 800},
        {"centre, A/4 x B/2 + 2", &Pr10Setup::CalibrateCentre, 800, 1702, 0, 800},
        {"centre, A/2 x B/2", &Pr10Setup::CalibrateCentre, 1600, 1700, -103, 0},
    };
    // All cases share one setup, so a refused frame must also leave it fit for the next one.
    for (const Case& c : cases) {
        ClImage in = RawFrame(c.width, c.height);
        ClImage out;
        EXPECT_EQ(ImagesCodeOf(c.calibrate, setup, in, out), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(out.GetWidth(), c.outSide) << c.name;
            EXPECT_EQ(out.GetHeight(), c.outSide) << c.name;
        }
    }
}

// The output must equal, pixel for pixel, a run of the same calibrator type over the derived
// half-width record. A record scaled once more on the way, or another interpolation, would show
// here.
TEST_F(Pr10Images, HalfWidthFramesUseTheHalfWidthRecordAsIs)
{
    ClImage in = RawFrame(1600, 3400);
    ClImage out;
    setup.CalibrateFull(&in, &out);
    // The same calibrator kind over the half-width record, driven directly.
    TpIpCalibrateGeometricSubsample<ClInterpolationBicubicQuantized<1, 5, 600, 375, 750>,
                                    TpThinPlateSplines<double, Default<double>>>
        direct;
    direct.SetCalibrationData(&setup.GetHalfWidthRecord());
    ClImage expected;
    RunCalibrator(direct, in, expected);
    EXPECT_TRUE(SamePixels(out, expected));
}

TEST_F(Pr10Images, TheCentreIsTheMiddleOfTheFullCalibration)
{
    // A strip of half the height placed at the top, a quarter of the width in, is the upper middle
    // of a full frame that holds the same rows there.
    ClImage strip = RawFrame(800, 1702);
    ClImage centre;
    setup.CalibrateCentre(&strip, &centre);
    ClImage frame;
    frame.Create(ClImage::eUInt8, 1600, 3400, 1, 0, 0, true);
    // Only the strip carries content, so the compared part of the full result can owe nothing to
    // the columns beside it.
    frame.Fill(0);
    for (int y = 0; y < 1702; ++y)
        std::copy_n(strip.Row(y), 800, frame.Row(y) + 400);
    ClImage full;
    setup.CalibrateFull(&frame, &full);
    // The loop below reads full up to column 1199 (400 + 799), so a narrower result has to stop
    // the test here.
    ASSERT_EQ(full.GetWidth(), 1600);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 800; ++x)
            ASSERT_EQ(centre.Row(y)[x], full.Row(y)[400 + x]) << x << "," << y;
}

TEST(Pr10ImagesRegion, AFailingCentreRunLeavesNoRegionBehind)
{
    // Two equal target points: the resampled calibrator fails while its region is set.
    StGeometricRecordContent singular = Pr10Record();
    // Revision 0 lets this record through the load, so the failure comes only when the calibration
    // runs.
    singular.target[9] = singular.target[10];
    Pr10Setup setup("PR10 AA", false);
    LoadImagesSetup(setup, singular);
    ClImage strip = RawFrame(1600, 1702);
    ClImage out;
    EXPECT_EQ(ImagesCodeOf(&Pr10Setup::CalibrateCentre, setup, strip, out), -600);

    // The same setup is loaded again on purpose: a new object could not show a region left over
    // from the failed run.
    LoadImagesSetup(setup, Pr10Record());
    ClImage frame = RawFrame(3200, 3400);
    ASSERT_EQ(ImagesCodeOf(&Pr10Setup::CalibrateFull, setup, frame, out), 0);
    EXPECT_EQ(out.GetWidth(), 1600) << "the centre's region cropped a later full calibration";
    EXPECT_EQ(out.GetHeight(), 1600);
}

} // namespace
