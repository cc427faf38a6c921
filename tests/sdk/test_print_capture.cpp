// The print-capture test over the fake API: listing, versions, capture and closing, and the answers
// of a misbehaving API that must stay errors of this test instead of overruns or phantom scanners.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "sdk/PrintCaptureDiagnostic.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

namespace {

// "<table text of code>\n<text>", the message of a test failure.
std::string Message(std::int32_t nCode, const std::string& strText)
{
    // An exception built from the code alone gives just the table text, so the expected messages
    // follow the error table instead of copying its wording.
    return std::string(ClExZelmorix(nCode).what()) + "\n" + strText;
}

// A file that can't be opened gives an empty vector and no exception, so callers check the size
// before they read fields from it.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts nSize bytes together with the lowest byte first; at most four fit the result.
std::uint32_t LittleEndian(const std::vector<std::uint8_t>& vBytes, std::size_t nOffset, std::size_t nSize)
{
    std::uint32_t nValue = 0;
    // Runs from the highest byte down, and tests before it decrements so that index 0 is still
    // read without the unsigned counter wrapping. Bytes 2C 01 give 0x01 first, then 0x012C, which
    // is 300. The at() call throws if the field lies past the end.
    for (std::size_t n = nSize; n-- > 0;)
        nValue = (nValue << 8) | vBytes.at(nOffset + n);
    return nValue;
}

// Matches a whole line, level prefix included, not a part of one.
bool Has(const std::vector<std::string>& vLines, const std::string& strLine)
{
    return std::find(vLines.begin(), vLines.end(), strLine) != vLines.end();
}

// The real loader, but a load of the API's file takes another build of it.
class ClRedirectingLibrary final : public IDynamicLibrary
{
public:
    // The file name of this path is also the key that Load matches on, so the other build must
    // carry the same file name as the API and differ only in its folder.
    explicit ClRedirectingLibrary(std::filesystem::path to) : m_To(std::move(to)) {}

    ModuleHandle Load(const std::string& strNameOrPath) override
    {
        // Only the last path component is compared, so a load by bare name and one by full path
        // are both redirected. Other libraries pass through unchanged.
        const bool bApi = std::filesystem::path(strNameOrPath).filename() == m_To.filename();
        return m_pReal->Load(bApi ? m_To.string() : strNameOrPath);
    }
    // Handles come from the real loader, so they can be handed back to it as they are. ModulePath
    // therefore names the redirected file, which the test of the missing entry points relies on.
    bool Free(ModuleHandle hModule) override { return m_pReal->Free(hModule); }
    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override
    {
        return m_pReal->FindSymbol(hModule, strSymbol);
    }
    std::optional<std::string> ModulePath(ModuleHandle hModule) override { return m_pReal->ModulePath(hModule); }

private:
    std::filesystem::path m_To;
    std::shared_ptr<IDynamicLibrary> m_pReal = CreateLinuxDynamicLibrary();
};

// GoogleTest builds a new fixture for each test, so scanners, scripted answers and log lines don't
// carry over between tests. Within one test they do, which is why the table-driven tests reset the
// fake themselves.
class PrintCaptureThreads : public ::testing::Test
{
protected:
    // The object gets a pointer to the fixture's logger, so it must not outlive the fixture. The
    // context is moved in; a caller can't use its own copy again after moving it here.
    std::unique_ptr<ClPrintCaptureDiagnostic> MakeTest(STPrintCaptureContext context = {})
    {
        return std::make_unique<ClPrintCaptureDiagnostic>(&log, output.Folder(), "KM1", std::move(context));
    }

    // Initialised, listed and scanner 0 open.
    std::unique_ptr<ClPrintCaptureDiagnostic> OpenFirst()
    {
        // The order matters: listing is refused before a successful initialisation, and Open
        // checks its index against the list that Enumerate filled.
        auto pTest = MakeTest();
        pTest->Initialize();
        pTest->Enumerate();
        pTest->Open(0);
        return pTest;
    }

    TempDir output;
    RecordingLogger log;
    ClFakePrintCapture fake;
};

TEST_F(PrintCaptureThreads, RunReportsEveryScannerAndSavesItsImage)
{
    // The KM2 scanner sits between two KM1 ones to show that indexes count the listed family only:
    // KM1 B becomes [1], not [2].
    fake.AddScanner("KM1", "KM1 A");
    fake.AddScanner("KM2", "KM2 other");
    fake.AddScanner("KM1", "KM1 B");
    // A record that fills all 16 bytes carries no zero.
    fake.AddScanner("KM1", "KM1-0123456789AB");
    // The FPGA version is left unset on purpose; the version line must then show N/A for it.
    fake.SetVersion(ZQVPR_VERSION_API, "1.2");
    fake.SetVersion(ZQVPR_VERSION_LIBRARY, "3.4");
    fake.SetVersion(ZQVPR_VERSION_HARDWARE, "5");
    fake.SetVersion(ZQVPR_VERSION_FIRMWARE, "6.0.1");
    // Width 5 is no multiple of four, so the saved rows need padding.
    fake.SetImageSize(5, 3);
    {
        // The inner scope destroys the test object before the call log is checked, because the API
        // is released only then.
        auto pTest = MakeTest();
        EXPECT_EQ(pTest->Run(), eDiagPassed);
        EXPECT_EQ(pTest->GetDeviceCount(), 3U);
    }

    // The complete lines for loading, listing and the first scanner, in order. The other two
    // scanners log further lines behind these twelve.
    const std::vector<std::string> kExpected = {
        "Info: ZelmorixPrintCaptureAPI loaded",
        "Info: Path: " + fake.File().string(),
        "Info: ZelmorixPrintCaptureAPI initialized",
        "Info: Found 3 ZELMORIX KM1 scanner.",
        "Info: ZELMORIX KM1 scanner [0] KM1 A",
        "Info: ZELMORIX KM1 scanner [1] KM1 B",
        "Info: ZELMORIX KM1 scanner [2] KM1-0123456789AB",
        "Info: Successful opened PRx Scanner [0] KM1 A",
        "Info: Scanner version numbers -  API: 1.2 LIB: 3.4 HW: 5 FW: 6.0.1 FPGA: N/A",
        "Info: Successful captured the image of Scanner.",
        "Image: Captured KM1 A | PCAPI_KM1_A_Captured.bmp",
        "Info: Successful closed PRx Scanner.",
    };
    // Must stop the test here, since the next line would otherwise step past the end of a shorter
    // log.
    ASSERT_GE(log.vLines.size(), kExpected.size());
    EXPECT_EQ(std::vector<std::string>(log.vLines.begin(), log.vLines.begin() + kExpected.size()), kExpected);
    EXPECT_TRUE(Has(log.vLines, "Info: Successful opened PRx Scanner [2] KM1-0123456789AB"));

    // The listing takes two calls: one without a buffer to learn the count, then one with room for
    // exactly the three scanners counted.
    EXPECT_EQ(
        fake.Calls("ZqvPRGetSpecificScanners"),
        (std::vector<std::string>{"ZqvPRGetSpecificScanners KM1 room=null", "ZqvPRGetSpecificScanners KM1 room=3"}));
    // Mode 0 is set before the image is taken and mode 3 after it; the failure test below names
    // them FLAT and SUSPEND in the same order.
    EXPECT_EQ(fake.Calls("ZqvPRSetCaptureMode KM1 B"),
              (std::vector<std::string>{"ZqvPRSetCaptureMode KM1 B 0", "ZqvPRSetCaptureMode KM1 B 3"}));
    // Each scanner is closed once, but the API is uninitialised once for the whole run and as its
    // very last call.
    EXPECT_EQ(fake.Calls("ZqvPRCloseScanner").size(), 3U);
    EXPECT_EQ(fake.Calls("ZqvPRUninitialize").size(), 1U);
    EXPECT_EQ(fake.CallLog().back(), "ZqvPRUninitialize");

    // File names are built from scanner names: the blank becomes an underscore, while the hyphen
    // stays.
    for (const char* szFile :
         {"PCAPI_KM1_A_Captured.bmp", "PCAPI_KM1_B_Captured.bmp", "PCAPI_KM1-0123456789AB_Captured.bmp"}) {
        const std::vector<std::uint8_t> vFile = ReadFile(output.Path() / szFile);
        // The last field read below starts at byte 28 and is two bytes long, so 30 bytes are
        // needed.
        ASSERT_GE(vFile.size(), 30U) << szFile;
        // The BMP info header follows the 14-byte file header, and its width comes after a 4-byte
        // size field: 14 + 4 = 18.
        EXPECT_EQ(LittleEndian(vFile, 18, 4), 5U) << szFile; // width
        EXPECT_EQ(LittleEndian(vFile, 22, 4), 3U) << szFile; // height
        EXPECT_EQ(LittleEndian(vFile, 28, 2), 8U) << szFile; // bits per pixel
    }
}

TEST_F(PrintCaptureThreads, CapturedRowsKeepTheirSamplesWhateverTheRowPadding)
{
    fake.AddScanner("KM1", "KM1 A");
    // These widths cover each remainder of four, so rows with 0, 3, 2 and 1 padding bytes are all
    // checked.
    for (const std::int32_t nWidth : {4, 5, 6, 7}) {
        SCOPED_TRACE(nWidth);
        constexpr std::int32_t kHeight = 3;
        fake.SetImageSize(nWidth, kHeight);
        auto pTest = OpenFirst();
        ClBitmap bitmap;
        pTest->Capture(bitmap);
        // Checked with ASSERT because the row length used for indexing below is derived from
        // nWidth.
        ASSERT_EQ(bitmap.GetHeader()->biWidth, nWidth);
        // Rounds up to the next multiple of four: width 5 gives 8 / 4 * 4 = 8, width 4 gives 7 / 4
        // * 4 = 4.
        const std::size_t nStride = (static_cast<std::size_t>(nWidth) + 3) / 4 * 4;
        const std::uint8_t* pPixels = bitmap.GetPixels();
        for (std::int32_t r = 0; r < kHeight; ++r) {
            for (std::int32_t c = 0; c < nWidth; ++c) {
                // The expected samples run on without padding, while the bitmap's rows are padded.
                // At width 5, row 1 column 2 is sample 7 with value 49, found at byte 1 * 8 + 2 =
                // 10. The largest value here is 20 * 7 = 140, so no two samples are equal and a
                // shift by one byte shows.
                EXPECT_EQ(pPixels[static_cast<std::size_t>(r) * nStride + static_cast<std::size_t>(c)],
                          static_cast<std::uint8_t>((r * nWidth + c) * 7))
                    << "row " << r << " column " << c;
            }
        }
        pTest->Close();
    }
}

TEST_F(PrintCaptureThreads, RefusedInitialisationReleasesTheApiWithoutUninitialising)
{
    fake.ScriptAnswer("ZqvPRInitialize", QRK_ERROR_NOT_INITIALIZED);
    {
        auto pTest = MakeTest();
        try {
            pTest->Initialize();
            ADD_FAILURE() << "a refused initialisation passed";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_NOT_INITIALIZED);
            EXPECT_EQ(std::string(e.what()),
                      Message(QRK_ERROR_NOT_INITIALIZED, "Failed to initialize ZelmorixPrintCaptureAPI"));
            EXPECT_EQ(e.GetSourceLine(), -1);
        }
        // The log line carries the table text alone; the sentence about the failed initialisation
        // is only in the exception.
        EXPECT_EQ(log.vLines.back(), std::string("Error: ") + ClExZelmorix(QRK_ERROR_NOT_INITIALIZED).what());
        // Nothing is held: a listing now is refused without reaching the API.
        EXPECT_THROW(pTest->Enumerate(), ClException);
    }
    // Checked after the object is gone: one call in all, so neither the refused listing nor the
    // destructor reached the API. Uninitialising belongs only to an initialisation that succeeded.
    EXPECT_EQ(fake.CallLog(), std::vector<std::string>{"ZqvPRInitialize 0"});
}

TEST_F(PrintCaptureThreads, ListingKeepsOnlyTheScannersTheLastAnswerCounted)
{
    struct Case
    {
        const char* szName;
        std::function<void(ClFakePrintCapture&)> setup;
        std::int32_t nCode; // 0: listed
        // Compared only when an error is expected.
        std::string strText;
        unsigned nListed;
    };
    // Names match their indexes, so opening index n must return "S" followed by n.
    const auto three = [](ClFakePrintCapture& f) {
        for (const char* szName : {"S0", "S1", "S2"})
            f.AddScanner("KM1", szName);
    };
    const Case kCases[] = {
        {"no scanner", [](ClFakePrintCapture&) {}, QRK_ERROR_INTERNAL, "Installed ZELMORIX Scanner not found.", 0},
        {"other family only", [](ClFakePrintCapture& f) { f.AddScanner("WN1", "W"); }, QRK_ERROR_INTERNAL,
         "Installed ZELMORIX Scanner not found.", 0},
        {"count shrinks",
         [&](ClFakePrintCapture& f) {
             // Room is made for three scanners, but the last answer counts two, so the third
             // record must not be listed.
             three(f);
             f.ShrinkScanners(2);
         },
         0, "", 2},
        {"count shrinks to 0",
         [&](ClFakePrintCapture& f) {
             three(f);
             f.ShrinkScanners(0);
         },
         QRK_ERROR_INTERNAL, "Installed ZELMORIX Scanner not found.", 0},
        {"count grows past the room",
         [&](ClFakePrintCapture& f) {
             // A count of five against room for three must be refused; believing it would mean
             // reading two records past the buffer.
             three(f);
             f.ShrinkScanners(5);
         },
         QRK_ERROR_CORRUPT_DATA, "Unable to enumerate scanner", 0},
        {"refused",
         [&](ClFakePrintCapture& f) {
             three(f);
             f.ScriptAnswer("ZqvPRGetSpecificScanners", -5);
         },
         QRK_ERROR_INTERNAL, "Unable to enumerate scanner", 0},
        {"refused on the second call",
         [&](ClFakePrintCapture& f) {
             three(f);
             // Scripted answers are used up in call order. The first goes to the call that asks
             // for the count, where this code does not end the listing; the same code on the
             // second call is a failure.
             f.ScriptAnswer("ZqvPRGetSpecificScanners", QRK_ERROR_SIZE_TOO_SMALL);
             f.ScriptAnswer("ZqvPRGetSpecificScanners", QRK_ERROR_SIZE_TOO_SMALL);
         },
         QRK_ERROR_INTERNAL, "Unable to enumerate scanner", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        // Must come before the setup, which adds the scanners and scripts of this case.
        fake.Reset();
        c.setup(fake);
        auto pTest = MakeTest();
        pTest->Initialize();
        try {
            pTest->Enumerate();
            // Fails a case that should have thrown but was listed.
            EXPECT_EQ(c.nCode, 0);
            EXPECT_EQ(pTest->GetDeviceCount(), c.nListed);
            // With two listed, index 1 must open as S1 and index 2 must be refused, although S2
            // was there at the first count. A case that gets here needs at least one scanner, or
            // the subtraction would wrap.
            EXPECT_EQ(pTest->Open(c.nListed - 1), "S" + std::to_string(c.nListed - 1));
            EXPECT_THROW(pTest->Open(c.nListed), ClException);
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), c.nCode);
            EXPECT_EQ(std::string(e.what()), Message(c.nCode, c.strText));
            // A failed listing must leave no scanner behind from the earlier count.
            EXPECT_EQ(pTest->GetDeviceCount(), 0U);
        }
    }
}

TEST_F(PrintCaptureThreads, OpenOutsideTheListNeverReachesTheApi)
{
    for (const char* szName : {"S0", "S1", "S2"})
        fake.AddScanner("KM1", szName);
    auto pTest = MakeTest();
    pTest->Initialize();
    pTest->Enumerate();
    // 3 is the first index past the list; 0xFFFFFFFF would slip through a check that adds one,
    // because the sum wraps to 0.
    for (const unsigned nIndex : {3U, 0xFFFFFFFFU}) {
        try {
            pTest->Open(nIndex);
            ADD_FAILURE() << nIndex << " opened";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_INVALID_PARAMETER);
            EXPECT_EQ(std::string(e.what()), Message(QRK_ERROR_INVALID_PARAMETER, "Device index is not in range."));
        }
    }
    EXPECT_TRUE(fake.Calls("ZqvPROpenScanner").empty());

    // The index is valid this time, so the refusal comes from the API. Its own code -5 is reported
    // as QRK_ERROR_INTERNAL.
    fake.ScriptAnswer("ZqvPROpenScanner", -5);
    try {
        pTest->Open(1);
        ADD_FAILURE() << "a refused open passed";
    } catch (const ClException& e) {
        EXPECT_EQ(std::string(e.what()), Message(QRK_ERROR_INTERNAL, "Failed to open Zelmorix PRx Scanner [1]"));
    }
}

TEST_F(PrintCaptureThreads, FailedCaptureLeavesOneCloseAndOneUninitialise)
{
    struct Case
    {
        const char* szName;
        std::function<void(ClFakePrintCapture&)> setup;
        const char* szText;
    };
    const char* const kResolution = "Failed to get current resolution of Scanner!";
    // The size limit is tried just above its edge: 8193 * 8192 is 67117056, which is 8192 pixels
    // more than 64 Mi (67108864).
    const Case kCases[] = {
        {"flat mode", [](ClFakePrintCapture& f) { f.ScriptAnswer("ZqvPRSetCaptureMode", -5); },
         "Failed to set capture mode (FLAT) for Scanner!"},
        {"size refused", [](ClFakePrintCapture& f) { f.ScriptAnswer("ZqvPRGetImageSize", -5); }, kResolution},
        {"width 0", [](ClFakePrintCapture& f) { f.SetImageSize(0, 3); }, kResolution},
        {"height 0", [](ClFakePrintCapture& f) { f.SetImageSize(4, 0); }, kResolution},
        {"negative width", [](ClFakePrintCapture& f) { f.SetImageSize(-4, 3); }, kResolution},
        {"negative height", [](ClFakePrintCapture& f) { f.SetImageSize(4, -3); }, kResolution},
        {"over 64 Mi pixels", [](ClFakePrintCapture& f) { f.SetImageSize(8193, 8192); }, kResolution},
        {"image", [](ClFakePrintCapture& f) { f.ScriptAnswer("ZqvPRGetImage", -5); },
         "Failed to get image of Scanner!"},
        {"suspend mode",
         [](ClFakePrintCapture& f) {
             // The first answer lets FLAT through, so that the refusal meets the second mode call,
             // after the image.
             f.ScriptAnswer("ZqvPRSetCaptureMode", 0);
             f.ScriptAnswer("ZqvPRSetCaptureMode", -5);
         },
         "Failed to set capture mode (SUSPEND) for Scanner!"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        fake.Reset();
        fake.AddScanner("KM1", "S0");
        {
            auto pTest = OpenFirst();
            // Set up only after the scanner is open, so that the faults meet the capture and not
            // the opening.
            c.setup(fake);
            ClBitmap bitmap;
            try {
                pTest->Capture(bitmap);
                ADD_FAILURE() << "the capture passed";
            } catch (const ClException& e) {
                EXPECT_EQ(std::string(e.what()), Message(QRK_ERROR_INTERNAL, c.szText));
            }
            // Capture itself leaves the scanner open when it throws; the close counted below comes
            // from the destructor.
            EXPECT_TRUE(fake.Calls("ZqvPRCloseScanner").empty());
            // A size out of range never reaches the image call.
            if (c.szText == kResolution) {
                // The blank at the end keeps ZqvPRGetImageSize out of the match, a call these
                // cases do make.
                EXPECT_TRUE(fake.Calls("ZqvPRGetImage ").empty());
            }
        }
        EXPECT_EQ(fake.Calls("ZqvPRCloseScanner").size(), 1U);
        EXPECT_EQ(fake.Calls("ZqvPRUninitialize").size(), 1U);
        EXPECT_EQ(fake.CallLog().back(), "ZqvPRUninitialize");
    }
}

TEST_F(PrintCaptureThreads, VersionTextsStayInsideTheirAnswer)
{
    struct Case
    {
        const char* szName;
        std::string strBytes;
        std::string strText;
    };
    // The explicit lengths keep the embedded zeros, at which a plain literal would be cut. The
    // unterminated case has none, so the text must end with the size of the answer.
    const Case kCases[] = {
        {"terminated", std::string("2.1\0", 4), "2.1"},
        {"size 0", "", ""},
        {"unterminated", "7.8", "7.8"},
        {"zero inside", std::string("1.0\0junk", 8), "1.0"},
    };
    fake.AddScanner("KM1", "S0");
    auto pTest = OpenFirst();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        fake.SetVersionBytes(ZQVPR_VERSION_FIRMWARE, c.strBytes);
        EXPECT_EQ(pTest->ReadVersionText(ZQVPR_VERSION_FIRMWARE), c.strText);
    }
    // A version the API doesn't have is reported as N/A, whereas a refused call, below, is an
    // error.
    EXPECT_EQ(pTest->ReadVersionText(ZQVPR_VERSION_FPGA), "N/A");

    fake.ScriptAnswer("ZqvPRGetVersionInfo", -5);
    try {
        pTest->ReadVersionText(ZQVPR_VERSION_FIRMWARE);
        ADD_FAILURE() << "a refused version passed";
    } catch (const ClException& e) {
        EXPECT_EQ(std::string(e.what()),
                  Message(QRK_ERROR_INTERNAL, "Failed to retrieve version info from Zelmorix PRx Scanner!"));
    }
}

TEST_F(PrintCaptureThreads, MissingOptionalEntryPointIsAnErrorNotACall)
{
    // This build has the file name of the usual one, so the redirecting loader picks it up.
    const std::filesystem::path lacking =
        FakeSdkFile(EFakeSdk::ePrintCapture, FakeSdkVariantFolder(EFakeSdk::ePrintCapture, "without-optional"));
    STPrintCaptureContext context;
    context.pDynamicLibrary = std::make_shared<ClRedirectingLibrary>(lacking);
    auto pTest = MakeTest(std::move(context));
    // Must pass: an absent optional entry point shows up only when it is needed.
    pTest->Initialize();
    // Proves that the redirected build is the one in use; otherwise the checks below would say
    // nothing.
    EXPECT_EQ(log.vLines.at(1), "Info: Path: " + lacking.string());

    // No scanner is listed or open here, yet each call must name the missing entry point, so that
    // check has to come before those on the scanner's state.
    const std::function<void()> kCalls[] = {
        [&] { pTest->Enumerate(); },
        [&] { pTest->ReadVersionText(ZQVPR_VERSION_API); },
        [&] {
            ClBitmap bitmap;
            pTest->Capture(bitmap);
        },
    };
    for (const auto& call : kCalls) {
        try {
            call();
            ADD_FAILURE() << "a missing entry point was called";
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), QRK_ERROR_LIBRARY_FUNCTION_LOAD_FAILED);
        }
    }
}

} // namespace
