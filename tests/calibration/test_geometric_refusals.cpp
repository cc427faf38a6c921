// Both geometric calibrators refuse an input their table was not built for before the output is
// touched, and refuse an output that is the input itself. Each keeps its own table of unfit inputs
// and its own check of the untouched output.

#include "CalibratorTestSupport.h"

#include "calibration/IpCalibrateGeometricBicubic.h"
#include "calibration/ThinPlateSplinesBOOST.h"
#include "calibration/TpIpCalibrateGeometric.h"
#include "support/RefusedImages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace calibration_test;

// Where a case's input comes from: an image it builds, or one of the refused kinds.
struct StInputs
{
    ClImage built;
    zx_test::ClRefusedImages refused{42, 30};
};

struct StUnfitInput
{
    const char* name;
    std::function<ClImage&(StInputs&)> input;
    std::int32_t code;
};

// A smooth 8-bit image of the given shape.
std::function<ClImage&(StInputs&)> Smooth(int width, int height, bool alignRows = true)
{
    return [=](StInputs& inputs) -> ClImage& {
        MakeSmoothImage(inputs.built, width, height, 1, alignRows);
        return inputs.built;
    };
}

std::function<ClImage&(StInputs&)> Planes(int planes)
{
    return [=](StInputs& inputs) -> ClImage& { return inputs.refused.Planes(planes); };
}

// The output every case starts from; a refusal must leave it as it is.
void MakeUntouchedOutput(ClImage& out)
{
    out.Create(ClImage::eInt8, 5, 4, 1, 1, 2, true);
    out.Fill(0x5A);
}

std::vector<unsigned char> BytesOf(const ClImage& image)
{
    return std::vector<unsigned char>(image.Data(), image.Data() + image.GetImageBytes());
}

struct BicubicRefusals
{
    using Calibrator = ClIpCalibrateGeometricBicubic;

    static std::vector<StUnfitInput> Cases()
    {
        return {
            {"one pixel wider", Smooth(43, 30), QRK_ERROR_BITMAP_DIMENSION},
            {"one pixel lower", Smooth(42, 29), QRK_ERROR_BITMAP_DIMENSION},
            {"rows not padded", Smooth(42, 30, false), QRK_ERROR_INVALID_PARAMETER},
            {"two planes", Planes(2), QRK_ERROR_INVALID_PARAMETER},
            {"16-bit samples", [](StInputs& inputs) -> ClImage& { return inputs.refused.Wide(); },
             QRK_ERROR_INVALID_PARAMETER},
        };
    }

    static void ExpectUntouched(const ClImage& out, const std::vector<unsigned char>& before, const char* name)
    {
        EXPECT_EQ(out.GetDataType(), ClImage::eInt8) << name;
        EXPECT_EQ(out.GetWidth(), 5) << name;
        EXPECT_EQ(BytesOf(out), before) << name;
    }
};

struct QuantizedRefusals
{
    using Calibrator =
        TpIpCalibrateGeometric<ClInterpolationBicubicQuantized<1, 5, 800, 500, 1000>,
                               TpThinPlateSplines<double, Default<double>>>;

    static std::vector<StUnfitInput> Cases()
    {
        return {
            {"one pixel wider", Smooth(43, 30), QRK_ERROR_BITMAP_DIMENSION},
            {"rows not padded", Smooth(42, 30, false), QRK_ERROR_INVALID_PARAMETER},
            {"three planes", Planes(3), QRK_ERROR_INVALID_PARAMETER},
        };
    }

    static void ExpectUntouched(const ClImage& out, const std::vector<unsigned char>&, const char* name)
    {
        EXPECT_EQ(out.GetDataType(), ClImage::eInt8) << name;
        EXPECT_EQ(out.Row(3)[4], 0x5A) << name;
    }
};

template <class Refusals>
class GeometricRefusals : public testing::Test
{
};

using Calibrators = testing::Types<BicubicRefusals, QuantizedRefusals>;
TYPED_TEST_SUITE(GeometricRefusals, Calibrators);

TYPED_TEST(GeometricRefusals, UnfitInputsLeaveTheOutputAlone)
{
    const ClCalibrateGeometricData record = MakeRecord({42, 30, 30, 20}, {Shift(2, 2)});
    typename TypeParam::Calibrator calibrator;
    Prepare(calibrator, record);
    for (const StUnfitInput& c : TypeParam::Cases()) {
        StInputs inputs;
        ClImage& in = c.input(inputs);
        ClImage out;
        MakeUntouchedOutput(out);
        const std::vector<unsigned char> before = BytesOf(out);
        calibrator.SetInImage(&in);
        calibrator.SetOutImage(&out);
        EXPECT_EQ(ErrorCodeOf([&] { calibrator.Execute(); }), c.code) << c.name;
        TypeParam::ExpectUntouched(out, before, c.name);
    }
    ClImage in;
    MakeSmoothImage(in, 42, 30);
    calibrator.SetInImage(&in);
    calibrator.SetOutImage(&in);
    EXPECT_EQ(ErrorCodeOf([&] { calibrator.Execute(); }), QRK_ERROR_PARAM_OUT_OF_RANGE);
}

} // namespace
