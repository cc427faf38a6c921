// The WN1 raw-USB test over simulated scanners: its report lines, status and saved raw images.

#include "foundation/ErrorCodes.h"
#include "scanapi/ScannerDiagnosticWN1Raw.h"
#include "support/RecordingLogger.h"
#include "support/RunFixture.h"
#include "support/SimWN1Device.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each test starts with an empty output folder, an empty log and a platform that has no scanner
// until AddSimulatedWN1 puts one on it.
class WN1RawTest : public ::testing::Test
{
protected:
    // The diagnostic lives only for this call, so sessions counted afterwards are those that
    // neither the run nor the destructor closed.
    EDiagResult Run()
    {
        ClScannerDiagnosticWN1Raw test(&logger, output.Folder(), platform.platform);
        return test.Run();
    }

    // The pixel rows of an 8-bit BMP file, in the order they are stored.
    std::vector<std::uint8_t> StoredPixels(const std::string& strFile) const
    {
        const std::string bytes = ReadFileText(output.Path() / strFile);
        std::uint32_t nOffset = 0;
        std::int32_t nWidth = 0;
        std::int32_t nHeight = 0;
        std::uint16_t nBits = 0;
        // Fields of the BMP header: pixel offset at byte 10, width at 18, height at 22, bits per
        // pixel at 28. They are copied out because a pointer into the text need not be aligned for
        // them.
        std::memcpy(&nOffset, bytes.data() + 10, 4);
        std::memcpy(&nWidth, bytes.data() + 18, 4);
        std::memcpy(&nHeight, bytes.data() + 22, 4);
        std::memcpy(&nBits, bytes.data() + 28, 2);
        // EXPECT is used since gtest's ASSERT macros cannot return from a function that yields a
        // value.
        EXPECT_EQ(256, nWidth);
        EXPECT_EQ(360, nHeight);
        EXPECT_EQ(8, nBits);
        // A width of 256 is a multiple of 4, so the rows carry no padding and the rest of the file
        // is exactly the 256 * 360 = 92160 pixels.
        return std::vector<std::uint8_t>(bytes.begin() + nOffset, bytes.end());
    }

    TempDir output;
    STTestPlatform platform = MakeTestPlatform();
    RecordingLogger logger;
};

// Finding no scanner is not an error here: the run passes without a single log line.
TEST_F(WN1RawTest, NoScannerListedPassesAndWritesNothing)
{
    EXPECT_EQ(eDiagPassed, Run());
    EXPECT_TRUE(logger.vLines.empty());
    EXPECT_TRUE(std::filesystem::is_empty(output.Path()));
}

TEST_F(WN1RawTest, AFirstScannerThatCannotBeArmedStillLetsTheSecondBeTestedDownToItsImage)
{
    const SimWN1 first = AddSimulatedWN1(platform, "/dev/hidraw0");
    const SimWN1 second = AddSimulatedWN1(platform, "/dev/hidraw1");
    // This reply makes the first scanner fail to open, while the second one stays intact.
    first.model->initReply = 0;
    // The memory line expected below, 0x10a, comes from these three bytes.
    second.model->infoBlocks[2][0] = 0x01;
    second.model->infoBlocks[2][1] = 0x00;
    second.model->infoBlocks[2][2] = 0x0A;

    // One failed scanner fails the run, however well the next one does.
    EXPECT_EQ(eDiagFailed, Run());

    ASSERT_FALSE(logger.vLines.empty());
    EXPECT_EQ(0u, logger.vLines[0].find("Error: ")) << logger.vLines[0];
    EXPECT_NE(std::string::npos, logger.vLines[0].find("\nFailed to open Zelmorix WN Scanner [0]")) << logger.vLines[0];
    // The first line is taken from the log itself, since its reason was only checked in part
    // above; the lines after it must match exactly.
    const std::vector<std::string> expected{
        logger.vLines[0],
        "Info: Successful opened WN Scanner [1] SN: WN1 12345678",
        "Info: Product: 12345678FingerScan",
        "Info: Firmware version: 1.2.3.4",
        "Info: Brightness: 0x10",
        "Info: Memory: 0x10a",
        "Info: Image dimension 256x360",
        "Image: Captured WN1 12345678 | RAW_WN1_12345678_Raw.bmp",
    };
    EXPECT_EQ(expected, logger.vLines);
    EXPECT_EQ(second.model->images[0], StoredPixels("RAW_WN1_12345678_Raw.bmp"));
    // The scanner that could not be armed has to be closed as well, not only the one that was
    // tested.
    EXPECT_EQ(0, first.hid->OpenSessions());
    EXPECT_EQ(0, second.hid->OpenSessions());
    EXPECT_TRUE(second.model->Violations().empty());
}

// Up to 33 passes, 34 to 63 warns, and 64 or more fails. The rows take the values on both sides of
// each limit and the two ends of the byte.
TEST_F(WN1RawTest, BrightnessDecidesTheLineAndTheStatus)
{
    struct STCase
    {
        std::uint8_t nBrightness;
        const char* szLine;
        EDiagResult nStatus;
    };
    const STCase cases[] = {
        {0, "Info: Brightness: 0x0", eDiagPassed},       {33, "Info: Brightness: 0x21", eDiagPassed},
        {34, "Warning: Brightness: 0x22", eDiagWarning}, {63, "Warning: Brightness: 0x3f", eDiagWarning},
        {64, "Error: Brightness: 0x40", eDiagFailed},    {255, "Error: Brightness: 0xff", eDiagFailed},
    };
    for (const STCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.nBrightness));
        logger.vLines.clear();
        // Each row gets its own platform and folder. The scanner's name is the same each time, so
        // an image left from an earlier row would satisfy the file check below.
        STTestPlatform test = MakeTestPlatform();
        const SimWN1 wn1 = AddSimulatedWN1(test);
        wn1.model->registers[28] = c.nBrightness;
        TempDir folder;
        ClScannerDiagnosticWN1Raw diagnostic(&logger, folder.Folder(), test.platform);
        EXPECT_EQ(c.nStatus, diagnostic.Run());
        // The brightness is the fourth line, after the opening, product and firmware lines; the
        // size is asserted before index 3 is read.
        ASSERT_GE(logger.vLines.size(), 4u);
        EXPECT_EQ(c.szLine, logger.vLines[3]);
        // The image is saved whatever the brightness, also when the status is failed.
        EXPECT_TRUE(std::filesystem::exists(folder.Path() / "RAW_WN1_12345678_Raw.bmp"));
    }
}

TEST_F(WN1RawTest, AWarningAfterAnErrorKeepsTheFailure)
{
    const SimWN1 first = AddSimulatedWN1(platform, "/dev/hidraw0");
    const SimWN1 second = AddSimulatedWN1(platform, "/dev/hidraw1");
    // The failure comes first and the warning second, so a run that simply kept the last status
    // would return the warning.
    first.model->registers[28] = 64;
    second.model->registers[28] = 34;
    EXPECT_EQ(eDiagFailed, Run());
    // Shows that the second scanner really was tested and that its warning did reach the log.
    EXPECT_EQ(1, std::count(logger.vLines.begin(), logger.vLines.end(), "Warning: Brightness: 0x22"));
}

TEST_F(WN1RawTest, AScannerThatEndsEachHalfWithItsUsedBytesOnlyPassesWithItsImage)
{
    const SimWN1 wn1 = AddSimulatedWN1(platform);
    // The last block of each half comes without filler here. The test must take the shorter block
    // as complete and still assemble the same image.
    wn1.model->shortLastBlocks = true;
    EXPECT_EQ(eDiagPassed, Run());
    ASSERT_FALSE(logger.vLines.empty());
    EXPECT_EQ("Image: Captured WN1 12345678 | RAW_WN1_12345678_Raw.bmp", logger.vLines.back());
    EXPECT_EQ(wn1.model->images[0], StoredPixels("RAW_WN1_12345678_Raw.bmp"));
}

TEST_F(WN1RawTest, AFailedImageBlockIsAnErrorAndSavesNoImage)
{
    const SimWN1 wn1 = AddSimulatedWN1(platform);
    wn1.model->FailBlock(5);
    EXPECT_EQ(eDiagFailed, Run());
    ASSERT_FALSE(logger.vLines.empty());
    // The error is the last line, so no image line follows it.
    EXPECT_EQ(0u, logger.vLines.back().find("Error: ")) << logger.vLines.back();
    EXPECT_FALSE(std::filesystem::exists(output.Path() / "RAW_WN1_12345678_Raw.bmp"));
    EXPECT_EQ(0, wn1.hid->OpenSessions());
}

TEST(WN1RawFileName, EveryCharacterOutsideTheSafeSetBecomesAnUnderscore)
{
    const STTestPlatform test = MakeTestPlatform();
    RecordingLogger logger;
    const TempDir output;
    const ClScannerDiagnosticWN1Raw diagnostic(&logger, output.Folder(), test.platform);
    // Blanks and slashes become underscores while dots stay: "WN1 ../x" turns into "WN1_.._x",
    // which has no separator left and so cannot name another folder.
    EXPECT_EQ("RAW_WN1_12345678_Raw.bmp", diagnostic.GetRawFileName("WN1 12345678"));
    EXPECT_EQ("RAW_WN1_.._x_Raw.bmp", diagnostic.GetRawFileName("WN1 ../x"));
}

} // namespace

// A raw image that cannot be written (no room left on the device) is an error line and leaves no
// file; the scanner is closed all the same.
TEST_F(WN1RawTest, AnImageThatCannotBeWrittenIsAnErrorAndLeavesNoFile)
{
    const SimWN1 wn1 = AddSimulatedWN1(platform);
    ClSmallTmpfs disk;
    // Where no small file system can be mounted, a full disk cannot be produced, so the test is
    // skipped with the reason.
    if (!disk.IsMounted())
        GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
    disk.Fill(0);
    const std::filesystem::path image = disk.Path() / "RAW_WN1_12345678_Raw.bmp";

    // Built directly, because the fixture's Run would write to its own folder and not to the full
    // disk.
    EXPECT_EQ(eDiagFailed, ClScannerDiagnosticWN1Raw(&logger, disk.Folder(), platform.platform).Run());
    ASSERT_FALSE(logger.vLines.empty());
    EXPECT_EQ("Error: " + std::string(GetErrorText(-202)) + "\n" + image.string() + ": No space left on device",
              logger.vLines.back());
    EXPECT_EQ(0, std::count_if(logger.vLines.begin(), logger.vLines.end(),
                               [](const std::string& strLine) { return strLine.starts_with("Image: "); }));
    // symlink_status does not follow links, so even a link that points nowhere would count as a
    // leftover here.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(image)));
    EXPECT_EQ(0, wn1.hid->OpenSessions());
}
