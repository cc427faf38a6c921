// The fake-finger capture over the fake API: the command it sends, how its polling ends, the raw
// image it reads back, and read-backs that are broken in every way a scanner could break them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "devicetest/RunInterruption.h"
#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "foundation/Exception.h"
#include "sdk/PrintCaptureDiagnosticFakeDetection.h"
#include "support/RecordingLogger.h"
#include "support/SteppingClock.h"
#include "support/TempDir.h"

namespace {

// The name contains no scanner name, so all scanners of a run write the same file. Tests that loop
// over cases remove it in between.
constexpr const char* kRawFile = "PCAPI_FakeDetection_Fake_Finger_Detection_Captured.bmp";

// A missing file reads as empty, so comparing it with the expected bytes fails the check instead
// of throwing.
std::vector<std::uint8_t> ReadDetectionFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the lines in log order, so the result can be compared with an ordered list.
std::vector<std::string> DetectionLines(const std::vector<std::string>& vLines, const std::string& strPrefix)
{
    std::vector<std::string> vFound;
    std::copy_if(vLines.begin(), vLines.end(), std::back_inserter(vFound),
                 [&](const std::string& strLine) { return strLine.starts_with(strPrefix); });
    return vFound;
}

class FakeDetectionThreads : public ::testing::Test
{
protected:
    // The body runs after all members are built, so vRaw is ready here even though it is declared
    // after the fake.
    FakeDetectionThreads()
    {
        fake.AddScanner("KM10", "KM10 A");
        fake.SetReadBack(RawImageJson("KM10", vRaw));
    }

    // The test object is gone when this returns, so the call log already holds its closing calls.
    // The clock is shared by all runs of one fixture and isn't set back, so a time limit has to
    // count from the start of its own run.
    EDiagResult RunTest()
    {
        STPrintCaptureContext context;
        context.pClock = pClock;
        ClPrintCaptureDiagnosticFakeDetection test(&log, output.Folder(), "KM10", std::move(context));
        return test.Run();
    }

    TempDir output;
    RecordingLogger log;
    ClFakePrintCapture fake;
    // Every reading of the time moves it on by a second.
    std::shared_ptr<SteppingClock> pClock = std::make_shared<SteppingClock>(std::chrono::seconds(1));
    const std::vector<std::uint8_t> vRaw = MakeBmpFile(6, 2);
};

TEST_F(FakeDetectionThreads, CaptureSendsTheCommandAndSavesBothImages)
{
    // The arguments are score, lderror and fingerdetect; the log prints fingerdetect before
    // lderror.
    fake.AddPollResult(0.0, 4, 1);
    EXPECT_EQ(RunTest(), eDiagPassed);

    // Compared character by character, blanks included. The size sent is one more than the length,
    // for the closing zero.
    const std::string kCommand = R"({ "KM10": { "PAD": { "RAWIMAGE_ACTIVE": "1","RAWIMAGE_SHUFFLE_ACTIVE": "0" }}})";
    // Access 7 sends the command. Access 6 reads back in two calls, first without a buffer to
    // learn the size, then with room for the text and its zero.
    EXPECT_EQ(
        fake.Calls("ZqvPRExtendedScannerAccess"),
        (std::vector<std::string>{
            "ZqvPRExtendedScannerAccess KM10 A 7 size=" + std::to_string(kCommand.size() + 1) + " " + kCommand,
            "ZqvPRExtendedScannerAccess KM10 A 6 room=null",
            "ZqvPRExtendedScannerAccess KM10 A 6 room=" + std::to_string(RawImageJson("KM10", vRaw).size() + 1)}));
    EXPECT_EQ(fake.Calls("ZqvPRSetCaptureMode"), std::vector<std::string>{"ZqvPRSetCaptureMode KM10 A 2"});
    // Unlike the plain capture, this one doesn't ask for version numbers.
    EXPECT_TRUE(fake.Calls("ZqvPRGetVersionInfo").empty());

    // The raw image must reach the file byte for byte as it was sent.
    EXPECT_EQ(ReadDetectionFile(output.Path() / kRawFile), vRaw);
    EXPECT_TRUE(std::filesystem::exists(output.Path() / "PCAPI_FakeDetection_KM10_A_Captured.bmp"));
    // The end of the log for the only scanner: the verdict values of the last poll, the answer
    // read back, then the raw image, the scanner's own image and the close.
    const std::vector<std::string> kTail = {
        "Info: Liveness score: 0",
        "Info: Liveness fingerdetect: 1",
        "Info: Liveness lderror: 4",
        "Info: " + RawImageJson("KM10", vRaw),
        std::string("Image: Captured Fake_Finger_Detection | ") + kRawFile,
        "Image: Captured KM10 A | PCAPI_FakeDetection_KM10_A_Captured.bmp",
        "Info: Successful closed PRx Scanner.",
    };
    // Guards the step back from the end in the next line, which would leave a shorter log.
    ASSERT_GE(log.vLines.size(), kTail.size());
    EXPECT_EQ(std::vector<std::string>(log.vLines.end() - static_cast<std::ptrdiff_t>(kTail.size()), log.vLines.end()),
              kTail);
}

TEST_F(FakeDetectionThreads, PollingEndsOnAFingerAScoreOrTheTimeLimit)
{
    struct STPoll
    {
        double dScore;
        std::int32_t nLdError;
        std::int32_t nFingerDetect;
    };
    struct Case
    {
        const char* szName;
        std::vector<STPoll> vPolls;
        std::size_t nCalls;
        EDiagResult nStatus;
        // Left empty where the lines aren't checked.
        std::vector<std::string> vLiveness;
    };
    // NaN is unequal to 0 but not greater than it, so a test for a positive score would go on
    // polling. The case expects polling to end at the first call, with no verdict.
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Only a detected finger gives a pass; a score without one ends the polling as not applicable.
    // The lderror values 1 and 2 in the first case don't end it. Scores are printed with six
    // significant digits, so 0.123456789 becomes 0.123457.
    const Case kCases[] = {
        {"finger on poll 3",
         {{0, 1, 0}, {0, 2, 0}, {0.75, 7, 1}},
         3,
         eDiagPassed,
         {"Info: Liveness score: 0.75", "Info: Liveness fingerdetect: 1", "Info: Liveness lderror: 7"}},
        {"score first",
         {{0.5, 0, 0}},
         1,
         eDiagNotApplicable,
         {"Info: Liveness score: 0.5", "Info: Liveness fingerdetect: 0", "Info: Liveness lderror: 0"}},
        {"score of many digits",
         {{0.123456789, -3, 0}},
         1,
         eDiagNotApplicable,
         {"Info: Liveness score: 0.123457", "Info: Liveness fingerdetect: 0", "Info: Liveness lderror: -3"}},
        {"NaN score", {{kNaN, 0, 0}}, 1, eDiagNotApplicable, {}},
        // One second passes per reading: the tenth poll reaches the limit.
        {"never",
         {},
         10,
         eDiagNotApplicable,
         {"Info: Liveness score: 0", "Info: Liveness fingerdetect: 0", "Info: Liveness lderror: 0"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        // The reset also drops what the constructor set up, so the scanner and the read-back are
        // added again.
        fake.Reset();
        fake.AddScanner("KM10", "KM10 A");
        fake.SetReadBack(RawImageJson("KM10", vRaw));
        for (const STPoll& poll : c.vPolls)
            fake.AddPollResult(poll.dScore, poll.nLdError, poll.nFingerDetect);
        log.vLines.clear();

        EXPECT_EQ(RunTest(), c.nStatus);
        // Both counts must agree, which shows that every image call was made with the same
        // arguments. The blank keeps ZqvPRGetImageSize out.
        EXPECT_EQ(fake.Calls("ZqvPRGetImage ").size(), c.nCalls);
        EXPECT_EQ(fake.Calls("ZqvPRGetImage KM10 A 2").size(), c.nCalls);
        if (!c.vLiveness.empty()) {
            EXPECT_EQ(DetectionLines(log.vLines, "Info: Liveness"), c.vLiveness);
        }
        // A status of no verdict still saves the raw image.
        EXPECT_TRUE(std::filesystem::exists(output.Path() / kRawFile));
        // A file left behind would satisfy this check in the next case.
        std::filesystem::remove(output.Path() / kRawFile);
    }
}

// An interrupt while no finger is seen ends the polling at its next call, closes the scanner and leaves
// the test for the run; nothing is read back or saved.
TEST_F(FakeDetectionThreads, InterruptEndsThePollingAtItsNextCall)
{
    // The second scanner is there to show that the interrupt ends the whole run and not just the
    // current scanner.
    fake.AddScanner("KM10", "KM10 B");
    // Becomes true once the third poll has been logged. It is declared before the test object,
    // which is given only its address.
    const ClRunInterruption interruption([this] { return fake.Calls("ZqvPRGetImage ").size() == 3; });
    STPrintCaptureContext context;
    context.pClock = pClock;
    {
        // Built here and not through RunTest, because the interruption has to be set before Run.
        ClPrintCaptureDiagnosticFakeDetection test(&log, output.Folder(), "KM10", std::move(context));
        test.SetInterruption(&interruption);
        // The interrupt must leave Run as an exception and not be turned into a failed result like
        // a scanner error.
        EXPECT_THROW(test.Run(), ClRunInterruption::STInterrupted);
    }

    EXPECT_EQ(fake.Calls("ZqvPRGetImage ").size(), 3u);
    EXPECT_TRUE(fake.Calls("ZqvPRExtendedScannerAccess KM10 A 6").empty()) << "read back after the interrupt";
    EXPECT_EQ(log.vLines.back(), "Info: Successful closed PRx Scanner.");
    EXPECT_TRUE(fake.Calls("ZqvPRGetImage KM10 B").empty()) << "the second scanner was tested";
    EXPECT_TRUE(std::filesystem::is_empty(output.Path()));
}

TEST_F(FakeDetectionThreads, RefusedCommandFailsBeforeAnyPoll)
{
    // The command is the first call of this entry point, so it takes the scripted refusal.
    fake.ScriptAnswer("ZqvPRExtendedScannerAccess", -5);
    EXPECT_EQ(RunTest(), eDiagFailed);
    EXPECT_TRUE(fake.Calls("ZqvPRGetImage ").empty());
    // Comparing the whole list also shows that the refusal is logged only once.
    EXPECT_EQ(DetectionLines(log.vLines, "Error: "),
              std::vector<std::string>{std::string("Error: ") + ClExZelmorix(QRK_ERROR_INTERNAL).what() +
                                       "\nError setting General Data Exchange"});
    // The scanner is closed even though the test ended early.
    EXPECT_EQ(fake.Calls("ZqvPRCloseScanner").size(), 1U);
}

TEST_F(FakeDetectionThreads, BrokenReadBackFailsOnlyItsScanner)
{
    struct Case
    {
        const char* szName;
        std::function<void(ClFakePrintCapture&)> setup;
        // How many of the two scanners fail; a failing second call hits the first one only.
        std::size_t nFailed;
        std::int32_t nCode;
    };
    const std::string strRead = "Failed to read RAWIMAGE of Scanner!";
    // Cut inside the BMP, not in the JSON around it: the answer parses and the path is found, so
    // the error comes from the image and carries another code.
    std::vector<std::uint8_t> vTruncated = vRaw;
    vTruncated.resize(vTruncated.size() - 5);
    const Case kCases[] = {
        {"invalid JSON", [](ClFakePrintCapture& f) { f.SetReadBack("{\"KM10\":{\"PAD\":"); }, 2,
         QRK_ERROR_CORRUPT_DATA},
        {"no path", [](ClFakePrintCapture& f) { f.SetReadBack(R"({"KM10":{"PAD":{"RAW":"AAAA"}}})"); }, 2,
         QRK_ERROR_CORRUPT_DATA},
        {"other family", [&](ClFakePrintCapture& f) { f.SetReadBack(RawImageJson("KM1", vRaw)); }, 2,
         QRK_ERROR_CORRUPT_DATA},
        {"empty text", [](ClFakePrintCapture& f) { f.SetReadBack(""); }, 2, QRK_ERROR_CORRUPT_DATA},
        {"nothing to read",
         [](ClFakePrintCapture& f) {
             // Takes away the good read-back set before the case; the reset drops the scanners
             // too, so both are added again.
             f.Reset();
             f.AddScanner("KM10", "KM10 A");
             f.AddScanner("KM10", "KM10 B");
         },
         2, QRK_ERROR_CORRUPT_DATA},
        {"second call fails",
         [](ClFakePrintCapture& f) {
             // One answer each for the command, the size call and the read itself. The first
             // scanner uses up all three, so the second one passes and saves its raw image.
             f.ScriptAnswer("ZqvPRExtendedScannerAccess", 0);
             f.ScriptAnswer("ZqvPRExtendedScannerAccess", QRK_ERROR_SIZE_TOO_SMALL);
             f.ScriptAnswer("ZqvPRExtendedScannerAccess", -5);
         },
         1, QRK_ERROR_CORRUPT_DATA},
        {"truncated BMP", [&](ClFakePrintCapture& f) { f.SetReadBack(RawImageJson("KM10", vTruncated)); }, 2, -21},
        // Read back recursively, an answer this deep would overflow the stack.
        {"nested 100000 deep",
         [](ClFakePrintCapture& f) { f.SetReadBack(std::string(100000, '[') + std::string(100000, ']')); }, 2,
         QRK_ERROR_CORRUPT_DATA},
        {"good answer beside 257 levels",
         [&](ClFakePrintCapture& f) {
             std::string strJson = RawImageJson("KM10", vRaw);
             // Position 1 is just behind the opening brace, so the deep value stands beside an
             // intact KM10 entry. The answer must still be refused: nesting counts anywhere in the
             // text, not only on the path to the image.
             strJson.insert(1, "\"deep\":" + std::string(257, '[') + std::string(257, ']') + ",");
             f.SetReadBack(strJson);
         },
         2, QRK_ERROR_CORRUPT_DATA},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        fake.Reset();
        fake.AddScanner("KM10", "KM10 A");
        fake.AddScanner("KM10", "KM10 B");
        fake.SetReadBack(RawImageJson("KM10", vRaw));
        // Reports a finger, so that polling isn't what fails these cases.
        fake.AddPollResult(0, 0, 1);
        // Runs last so that it can replace the good answers set above.
        c.setup(fake);
        log.vLines.clear();
        // Does nothing if the file is not there, as after a case in which both scanners failed.
        std::filesystem::remove(output.Path() / kRawFile);

        // One failed scanner is enough to fail the run, even if the other passes.
        EXPECT_EQ(RunTest(), eDiagFailed);
        const std::vector<std::string> vErrors = DetectionLines(log.vLines, "Error: ");
        // Stops here on a wrong count, because the first entry is read below.
        ASSERT_EQ(vErrors.size(), c.nFailed);
        const std::string strTable = ClExZelmorix(c.nCode).what();
        // Only the start is compared, as the text after the table text is fixed just for the
        // corrupt-data cases.
        EXPECT_TRUE(vErrors[0].starts_with("Error: " + strTable)) << vErrors[0];
        if (c.nCode == QRK_ERROR_CORRUPT_DATA) {
            EXPECT_EQ(vErrors[0], "Error: " + strTable + "\n" + strRead);
        }
        // Both scanners were tried and closed.
        EXPECT_EQ(fake.Calls("ZqvPRCloseScanner").size(), 2U);
        // The raw file exists only if one of the two scanners got through; a broken answer must
        // not leave a file.
        EXPECT_EQ(std::filesystem::exists(output.Path() / kRawFile), c.nFailed < 2);
    }
}

} // namespace
