// The KM1 raw-USB test over simulated scanners: the connection time-out probe, the revision verdicts,
// the control bytes, the stored calibration and the saved images, and faults that end one scanner.

#include "devicetest/RunInterruption.h"
#include "scanapi/ScannerDiagnosticKM1Raw.h"
#include "support/CalibrationRecordWriter.h"
#include "support/RecordingLogger.h"
#include "support/RunFixture.h"
#include "support/SimKM1Device.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The versions as the test asks for them: selector 1 answers "hardware" from the block's bytes 1, 0
// and 31, selector 0 "firmware" from bytes 3, 2 and 30 (the simulator names those bytes the other way
// round).
void SetVersions(SimKM1Identity& identity, std::array<std::uint8_t, 3> hardware, std::array<std::uint8_t, 3> firmware)
{
    // The names cross over on purpose: a caller's hardware {6, 1, 0} goes into the firmware fields
    // and is what the run reports as "Hardware: 6.1.0". Pairing equal names here would exchange
    // the two versions in the cases that judge a revision.
    identity.firmwareMajor = hardware[0];
    identity.firmwareMinor = hardware[1];
    identity.firmwareBuild = hardware[2];
    identity.hardwareMajor = firmware[0];
    identity.hardwareMinor = firmware[1];
    identity.hardwareBuild = firmware[2];
}

std::vector<std::uint8_t> CalibratedEeprom(std::size_t nKiB = 4)
{
    SimKM1EepromLayout layout;
    layout.kib = nKiB;
    layout.record = LayOutGeometricRecord(Km1RecordContent());
    // The date and the station text come back in the log as "Calibrated on 2024-Apr-05 13:45:10
    // UTC (Station 7)", so a change here needs the same change in the test that expects that line.
    layout.info = Km1DatedInfoBlock(2024, 4, 5, 13, 45, 10, "Station 7");
    return BuildKm1Eeprom(layout);
}

bool Has(const std::vector<std::string>& vLines, const std::string& strLine)
{
    // Compares whole lines, the level prefix such as "Info: " included. The position of the line
    // is not checked, so a list of Has calls proves presence but not order.
    return std::find(vLines.begin(), vLines.end(), strLine) != vLines.end();
}

std::size_t CountStarting(const std::vector<std::string>& vLines, const std::string& strStart)
{
    // For lines whose tail varies, such as a time-out warning that goes on with an error text. The
    // interruption test also uses this count as its signal to stop.
    return static_cast<std::size_t>(
        std::count_if(vLines.begin(), vLines.end(), [&](const std::string& s) { return s.starts_with(strStart); }));
}

// An 8-bit bitmap file's samples, the top row first.
struct STGreyImage
{
    std::size_t width = 0, height = 0;
    // Holds width * height samples without the padding of the file's rows. It stays empty when the
    // file could not be taken as an 8-bit bitmap, which is why callers assert on it before using
    // the means.
    std::vector<std::uint8_t> samples;

    // The mean of the first (or last) quarter of the rows.
    double QuarterMean(bool bTop) const
    {
        // Whole rows only: 480 rows give quarters of 120, 960 rows give quarters of 240. The image
        // needs at least four rows, since with fewer nRows is 0 and there is nothing to divide by.
        const std::size_t nRows = height / 4;
        // With 480 rows the last quarter starts at row 360. Counting back from the end keeps it at
        // the bottom edge even when the height is no multiple of four.
        const std::size_t nFirst = bTop ? 0 : height - nRows;
        double dSum = 0;
        for (std::size_t i = nFirst * width; i < (nFirst + nRows) * width; ++i)
            dSum += samples[i];
        return dSum / static_cast<double>(nRows * width);
    }
};

STGreyImage ReadGreyBitmap(const std::filesystem::path& file)
{
    // Reads just the header fields needed to find the samples. Access goes through at(), so a file
    // cut off within its rows throws and fails the test instead of reading past the end.
    const std::string bytes = ReadFileText(file);
    // Puts n bytes together with the lowest first: 40 01 00 00 (hex) gives 64 + 256 = 320. The
    // cast to an unsigned byte comes first because a plain char above 127 could be sign-extended
    // and set the higher bits.
    const auto little = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= std::uint32_t{static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)))} << (8 * i);
        return v;
    };
    STGreyImage image;
    // The 14-byte file header and the 40-byte info header make 54 bytes. The length is tested
    // first, so the bit depth at offset 28 is read only when it exists.
    if (bytes.size() < 54 || little(28, 2) != 8)
        return image;
    // Read as signed because the sign carries the row order: a positive height means the bottom
    // row is stored first, a negative one the top row.
    const auto nHeight = static_cast<std::int32_t>(little(22, 4));
    image.width = little(18, 4);
    image.height = static_cast<std::size_t>(nHeight < 0 ? -nHeight : nHeight);
    // Bitmap rows are padded to a multiple of four bytes: a width of 320 stays 320, a width of 321
    // takes 324. Stepping by the width alone would shear such an image.
    const std::size_t nStride = (image.width + 3) & ~std::size_t{3};
    // The header's own offset to the samples is used, so the size of the palette in between does
    // not matter.
    const std::size_t nOffset = little(10, 4);
    for (std::size_t y = 0; y < image.height; ++y) {
        // Turns bottom-up storage into top-first order: with 480 rows, y = 0 reads stored row 479.
        // The orientation tests rely on this, as they compare the top and bottom of two files.
        const std::size_t nRow = nHeight > 0 ? image.height - 1 - y : y;
        const std::size_t nAt = nOffset + nRow * nStride;
        // Stops at the width, which leaves the padding out. The palette is not consulted: the
        // stored index itself is taken as the grey value.
        for (std::size_t x = 0; x < image.width; ++x)
            image.samples.push_back(static_cast<std::uint8_t>(bytes.at(nAt + x)));
    }
    return image;
}

// Frames of one value each: the window command's mode 0 asks for the dark frame.
std::function<std::vector<std::uint8_t>(std::size_t, std::size_t, std::uint8_t)> PlainFrames(std::uint8_t nVarDose,
                                                                                             std::uint8_t nDark)
{
    // Captures by value, because the returned function is kept by the simulator and called after
    // the parameters of PlainFrames are gone. nSeed receives the mode, so 0 selects the dark value
    // and other modes the variable-dose value.
    return [=](std::size_t nWidth, std::size_t nHeight, std::uint8_t nSeed) {
        return std::vector<std::uint8_t>(nWidth * nHeight, nSeed == 0 ? nDark : nVarDose);
    };
}

// GoogleTest builds a new fixture object for each test, but the passes of a loop inside one test
// share it. Such loops therefore replace the platform and clear the log themselves, and empty the
// folder where they read files by name.
class KM1RawTest : public ::testing::Test
{
protected:
    // A revision-3 scanner of hardware 6.0.5 and firmware 19.0.2 with the KM1 record in its EEPROM.
    SimKM1 AddScanner(const std::function<void(SimKM1Options&)>& adapt = {})
    {
        // Defaults first, then the caller's changes, then the device: adapt can override the
        // versions, the sides and the EEPROM size, because the simulated scanner is created only
        // after it has run. What is set on the returned model afterwards does not pass through
        // these options.
        SimKM1Options options;
        SetVersions(options.identity, {6, 0, 5}, {19, 0, 2});
        // The raw size of the KM1 record fixture.
        options.identity.firstSide = 320;
        options.identity.secondSide = 960;
        if (adapt)
            adapt(options);
        SimKM1 km1 = AddSimulatedKM1(platform, options);
        // Built after adapt so that the image follows the EEPROM size the test asked for. A test
        // that wants other contents overwrites model->eeprom after this call.
        km1.model->eeprom = CalibratedEeprom(options.identity.eepromKiB);
        return km1;
    }

    EDiagResult Run()
    {
        // A new test object for each call, so the returned status belongs to this run alone. The
        // log and the output folder are shared and keep what earlier calls left in them.
        ClScannerDiagnosticKM1Raw test(&logger, output.Folder(), platform.platform);
        return test.Run();
    }

    // A pass of a test that stands for a run of its own starts with an empty folder, as a run does: the
    // images of an earlier pass would take their names, and the new ones be numbered.
    void EmptyOutput() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(output.Path()))
            std::filesystem::remove(entry.path());
    }

    TempDir output;
    STTestPlatform platform = MakeTestPlatform();
    // Each recorded line starts with its level, for example "Info: ", "Warning: ", "Error: " or
    // "Image: ", and the expectations below include it.
    RecordingLogger logger;
};

TEST_F(KM1RawTest, NoScannerListedPassesAndWritesNothing)
{
    // An empty scanner list counts as passed, and not even a heading is logged.
    EXPECT_EQ(Run(), eDiagPassed);
    EXPECT_TRUE(logger.vLines.empty());
    EXPECT_TRUE(std::filesystem::is_empty(output.Path()));
}

TEST_F(KM1RawTest, TheFirstTimeOutTheScannerAnswersWithinIsUsed)
{
    const SimKM1 km1 = AddScanner();
    // The time-outs rise in steps of 1000 ms, so 1000, 2000 and 3000 are too short. The try with
    // 4000 succeeds, which shows that a time-out equal to the latency is enough.
    km1.model->latency = 4000ms;
    Run();
    // Only the beginnings are compared, because each warning goes on with the text of the failed
    // step after the dash.
    const std::vector<std::string> vExpected = {
        "Info: Test Scanner connection timeout: ", "Warning: timeout (1000 ms) - ", "Warning: timeout (2000 ms) - ",
        "Warning: timeout (3000 ms) - ", "Info: Success (4000 ms)"};
    // An assertion rather than an expectation, since the loop below indexes the log by the
    // positions of vExpected.
    ASSERT_GE(logger.vLines.size(), vExpected.size());
    for (std::size_t i = 0; i < vExpected.size(); ++i)
        EXPECT_TRUE(logger.vLines[i].starts_with(vExpected[i])) << logger.vLines[i];
    // Counted over the whole log, so a fourth time-out warning after the success would be noticed
    // as well.
    EXPECT_EQ(CountStarting(logger.vLines, "Warning: timeout"), 3u) << ::testing::PrintToString(logger.vLines);
    EXPECT_TRUE(Has(logger.vLines, "Info: Successful opened KM Scanner [0] SN: 12345678"));
}

TEST_F(KM1RawTest, AScannerThatNeverAnswersFailsAfterTenTimeOuts)
{
    const SimKM1 km1 = AddScanner();
    // Longer than the largest time-out of 10000 ms, so none of the ten tries can succeed.
    km1.model->latency = 20000ms;
    EXPECT_EQ(Run(), eDiagFailed);
    EXPECT_EQ(CountStarting(logger.vLines, "Warning: timeout ("), 10u);
    ASSERT_GT(logger.vLines.size(), 10u);
    EXPECT_TRUE(logger.vLines[10].starts_with("Warning: timeout (10000 ms) - ")) << logger.vLines[10];
    const auto itError =
        std::find(logger.vLines.begin(), logger.vLines.end(), "Error: No suitable connection timout found");
    ASSERT_NE(itError, logger.vLines.end());
    // Two error lines follow each other: the probe's verdict, then the failed opening with the
    // scanner's index. Only the start and end of the second are fixed here, as the error text
    // stands between them.
    EXPECT_TRUE(itError[1].starts_with("Error: ") && itError[1].ends_with("Failed to open Zelmorix KM Scanner [0]"))
        << itError[1];
    EXPECT_EQ(logger.vLines.back(), "Info: Successful closed KM Scanner.");
    // The closing line alone would only prove that something was logged. The simulated bus
    // confirms that no session was left open.
    EXPECT_EQ(km1.bulk->OpenSessions(), 0);
}

// An interrupt while a scanner that never answers is tried with one time-out after another: no further
// try, the scanner closed, no other scanner opened, and the interrupt leaves the test for the run.
TEST_F(KM1RawTest, AnInterruptEndsTheTimeOutProbeBeforeItsNextTry)
{
    // The two scanners need their own serial and path to be told apart in the list. This first one
    // is the one that keeps the probe busy.
    const SimKM1 km1 = AddScanner([](SimKM1Options& options) {
        options.usbSerial = "KM11111111";
        options.path = "/dev/bus/usb/001/002:km1";
    });
    km1.model->latency = 20000ms;
    AddScanner([](SimKM1Options& options) {
        options.usbSerial = "KM12222222";
        options.path = "/dev/bus/usb/001/003:km1";
    });
    // The condition looks at the log itself: it turns true once the second warning is written, and
    // stays true because no third one may follow. That makes the moment of the interrupt
    // independent of real time.
    const ClRunInterruption interruption([this] { return CountStarting(logger.vLines, "Warning: timeout (") == 2; });
    // Built by hand instead of through Run(), because the interruption has to be set on the object
    // before it starts.
    ClScannerDiagnosticKM1Raw test(&logger, output.Folder(), platform.platform);
    test.SetInterruption(&interruption);

    // The exception has to come out of Run() itself, and the checks after it show that the scanner
    // was closed on the way out.
    EXPECT_THROW(test.Run(), ClRunInterruption::STInterrupted);
    EXPECT_EQ(CountStarting(logger.vLines, "Warning: timeout ("), 2u) << ::testing::PrintToString(logger.vLines);
    EXPECT_EQ(logger.vLines.back(), "Info: Successful closed KM Scanner.");
    EXPECT_EQ(km1.bulk->OpenSessions(), 0);
    // The heading is logged once for each scanner probed, so a count of 1 means the second was not
    // started.
    EXPECT_EQ(CountStarting(logger.vLines, "Info: Test Scanner connection timeout"), 1u) << "the second scanner tried";
    EXPECT_TRUE(std::filesystem::is_empty(output.Path()));
}

// One row of the verdict table: the inputs are both versions, the control state and the serial,
// and the outputs are the single revision line and the status it leaves.
struct STRevisionCase
{
    const char* szName;
    std::array<std::uint8_t, 3> hardware;
    std::array<std::uint8_t, 3> firmware;
    bool bControl;
    const char* szSerial;
    const char* szLine;
    EDiagResult nStatus;
};

TEST_F(KM1RawTest, TheRevisionIsJudgedFromVersionsControlAndSerial)
{
    // Rows come in pairs around each limit. Serial 25002000 is still 3.0 and 25002001 is 3.2;
    // 29002049 is 3.1 and 29002050 is 3.2. A detected control gives a warning on a 3.0, while a
    // missing one gives a warning on those 3.2 rows. The rows with serial "99" get their 3.0 from
    // hardware 6.0.2.
    const STRevisionCase kCases[] = {
        {"older firmware, control, up to the 3.0 limit",
         {6, 0, 5},
         {18, 0, 60},
         true,
         "25002000",
         "Warning:   Revision: 3.0 (control detected)",
         eDiagWarning},
        {"older firmware, control, above it",
         {6, 0, 5},
         {18, 0, 60},
         true,
         "25002001",
         "Info:   Revision: 3.2",
         eDiagPassed},
        {"older firmware, no control, above it",
         {6, 0, 5},
         {18, 0, 60},
         false,
         "25002001",
         "Warning:   Revision: 3.2 (control undetected)",
         eDiagWarning},
        {"prefix 26 on newer firmware",
         {6, 1, 0},
         {19, 0, 0},
         false,
         "26000001",
         "Warning:   Revision: Serial Number does not match Scanner Type",
         eDiagWarning},
        {"prefix 29 below the limit", {6, 1, 0}, {19, 0, 0}, false, "29002049", "Info:   Revision: 3.1", eDiagPassed},
        {"prefix 29 at the limit",
         {6, 1, 0},
         {19, 0, 0},
         false,
         "29002050",
         "Warning:   Revision: 3.2 (no 3.2 control detected)",
         eDiagWarning},
        {"prefix 29 on older firmware",
         {6, 0, 5},
         {18, 0, 60},
         false,
         "29002050",
         "Warning:   Revision: Serial Number does not match Scanner Type",
         eDiagWarning},
        {"prefix 24", {6, 1, 0}, {19, 0, 0}, false, "24000001", "Info:   Revision: 3.2 (std)", eDiagPassed},
        {"unknown prefix",
         {6, 1, 0},
         {19, 0, 0},
         false,
         "31000001",
         "Warning:   Revision: Unknown Serial Number - 31000001",
         eDiagWarning},
        {"3.0 by versions", {6, 0, 2}, {19, 0, 0}, false, "99", "Info:   Revision: 3.0", eDiagPassed},
        {"3.0 by versions, control",
         {6, 0, 2},
         {19, 0, 0},
         true,
         "99",
         "Warning:   Revision: 3.0 (control detected)",
         eDiagWarning},
    };
    for (const STRevisionCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        // Replaces the whole platform, so the scanner of the previous row is gone and the new one
        // is index 0 for Open below.
        platform = MakeTestPlatform();
        logger.vLines.clear();
        const SimKM1 km1 = AddScanner([&](SimKM1Options& options) {
            SetVersions(options.identity, c.hardware, c.firmware);
            options.identity.flip = false;
        });
        km1.model->serial = c.szSerial;
        // The first control byte carries the state: 0x01 is reported as detected, 0xFF as
        // undetected. It is set in both cases because the simulator's default also begins with 01.
        km1.model->control[0] = c.bControl ? 0x01 : 0xFF;
        ClScannerDiagnosticKM1Raw test(&logger, output.Folder(), platform.platform);
        // The steps of a run are called one by one, so that the status checked at the end comes
        // from the version report and not from a calibration or a capture.
        test.Enumerate();
        test.Open(0);
        // Drops what listing and opening logged, which leaves only the lines of ReportVersions.
        logger.vLines.clear();
        test.ReportVersions();
        // Works on a filtered copy. The version lines drop out, but a second revision line would
        // stay and fail the comparison with the one expected line.
        const std::vector<std::string> vRevision = [&] {
            std::vector<std::string> v = logger.vLines;
            std::erase_if(v, [](const std::string& s) { return s.find("Revision") == std::string::npos; });
            return v;
        }();
        EXPECT_EQ(vRevision, std::vector<std::string>{c.szLine});
        EXPECT_EQ(test.GetStatus(), c.nStatus);
    }
}

TEST_F(KM1RawTest, ANonNumericSerialEndsTheScannerBeforeItsCapture)
{
    const SimKM1 km1 = AddScanner([](SimKM1Options& options) { SetVersions(options.identity, {6, 1, 0}, {19, 0, 0}); });
    // The letter in third place makes the serial non-numeric; it is the 41 in the hex dump
    // expected below.
    km1.model->serial = "12A45678";
    EXPECT_EQ(Run(), eDiagFailed);
    // Exactly one error line: the failure is reported once and not again by a later step.
    EXPECT_EQ(CountStarting(logger.vLines, "Error: "), 1u) << ::testing::PrintToString(logger.vLines);
    const auto itError = std::find_if(logger.vLines.begin(), logger.vLines.end(),
                                      [](const std::string& s) { return s.starts_with("Error: "); });
    ASSERT_NE(itError, logger.vLines.end());
    // Code -38's table text, then a blank and a blank-led byte for every character.
    EXPECT_EQ(*itError, "Error: The input is corrupt, can be a memory block or a file.\n"
                        "Invalid serial - hex:  31 32 41 34 35 36 37 38");
    EXPECT_EQ(logger.vLines.back(), "Info: Successful closed KM Scanner.");
    // "Image: " lines announce saved images, so none of them means that the scanner ended before
    // anything was captured.
    EXPECT_EQ(CountStarting(logger.vLines, "Image: "), 0u);
}

TEST_F(KM1RawTest, AScannerIsReportedAndItsRawFrameSaved)
{
    const SimKM1 km1 = AddScanner([](SimKM1Options& options) { SetVersions(options.identity, {6, 1, 0}, {19, 0, 0}); });
    // This is the serial the scanner itself answers with, and it shows in the "Successful opened"
    // line. The image names below keep 12345678, so they do not follow this value.
    km1.model->serial = "29002049";
    // In the table above the same versions and serial pass without a control. Here the control
    // bytes keep their default and are detected, so revision 3.1 comes with a warning, yet the run
    // goes on to save its images.
    EXPECT_EQ(Run(), eDiagWarning) << ::testing::PrintToString(logger.vLines);
    // The raw frame has 960 rows and the calibrated image 480, so calibration halves the rows and
    // keeps the width of 320.
    for (const char* szLine : {"Info: Successful opened KM Scanner [0] SN: 29002049",
                               "Info: Scanner versions:",
                               "Info:   Hardware: 6.1.0",
                               "Info:   Firmware: 19.0.0",
                               "Warning:   Revision: 3.1 (control detected)",
                               "Info: Ctrl: 010affffffffff",
                               "Info: Calibration data found.",
                               "Info: Calibration Info present.",
                               "Info: Calibrated on 2024-Apr-05 13:45:10 UTC (Station 7)",
                               "Info: Background intensity: OK",
                               "Info: Calibration data set",
                               "Info: Image resolution 320x960",
                               "Info: Captured VarDose image",
                               "Info: Captured Dark image",
                               "Image: VarDose | RAW_KM1_12345678_RawVarDose.bmp",
                               "Info: Image calibration passed",
                               "Info: Calibrate: Output image resolution 320x480",
                               "Image: Calibrated | RAW_KM1_12345678_Calibrated.bmp",
                               "Info: Image masking passed",
                               "Info: LEDs switched off",
                               "Image: Captured KM1 12345678 | RAW_KM1_12345678_Captured.bmp",
                               "Info: Successful closed KM Scanner."})
        EXPECT_TRUE(Has(logger.vLines, szLine)) << szLine << ::testing::PrintToString(logger.vLines);
    for (const char* szFile :
         {"RAW_KM1_12345678_RawVarDose.bmp", "RAW_KM1_12345678_Calibrated.bmp", "RAW_KM1_12345678_Captured.bmp"})
        EXPECT_TRUE(std::filesystem::exists(output.Path() / szFile)) << szFile;
    // The revision-3 scanner is captured through the window command only.
    EXPECT_GT(km1.model->CommandCount(0x37), 0u);
    EXPECT_EQ(km1.model->CommandCount(0x6B), 0u);
    // Asks the simulated device for its LED state, which proves more than the log line saying they
    // were switched off.
    EXPECT_EQ(km1.model->Leds(), (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_TRUE(km1.model->Violations().empty());
}

TEST_F(KM1RawTest, OlderFirmwareReportsTheControlBytesStoredInTheEeprom)
{
    struct Case
    {
        std::uint8_t nKiB;
        std::string strLine;
    };
    // A 2 KiB image ends at offset 2047 and can hold only the first control byte. At 3 KiB offset
    // 2048 exists too, and both are reported.
    const Case kCases[] = {
        {2, "Info: Control bytes: 5A"},
        {3, "Info: Control bytes: 5A A5"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nKiB);
        platform = MakeTestPlatform();
        logger.vLines.clear();
        const SimKM1 km1 = AddScanner([&](SimKM1Options& options) {
            SetVersions(options.identity, {6, 0, 5}, {18, 0, 20});
            options.identity.eepromKiB = c.nKiB;
        });
        km1.model->serial = "25002001";
        // Fixes the length to 2048 or 3072 bytes, so that the writes to offsets 2047 and 2048 stay
        // inside the vector. Bytes already there are kept, and only added ones become 0xEE.
        km1.model->eeprom.resize(std::size_t{c.nKiB} * 1024, 0xEE);
        km1.model->eeprom[2047] = 0x5A;
        if (c.nKiB > 2)
            km1.model->eeprom[2048] = 0xA5;
        // The result is not checked, since this test is about two log lines and not about the
        // verdict of the run.
        Run();
        EXPECT_TRUE(Has(logger.vLines, c.strLine)) << ::testing::PrintToString(logger.vLines);
        // Control detected on firmware 18.0.20: the update is recommended.
        EXPECT_TRUE(Has(logger.vLines, "Warning: A firmware update is strongly recommended! Please contact our "
                                       "Support-Team for more information."));
    }
}

// The report itself at the size boundaries: every EEPROM the calibration read accepts is 2 KiB or
// more, so the run cannot show an EEPROM without offset 2047.
TEST_F(KM1RawTest, TheStoredControlBytesNeedOffset2047)
{
    struct Case
    {
        std::size_t nBytes;
        std::string strLine;
        EDiagResult nStatus;
    };
    // An image of 2047 bytes ends at offset 2046 and holds no control byte; 2048 bytes hold the
    // first and 2049 both. The empty image must give the same warning as any other short one.
    const Case kCases[] = {
        {0, "Warning: Control bytes: unknown", eDiagWarning},
        {1024, "Warning: Control bytes: unknown", eDiagWarning},
        {2047, "Warning: Control bytes: unknown", eDiagWarning},
        {2048, "Info: Control bytes: 5A", eDiagPassed},
        {2049, "Info: Control bytes: 5A A5", eDiagPassed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nBytes);
        // The filler differs from both control bytes, so a read one offset too early or too late
        // would print EE.
        std::vector<std::uint8_t> eeprom(c.nBytes, 0xEE);
        if (c.nBytes > 2047)
            eeprom[2047] = 0x5A;
        if (c.nBytes > 2048)
            eeprom[2048] = 0xA5;
        logger.vLines.clear();
        // A new object for each row, because the status is kept between reports: the warning of
        // the 2047 row would otherwise still stand when the 2048 row expects a pass.
        ClScannerDiagnosticKM1Raw test(&logger, output.Folder(), platform.platform);
        test.ReportStoredControlBytes(eeprom);
        EXPECT_EQ(logger.vLines, std::vector<std::string>{c.strLine});
        EXPECT_EQ(test.GetStatus(), c.nStatus);
    }
    // A warning does not lower a failure.
    ClScannerDiagnosticKM1Raw test(&logger, output.Folder(), platform.platform);
    test.SetStatus(eDiagFailed);
    test.ReportStoredControlBytes({});
    EXPECT_EQ(test.GetStatus(), eDiagFailed);
}

TEST_F(KM1RawTest, AnEepromTooSmallForTheCalibrationEndsTheScannerWithoutACapture)
{
    const SimKM1 km1 = AddScanner();
    // Lowered after AddScanner, so the EEPROM image is still built at its default size. Only the
    // size in the scanner's identity says 1 KiB.
    km1.model->identity.eepromKiB = 1;
    EXPECT_EQ(Run(), eDiagFailed);
    const auto itError = std::find_if(logger.vLines.begin(), logger.vLines.end(), [](const std::string& s) {
        return s.starts_with("Error: ") && s.ends_with("EEPROM too small");
    });
    EXPECT_NE(itError, logger.vLines.end()) << ::testing::PrintToString(logger.vLines);
    // The calibration is read before the frames are taken, so its failure must leave no capture
    // line.
    EXPECT_FALSE(Has(logger.vLines, "Info: Captured VarDose image"));
    EXPECT_EQ(logger.vLines.back(), "Info: Successful closed KM Scanner.");
}

TEST_F(KM1RawTest, AFailureOfTheFirstScannerStaysWhenTheSecondOnlyWarns)
{
    const SimKM1 first = AddScanner([](SimKM1Options& options) {
        options.usbSerial = "KM11111111";
        options.path = "/dev/bus/usb/001/002:km1";
    });
    // The first scanner fails in the time-out probe. It has to be the earlier one: if the last
    // verdict simply replaced the others, the warning of the second would hide the failure.
    first.model->latency = 20000ms;
    const SimKM1 second = AddScanner([](SimKM1Options& options) {
        SetVersions(options.identity, {6, 1, 0}, {19, 0, 0});
        options.usbSerial = "KM12222222";
        options.path = "/dev/bus/usb/001/003:km1";
    });
    // An unknown prefix gives a warning, and it does so only if the second scanner is tested at
    // all after the first has failed.
    second.model->serial = "31000001";
    EXPECT_EQ(Run(), eDiagFailed);
    EXPECT_TRUE(Has(logger.vLines, "Warning:   Revision: Unknown Serial Number - 31000001"));
    // One closing line for each scanner, including the one whose probe never succeeded.
    EXPECT_EQ(std::count(logger.vLines.begin(), logger.vLines.end(), "Info: Successful closed KM Scanner."), 2);
}

// The flip flag decides whether the difference image is turned upside down before the calibration,
// so the two calibrated images of the same frames differ.
TEST_F(KM1RawTest, TheFlipFlagDecidesTheOrientationOfTheCalibratedImage)
{
    // Index 0 holds the file written with the flag clear, index 1 the one with it set.
    std::vector<std::string> vCalibrated;
    for (const bool bFlip : {false, true}) {
        SCOPED_TRACE(bFlip);
        platform = MakeTestPlatform();
        logger.vLines.clear();
        EmptyOutput();
        const SimKM1 km1 = AddScanner([&](SimKM1Options& options) { options.identity.flip = bFlip; });
        Run();
        // Stops the test when the calibration did not pass, because the file read next would then
        // not be this pass's result.
        ASSERT_TRUE(Has(logger.vLines, "Info: Image calibration passed")) << ::testing::PrintToString(logger.vLines);
        vCalibrated.push_back(ReadFileText(output.Path() / "RAW_KM1_12345678_Calibrated.bmp"));
    }
    ASSERT_EQ(vCalibrated.size(), 2u);
    // Equal sizes show that the flag changes the content of the image and not its format or
    // dimensions.
    EXPECT_EQ(vCalibrated[0].size(), vCalibrated[1].size());
    EXPECT_NE(vCalibrated[0], vCalibrated[1]);
}

// The dark frame is subtracted from the variable-dose frame and the difference inverted: where the
// dark frame is the brighter one the difference is 0, never a wrapped-around value, so the inverted
// image is white there.
TEST_F(KM1RawTest, ADarkFrameBrighterThanTheVariableDoseGivesWhite)
{
    const SimKM1 km1 = AddScanner();
    // The variable dose is 100 and the dark frame 200. Clamped, the difference is 0 and its
    // inverse 255; wrapped around in a byte it would be 156, with an inverse of 99.
    km1.model->frames = PlainFrames(100, 200);
    Run();
    ASSERT_TRUE(Has(logger.vLines, "Info: Image calibration passed")) << ::testing::PrintToString(logger.vLines);
    const STGreyImage calibrated = ReadGreyBitmap(output.Path() / "RAW_KM1_12345678_Calibrated.bmp");
    ASSERT_FALSE(calibrated.samples.empty());
    // White samples are counted against the total, so a single darker one fails the test, and the
    // message then shows the darkest value.
    const auto nWhite = std::count(calibrated.samples.begin(), calibrated.samples.end(), std::uint8_t{255});
    EXPECT_GT(nWhite, 0);
    EXPECT_EQ(static_cast<std::size_t>(nWhite), calibrated.samples.size())
        << "darkest sample " << int{*std::min_element(calibrated.samples.begin(), calibrated.samples.end())};
}

// A frame marked in its first quarter of rows: the calibrated image shows the mark at the end the
// saved raw frame has it when the flip flag is set, at the other end when it is clear.
TEST_F(KM1RawTest, TheFlipFlagDecidesWhereTheMarkOfAFrameEndsUp)
{
    for (const bool bFlip : {false, true}) {
        SCOPED_TRACE(bFlip);
        platform = MakeTestPlatform();
        logger.vLines.clear();
        EmptyOutput();
        const SimKM1 km1 = AddScanner([&](SimKM1Options& options) { options.identity.flip = bFlip; });
        km1.model->frames = [](std::size_t nWidth, std::size_t nHeight, std::uint8_t nSeed) {
            // The dark frame is 0, so subtracting it changes nothing. A mark of 40 on a ground of
            // 200 becomes 215 on 55 once inverted, before the calibration is applied.
            std::vector<std::uint8_t> frame(nWidth * nHeight, nSeed == 0 ? 0 : 200);
            if (nSeed != 0)
                std::fill_n(frame.begin(), nWidth * (nHeight / 4), std::uint8_t{40});
            return frame;
        };
        Run();
        ASSERT_TRUE(Has(logger.vLines, "Info: Image calibration passed")) << ::testing::PrintToString(logger.vLines);
        const STGreyImage raw = ReadGreyBitmap(output.Path() / "RAW_KM1_12345678_RawVarDose.bmp");
        const STGreyImage calibrated = ReadGreyBitmap(output.Path() / "RAW_KM1_12345678_Calibrated.bmp");
        ASSERT_FALSE(raw.samples.empty());
        ASSERT_FALSE(calibrated.samples.empty());
        // The mark is dark in the raw frame and bright once the difference is inverted.
        const bool bRawMarkOnTop = raw.QuarterMean(true) < raw.QuarterMean(false);
        // Each image is judged by its own quarters, so the halved height of the calibrated image
        // does not matter. Comparing the two ends avoids fixed grey values, which the calibration
        // may shift.
        const bool bCalibratedMarkOnTop = calibrated.QuarterMean(true) > calibrated.QuarterMean(false);
        EXPECT_EQ(bCalibratedMarkOnTop, bFlip ? bRawMarkOnTop : !bRawMarkOnTop)
            << raw.QuarterMean(true) << " " << raw.QuarterMean(false) << " / " << calibrated.QuarterMean(true) << " "
            << calibrated.QuarterMean(false);
    }
}

// Faults after the scanner was opened, placed by a run without them: a command's write stalls the
// pipe (outlasting the scanner's retries) or the device is gone.
TEST_F(KM1RawTest, FaultsDuringTheTestEndTheScannerWithAnErrorLine)
{
    // Makes a matcher for the first byte of a write, which is the command code. Empty writes are
    // ruled out before that byte is read.
    const auto isCommand = [](std::uint8_t nCode) {
        return [=](const std::vector<std::uint8_t>& c) { return !c.empty() && c[0] == nCode; };
    };
    // The 1-based write number of the first (or last) command matching `match` in a clean run, and the
    // number of transfers before it.
    struct STPlace
    {
        // 0 means that no write matched; a found one counts from 1, as StallTransfer takes it.
        std::size_t nWrite = 0;
        // Counts transfers of every kind, unlike nWrite. A command at log index 7 has 7 transfers
        // before it, so a disconnect after 7 makes that command the first to fail.
        std::size_t nTransfersBefore = 0;
    };
    // Makes a whole run without a fault and searches its transfer log. The positions carry over to
    // the faulty runs only because both use AddScanner() with the same defaults, so adapting one
    // of them alone would shift the fault to another command.
    const auto placeOf = [&](const std::function<bool(const std::vector<std::uint8_t>&)>& match, bool bLast) {
        platform = MakeTestPlatform();
        const SimKM1 km1 = AddScanner();
        Run();
        STPlace place;
        std::size_t nWrites = 0;
        const auto& log = km1.bulk->Log();
        for (std::size_t i = 0; i < log.size(); ++i) {
            // Skips the other transfers when counting writes, while i still counts them; the two
            // numbers serve the two kinds of fault.
            if (log[i].kind != SimTransfer::PipeWrite)
                continue;
            ++nWrites;
            // Without bLast the first match is kept; with it each later match replaces the one
            // before.
            if (match(log[i].data) && (bLast || place.nWrite == 0))
                place = {nWrites, i};
        }
        return place;
    };
    struct Case
    {
        const char* szName;
        std::function<void(const SimKM1&)> fault;
        std::string strError;       // the end of the error line
        std::string strLastReached; // the step's last line before the fault
        std::string strNotReached;  // the line right after it
    };
    // The capture's first LED command: the second LED full, the first off.
    const STPlace ledOn = placeOf(
        [](const std::vector<std::uint8_t>& c) {
            return c == std::vector<std::uint8_t>{0xDD, 0x00, 0xFF};
        },
        false);
    // The last such command is needed, because the time-out probe also reads the calibration with
    // 0x9C. Stalling the first would hit the probe instead of the calibration step.
    const STPlace calibrationRead = placeOf(isCommand(0x9C), true);
    // The dark frame is captured after the variable-dose one, so the last window command of the
    // run belongs to it.
    const STPlace darkFrame = placeOf(isCommand(0x37), true);
    // The two log lines of each row enclose the fault: the first must appear and the second must
    // not. A stalled pipe ends in code 31, a lost device in 1167.
    const Case kCases[] = {
        {"the LED command of the capture stalls its pipe",
         [&](const SimKM1& k) { k.bulk->StallTransfer(SimTransfer::PipeWrite, ledOn.nWrite); }, "WinUSB_WritePipe (31)",
         "Info: Calibration data set", "Info: Image resolution 320x960"},
        {"the EEPROM read of the calibration stalls its pipe",
         [&](const SimKM1& k) { k.bulk->StallTransfer(SimTransfer::PipeWrite, calibrationRead.nWrite); },
         "WinUSB_WritePipe (31)", "Info: Ctrl: 010affffffffff", "Info: Calibration data found."},
        {"disconnected between the capture's two frames",
         [&](const SimKM1& k) { k.bulk->DisconnectAfter(darkFrame.nTransfersBefore); }, "WinUSB_WritePipe (1167)",
         "Info: Captured VarDose image", "Info: Captured Dark image"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        platform = MakeTestPlatform();
        // Also removes the lines of the fault-free runs made by placeOf, in which the lines that
        // must not be reached do appear.
        logger.vLines.clear();
        const SimKM1 km1 = AddScanner();
        // Placed after the scanner exists and before the run starts, so the transfer numbers count
        // from the beginning of the run, as they did in the log.
        c.fault(km1);
        EXPECT_EQ(Run(), eDiagFailed);
        const auto itError = std::find_if(logger.vLines.begin(), logger.vLines.end(),
                                          [](const std::string& s) { return s.starts_with("Error: "); });
        ASSERT_NE(itError, logger.vLines.end()) << ::testing::PrintToString(logger.vLines);
        EXPECT_TRUE(itError->ends_with(c.strError)) << *itError;
        EXPECT_TRUE(Has(logger.vLines, c.strLastReached)) << ::testing::PrintToString(logger.vLines);
        EXPECT_FALSE(Has(logger.vLines, c.strNotReached));
        EXPECT_EQ(logger.vLines.back(), "Info: Successful closed KM Scanner.");
        // Holds for the disconnected scanner too: a device that is gone must still have its
        // session released.
        EXPECT_EQ(km1.bulk->OpenSessions(), 0);
    }
}

} // namespace

// Each time-out warning names the probe step that failed after the scanner was opened.
TEST_F(KM1RawTest, TimeOutWarningsNameTheFailingProbeStep)
{
    struct STCase
    {
        const char* szStep;
        std::function<void(SimKM1Device&)> fault;
    };
    // Both faults have to outlast all ten tries. The unanswered command stays unanswered, and 1000
    // failing captures are far more than the probe asks for.
    const STCase kCases[] = {
        {"ReadCalibration", [](SimKM1Device& model) { model.unanswered.insert(0x9C); }},
        {"CaptureImage", [](SimKM1Device& model) { model.failCaptures = 1000; }},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szStep);
        platform = MakeTestPlatform();
        logger.vLines.clear();
        const SimKM1 km1 = AddScanner();
        c.fault(*km1.model);
        EXPECT_EQ(Run(), eDiagFailed);
        // The first, a middle and the last time-out are checked with the step's name. The total
        // below makes sure that there were ten warnings in all.
        for (const std::uint32_t nTimeout : {1000u, 5000u, 10000u}) {
            const std::string strStart = "Warning: timeout (" + std::to_string(nTimeout) + " ms) - " + c.szStep + ": ";
            EXPECT_EQ(CountStarting(logger.vLines, strStart), 1u) << ::testing::PrintToString(logger.vLines);
        }
        EXPECT_EQ(CountStarting(logger.vLines, "Warning: timeout ("), 10u);
    }
}
