// The KM1 driver against a simulated KM1: open with its drain and control bytes, queries, LEDs,
// captures into caller BMP memory with their retries, and the destructor.

#include "Km1Fixture.h"
#include "foundation/ErrorCodes.h"
#include "foundation/SDKLogger.h"

#include <mutex>

namespace {

using Commands = std::vector<std::vector<std::uint8_t>>;
using namespace std::chrono_literals;

std::mutex g_LogMutex;
// The log callback is registered as a plain function and has no object to store its lines in, so
// they are collected here. Access goes through g_LogMutex.
std::vector<std::pair<int, std::string>> g_Log;

// The text is copied into a std::string, so the caller's pointer need not stay valid after the
// call.
void RecordLog(int level, const char* text)
{
    std::lock_guard lock(g_LogMutex);
    g_Log.emplace_back(level, text);
}

class Km1ScannerTest : public Km1Test
{
protected:
    // Runs after the test body, when the scanners local to it are already destroyed, so a session
    // still open is a leak. km1 stays unset in tests that work on their own Km1Unit, hence the two
    // null checks.
    void TearDown() override
    {
        if (km1.bulk) {
            EXPECT_EQ(0, km1.bulk->OpenSessions()) << "a session outlived its scanner";
        }
        if (km1.model) {
            EXPECT_TRUE(km1.model->Violations().empty()) << km1.model->Violations().front();
        }
    }

    // The commands sent since `from`.
    Commands SentSince(std::size_t from) const
    {
        const auto& all = km1.model->Commands();
        // The min keeps a start beyond the end of the list from forming an invalid iterator; the
        // result is then empty.
        return Commands(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    }
};

// Open first empties the IN pipe, then resets both pipes and sets the caller's time-out, and then
// asks for the block. Stale data left in the pipe would be taken for the reply to the first
// command.
TEST_F(Km1ScannerTest, OpenDrainsPreparesThePipesAndReadsTheInformationBlock)
{
    Add();
    km1.model->InjectStale(3);
    const auto scanner = Opened(2500);

    // The drain reads with a time-out of 50 ms. It has to be replaced by the requested 2500
    // afterwards, or a normal reply could be cut off after 50 ms.
    const std::vector<std::string> expected = {"ResetPipe 0x82",           "SetPipeTimeout 0x82 50",
                                               "ResetPipe 0x82",           "ResetPipe 0x01",
                                               "SetPipeTimeout 0x82 2500", "SetPipeTimeout 0x01 2500"};
    // The interface's own open comes first; the driver's part begins with its first reset.
    const auto& calls = km1.bulk->Calls();
    std::vector<std::string> resets;
    // rfind with position 0 is a prefix test. Abort and flush calls are skipped, so the comparison
    // covers resets and time-outs only. If the first abort is not found, the list stays empty and
    // the check fails.
    for (auto it = std::find(calls.begin(), calls.end(), "AbortPipe 0x82"); it != calls.end(); ++it)
        if (it->rfind("AbortPipe", 0) != 0 && it->rfind("FlushPipe", 0) != 0)
            resets.push_back(*it);
    EXPECT_EQ(expected, resets);
    // The 2 taken off are the reads of the information block and of the control bytes. Of the
    // other four, the last one finds nothing and thereby ends the drain.
    EXPECT_EQ(4u, km1.bulk->Count(SimTransfer::PipeRead) - 2) << "three stale blocks and the failed read";
    // The control bytes read with 0x50 go back unchanged behind the command byte 0x40.
    EXPECT_EQ((Commands{{0xE0}, {0x50}, {0x40, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), km1.model->Commands());

    std::int32_t width = 0, height = 0;
    scanner->GetImageSize(width, height);
    EXPECT_EQ(std::make_pair(40, 30), std::make_pair(width, height));
}

TEST_F(Km1ScannerTest, AnEndlessStreamIsDrainedOnlyUpToItsBound)
{
    Add();
    km1.model->InjectStale(5000);
    const auto scanner = Opened();
    // 904 of the 5000 blocks are left when the drain gives up. The correct revision below shows
    // that none of them was taken for the information block.
    EXPECT_EQ(4096u + 2, km1.bulk->Count(SimTransfer::PipeRead)) << "4096 discarded blocks, then the block and the "
                                                                    "control bytes";
    EXPECT_TRUE(scanner->IsRevision3());
}

TEST_F(Km1ScannerTest, ControlBytesAreReadAndSentBackOnlyWhereTheBlockSaysSo)
{
    struct Case
    {
        const char* name;
        std::uint8_t model;
        bool hasControl;
        std::uint8_t first;
        std::uint8_t secondMemory;
        bool read, written, detected;
    };
    // Open reads the bytes only from a third revision whose block announces them. It sends them
    // back unless the first byte is 0xFF or a second memory is present, and a second memory does
    // not stop them from counting as detected.
    const Case cases[] = {
        {"third revision", 13, true, 0x01, 0, true, true, true},
        {"unset bytes", 13, true, 0xFF, 0, true, false, false},
        {"second memory", 13, true, 0x01, 2, true, false, true},
        {"no control bytes", 13, false, 0x01, 0, false, false, false},
        {"second revision", 4, true, 0x01, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Km1Unit unit([&c](SimKM1Identity& id) {
            id.modelCode = c.model;
            id.controlBytes = c.hasControl;
            id.secondMemoryKiB = c.secondMemory;
        });
        const SimKM1Device& model = *unit.km1.model;
        // Has to be set before Opened(), because Open is what reads the control bytes.
        unit.km1.model->control[0] = c.first;
        const auto opened = unit.Opened();
        ClKM1Scanner& scanner = *opened;
        // Counted before the explicit ReadControlBytes below, which sends another 0x50.
        EXPECT_EQ(c.read ? 1u : 0u, model.CommandCount(0x50));
        EXPECT_EQ(c.written ? 1u : 0u, model.ControlWrites().size());
        EXPECT_EQ(c.detected, scanner.IsControlDetected());

        std::vector<std::uint8_t> bytes;
        // ReadControlBytes depends on the block's flag alone. The second revision therefore
        // answers here, although Open left its control bytes unread.
        if (c.hasControl) {
            scanner.ReadControlBytes(bytes);
            EXPECT_EQ(std::vector<std::uint8_t>(model.control.begin(), model.control.end()), bytes);
        } else {
            EXPECT_EQ(QRK_ERROR_UNSUPPORTED_FEATURE, Thrown([&] { scanner.ReadControlBytes(bytes); }).first);
        }
    }
}

TEST_F(Km1ScannerTest, OpenJudgesTheModelAndTheImageSides)
{
    struct Case
    {
        const char* name;
        std::uint8_t model, required, orientation;
        std::int32_t code, width, height;
    };
    // The unit's sides are 40 and 30, and an odd orientation swaps them. The two older revisions
    // then take 960 as height in place of the second side, so model 4 with orientation 1 gives 30
    // by 960. Code 0 stands for an Open that did not throw.
    const Case cases[] = {
        {"third revision", 13, 1, 0, 0, 40, 30},
        {"orientation 1", 13, 1, 1, 0, 30, 40},
        {"orientation 3", 13, 1, 3, 0, 30, 40},
        {"orientation 2", 13, 1, 2, 0, 40, 30},
        {"first revision", 1, 1, 0, 0, 40, 960},
        {"second revision", 4, 1, 1, 0, 30, 960},
        {"unknown model", 7, 1, 0, QRK_ERROR_UNEXPECTED_SIGNATURE, -1, -1},
        {"flag 25 clear", 13, 0, 0, QRK_ERROR_UNSUPPORTED_FEATURE, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Km1Unit unit([&c](SimKM1Identity& id) {
            id.modelCode = c.model;
            id.requiredFlag = c.required;
            id.orientation = c.orientation;
        });
        {
            std::lock_guard lock(g_LogMutex);
            g_Log.clear();
        }
        // The recorder is active during Open only. Thrown catches the exception, so the previous
        // callback is put back for the failing cases too, before the scanner is destroyed.
        const auto previous = SetSDKLogCallback(&RecordLog);
        ClKM1Scanner scanner(unit.test.platform);
        EXPECT_EQ(c.code, Thrown([&] { scanner.Open(unit.Entry(), 1000); }).first);
        SetSDKLogCallback(previous);
        if (c.code == 0) {
            std::int32_t width = 0, height = 0;
            scanner.GetImageSize(width, height);
            EXPECT_EQ(std::make_pair(c.width, c.height), std::make_pair(width, height));
        }
        std::lock_guard lock(g_LogMutex);
        const bool logged = std::any_of(g_Log.begin(), g_Log.end(),
                                        [](const auto& line) { return line.second == "Unsupported Scanner Revision"; });
        // Both refusals end in an exception, but only the unknown model leaves this log line. The
        // cleared flag must not produce it.
        EXPECT_EQ(c.model == 7, logged);
    }
}

TEST_F(Km1ScannerTest, QueriesAnswerFromTheInformationBlock)
{
    SimKM1Options options;
    // The first three numbers come back as version 1, the firmware, and the last three as version
    // 0, the hardware. Flip is set afterwards because this assignment replaces the whole identity.
    options.identity = {18, 0, 50, 6, 1, 5};
    options.identity.flip = true;
    Add(options);
    // The zero bytes inside the serial must reach the caller, so a result handled as a C string
    // would fail with "25".
    km1.model->serial = std::string("25\0\0"
                                    "2000",
                                    8);
    const auto scanner = Opened();
    KM1Version version{};
    scanner->GetVersion(0, version);
    EXPECT_EQ((KM1Version{6, 1, 5, 0}), version);
    scanner->GetHardwareVersion(version);
    EXPECT_EQ((KM1Version{6, 1, 5, 0}), version);
    scanner->GetVersion(1, version);
    EXPECT_EQ((KM1Version{18, 0, 50, 0}), version);
    scanner->GetFirmwareVersion(version);
    EXPECT_EQ((KM1Version{18, 0, 50, 0}), version);
    EXPECT_EQ(QRK_ERROR_INVALID_PARAMETER, Thrown([&] { scanner->GetVersion(2, version); }).first);
    EXPECT_EQ(1, scanner->GetFlipFlag());
    EXPECT_TRUE(scanner->IsRevision3());
    EXPECT_FALSE(scanner->IsRevision1() || scanner->IsRevision2());
    std::string serial;
    scanner->GetSerialNumber(serial);
    EXPECT_EQ(std::string("25\0\0"
                          "2000",
                          8),
              serial);
    EXPECT_TRUE(scanner->GetDeviceInfo().HasControlBytes());
}

TEST_F(Km1ScannerTest, EveryOperationBeforeOpenFailsCleanly)
{
    Add();
    ClKM1Scanner scanner(test.platform);
    auto block = BmpBlock(40, 30);
    std::vector<std::uint8_t> bytes;
    std::string serial;
    std::int32_t width = 0, height = 0;
    // The arguments are otherwise usable, with a block of the right size and real pointers, so the
    // missing Open is the sole reason left for refusing. The unit is present, which lets the last
    // check show that nothing was sent to it.
    const std::function<void()> actions[] = {
        [&] { scanner.GetImageSize(width, height); },
        [&] { scanner.GetSerialNumber(serial); },
        [&] { scanner.ReadControlBytes(bytes); },
        [&] { scanner.SetStatusLED(1, 0); },
        [&] { scanner.CaptureImage(block.data(), block.size(), 60, 0); },
        [&] { scanner.CaptureImageOfSpecificSize(block.data(), block.size(), 60, 0); },
        [&] { scanner.ReadEEPROM(bytes); },
        [&] { scanner.ReadCalibrationData(bytes, bytes); },
    };
    for (const auto& action : actions)
        EXPECT_EQ(QRK_ERROR_NOT_INITIALIZED, Thrown(action).first);
    EXPECT_TRUE(km1.model->Commands().empty());
}

TEST_F(Km1ScannerTest, ATimeOutBelowTheLatencyFailsAsAReadTimeOut)
{
    Add();
    // The reply takes 1500 ms, which is too long for the first scanner's 1000 and within the
    // second one's 2000.
    km1.model->latency = 1500ms;
    ClKM1Scanner early(test.platform);
    const auto start = test.pClock->Now();
    EXPECT_EQ(std::make_pair(QRK_ERROR_READ_FAIL, std::string("Failed to read the data.\nInternal device error\nWinUsb_ReadPipe (121)")),
              ThrownMessage([&] { early.Open(Entry(), 1000); }));
    // Nothing stale is waiting, so the drain's one read uses up its full 50 ms before the first
    // command is sent.
    EXPECT_EQ(50ms + 1000ms, Elapsed(start)) << "the drain's wait and the time-out, on the virtual clock";

    // The scanner that failed is still in scope here, so the second one has to open the unit
    // beside it.
    const auto scanner = Opened(2000);
    EXPECT_TRUE(scanner->IsRevision3());
}

TEST_F(Km1ScannerTest, LedModesAndTheRememberedMode)
{
    Add();
    struct Case
    {
        int mode;
        std::uint8_t brightness;
        std::vector<std::uint8_t> sent;
        bool restoredAfterCapture;
    };
    // Brightness 0 means full: mode 1 with 0 sends 0xFF, with 128 it sends 0x80. Mode 2 drives the
    // second byte, mode 3 both, and the unknown mode 9 switches off like 0. After a capture the
    // full-brightness settings are sent again, while 128 and off are not.
    const Case cases[] = {
        {1, 0, {0xDD, 0xFF, 0x00}, true}, {1, 128, {0xDD, 0x80, 0x00}, false}, {3, 255, {0xDD, 0xFF, 0xFF}, true},
        {2, 0, {0xDD, 0x00, 0xFF}, true}, {0, 0, {0xDD, 0x00, 0x00}, false},   {9, 0, {0xDD, 0x00, 0x00}, false},
    };
    const auto scanner = Opened();
    auto block = BmpBlock(40, 30);
    for (const Case& c : cases) {
        // Joins both values into one number, so mode 1 at brightness 128 is reported as 1128.
        SCOPED_TRACE(c.mode * 1000 + c.brightness);
        std::size_t from = km1.model->Commands().size();
        scanner->SetStatusLED(c.mode, c.brightness);
        EXPECT_EQ(Commands{c.sent}, SentSince(from));

        from = km1.model->Commands().size();
        scanner->CaptureImage(block.data(), block.size(), 60, 0);
        // The case with 128 directly follows one that is restored. Nothing may come after the
        // capture command there, which shows that the earlier setting was forgotten and not sent
        // again.
        Commands expected{{0x6B, 60}};
        if (c.restoredAfterCapture)
            expected.push_back(c.sent);
        EXPECT_EQ(expected, SentSince(from));
    }
}

TEST_F(Km1ScannerTest, LedCommandsAreRetriedAndNeedLeds)
{
    Add();
    auto scanner = Opened();
    // RefuseTransfer counts writes from the start of the session's log, so the writes already made
    // by Open have to be added.
    const std::size_t writes = km1.bulk->Count(SimTransfer::PipeWrite);
    for (std::size_t n = 1; n <= 3; ++n)
        km1.bulk->RefuseTransfer(SimTransfer::PipeWrite, writes + n, WinError::kGenFailure);
    auto start = test.pClock->Now();
    scanner->SetStatusLED(3, 0);
    // Writes 1 to 3 are refused and the fourth gets through, with a pause of 30 ms after each
    // failure: 3 * 30 = 90.
    EXPECT_EQ(90ms, Elapsed(start));
    EXPECT_EQ((std::array<std::uint8_t, 2>{0xFF, 0xFF}), km1.model->Leds());

    // Write 4 was the successful one above, so the next call uses 5 to 8. With all four tries
    // refused, the error of the write reaches the caller.
    for (std::size_t n = 5; n <= 8; ++n)
        km1.bulk->RefuseTransfer(SimTransfer::PipeWrite, writes + n, WinError::kGenFailure);
    EXPECT_EQ(std::make_pair(QRK_ERROR_WRITE_FAIL, std::string("Failed to write the data.\nInternal device error\nWinUSB_WritePipe (31)")),
              ThrownMessage([&] { scanner->SetStatusLED(1, 0); }));
    scanner.reset();

    const Km1Unit dark([](SimKM1Identity& id) { id.leds = false; });
    const auto unlit = dark.Opened();
    EXPECT_EQ(QRK_ERROR_UNSUPPORTED_FEATURE, Thrown([&] { unlit->SetStatusLED(1, 0); }).first);
}

TEST_F(Km1ScannerTest, FramesLandInTheBitmapWithTheModelsResolution)
{
    struct Case
    {
        const char* name;
        std::uint8_t model;
        std::uint16_t firstSide;
        int kind;
        std::int32_t width, height, pels_x, pels_y;
        std::uint8_t seed;
    };
    // Kind 0 sends the dose 60 and kind 1 sends 0, whatever dose is passed. The resolution depends
    // on the model: the third revision has different values for x and y, the older two the same
    // value for both.
    const Case cases[] = {
        {"third revision, dose", 13, 40, 0, 40, 30, 22875, 32250, 60},
        {"third revision, dark", 13, 40, 1, 40, 30, 22875, 32250, 0},
        {"second revision", 4, 40, 0, 40, 960, 19685, 19685, 60},
        {"first revision, odd width", 1, 41, 0, 41, 960, 19685, 19685, 60},
        {"third revision, odd width", 13, 43, 1, 43, 30, 22875, 32250, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Km1Unit unit([&c](SimKM1Identity& id) {
            id.modelCode = c.model;
            id.firstSide = c.firstSide;
        });
        auto block = BmpBlock(c.width, c.height);
        const auto scanner = unit.Opened();
        scanner->CaptureImage(block.data(), block.size(), 60, c.kind);

        EXPECT_EQ(c.pels_x, HeaderOf(block).biXPelsPerMeter);
        EXPECT_EQ(c.pels_y, HeaderOf(block).biYPelsPerMeter);
        EXPECT_EQ((std::vector<std::uint8_t>{0x6B, c.seed}), unit.km1.model->Commands().back());
        const auto frame =
            SimKM1Device::Frame(static_cast<std::size_t>(c.width), static_cast<std::size_t>(c.height), c.seed);
        // Rows of a BMP are padded to a multiple of four bytes, so widths 41 and 43 both give a
        // stride of 44, with three and one bytes of padding. Widths of 40 have none and could not
        // show an error here.
        const std::size_t stride = ClBitmap::StrideOf(8, c.width);
        const std::uint8_t* pixels = PixelsOf(block);
        for (std::int32_t row = 0; row < c.height; ++row) {
            const std::uint8_t* stored = pixels + static_cast<std::size_t>(row) * stride;
            // The device sends its rows without padding, so row n starts at n * width in the frame
            // but at n * stride in the block. The rows keep their order in memory.
            ASSERT_TRUE(std::equal(stored, stored + c.width, frame.begin() + row * c.width)) << "row " << row;
            // The padding must keep the 0xCC it held before the capture. Copying the frame in one
            // piece would overwrite it and shift the following rows.
            ASSERT_TRUE(std::all_of(stored + c.width, stored + stride, [](auto b) { return b == 0xCC; }))
                << "row padding overwritten in row " << row;
        }
    }
}

TEST_F(Km1ScannerTest, TheWindowCaptureSendsTheWholeSensorAsItsWindow)
{
    Add();
    const auto scanner = Opened();
    auto block = BmpBlock(40, 30);
    std::size_t from = km1.model->Commands().size();
    scanner->CaptureImageOfSpecificSize(block.data(), block.size(), 60, 0);
    scanner->CaptureImageOfSpecificSize(block.data(), block.size(), 60, 1);
    // Both kinds send the dose 60; they differ in the third byte, 0x81 for kind 0 and 0x00 for
    // kind 1. The sides follow as 0x00 40 and 0x00 30, then a zero origin.
    EXPECT_EQ((Commands{{0x37, 60, 0x81, 0x01, 0x00, 0x00, 40, 0x00, 30, 0, 0, 0, 0},
                        {0x37, 60, 0x00, 0x01, 0x00, 0x00, 40, 0x00, 30, 0, 0, 0, 0}}),
              SentSince(from));
    // Both captures write to the same block, so what remains is the frame of the second one.
    const auto frame = SimKM1Device::Frame(40, 30, 0x00);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), PixelsOf(block)));
    EXPECT_EQ(22875, HeaderOf(block).biXPelsPerMeter);

    const Km1Unit older([](SimKM1Identity& id) { id.modelCode = 4; });
    const auto second = older.Opened();
    // The block has the size this model needs, so the refusal comes from the revision and not from
    // the memory.
    auto tall = BmpBlock(40, 960);
    from = older.km1.model->Commands().size();
    EXPECT_EQ(QRK_ERROR_UNSUPPORTED_FEATURE,
              Thrown([&] { second->CaptureImageOfSpecificSize(tall.data(), tall.size(), 60, 0); }).first);
    EXPECT_EQ(from, older.km1.model->Commands().size());
}

TEST_F(Km1ScannerTest, CapturesThatCannotFitSendNothing)
{
    Add();
    const auto scanner = Opened();
    auto good = BmpBlock(40, 30);
    auto wide = BmpBlock(41, 30);
    auto flat = BmpBlock(40, 29);
    struct Case
    {
        const char* name;
        void* memory;
        std::size_t size;
        int kind;
        std::int32_t code;
    };
    // Each row spoils one argument and leaves the others usable. A size of 0 is refused like any
    // other that is too small and does not mean that the size goes unchecked.
    const Case cases[] = {
        {"wrong width", wide.data(), wide.size(), 0, QRK_ERROR_INVALID_PARAMETER},
        {"wrong height", flat.data(), flat.size(), 0, QRK_ERROR_INVALID_PARAMETER},
        {"block one byte short", good.data(), good.size() - 1, 0, QRK_ERROR_INVALID_PARAMETER},
        {"block of header only", good.data(), 40, 0, QRK_ERROR_INVALID_PARAMETER},
        {"size unknown", good.data(), 0, 0, QRK_ERROR_INVALID_PARAMETER},
        {"kind 2", good.data(), good.size(), 2, QRK_ERROR_INVALID_PARAMETER},
        {"kind -1", good.data(), good.size(), -1, QRK_ERROR_INVALID_PARAMETER},
        {"no memory", nullptr, good.size(), 0, QRK_ERROR_BAD_POINTER},
    };
    // Open has already sent commands, so the check at the end compares with this count and not
    // with zero.
    const std::size_t before = km1.model->Commands().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both capture methods must refuse with the same code before a command goes out, since a
        // frame started for a refused call would stay in the pipe.
        EXPECT_EQ(c.code, Thrown([&] { scanner->CaptureImage(c.memory, c.size, 60, c.kind); }).first);
        EXPECT_EQ(c.code, Thrown([&] { scanner->CaptureImageOfSpecificSize(c.memory, c.size, 60, c.kind); }).first);
    }
    EXPECT_EQ(before, km1.model->Commands().size());
}

TEST_F(Km1ScannerTest, ACaptureIsTriedFourTimes30msApart)
{
    Add();
    const auto scanner = Opened();
    auto block = BmpBlock(40, 30);

    // Three failures are the most a capture can survive. The fourth try delivers the frame after
    // three pauses of 30 ms, which makes the 90 ms below.
    km1.model->failCaptures = 3;
    auto start = test.pClock->Now();
    scanner->CaptureImage(block.data(), block.size(), 60, 0);
    EXPECT_EQ(90ms, Elapsed(start));
    EXPECT_EQ(4u, km1.model->Captures());
    const auto frame = SimKM1Device::Frame(40, 30, 60);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), PixelsOf(block)));

    // The other capture method follows the same rule. With four failures the last error reaches
    // the caller, and there is no pause after the final try, so the time is again 90 ms. Four more
    // captures bring the count to 8.
    km1.model->failCaptures = 4;
    start = test.pClock->Now();
    EXPECT_EQ(std::make_pair(QRK_ERROR_READ_FAIL, std::string("Failed to read the data.\nInternal device error\nWinUsb_ReadPipe (31)")),
              ThrownMessage([&] { scanner->CaptureImageOfSpecificSize(block.data(), block.size(), 60, 0); }));
    EXPECT_EQ(90ms, Elapsed(start));
    EXPECT_EQ(8u, km1.model->Captures());
}

TEST_F(Km1ScannerTest, AShortFrameFailsEveryTryAsATimeOut)
{
    Add();
    const auto scanner = Opened(1000);
    // The frame has 1200 bytes and 1100 arrive, so the read waits for the rest until the time-out.
    km1.model->shortFrameBy = 100;
    auto block = BmpBlock(40, 30);
    const auto start = test.pClock->Now();
    EXPECT_EQ(std::make_pair(QRK_ERROR_READ_FAIL, std::string("Failed to read the data.\nInternal device error\nWinUsb_ReadPipe (121)")),
              ThrownMessage([&] { scanner->CaptureImage(block.data(), block.size(), 60, 0); }));
    // Each of the four tries uses its full 1000 ms, with 30 ms between them: 4000 + 90 = 4090 ms.
    // A caller has to allow for this when choosing the time-out.
    EXPECT_EQ(4 * 1000ms + 90ms, Elapsed(start));
}

TEST_F(Km1ScannerTest, TheDestructorSwitchesLedsOffOnlyWhereThereAreAny)
{
    struct Case
    {
        const char* name;
        bool leds;
        bool disconnect;
        std::size_t ledCommands;
    };
    for (const Case& c : {Case{"with LEDs", true, false, 1}, Case{"without LEDs", false, false, 0},
                          Case{"device gone", true, true, 0}}) {
        SCOPED_TRACE(c.name);
        const Km1Unit fresh([&c](SimKM1Identity& id) { id.leds = c.leds; });
        const SimKM1& unit = fresh.km1;
        {
            // Lives in an inner block so that its destructor runs before the checks, while the
            // simulated unit still exists.
            const auto scanner = fresh.Opened();
            // The destructor then works on a missing device. No LED command may arrive, and a
            // failure must not leave the destructor, since an escaping exception would end the
            // program.
            if (c.disconnect)
                unit.bulk->Disconnect();
        }
        EXPECT_EQ(c.ledCommands, unit.model->CommandCount(0xDD));
        if (c.ledCommands > 0) {
            EXPECT_EQ((std::vector<std::uint8_t>{0xDD, 0, 0}), unit.model->Commands().back());
        }
        EXPECT_EQ(0, unit.bulk->OpenSessions());
    }
}

TEST_F(Km1ScannerTest, AFailedOpenKeepsTheDeviceUntilTheScannerGoes)
{
    Add();
    // The first write is the request for the information block. The drain before it only reads, so
    // Open fails after the interface has been opened.
    km1.bulk->RefuseTransfer(SimTransfer::PipeWrite, 1, WinError::kGenFailure);
    {
        ClKM1Scanner scanner(test.platform);
        EXPECT_EQ(QRK_ERROR_WRITE_FAIL, Thrown([&] { scanner.Open(Entry(), 1000); }).first);
        // The failed Open does not close the interface. The session belongs to the scanner and
        // ends with its destructor, so the object must be destroyed to release the device.
        EXPECT_EQ(1, km1.bulk->OpenSessions());
    }
    EXPECT_EQ(0, km1.bulk->OpenSessions());
    EXPECT_EQ(0u, km1.model->CommandCount(0xDD)) << "no protocol object, no LED command";
}

} // namespace
