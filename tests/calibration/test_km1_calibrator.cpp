// The KM1 calibrator: each geometric option, the record's Read with its target check, the
// skipped initiation, the refusals before the output is touched, the traces, and the embedded
// mask.
#include "CalibrationTestSupport.h"

#include "calibration/IpCalibrateSensor2R2.h"
#include "calibration/ThinPlateSplinesBOOST.h"
#include "calibration/TpIpUnsharpMasking.h"
#include "foundation/SDKLogger.h"
#include "imaging/ImageFixtures.h"
#include "support/SyntheticPrint.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace calibration_test;
using imaging_test::GetSample;

namespace {

// Feeds the KM1 calibrator geometric records and raw images and compares the output with the
// input, a separately sharpened image, an OpenCV remap or known grey values. ReadRecord passes
// record bytes through a stream, and RunCalibrator sets the image pointers and turns a thrown
// error into its code. The order matters for the warp, which needs a successful Read first, while
// the plain copy runs without one. TraceLog hooks the process-wide trace callback for tests that
// have to see which internal steps ran.
void ReadRecord(ClIpCalibrateSensor2R2& calibrator, const std::vector<std::uint8_t>& bytes)
{
    ByteStream stream(bytes);
    calibrator.Read(*stream);
}

// A record that passes the target check and already holds a background of 255, so reading and
// writing it gives back the same bytes.
std::vector<std::uint8_t> Km1Record()
{
    return ReadFixture("geometric_km1.bin");
}

// A smooth raw image of the KM1 input size (or another), grey content.
void MakeSmoothRaw(ClImage& raw, std::int32_t width = 320, std::int32_t height = 960)
{
    // The vertical resolution is about twice the horizontal one, which fits 960 raw rows ending up
    // as 480 after the warp.
    raw.Create(ClImage::eUInt8, width, height, 1, 19398, 39735, true);
    raw.SetContent(ClImage::eGrayscale);
    // The samples stay between 68 and 188, so the cast cannot wrap and no sample equals the
    // background of 255. One wave takes about 145 columns or 258 rows, slow enough for two bicubic
    // implementations to agree closely.
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            raw.Row(y)[x] = static_cast<std::uint8_t>(128 + 60 * std::sin(x / 23.0) * std::cos(y / 41.0));
}

void MakeNoiseRaw(ClImage& raw, std::int32_t width, std::int32_t height)
{
    imaging_test::MakeNoise(raw, width, height, 5);
    // Needed even for the plain copy: an image of unknown content is refused with -11.
    raw.SetContent(ClImage::eGrayscale);
}

// The traces of one test, kept while it runs.
class TraceLog
{
public:
    // Keeps the callback that was set before, so the destructor can put it back and later tests do
    // not report into this log.
    TraceLog() { m_previous = SetTraceCallback(&TraceLog::Record); }
    ~TraceLog() { SetTraceCallback(m_previous); }
    // A copy would restore the previous callback a second time when it is destroyed, perhaps while
    // another log is still active.
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    static std::vector<std::string>& Lines()
    {
        // A function-local static, because Record is called through a plain function pointer and
        // has no object to store into.
        static std::vector<std::string> lines;
        return lines;
    }
    static bool Has(const std::string& line)
    {
        // Compares whole lines, so the text searched for must match the trace exactly, including
        // its Enter or Leaving.
        return std::find(Lines().begin(), Lines().end(), line) != Lines().end();
    }

private:
    static int Record(int level, const char* text)
    {
        // Traces of other levels are dropped, which keeps the counts in the tests to the lines
        // they look for.
        if (level == 7)
            Lines().emplace_back(text);
        return 0;
    }
    TraceCallback m_previous = nullptr;
};

// Returns 0 when Execute does not throw. The message of the exception is lost here, so a test that
// needs the text calls Execute itself.
std::int32_t RunCalibrator(ClIpCalibrateSensor2R2& calibrator, ClImage* in, ClImage* out)
{
    calibrator.m_pInImage = in;
    calibrator.m_pOutImage = out;
    return CodeOf([&] { calibrator.Execute(); });
}

} // namespace

TEST(KM1Calibrator, OptionZeroCopiesTheInput)
{
    ClImage raw;
    // An odd size that is not the sensor's, and no record has been read: the copy depends on
    // neither.
    MakeNoiseRaw(raw, 37, 11);
    ClImage out;
    ClIpCalibrateSensor2R2 calibrator;
    calibrator.m_nGeometricOption = 0;
    // The mask takes only images of 320 x 480 and would also change samples, so it is off wherever
    // the bare geometric step is compared.
    calibrator.m_bMaskEnabled = false;
    EXPECT_EQ(RunCalibrator(calibrator, &raw, &out), 0);
    EXPECT_EQ(imaging_test::Bytes(out), imaging_test::Bytes(raw));
}

TEST(KM1Calibrator, OptionOneKeepsEverySecondSharpenedRow)
{
    ClIpCalibrateSensor2R2 calibrator;
    // This option does not warp, so the table for it need not be built.
    calibrator.m_bSkipInitiation = true;
    ReadRecord(calibrator, Km1Record());
    ClImage raw;
    // An odd number of rows: 481 / 2 is cut to 240, so the last row kept is 478, and rows 479 and
    // 480 have no counterpart in the output.
    MakeNoiseRaw(raw, 320, 481);
    ClImage out;
    calibrator.m_nGeometricOption = 1;
    calibrator.m_bMaskEnabled = false;
    ASSERT_EQ(RunCalibrator(calibrator, &raw, &out), 0);
    ASSERT_EQ(out.GetWidth(), 320);
    ASSERT_EQ(out.GetHeight(), 240);
    const ClCalibrateGeometricData& record = calibrator.GetCalibrationData();
    EXPECT_EQ(out.GetXResolution(), static_cast<std::int32_t>(record.GetInputXResolution()));
    // Half the rows over the same length means half the vertical resolution; the horizontal one
    // stays as recorded.
    EXPECT_EQ(out.GetYResolution(), static_cast<std::int32_t>(record.GetInputYResolution() / 2));

    ClImage sharpened;
    // The expected image is sharpened at full height and only then thinned out, so the dropped
    // rows still weigh in the kept ones. Thinning first would give other samples. The widths and
    // the sigma have to match those the calibrator uses.
    ClTpIpUnsharpMasking<unsigned char, int, 4096> filter;
    filter.m_poInImage = &raw;
    filter.m_poOutImage = &sharpened;
    filter.m_nFilterWidthX = 1;
    filter.m_nFilterWidthY = 0;
    filter.m_dSigmaY = 0.9;
    filter.Process();
    for (std::int32_t r = 0; r < 240; ++r)
        ASSERT_EQ(std::memcmp(out.Row(r), sharpened.Row(2 * r), 320), 0) << "row " << r;
}

TEST(KM1Calibrator, OptionTwoWarpsOntoTheSplinePositions)
{
    ClIpCalibrateSensor2R2 calibrator;
    ReadRecord(calibrator, Km1Record());
    ClImage raw;
    MakeSmoothRaw(raw);
    ClImage out;
    calibrator.m_bMaskEnabled = false;
    // The geometric option is left at its default, which is the warp.
    ASSERT_EQ(RunCalibrator(calibrator, &raw, &out), 0);
    ASSERT_EQ(out.GetWidth(), 320);
    ASSERT_EQ(out.GetHeight(), 480);
    EXPECT_EQ(out.GetXResolution(), 19685);

    // The same map through OpenCV's bicubic remap of the raw image.
    const ClCalibrateGeometricData& record = calibrator.GetCalibrationData();
    TpThinPlateSplines<double, Default<double>> spline;
    const auto& target = record.GetTargetSet();
    // Fitted from target to measured points, so Evaluate takes an output position and gives the
    // place in the raw image to read from. Every output sample thus gets exactly one source
    // position, which is also the direction cv::remap expects.
    spline.Build(static_cast<int>(target.GetCount()), &target[0], &record.GetMeasuredSet(0)[0]);
    cv::Mat mapX(480, 320, CV_32F);
    cv::Mat mapY(480, 320, CV_32F);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 320; ++x) {
            double sx = 0.0;
            double sy = 0.0;
            spline.Evaluate(x, y, &sx, &sy);
            mapX.at<float>(y, x) = static_cast<float>(sx);
            mapY.at<float>(y, x) = static_cast<float>(sy);
        }
    }
    // Wraps the samples of raw without copying them. The line length is passed because rows may be
    // padded, and raw has to stay alive and unchanged until the remap is done.
    const cv::Mat source(raw.GetHeight(), raw.GetWidth(), CV_8U, raw.Data(), raw.GetLineBytes());
    cv::Mat expected;
    cv::remap(source, expected, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar(255));
    int inside = 0;
    int largest = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 320; ++x) {
            const float sx = mapX.at<float>(y, x);
            const float sy = mapY.at<float>(y, x);
            const int got = GetSample<std::uint8_t>(out, x, y);
            // Bicubic reads one sample before and two after the whole part of the position. From 1
            // to 317 this covers columns 0 to 319, and from 1 to 957 rows 0 to 959; outside these
            // bounds the window would leave the raw image.
            if (sx < 1 || sx > 317 || sy < 1 || sy > 957) {
                ASSERT_EQ(got, 255) << x << "," << y; // no source: the forced background
                continue;
            }
            ++inside;
            largest = std::max(largest, std::abs(got - expected.at<std::uint8_t>(y, x)));
        }
    }
    // Goes into the gtest report, so a change in accuracy can be seen while the test still passes.
    RecordProperty("LargestDifference", largest);
    RecordProperty("WithoutSource", 320 * 480 - inside);
    // More than 138240 of the 153600 samples must have a source, or the comparison would rest on
    // too small an area.
    EXPECT_GT(inside, 320 * 480 * 9 / 10);
    // A few grey levels are allowed, as two implementations need not round positions and weights
    // alike.
    EXPECT_LE(largest, 3);
}

TEST(KM1Calibrator, ReadForcesAWhiteBackground)
{
    StGeometricRecordContent content = Km1RecordContent();
    // The record asks for black, the same value as the raw image below, so a background taken from
    // the record could not be told from the print.
    content.backgroundIntensity = 0;
    ClIpCalibrateSensor2R2 calibrator;
    ReadRecord(calibrator, LayOutGeometricRecord(content));
    EXPECT_EQ(calibrator.GetCalibrationData().GetBackgroundIntensity(), 255);
    // A black raw image: the pixels without a source (outside the raw frame) come out 255.
    ClImage raw;
    raw.Create(ClImage::eUInt8, 320, 960, 1, 19398, 39735, true);
    raw.SetContent(ClImage::eGrayscale);
    raw.Fill(0);
    ClImage out;
    calibrator.m_bMaskEnabled = false;
    ASSERT_EQ(RunCalibrator(calibrator, &raw, &out), 0);
    const std::vector<std::uint8_t> bytes = imaging_test::Bytes(out);
    const auto white = std::count(bytes.begin(), bytes.end(), std::uint8_t{255});
    EXPECT_GT(white, 0);
    // White and black together make up the whole output, so no sample at the frame's edge is a
    // blend of raw image and background.
    EXPECT_EQ(white + std::count(bytes.begin(), bytes.end(), std::uint8_t{0}), 320 * 480);
    // Write stores what Read holds: the fixture's bytes, whose background is 255.
    ClMemStream written;
    calibrator.Write(written);
    EXPECT_EQ(ByteVector(written.GetBuffer(), written.GetBuffer() + written.GetSize()), Km1Record());
}

TEST(KM1Calibrator, SkippedInitiationBuildsTheTableOnTheFirstRun)
{
    TraceLog traces;
    const std::string build = "ClIpCalibrateGeometricBicubic::InitiateParams() Enter";
    ClIpCalibrateSensor2R2 calibrator;
    calibrator.m_bSkipInitiation = true;
    ReadRecord(calibrator, Km1Record());
    // With the switch set, Read takes in the record but leaves the table unbuilt.
    EXPECT_FALSE(TraceLog::Has(build));
    ClImage raw;
    MakeSmoothRaw(raw);
    ClImage out;
    calibrator.m_bMaskEnabled = false;
    ASSERT_EQ(RunCalibrator(calibrator, &raw, &out), 0);
    EXPECT_EQ(std::count(TraceLog::Lines().begin(), TraceLog::Lines().end(), build), 1);
    // The second run finds the table from the first one and must not build it again, so the count
    // stays at 1.
    ASSERT_EQ(RunCalibrator(calibrator, &raw, &out), 0);
    EXPECT_EQ(std::count(TraceLog::Lines().begin(), TraceLog::Lines().end(), build), 1);

    // Without the switch Read builds the table itself: the count rises to 2 although this
    // calibrator never runs.
    ClIpCalibrateSensor2R2 initiated;
    ReadRecord(initiated, Km1Record());
    EXPECT_EQ(std::count(TraceLog::Lines().begin(), TraceLog::Lines().end(), build), 2);
}

TEST(KM1Calibrator, RefusalsBeforeTheOutputIsTouched)
{
    ClImage raw;
    MakeSmoothRaw(raw);
    ClImage colour;
    colour.Create(ClImage::eUInt8, 320, 960, 3, 0, 0, true);
    ClImage unknown;
    unknown.Create(ClImage::eUInt8, 320, 960, 1, 0, 0, true);
    unknown.SetContent(ClImage::eUnknown);
    struct Case
    {
        const char* what;
        std::int32_t option;
        ClImage* input;
        bool withOutput;
        std::int32_t code;
    };
    // No case reads a record, which shows the order of the checks: a bad option gives -45 and
    // unsuitable images give -11, both ahead of the -37 for the absent record. The unknown content
    // runs with option 0, which needs no record.
    for (const Case& c : {Case{"without Read", 2, &raw, true, -37}, Case{"option 3", 3, &raw, true, -45},
                          Case{"option -1", -1, &raw, true, -45}, Case{"three planes", 2, &colour, true, -11},
                          Case{"unknown content", 0, &unknown, true, -11}, Case{"no input", 2, nullptr, true, -37},
                          Case{"no output", 2, &raw, false, -37}}) {
        // A new 2 x 2 output of nines in each round, so even a mere change of size would be
        // noticed.
        ClImage out;
        out.Create(ClImage::eUInt8, 2, 2, 1, 0, 0, true);
        out.Fill(9);
        ClIpCalibrateSensor2R2 calibrator;
        calibrator.m_nGeometricOption = c.option;
        EXPECT_EQ(RunCalibrator(calibrator, c.input, c.withOutput ? &out : nullptr), c.code) << c.what;
        EXPECT_EQ(imaging_test::Bytes(out), std::vector<std::uint8_t>(4, 9)) << c.what;
    }
    // Run once more without RunCalibrator, since the message can only be read from the exception
    // itself.
    ClIpCalibrateSensor2R2 calibrator;
    calibrator.m_nGeometricOption = 3;
    ClImage out;
    calibrator.m_pInImage = &raw;
    calibrator.m_pOutImage = &out;
    try {
        calibrator.Execute();
        ADD_FAILURE() << "option 3 ran";
    } catch (const ClException& e) {
        EXPECT_NE(std::string(e.GetMessageText()).find("Invalid geometric calibration option"), std::string::npos);
    }
}

TEST(KM1Calibrator, RecordFailingTheTargetCheckLeavesNothingUsable)
{
    ClIpCalibrateSensor2R2 calibrator;
    // A good record first, so the test can tell whether a failed Read keeps the old data or clears
    // it.
    ReadRecord(calibrator, Km1Record());
    StGeometricRecordContent content = Km1RecordContent();
    // One coordinate of a single point is moved; the rest of the record stays valid, so only the
    // target check can object.
    content.target[5].x += 11.0f;
    try {
        ReadRecord(calibrator, LayOutGeometricRecord(content));
        ADD_FAILURE() << "a moved target point passed";
    } catch (const ClException& e) {
        EXPECT_EQ(e.GetErrorCode(), -39);
        EXPECT_NE(std::string(e.GetMessageText()).find("Target data is corrupt"), std::string::npos);
    }
    EXPECT_EQ(calibrator.GetCalibrationData().GetInputWidth(), 0u);
    // The earlier good record is gone too: option 2 fails as without any Read.
    ClImage raw;
    MakeSmoothRaw(raw);
    ClImage out;
    calibrator.m_bMaskEnabled = false;
    EXPECT_EQ(RunCalibrator(calibrator, &raw, &out), -37);
}

TEST(KM1Calibrator, TracesNameTheKM1Calibrator)
{
    TraceLog traces;
    ClIpCalibrateSensor2R2 calibrator;
    calibrator.m_bSkipInitiation = true;
    ReadRecord(calibrator, Km1Record());
    ClImage raw;
    // Twenty rows suffice, as the row-dropping option does not insist on the raw height of the
    // sensor.
    MakeNoiseRaw(raw, 320, 20);
    ClImage out;
    calibrator.m_bMaskEnabled = false;
    calibrator.m_nGeometricOption = 1;
    ASSERT_EQ(RunCalibrator(calibrator, &raw, &out), 0);
    ClMemStream written;
    calibrator.Write(written);
    // The traces use another name than GetName, which is checked below. Both are fixed texts, so
    // renaming the class must not alter either.
    for (const std::string& line : std::vector<std::string>{
             "ClIpCalibrateKM1::Read() Enter", "ClIpCalibrateKM1::Read() Leaving", "ClIpCalibrateKM1::Process() Enter",
             "ClIpCalibrateKM1::CopyOddLineImage() Enter", "ClIpCalibrateKM1::CopyOddLineImage() Leaving",
             std::string("ClIpCalibrateKM1::Process() Leaving(0), ") + GetErrorText(0),
             "ClIpCalibrateKM1::Write() Enter", "ClIpCalibrateKM1::Write() Leaving"})
        EXPECT_TRUE(TraceLog::Has(line)) << line;
    EXPECT_EQ(std::string(calibrator.GetName()), "ClIpCalibrateSensor2R2");
}

TEST(KM1Calibrator, EmbeddedMaskFinishesTheWarpedPrint)
{
    ClIpCalibrateSensor2R2 calibrator;
    // Stricter than the mask's own default of 80: the calibrator sets up its embedded mask with a
    // value of its own.
    EXPECT_EQ(calibrator.m_oMask.m_nSensitivity, 96);
    ReadRecord(calibrator, Km1Record());
    StSyntheticPrint print;
    ClImage raw;
    DrawRawPrint(print, raw);
    ClImage out;
    ASSERT_EQ(RunCalibrator(calibrator, &raw, &out), 0);
    ASSERT_EQ(out.GetWidth(), 320);
    ASSERT_EQ(out.GetHeight(), 480);
    EXPECT_EQ(GetSample<std::uint8_t>(out, 5, 5), 255); // outside the print
    std::vector<std::uint8_t> column; // the ridges run across, so they show down a column
    // Eighty rows of the centre column span several ridges, so both a dark ridge and a bright
    // valley have to turn up.
    for (std::int32_t y = 200; y < 280; ++y)
        column.push_back(GetSample<std::uint8_t>(out, 160, y));
    EXPECT_LT(*std::min_element(column.begin(), column.end()), 60);
    EXPECT_GT(*std::max_element(column.begin(), column.end()), 200);

    ClImage maskImage;
    // The same output pointer now receives the mask in place of the print: 0 where the print is
    // kept, 255 where it is whitened.
    calibrator.m_bMaskImageOutput = true;
    ASSERT_EQ(RunCalibrator(calibrator, &raw, &maskImage), 0);
    EXPECT_EQ(GetSample<std::uint8_t>(maskImage, 160, 240), 0);
    EXPECT_EQ(GetSample<std::uint8_t>(maskImage, 5, 5), 255);
}
