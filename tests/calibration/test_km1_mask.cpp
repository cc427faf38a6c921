// The KM1 mask: its tables, the low-contrast and failed-build paths, the contrast threshold, the
// dirt level, the size rule, its warnings, and a synthetic print whose surroundings it whitens.
#include "calibration/IpKM1MaskR2.h"
#include "foundation/Exception.h"
#include "foundation/SDKLogger.h"
#include "imaging/ImageFixtures.h"
#include "support/SyntheticPrint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace imaging_test;

namespace {

// Checks the KM1 mask on drawn images of the sensor size: flat greys, two-grey halves, cosine
// ridges and synthetic prints with or without dirt. Execute reports many outcomes by a white
// output, fixed levels and a log message instead of an error, so the tests read all three.
// SdkLogCapture swaps the global logger and its switch for the life of one object and gives the
// messages back stripped. It therefore has to exist before Execute is called. Wrong sizes, types
// or missing images do raise errors, which are compared by code.
constexpr std::int32_t kPelsPerMetre = 19685;

class RecordingChannel final : public IDebugChannel
{
public:
    // Copies the text into a string, since a string_view need not stay valid after the call.
    void Send(std::string_view text) override { lines.emplace_back(text); }
    // No listener is started; the fixed answer only satisfies the interface.
    STDebugListenResult Listen() override { return {EDebugListenStatus::eAlreadyRunning, nullptr}; }

    std::vector<std::string> lines;
};

// Routes the SDK logger into a recording channel and sets the start-up switch for one test.
class SdkLogCapture
{
public:
    // Both globals are saved in the initialiser list, before the body replaces them, so the
    // destructor can restore what was there. The logger shares ownership of the channel, which
    // keeps the recorded lines readable through m_pChannel.
    explicit SdkLogCapture(bool enabled) : m_saved(g_SDKLogger), m_bSaved(g_bSDKLog)
    {
        g_SDKLogger = SDKLogger(m_pChannel, STLogSettings{});
        g_bSDKLog = enabled;
    }
    ~SdkLogCapture()
    {
        g_SDKLogger = m_saved;
        g_bSDKLog = m_bSaved;
    }
    // A copy would restore the saved globals twice, the second time perhaps over a newer capture.
    SdkLogCapture(const SdkLogCapture&) = delete;
    SdkLogCapture& operator=(const SdkLogCapture&) = delete;

    // The messages without the time stamp and the line end.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (const std::string& line : m_pChannel->lines) {
            // Cuts after the first colon and space only, so a message with a colon of its own,
            // such as the dirt level, stays whole. A line without that pair is kept from its
            // start.
            const std::size_t start = line.find(": ");
            std::string text = line.substr(start == std::string::npos ? 0 : start + 2);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            messages.push_back(text);
        }
        return messages;
    }

private:
    std::shared_ptr<RecordingChannel> m_pChannel = std::make_shared<RecordingChannel>();
    SDKLogger m_saved;
    bool m_bSaved;
};

void MakeInput(ClImage& image, const std::vector<std::uint8_t>& samples)
{
    // Needs exactly one sample per pixel, 320 x 480 = 153600 values in row order.
    MakeBytes(image, ClIpKM1MaskR2::kWidth, ClIpKM1MaskR2::kHeight, samples);
    image.SetXResolution(kPelsPerMetre);
    image.SetYResolution(kPelsPerMetre);
}

void MakeUniform(ClImage& image, std::uint8_t value)
{
    MakeInput(image, std::vector<std::uint8_t>(ClIpKM1MaskR2::kWidth * ClIpKM1MaskR2::kHeight, value));
}

// Two halves of grey a (left) and b (right): the stretch range of the run is b - a.
void MakeTwoGreys(ClImage& image, std::uint8_t a, std::uint8_t b)
{
    std::vector<std::uint8_t> samples;
    // The left half ends at column 159. With 100 and 190 the range is 90, which the contrast test
    // compares with the sensitivity.
    for (std::int32_t y = 0; y < ClIpKM1MaskR2::kHeight; ++y)
        for (std::int32_t x = 0; x < ClIpKM1MaskR2::kWidth; ++x)
            samples.push_back(x < ClIpKM1MaskR2::kWidth / 2 ? a : b);
    MakeInput(image, samples);
}

// Ridges running across the whole image, 10 rows apart, around grey 128.
void MakeRidges(ClImage& image, int amplitude)
{
    std::vector<std::uint8_t> samples;
    // Row 0 is a crest at 128 + amplitude and row 5 a trough at 128 - amplitude: 14 gives 114 to
    // 142, 100 gives 28 to 228. The amplitude must stay at or below 127 to fit into eight bits.
    for (std::int32_t y = 0; y < ClIpKM1MaskR2::kHeight; ++y)
        for (std::int32_t x = 0; x < ClIpKM1MaskR2::kWidth; ++x)
            samples.push_back(
                static_cast<std::uint8_t>(std::lround(128 + amplitude * std::cos(2 * std::numbers::pi * y / 10))));
    MakeInput(image, samples);
}

bool AllWhite(const ClImage& image)
{
    const std::vector<std::uint8_t> bytes = Bytes(image);
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 255; });
}

bool Contains(const std::vector<std::string>& messages, const std::string& text)
{
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// These texts have to match the logged ones to the letter. The last one is only a beginning, as
// the measured level follows it.
const std::string kLowContrast = "ClIpKM1MaskR2::Process - Low contrast detected";
const std::string kBuildFailed = "[WARNING] ClIpKM1MaskR2::Process - BuildMaskImage failed! ErrorCode: -33";
const std::string kCoversAll = "ClIpKM1MaskR2::Process - Mask covers the entire image!";
const std::string kHighDirt = "[WARNING] ClIpKM1MaskR2::Process - High dirt level: ";

} // namespace

TEST(KM1MaskTables, FallOffWeightsDarkSamples)
{
    const ClIpKM1MaskR2 mask;
    EXPECT_EQ(mask.m_anFallOff[0], 164);
    EXPECT_EQ(mask.m_anFallOff[100], 43);
    EXPECT_EQ(mask.m_anFallOff[204], 0);
    // Bright samples have no weight, which is why background at or above this grey adds nothing to
    // the dirt level.
    for (std::size_t i = 205; i < 256; ++i)
        EXPECT_EQ(mask.m_anFallOff[i], 0) << i;
    EXPECT_EQ(mask.m_nSensitivity, 80);
}

TEST(KM1MaskTables, BorderFrameRowsAndTheSmoothedPrior)
{
    ClImage frame;
    ClIpKM1MaskR2::DrawBorderFrame(frame);
    ASSERT_EQ(frame.GetWidth(), 320);
    ASSERT_EQ(frame.GetHeight(), 480);
    // Samples of 255 at each end of a row, and the row's total of them.
    struct Row
    {
        std::int32_t row;
        std::int32_t side;
    };
    // The side is the run of 255 at each end: 30 means columns 0 to 29 and 290 to 319, 60 samples
    // in all, and 160 fills the row. The rows around 24 and 25 and around 464 and 465 pin where
    // the full bands end and begin.
    for (const Row& expected : {Row{0, 160}, Row{24, 160}, Row{25, 15}, Row{200, 15}, Row{404, 15}, Row{405, 15},
                                Row{430, 30}, Row{464, 50}, Row{465, 160}, Row{470, 160}, Row{479, 160}}) {
        const std::uint8_t* row = frame.Row(expected.row);
        const auto count = std::count(row, row + 320, std::uint8_t{255});
        EXPECT_EQ(count, 2 * expected.side) << "row " << expected.row;
        EXPECT_EQ(row[expected.side - 1], 255) << "row " << expected.row;
        EXPECT_EQ(row[320 - expected.side], 255) << "row " << expected.row;
    }
    // The member is the 21 x 21 mean of the frame: deep inside 0, on the top edge the mean of a
    // window whose clipped rows (11 of 11) all lie in the frame.
    const ClIpKM1MaskR2 mask;
    EXPECT_EQ(GetSample<std::uint8_t>(mask.m_oBorderPrior, 160, 240), 0);
    EXPECT_EQ(GetSample<std::uint8_t>(mask.m_oBorderPrior, 160, 0), 255);
    // Column 15 is the first one inside the frame. Its window covers columns 5 to 25, of which 10
    // of 21 are 255, so the mean is about 121, neither 0 nor 255.
    const std::uint8_t edge = GetSample<std::uint8_t>(mask.m_oBorderPrior, 15, 240);
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
}

TEST(KM1Mask, UniformGreyIsLowContrastAndComesOutWhite)
{
    // A flat image has a range of 0, which cannot exceed the sensitivity whatever the grey is.
    for (const std::uint8_t grey : {0, 128, 254}) {
        ClImage in;
        MakeUniform(in, grey);
        ClImage out;
        ClImage maskImage;
        ClIpKM1MaskR2 mask;
        // The mask image is written only to where this pointer leads, and on the low-contrast path
        // it has to be filled as well.
        mask.m_pMaskImageOut = &maskImage;
        EXPECT_EQ(mask.Execute(&in, &out), 0);
        EXPECT_TRUE(AllWhite(out)) << int(grey);
        EXPECT_TRUE(AllWhite(maskImage)) << int(grey);
        // The fixed level of a capture that was whitened as a whole, not a measurement.
        EXPECT_EQ(mask.m_dDirtLevel, 100.0);
        EXPECT_EQ(mask.m_dBrightResidueLevel, 0.0);
    }
}

TEST(KM1Mask, FailedBuildIsOnlyLogged)
{
    // Forced on a uniform image, the closing finds no print area (-33).
    SdkLogCapture log(true);
    ClImage in;
    MakeUniform(in, 128);
    ClImage out;
    ClIpKM1MaskR2 mask;
    // Skips the contrast test, which would otherwise end the run before the mask is built.
    mask.m_bForce = true;
    EXPECT_EQ(mask.Execute(&in, &out), 0);
    EXPECT_TRUE(AllWhite(out));
    EXPECT_EQ(mask.m_dDirtLevel, 100.0);
    EXPECT_EQ(mask.m_dBrightResidueLevel, 0.0);
    // Compares the whole list, so a low-contrast message or a second warning would fail the test
    // too.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{kBuildFailed});
}

TEST(KM1Mask, ContrastMustExceedTheSensitivity)
{
    struct Case
    {
        std::uint8_t range;
        std::uint8_t sensitivity;
        bool lowContrast;
    };
    // The comparison is strict: a range of 80 at a sensitivity of 80 is still low contrast, 81 is
    // not. The range of 90 passes at the default of 80 but fails at 96, the value the KM1
    // calibrator uses.
    for (const Case c : {Case{90, 96, true}, Case{90, 80, false}, Case{80, 80, true}, Case{81, 80, false}}) {
        // A new capture in each round, so messages from the round before cannot be found again.
        SdkLogCapture log(true);
        ClImage in;
        MakeTwoGreys(in, 100, static_cast<std::uint8_t>(100 + c.range));
        ClImage out;
        ClIpKM1MaskR2 mask;
        mask.m_nSensitivity = c.sensitivity;
        EXPECT_EQ(mask.Execute(&in, &out), 0);
        // Looks for this one message and ignores others, since what the later steps make of two
        // flat halves is not the point here.
        EXPECT_EQ(Contains(log.Messages(), kLowContrast), c.lowContrast)
            << "range " << int(c.range) << ", sensitivity " << int(c.sensitivity);
    }
}

TEST(KM1Mask, DirtCountsDarkSamplesUnderTheMask)
{
    // 40 samples of 0 under a mask of 255 add 40 * 164 * 255 / 2550; samples of 205 and above
    // and samples under a mask of 0 add nothing.
    ClImage in;
    // 230 has a weight of 0, so the background adds nothing although the mask covers it.
    MakeUniform(in, 230);
    ClImage maskImage;
    MakeUniform(maskImage, 255);
    for (std::int32_t i = 0; i < 40; ++i)
        SetSample<std::uint8_t>(in, 100 + i, 200, 0);
    // If the mask were ignored, these 30 black samples would add 30 * 164 / 10 = 492 to the
    // expected level.
    for (std::int32_t i = 0; i < 30; ++i) {
        SetSample<std::uint8_t>(in, 100 + i, 300, 0);
        SetSample<std::uint8_t>(maskImage, 100 + i, 300, 0);
        SetSample<std::uint8_t>(in, 100 + i, 310, 205);
    }
    const ClIpKM1MaskR2 mask;
    // 40 * 164 = 6560, and a mask of 255 over 2550 takes a tenth of it. The comparison allows for
    // the last bits of the floating-point sum.
    EXPECT_DOUBLE_EQ(mask.DirtLevel(in, maskImage), 656.0);
    MakeUniform(maskImage, 0);
    EXPECT_EQ(mask.DirtLevel(in, maskImage), 0.0);
}

TEST(KM1Mask, OnlyTheSensorSizeIsAccepted)
{
    ClImage out;
    out.Create(ClImage::eUInt8, 3, 3, 1, 0, 0, true);
    out.Fill(7);
    // One row too many, one column too many, and half the size: there is no scaling or cropping to
    // fit.
    for (const auto& [width, height] : {std::pair{320, 481}, std::pair{321, 480}, std::pair{160, 240}}) {
        ClImage in;
        MakeBytes(in, width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 128));
        ClIpKM1MaskR2 mask;
        EXPECT_EQ(CodeOf([&] { mask.Execute(&in, &out); }), -44) << width << " x " << height;
        EXPECT_EQ(out.GetWidth(), 3); // untouched
        EXPECT_EQ(GetSample<std::uint8_t>(out, 1, 1), 7);
    }
    ClImage in;
    MakeUniform(in, 128);
    ClIpKM1MaskR2 mask;
    // The input is valid here, so the code belongs to the absent output alone.
    EXPECT_EQ(CodeOf([&] { mask.Execute(&in, nullptr); }), -10);
    EXPECT_EQ(CodeOf([&] { mask.Execute(nullptr, &out); }), -701);
    // The right size with the wrong sample type, so the size rule cannot be what refuses it.
    ClImage words;
    words.Create(ClImage::eUInt16, 320, 480, 1, kPelsPerMetre, kPelsPerMetre, true);
    EXPECT_EQ(CodeOf([&] { mask.Execute(&words, &out); }), -33);
}

TEST(KM1Mask, WholeImagePrintWithoutDetailIsRefused)
{
    // Ridges over the whole image: the mask covers everything. Faint ones (forced past the
    // contrast test) have too little local detail to be a print; strong ones pass.
    for (const auto& [amplitude, refused] : {std::pair{14, true}, std::pair{100, false}}) {
        SdkLogCapture log(true);
        ClImage in;
        MakeRidges(in, amplitude);
        ClImage out;
        ClIpKM1MaskR2 mask;
        mask.m_bForce = true;
        EXPECT_EQ(mask.Execute(&in, &out), 0);
        EXPECT_EQ(Contains(log.Messages(), kCoversAll), refused) << amplitude;
        EXPECT_EQ(AllWhite(out), refused) << amplitude;
        // With the mask at 0 over the whole print no dark ridge counts as dirt, so the level is
        // exactly 0.
        EXPECT_EQ(mask.m_dDirtLevel, refused ? 100.0 : 0.0) << amplitude;
    }
}

TEST(KM1Mask, MessagesOnlyWithTheSdkLogSwitch)
{
    StSyntheticPrint dirty;
    // Three spots near corners, clear of the print, which together lift the level over the limit
    // for a dirty capture.
    dirty.dirt = {{-4.0, -7.5, 0.3}, {4.0, -7.5, 0.3}, {-4.0, 7.5, 0.3}};
    struct Case
    {
        const char* what;
        std::function<void(ClImage&)> draw;
        bool force;
        std::string message; // the start of the one expected text
    };
    const std::vector<Case> cases{
        {"uniform", [](ClImage& in) { MakeUniform(in, 128); }, false, kLowContrast},
        {"forced uniform", [](ClImage& in) { MakeUniform(in, 128); }, true, kBuildFailed},
        {"faint ridges", [](ClImage& in) { MakeRidges(in, 14); }, true, kCoversAll},
        {"dirty print", [&](ClImage& in) { DrawCalibratedPrint(dirty, in); }, false, kHighDirt}};
    for (const Case& c : cases) {
        // The same run with the switch off and on: off must leave the channel empty, on must give
        // one message and no more.
        for (const bool enabled : {false, true}) {
            SdkLogCapture log(enabled);
            ClImage in;
            c.draw(in);
            ClImage out;
            ClIpKM1MaskR2 mask;
            mask.m_bForce = c.force;
            mask.Execute(&in, &out);
            const std::vector<std::string> messages = log.Messages();
            if (!enabled) {
                EXPECT_TRUE(messages.empty()) << c.what;
                continue;
            }
            ASSERT_EQ(messages.size(), 1u) << c.what;
            // rfind from position 0 tests the beginning only, because the dirt message ends in a
            // number that is not fixed.
            EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << c.what << ": " << messages[0];
        }
    }
}

TEST(KM1Mask, SyntheticPrintKeepsThePrintAndWhitensTheRest)
{
    StSyntheticPrint print;
    print.dirt = {{-4.0, -7.5, 0.15}};
    ClImage in;
    DrawCalibratedPrint(print, in);
    ClImage out;
    ClImage maskImage;
    ClIpKM1MaskR2 mask;
    mask.m_pMaskImageOut = &maskImage;
    ASSERT_EQ(mask.Execute(&in, &out), 0);

    // The print area of the mask against the ellipse, sample by sample.
    std::int64_t both = 0;
    std::int64_t either = 0;
    std::int64_t whiteOutside = 0;
    std::int64_t outside = 0;
    for (std::int32_t y = 0; y < 480; ++y) {
        for (std::int32_t x = 0; x < 320; ++x) {
            // From the centre of a sample to millimetres from the image centre, at 500 samples per
            // 25.4 mm, or 0.0508 mm each. Column 0 gives -159.5 * 0.0508, about -8.1 mm.
            const double xMm = (x + 0.5 - 160) * 25.4 / 500;
            const double yMm = (y + 0.5 - 240) * 25.4 / 500;
            const bool ellipse = print.Inside(xMm, yMm);
            // Low mask values mean print, so everything below the middle counts as kept.
            const bool kept = GetSample<std::uint8_t>(maskImage, x, y) < 128;
            both += ellipse && kept;
            either += ellipse || kept;
            // Well away from the ellipse (one ridge period and more) the output is white.
            const double u = xMm / (print.halfWidthMm + 1.0);
            const double v = yMm / (print.halfHeightMm + 1.0);
            if (u * u + v * v > 1.0) {
                ++outside;
                whiteOutside += GetSample<std::uint8_t>(out, x, y) == 255;
            }
        }
    }
    // Shared area over combined area, so a mask that is too large lowers the figure just as one
    // that is too small does.
    const double overlap = static_cast<double>(both) / static_cast<double>(either);
    RecordProperty("EllipseOverlap", std::to_string(overlap));
    EXPECT_GT(overlap, 0.88) << "intersection over union " << overlap;
    EXPECT_EQ(whiteOutside, outside);
    // Inside, the ridges (running across) survive as contrast down the centre column.
    std::vector<std::uint8_t> column;
    for (std::int32_t y = 200; y < 280; ++y)
        column.push_back(GetSample<std::uint8_t>(out, 160, y));
    EXPECT_LT(*std::min_element(column.begin(), column.end()), 30);
    EXPECT_GT(*std::max_element(column.begin(), column.end()), 225);
    // The one small spot outside the print counts, well below the dirty level.
    EXPECT_GT(mask.m_dDirtLevel, 100.0);
    EXPECT_LT(mask.m_dDirtLevel, 2000.0);
    EXPECT_GE(mask.m_dBrightResidueLevel, 0.0);
    EXPECT_LE(mask.m_dBrightResidueLevel, 100.0);
}

TEST(KM1Mask, HeavyDirtWhitensTheCapture)
{
    SdkLogCapture log(true);
    StSyntheticPrint print;
    // The same spots as in the dirty case above, larger than the single one that the previous test
    // lets through.
    print.dirt = {{-4.0, -7.5, 0.3}, {4.0, -7.5, 0.3}, {-4.0, 7.5, 0.3}};
    ClImage in;
    DrawCalibratedPrint(print, in);
    ClImage out;
    ClIpKM1MaskR2 mask;
    ASSERT_EQ(mask.Execute(&in, &out), 0);
    EXPECT_TRUE(AllWhite(out));
    // The member no longer holds the measured level after whitening; only the message still tells
    // it.
    EXPECT_EQ(mask.m_dDirtLevel, 100.0);
    const std::vector<std::string> messages = log.Messages();
    // Fatal, like the prefix check below, because both guard the access to the first message and
    // the cut that isolates the number.
    ASSERT_EQ(messages.size(), 1u);
    // The level in standard stream form: six significant digits.
    ASSERT_EQ(messages[0].rfind(kHighDirt, 0), 0u) << messages[0];
    const double logged = std::stod(messages[0].substr(kHighDirt.size()));
    EXPECT_GE(logged, 2000.0);
}
