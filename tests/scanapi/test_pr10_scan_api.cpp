// The PR10 device test against the fake PR scan API: calibration files, the power query by FPGA
// version, the serial, every capture call failing, the open, initialise and enumerate failures,
// hostile sizes from the library, a refused close and rows of an odd width.

#include "PR10ScanFixture.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calibration/PR10SetupCalibrationDataR2.h"
#include "foundation/Bitmap.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exception.h"
#include "support/Thrown.h"

namespace {

// Holds what a thrown exception carried, so that a test can check code and text after the stack
// has unwound.
struct STPR10Failure
{
    std::int32_t code = 0;
    std::string text;
};

// Runs the call through ThrownBy and copies out code and message. The callers compare the code
// exactly but only search the text, because the message holds more than the sentence they look
// for.
template <typename Call>
STPR10Failure FailureOf(Call&& call)
{
    const auto thrown = zx_test::ThrownBy(std::forward<Call>(call));
    return {thrown.Code(), thrown.Message()};
}

// Runs the whole sequence, from loading to closing, with the fixture's serial "12345678 AA", whose
// last letter A stands for revision 0; the next test's AB is revision 1.
TEST_F(PR10ScanThreads, RevisionZeroRunsThroughWithItsOwnGains)
{
    EXPECT_EQ(test->Run(), eDiagPassed);
    // The log is compared as a whole, so an extra, missing or reordered line fails too. The blank
    // in the serial becomes an underscore in the image's file name.
    const std::vector<std::string> expected{"Info: ZelmorixPRScanAPI loaded",
                                            "Info: ZelmorixPRScanAPI initialized",
                                            "Info: Found 1 Zelmorix PRx Scanner.",
                                            "Info: Successful opened PRx Scanner [0] 12345678 AA",
                                            "Item: Scanner versions: Firmware:1.0 FPGA:2.06",
                                            "Info: Brightness Calibration found.",
                                            "Info: Geometric Calibration found.",
                                            "Info: Gain Calibration found.",
                                            "Item: Successful captured the image of Scanner.",
                                            "Image: Captured 12345678 AA | PRAPI_12345678_AA_Captured.bmp",
                                            "Item: Successful closed PRx Scanner."};
    EXPECT_EQ(logger.vLines, expected);
    // The gain file's mode-1 gain 0x302418 halved byte by byte off USB power, sent as bits 0-7, 8-15
    // and 16-23; revision 0's shutter width 150.
    EXPECT_EQ(fake.Calls("PRScanAPISetGain"), std::vector<std::string>{"PRScanAPISetGain 12 18 24"});
    EXPECT_EQ(fake.Calls("PRScanAPISetVSYNC"), std::vector<std::string>{"PRScanAPISetVSYNC 150"});
    // One capture sets the sequence twice, first 1 1 and then 1 0. The failure table further down
    // reaches the second call by letting the first succeed.
    EXPECT_EQ(fake.Calls("PRScanAPISetCaptureSequence"),
              (std::vector<std::string>{"PRScanAPISetCaptureSequence 1 1", "PRScanAPISetCaptureSequence 1 0"}));
    // The first argument, 127, equals kMaxDevices, the most devices the test keeps.
    EXPECT_EQ(fake.Calls("PRScanAPIQueryDevices"), std::vector<std::string>{"PRScanAPIQueryDevices 127 17"});
    EXPECT_TRUE(std::filesystem::exists(output.Path() / "PRAPI_12345678_AA_Captured.bmp"));

    // Run has already closed the scanner, so destroying the test must release the library but not
    // close the handle a second time: both counts stay at one.
    test.reset();
    EXPECT_EQ(fake.Calls("PRScanAPIUninitialize").size(), 1u);
    EXPECT_EQ(fake.Calls("PRScanAPIDestroyHandle").size(), 1u);
}

// The gain 0x302418 goes out whole here, lowest byte first: 0x18, 0x24, 0x30 are 24, 36 and 48,
// twice what revision 0 sent without USB power. FPGA version 2.10 is what makes the test ask for
// the power source at all.
TEST_F(PR10ScanThreads, RevisionOneTakesTheGainFileAndTheUsbPowerFromTheScanner)
{
    fake.SetSerial("12345678 AB");
    fake.SetVersion("Firmware:1.0 FPGA:2.10");
    fake.SetUsbPowered(1);
    EXPECT_EQ(test->Run(), eDiagPassed);
    // USB powered: mode 1 keeps the file's gain whole and the shutter is open longer.
    EXPECT_EQ(fake.Calls("PRScanAPISetGain"), std::vector<std::string>{"PRScanAPISetGain 24 36 48"});
    EXPECT_EQ(fake.Calls("PRScanAPISetVSYNC"), std::vector<std::string>{"PRScanAPISetVSYNC 400"});
    EXPECT_EQ(fake.Calls("PRScanAPIGetPropertyLongA"),
              std::vector<std::string>{"PRScanAPIGetPropertyLongA USBPowered"});
}

TEST_F(PR10ScanThreads, AMissingGainFileFailsTheCheckAndSkipsTheCapture)
{
    // Reset drops the calibration files the fixture added, so the set can be put back without its
    // gain file. The serial is set after it for the same reason: a later Reset would undo it.
    fake.Reset();
    AddPr10CalibrationFiles(fake, false);
    fake.SetSerial("12345678 AB");
    // The failed check does not end the run early: the scanner is still closed, as the last
    // expectation shows.
    EXPECT_EQ(test->Run(), eDiagFailed);
    EXPECT_TRUE(HasLine(logger.vLines, "Info: Brightness Calibration found."));
    EXPECT_TRUE(HasLine(logger.vLines, "Info: Geometric Calibration found."));
    EXPECT_TRUE(HasLine(logger.vLines, "Error: Gain Calibration not found."));
    // The missing file is still asked for; the library's refusal ends the check.
    EXPECT_TRUE(HasLine(logger.vLines, "Error reading gain data."));
    // The gain is sent as part of a capture, so the absence of this call shows that no capture got
    // as far as the scanner.
    EXPECT_TRUE(fake.Calls("PRScanAPISetGain").empty());
    EXPECT_TRUE(HasLine(logger.vLines, "Item: Successful closed PRx Scanner."));
}

// The power source is asked for from FPGA version 2.07 on, compared as text; the check is stopped
// right after by a refused serial query.
TEST_F(PR10ScanThreads, FpgaVersionDecidesWhetherThePowerSourceIsAsked)
{
    struct STCase
    {
        const char* version;
        bool asked;
    };
    // As text, 2.10 comes after 2.07 because '1' follows '0', while 10.0 comes before it because
    // '1' precedes '2'. A blank after the colon does not hide the version, and a missing or empty
    // version means the power source is not asked for.
    const STCase cases[] = {{"Firmware:1.0 FPGA:2.06", false}, {"Firmware:1.0 FPGA:2.07", true},
                            {"FPGA: 2.10 Board:3", true},      {"Firmware:1.0 FPGA:10.0", false},
                            {"Firmware:1.0", false},           {"FPGA:", false}};
    for (const STCase& c : cases) {
        fake.SetVersion(c.version);
        OpenFirst();
        // Scripted after the open, so that CheckDevice is the one to meet the refusal.
        fake.ScriptAnswer("PRScanAPIGetHandleSerial", -5);
        EXPECT_EQ(test->CheckDevice(), eDiagFailed) << c.version;
        EXPECT_EQ(fake.Calls("PRScanAPIGetPropertyLongA").size(), c.asked ? 1u : 0u) << c.version;
        test->Close();
        // Reset also empties the record of calls; without it the second version that is asked
        // about would count two queries instead of one. The calibration files go with it and have
        // to be added again.
        fake.Reset();
        AddPr10CalibrationFiles(fake);
    }
}

TEST_F(PR10ScanThreads, SerialAndRevisionFailuresEndTheCheckWithAnInfoLine)
{
    struct STCase
    {
        const char* serial;
        std::function<void(ClPRScanFake&)> script;
        const char* line;
    };
    // The rows follow the order of the check: the serial is read, its revision letter is looked
    // up, then the calibration files are read. A failure at one stage needs the stages before it
    // to succeed.
    const STCase cases[] = {
        {"12345678 AA", [](ClPRScanFake& f) { f.ScriptAnswer("PRScanAPIGetHandleSerial", 0); },
         "Error getting serial number from scanner handle."},
        {"12345678 AA",
         [](ClPRScanFake& f) {
             // Scripted answers are used up in order: the first query is told that its buffer is
             // too small, and the repeated query gets -3.
             f.ScriptAnswer("PRScanAPIGetHandleSerial", QRK_ERROR_SIZE_TOO_SMALL);
             f.ScriptAnswer("PRScanAPIGetHandleSerial", -3);
         },
         "Error getting serial number from scanner handle."},
        {"12345678 AI", [](ClPRScanFake&) {}, "Scanner revision not supported."},
        {"12345678 AA", [](ClPRScanFake& f) { f.ScriptAnswer("PRScanAPIReadEPROMFile", -8); },
         "Error reading geometric calibration data."},
    };
    for (const STCase& c : cases) {
        fake.SetSerial(c.serial);
        OpenFirst();
        c.script(fake);
        // Two rows expect the same line, so a line left over from the row before could hide a
        // missing one.
        logger.vLines.clear();
        EXPECT_EQ(test->CheckDevice(), eDiagFailed) << c.line;
        EXPECT_TRUE(HasLine(logger.vLines, c.line)) << c.line;
        // A check that fails leaves no calibration behind, even when it fails as late as the
        // reading of the files.
        EXPECT_EQ(test->GetSetupCalibration(), nullptr);
        test->Close();
        fake.Reset();
        AddPr10CalibrationFiles(fake);
    }
}

// All captures run on one open scanner with no reset in between, so each failed capture must also
// leave the test able to start the next one.
TEST_F(PR10ScanThreads, EachFailingCaptureCallHasItsOwnText)
{
    OpenFirst();
    // The check loads the calibration that the capture takes its gain from, so nothing below makes
    // sense unless it passes.
    ASSERT_EQ(test->CheckDevice(), eDiagPassed);
    struct STCase
    {
        const char* entry;
        std::int64_t answer;
        int skip; // earlier calls of the same entry point that succeed
        const char* text;
    };
    const STCase cases[] = {
        {"PRScanAPISetGain", -5, 0, "Failed to set capturing sequence for Scanner!"},
        {"PRScanAPISetVSYNC", -5, 0, "Failed to set shutter width for Scanner!"},
        {"PRScanAPIGetResolution", -5, 0, "Failed to get resolution for Scanner!"},
        {"PRScanAPISetCaptureSequence", -5, 0, "Failed to set capturing sequence for Scanner!"},
        {"PRScanAPIGetImage", -5, 0, "Failed to get image of Scanner!"},
        {"PRScanAPISetCaptureSequence", -5, 1, "Failed to set capturing sequence for Scanner!"},
    };
    for (const STCase& c : cases) {
        // Queues a success for each call to be let through. For the last row, with skip 1, the
        // answers are 0 and then -5: the first sequence call succeeds and the second is refused.
        for (int i = 0; i < c.skip; ++i)
            fake.ScriptAnswer(c.entry, 0);
        fake.ScriptAnswer(c.entry, c.answer);
        ClBitmap bitmap;
        const STPR10Failure failure = FailureOf([&] { test->Capture(bitmap); });
        // The library's own -5 does not come through as the code; each refusal is thrown as an
        // internal error and told apart by its text.
        EXPECT_EQ(failure.code, QRK_ERROR_INTERNAL) << c.entry;
        EXPECT_NE(failure.text.find(c.text), std::string::npos) << c.entry << ": " << failure.text;
    }
    // Here the resolution call itself succeeds, but a side that is zero or negative must still be
    // refused.
    for (const auto& [width, height] : {std::pair{0, 48}, std::pair{64, 0}, std::pair{-4, 48}}) {
        fake.SetResolution(width, height);
        ClBitmap bitmap;
        const STPR10Failure failure = FailureOf([&] { test->Capture(bitmap); });
        EXPECT_NE(failure.text.find("Invalid resolution of Scanner!"), std::string::npos) << width << "x" << height;
    }
}

// The library writes its rows back to back; a bitmap row of width 6 is padded to 8 bytes.
TEST_F(PR10ScanThreads, AnOddWidthKeepsItsRows)
{
    fake.SetResolution(6, 5);
    OpenFirst();
    ASSERT_EQ(test->CheckDevice(), eDiagPassed);
    ClBitmap bitmap;
    test->Capture(bitmap);
    // The loop below indexes with a stride of 8, so a different stride has to stop the test first.
    ASSERT_EQ(bitmap.GetStride(), 8u);
    // The fake's pixel is x + 3y. For x = 5, y = 4 that is 17, found at byte 4 * 8 + 5 = 37 of the
    // bitmap, although the library wrote it at 4 * 6 + 5 = 29.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(bitmap.GetPixels()[y * 8 + x], x + 3 * y) << x << "," << y;
}

TEST_F(PR10ScanThreads, OpenInitializeAndEnumerateFailures)
{
    test->Initialize();
    test->Enumerate();
    // One scanner is listed, so 1 is the first index past the end. Index 0 below is in range, and
    // there the refusal comes from the library instead.
    STPR10Failure failure = FailureOf([&] { test->Open(1); });
    EXPECT_EQ(failure.code, QRK_ERROR_INVALID_PARAMETER);
    EXPECT_NE(failure.text.find("Device index is not in range."), std::string::npos);
    fake.ScriptAnswer("PRScanAPICreateHandle", -4);
    failure = FailureOf([&] { test->Open(0); });
    EXPECT_NE(failure.text.find("Failed to open Zelmorix PRx Scanner [0]"), std::string::npos);

    struct STCase
    {
        std::function<void(ClPRScanFake&)> script;
        const char* text;
    };
    const STCase cases[] = {
        {[](ClPRScanFake& f) { f.ScriptAnswer("PRScanAPIInitialize", -3); },
         "Failed to initialize ZelmorixPRScanAPI library!"},
        {[](ClPRScanFake& f) { f.ScriptAnswer("PRScanAPIQueryDevices", -3); },
         "Failed to enumerate installed scanner!"},
        {[](ClPRScanFake& f) { f.SetDevices({}); }, "Installed Zelmorix PRx Scanner not found."},
    };
    // These failures come before any scanner is open, and Run lets them out as exceptions instead
    // of returning eDiagFailed. Each row needs an object of its own, since the fixture's has
    // already been initialised.
    for (const STCase& c : cases) {
        fake.Reset();
        c.script(fake);
        RecordingLogger fresh;
        ClScannerDiagnosticPR10 other(&fresh, output.Folder());
        failure = FailureOf([&] { other.Run(); });
        EXPECT_EQ(failure.code, QRK_ERROR_INTERNAL) << c.text;
        EXPECT_NE(failure.text.find(c.text), std::string::npos) << failure.text;
    }
}

// Answers larger than the room the test gave stay inside its buffers (the sanitizer build sees any
// read or write past them).
TEST_F(PR10ScanThreads, HostileSizesStayInsideTheBuffers)
{
    // The library claims 200 devices; the test must keep to the 127 it has room for, and its log
    // line gives the limited number too.
    fake.SetHostile(PRFAKE_COUNT_200);
    test->Initialize();
    test->Enumerate();
    EXPECT_EQ(test->GetDeviceCount(), ClScannerDiagnosticPR10::kMaxDevices);
    EXPECT_TRUE(HasLine(logger.vLines, "Info: Found 127 Zelmorix PRx Scanner."));

    fake.SetHostile(PRFAKE_UNTERMINATED);
    const std::string name = test->Open(0);
    // The answer has no terminator, so the name ends where the room for it does, at 254
    // characters.
    EXPECT_EQ(name.size(), 254u);
    test->ReadVersions();
    EXPECT_TRUE(HasLine(logger.vLines, "Item: Scanner versions: Firmware:1.0 FPGA:2.06XXX"));
    test->Close();

    fake.SetHostile(PRFAKE_LIST_LENGTH_200);
    test->Open(0);
    // Clears the lines of the earlier steps, so that the error found below comes from this check.
    logger.vLines.clear();
    EXPECT_EQ(test->CheckDevice(), eDiagFailed);
    EXPECT_TRUE(HasLine(logger.vLines, "Error: Geometric Calibration not found."));
    test->Close();

    fake.SetHostile(PRFAKE_FILE_LENGTH_9000);
    test->Open(0);
    logger.vLines.clear();
    EXPECT_EQ(test->CheckDevice(), eDiagFailed);
    EXPECT_TRUE(HasLine(logger.vLines, "Error reading geometric calibration data."));
    // Looks for the entry in full: level and reason come first, and the failed step follows after
    // a line break.
    EXPECT_TRUE(HasLine(
        logger.vLines,
        "Info: The input is corrupt, can be a memory block or a file.\nError reading geometric calibration data."));
}

TEST_F(PR10ScanThreads, ARefusedCloseFailsTheTest)
{
    // Only one refusal is scripted, so the second attempt, made when the test is destroyed,
    // succeeds.
    fake.ScriptAnswer("PRScanAPIDestroyHandle", -6);
    EXPECT_EQ(test->Run(), eDiagFailed);
    EXPECT_TRUE(HasLine(logger.vLines, "Error: Internal error.\nFailed to close the Scanner!"));
    EXPECT_FALSE(HasLine(logger.vLines, "Successful closed PRx Scanner."));
    // The handle is still open: the test releases it on its way out, then the library.
    test.reset();
    EXPECT_EQ(fake.Calls("PRScanAPIDestroyHandle").size(), 2u);
    EXPECT_EQ(fake.Calls("PRScanAPIUninitialize").size(), 1u);
}

// The same fixture over a build of the fake library that lacks its optional functions, the power
// query among them.
class PR10WithoutOptionalThreads : public PR10ScanThreads
{
protected:
    // The library file and the folder passed with it must name the same variant.
    PR10WithoutOptionalThreads()
        : PR10ScanThreads(FakeSdkFile(EFakeSdk::ePRScan, FakeSdkVariantFolder(EFakeSdk::ePRScan, "without-optional")),
                          FakeSdkVariantFolder(EFakeSdk::ePRScan, "without-optional").string())
    {}
};

TEST_F(PR10WithoutOptionalThreads, APowerQueryTheLibraryLacksFailsTheCheck)
{
    // Version 2.10 is needed to reach the missing function; with the fixture's 2.06 the power
    // source would not be asked for and the gap would go unnoticed.
    fake.SetVersion("FPGA:2.10");
    OpenFirst();
    // A missing function fails the check; the test does not go on as if the scanner were without
    // USB power.
    EXPECT_EQ(test->CheckDevice(), eDiagFailed);
    EXPECT_TRUE(HasLine(logger.vLines, "Info: The requested function could not be loaded from the library."));
    EXPECT_EQ(test->GetSetupCalibration(), nullptr);
}

} // namespace
