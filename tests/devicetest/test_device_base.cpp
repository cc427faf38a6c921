// The device-test base: its generic run over a scripted test, the status merge and the file names
// of captured images.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devicetest/ScannerDiagnosticBase.h"
#include "foundation/Bitmap.h"
#include "foundation/Exception.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

namespace {

enum class EFault
{
    eNone,
    eOpen,
    eReadVersions,
    eCapture,
    eCaptureStd,
    // The capture's wait takes in the run's interrupt.
    eCaptureInterrupted,
    // The capture's call into the library never returned.
    eCaptureHung,
    // So did the device's close.
    eCloseHung,
    // The capture's call into the library waits, on the library's thread, until the test lets it go.
    eCaptureHeld,
};

struct ScriptedDevice
{
    std::string strName;
    EFault eFault = EFault::eNone;
    EDiagResult nCheck = eDiagNotApplicable;
    bool bImage = true;
    // Written into the captured header when not 0: a bitmap no BMP file can hold.
    std::uint16_t nBitCount = 0;
};

// A device test whose devices, faults and check results are scripted; it records every call.
class ScriptedDeviceTest final : public ClScannerDiagnosticBase
{
public:
    ScriptedDeviceTest(ClDiagLogger* pLogger, const ClRunFolder& folder, std::vector<ScriptedDevice> vDevices)
        : ClScannerDiagnosticBase(pLogger, folder), m_vDevices(std::move(vDevices))
    {
        m_strFilePrefix = "ZUC";
    }

    void Initialize() override
    {
        vCalls.push_back("Initialize");
        if (bFailInitialize)
            throw ClException("no SDK", -200, true);
        if (bLibraryThread)
            LibraryThread("x.dll");
    }
    void Enumerate() override { vCalls.push_back("Enumerate"); }
    unsigned GetDeviceCount() override { return static_cast<unsigned>(m_vDevices.size()); }
    std::string Open(unsigned nIndex) override
    {
        vCalls.push_back("Open " + std::to_string(nIndex));
        m_nCurrent = nIndex;
        Fail(EFault::eOpen);
        return m_vDevices[nIndex].strName;
    }
    void Close() override
    {
        vCalls.push_back("Close");
        if (m_vDevices[m_nCurrent].eFault == EFault::eCloseHung)
            throw ClExLibraryCallHung("libx.so", "Close of libx.so had not returned after 90.0 s");
        if (bFailClose)
            throw ClException("close refused", -101, true);
    }
    void ReadVersions() override
    {
        vCalls.push_back("ReadVersions");
        Fail(EFault::eReadVersions);
    }
    EDiagResult CheckDevice() override
    {
        vCalls.push_back("CheckDevice");
        return m_vDevices[m_nCurrent].nCheck;
    }
    void Capture(ClBitmap& bitmap) override
    {
        vCalls.push_back("Capture");
        Fail(EFault::eCapture);
        if (m_vDevices[m_nCurrent].eFault == EFault::eCaptureStd)
            throw std::runtime_error("not ours");
        if (m_vDevices[m_nCurrent].eFault == EFault::eCaptureInterrupted)
            throw ClRunInterruption::STInterrupted{};
        if (m_vDevices[m_nCurrent].eFault == EFault::eCaptureHung)
            throw ClExLibraryCallHung("libx.so", "Capture of libx.so had not returned after 90.0 s");
        if (m_vDevices[m_nCurrent].eFault == EFault::eCaptureHeld)
            LibraryThread("x.dll")->Call("Capture", [held = held] { held.wait(); });
        if (m_vDevices[m_nCurrent].bImage) {
            bitmap.Create(4, 2, 8, 0);
            for (std::uint32_t i = 0; i < bitmap.GetPixelBytes(); ++i)
                bitmap.GetPixels()[i] = static_cast<std::uint8_t>(i + m_nCurrent);
            if (m_vDevices[m_nCurrent].nBitCount != 0)
                bitmap.GetHeader()->biBitCount = m_vDevices[m_nCurrent].nBitCount;
        }
    }

    void SetFilePrefix(std::string strPrefix) { m_strFilePrefix = std::move(strPrefix); }
    void ForceStatus(EDiagResult nStatus) { m_nStatus = nStatus; }

    std::vector<std::string> vCalls;
    bool bFailInitialize = false;
    bool bFailClose = false;
    // Initialize takes the library's thread.
    bool bLibraryThread = false;
    // What a held capture waits for.
    std::shared_future<void> held;
    // The serials the library tells of the devices, in their order.
    std::vector<std::string> vSerials;

protected:
    STLibraryDeviceId GetLibraryDeviceId(unsigned nIndex) const override
    {
        return {nIndex < vSerials.size() ? vSerials[nIndex] : "", m_vDevices[nIndex].strName};
    }

private:
    void Fail(EFault eFault) const
    {
        if (m_vDevices[m_nCurrent].eFault == eFault)
            throw ClException("scripted fault", -61, true);
    }

    std::vector<ScriptedDevice> m_vDevices;
    unsigned m_nCurrent = 0;
};

class DeviceTestBase : public ::testing::Test
{
protected:
    std::filesystem::path RunFolder() const { return dir.Path() / "run"; }
    void SetUp() override { RemakeRunFolder(); }
    // An empty run folder in place of the last one, held as a run holds it.
    void RemakeRunFolder()
    {
        std::filesystem::remove_all(RunFolder());
        std::filesystem::create_directory(RunFolder());
        folder = ClRunFolder::Open(RunFolder());
    }

    // Names of the files in the temporary folder, relative to it (the run folder included).
    std::vector<std::string> FilesBelowTemp() const
    {
        std::vector<std::string> vFiles;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
            vFiles.push_back(std::filesystem::relative(entry.path(), dir.Path()).string());
        std::sort(vFiles.begin(), vFiles.end());
        return vFiles;
    }

    TempDir dir;
    std::optional<ClRunFolder> folder;
    RecordingLogger logger;
};

const std::string kScriptedFault = std::string(GetErrorText(-61)) + "\nscripted fault";

} // namespace

TEST_F(DeviceTestBase, FirstDeviceFailingInReadVersionsDoesNotStopTheSecond)
{
    ScriptedDeviceTest test(&logger, *folder, {{"Dev 1", EFault::eReadVersions}, {"Dev 2"}});

    EXPECT_EQ(test.Run(), eDiagFailed);

    EXPECT_EQ(test.vCalls, (std::vector<std::string>{"Initialize", "Enumerate", "Open 0", "ReadVersions", "Close",
                                                     "Open 1", "ReadVersions", "CheckDevice", "Capture", "Close"}));
    EXPECT_EQ(logger.vLines,
              (std::vector<std::string>{"Error: " + kScriptedFault, "Image: Captured Dev 2 | ZUC_Dev_2_Captured.bmp"}));
    EXPECT_EQ(FilesBelowTemp(), (std::vector<std::string>{"run", "run/ZUC_Dev_2_Captured.bmp"}));
    // The saved file is the captured bitmap.
    ClBitmap expected;
    expected.Create(4, 2, 8, 0);
    for (std::uint32_t i = 0; i < expected.GetPixelBytes(); ++i)
        expected.GetPixels()[i] = static_cast<std::uint8_t>(i + 1);
    const std::filesystem::path expectedFile = dir.Path() / "expected.bmp";
    expected.Save(expectedFile);
    EXPECT_EQ(ReadFileText(RunFolder() / "ZUC_Dev_2_Captured.bmp"), ReadFileText(expectedFile));
}

TEST_F(DeviceTestBase, CheckResultDecidesCaptureAndMergesIntoTheStatus)
{
    struct Case
    {
        EDiagResult nCheck;
        bool bCaptured;
        EDiagResult nStatus;
    };
    for (const Case& c :
         {Case{eDiagPassed, true, eDiagPassed}, Case{eDiagNotApplicable, true, eDiagPassed},
          Case{eDiagWarning, false, eDiagWarning}, Case{eDiagFailed, false, eDiagFailed}, Case{-5, false, -5}}) {
        SCOPED_TRACE(c.nCheck);
        logger.vLines.clear();
        RemakeRunFolder();
        ScriptedDeviceTest test(&logger, *folder, {{"Dev", EFault::eNone, c.nCheck}});

        EXPECT_EQ(test.Run(), c.nStatus);

        std::vector<std::string> vExpected = {"Initialize", "Enumerate", "Open 0", "ReadVersions", "CheckDevice"};
        if (c.bCaptured)
            vExpected.push_back("Capture");
        vExpected.push_back("Close");
        EXPECT_EQ(test.vCalls, vExpected);
        EXPECT_EQ(std::filesystem::exists(RunFolder() / "ZUC_Dev_Captured.bmp"), c.bCaptured);
    }
}

TEST_F(DeviceTestBase, DeviceNamesBecomeOneFileNameInsideTheRunFolder)
{
    struct Case
    {
        const char* szName;
        const char* szFile;
    };
    for (const Case& c :
         {Case{"KM1 Scanner 01", "KMAPI_KM1_Scanner_01_Captured.bmp"},
          Case{"../../escape", "KMAPI_.._.._escape_Captured.bmp"}, Case{"..", "KMAPI_.._Captured.bmp"},
          Case{"a/b\\c:d", "KMAPI_a_b_c_d_Captured.bmp"}, Case{"x\ty*?\"<>|", "KMAPI_x_y_______Captured.bmp"},
          Case{"\xC3\x9C-1.2_3", "KMAPI___-1.2_3_Captured.bmp"}}) {
        SCOPED_TRACE(c.szName);
        logger.vLines.clear();
        RemakeRunFolder();
        ScriptedDeviceTest test(&logger, *folder, {{c.szName}});
        test.SetFilePrefix("KMAPI");

        EXPECT_EQ(test.Run(), eDiagPassed);

        EXPECT_EQ(FilesBelowTemp(), (std::vector<std::string>{"run", std::string("run/") + c.szFile}));
        // The caption keeps the name as the device gave it.
        EXPECT_EQ(logger.vLines,
                  (std::vector<std::string>{std::string("Image: Captured ") + c.szName + " | " + c.szFile}));
    }
}

TEST_F(DeviceTestBase, CaptureWithoutAnImageSavesAndReportsNothing)
{
    ScriptedDeviceTest test(
        &logger, *folder, {{"Empty", EFault::eNone, eDiagPassed, false}, {"Odd", EFault::eNone, eDiagPassed, true, 7}});

    EXPECT_EQ(test.Run(), eDiagPassed);
    EXPECT_TRUE(logger.vLines.empty());
    EXPECT_EQ(FilesBelowTemp(), std::vector<std::string>{"run"});
}

TEST_F(DeviceTestBase, ErrorsOfOpenCaptureAndSaveFailOnlyTheirDevice)
{
    // A save into a run folder that has gone is a ClException of that device as well.
    std::filesystem::remove_all(RunFolder());
    ScriptedDeviceTest test(&logger, *folder, {{"A", EFault::eOpen}, {"B", EFault::eCapture}, {"C"}});

    EXPECT_EQ(test.Run(), eDiagFailed);

    EXPECT_EQ(test.vCalls, (std::vector<std::string>{"Initialize", "Enumerate", "Open 0", "Close", "Open 1",
                                                     "ReadVersions", "CheckDevice", "Capture", "Close", "Open 2",
                                                     "ReadVersions", "CheckDevice", "Capture", "Close"}));
    ASSERT_EQ(logger.vLines.size(), 3u);
    EXPECT_EQ(logger.vLines[0], "Error: " + kScriptedFault);
    EXPECT_EQ(logger.vLines[1], "Error: " + kScriptedFault);
    EXPECT_EQ(logger.vLines[2].rfind("Error: ", 0), 0u) << logger.vLines[2];
}

TEST_F(DeviceTestBase, FailuresOutsideTheDeviceStepsLeaveRun)
{
    {
        ScriptedDeviceTest test(&logger, *folder, {{"A"}});
        test.bFailInitialize = true;
        EXPECT_THROW(test.Run(), ClException);
        EXPECT_EQ(test.vCalls, std::vector<std::string>{"Initialize"});
    }
    {
        ScriptedDeviceTest test(&logger, *folder, {{"A"}, {"B"}});
        test.bFailClose = true;
        EXPECT_THROW(test.Run(), ClException);
        EXPECT_EQ(test.vCalls.back(), "Close");
        EXPECT_EQ(std::count(test.vCalls.begin(), test.vCalls.end(), "Open 1"), 0);
    }
    {
        // Only ClException is a device's failure; anything else passes without Close.
        ScriptedDeviceTest test(&logger, *folder, {{"A", EFault::eCaptureStd}});
        EXPECT_THROW(test.Run(), std::runtime_error);
        EXPECT_EQ(test.vCalls.back(), "Capture");
    }
}

// The run's interrupt is asked before each device: once it was made the test ends there, the devices
// tested so far closed and their images kept, however many devices are left; before the first device it
// ends the test at once. Without an interrupt every device is tested.
TEST_F(DeviceTestBase, InterruptEndsTheTestBeforeTheNextDevice)
{
    struct Case
    {
        const char* szName;
        // The interrupt is made once the test has asked this many times; never when negative.
        int nAskedBeforeInterrupt;
        std::vector<std::string> vCalls;
    };
    const std::vector<std::string> vTestedA = {"Open 0", "ReadVersions", "CheckDevice", "Capture", "Close"};
    std::vector<std::string> vUntilA = {"Initialize", "Enumerate"};
    vUntilA.insert(vUntilA.end(), vTestedA.begin(), vTestedA.end());
    for (const Case& c : {Case{"before the first device", 0, {"Initialize", "Enumerate"}},
                          Case{"during the first device", 1, vUntilA}}) {
        SCOPED_TRACE(c.szName);
        logger.vLines.clear();
        RemakeRunFolder();
        int nAsked = 0;
        const ClRunInterruption interruption([&] { return nAsked++ >= c.nAskedBeforeInterrupt; });
        ScriptedDeviceTest test(&logger, *folder, {{"A"}, {"B"}, {"C"}});
        test.SetInterruption(&interruption);

        EXPECT_THROW(test.Run(), ClRunInterruption::STInterrupted);

        EXPECT_EQ(test.vCalls, c.vCalls);
        EXPECT_EQ(std::filesystem::exists(RunFolder() / "ZUC_A_Captured.bmp"), c.nAskedBeforeInterrupt > 0);
    }
    ScriptedDeviceTest test(&logger, *folder, {{"A"}, {"B"}});
    const ClRunInterruption never([] { return false; });
    test.SetInterruption(&never);
    EXPECT_EQ(test.Run(), eDiagPassed);
    EXPECT_EQ(std::count(test.vCalls.begin(), test.vCalls.end(), "Close"), 2);
}

// An interrupt taken in by a device's own wait (its capture) closes that device before it leaves the
// test, as a failed device is closed; a close that fails then is an error line, and the interrupt still
// leaves the test.
TEST_F(DeviceTestBase, InterruptDuringADeviceClosesItBeforeLeaving)
{
    for (const bool bFailClose : {false, true}) {
        SCOPED_TRACE(bFailClose ? "close refused" : "close succeeds");
        logger.vLines.clear();
        RemakeRunFolder();
        ScriptedDeviceTest test(&logger, *folder, {{"A", EFault::eCaptureInterrupted}, {"B"}});
        test.bFailClose = bFailClose;

        EXPECT_THROW(test.Run(), ClRunInterruption::STInterrupted);

        EXPECT_EQ(test.vCalls, (std::vector<std::string>{"Initialize", "Enumerate", "Open 0", "ReadVersions",
                                                          "CheckDevice", "Capture", "Close"}));
        EXPECT_EQ(logger.vLines, bFailClose ? std::vector<std::string>{"Error: " + std::string(GetErrorText(-101)) +
                                                                      "\nclose refused"}
                                            : std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(RunFolder() / "ZUC_A_Captured.bmp"));
    }
}

// A call into the library that never returned fails its device and ends the test there: the library
// takes no further call (not even the device's close), and the devices after it are left untested with
// that call as the cause, not counted as reached.
TEST_F(DeviceTestBase, AHungLibraryCallEndsTheTestAtItsDevice)
{
    struct Case
    {
        const char* szName;
        EFault eFault;
        std::vector<std::string> vCalls;
        const char* szCause;
    };
    const std::vector<std::string> vFirstDone = {"Initialize", "Enumerate", "Open 0",      "ReadVersions", "CheckDevice",
                                                 "Capture",    "Close",     "Open 1",      "ReadVersions", "CheckDevice",
                                                 "Capture"};
    for (const Case& c : {Case{"capture", EFault::eCaptureHung, vFirstDone, "Capture"},
                          Case{"close", EFault::eCloseHung, [&] {
                                   auto v = vFirstDone;
                                   v.push_back("Close");
                                   return v;
                               }(),
                               "Close"}}) {
        SCOPED_TRACE(c.szName);
        logger.vLines.clear();
        RemakeRunFolder();
        ScriptedDeviceTest test(&logger, *folder, {{"A"}, {"B", c.eFault}, {"C"}});
        test.vSerials = {"SA"};
        STFoundDevices found;
        std::optional<STLibraryNotLoaded> notLoaded;
        test.SetFoundDeviceList(&found);
        test.SetLibraryNotLoadedNote(&notLoaded);

        EXPECT_EQ(test.Run(), eDiagFailed);

        EXPECT_EQ(test.vCalls, c.vCalls);
        const std::string strText = std::string(c.szCause) + " of libx.so had not returned after 90.0 s";
        EXPECT_EQ(logger.vLines.back(), "Error: " + std::string(GetErrorText(-953)) + "\n" + strText);
        EXPECT_EQ(found, (STFoundDevices{{}, 2}));
        ASSERT_TRUE(notLoaded.has_value());
        EXPECT_EQ(notLoaded->strLibrary, "libx.so");
        EXPECT_TRUE(notLoaded->bCallHung);
        // The device is named as the library knows it: by its name where it tells no serial.
        const std::string strWhere = "device 2 of the 3 its library listed (B)";
        EXPECT_EQ(notLoaded->Text(), strText + ", in " + strWhere + ", and the test reached no device after it");
        EXPECT_EQ(notLoaded->hungIn, (STHungInDevice{strText, strWhere, {"", "B"}, {{"SA", "A"}}}));
    }
}

class DeviceTestBaseThreads : public DeviceTestBase
{};

// A call given up on is kept with the test and the device it was made for, as the library knows that
// device. A later test that needs the library is told it was set aside, after which call and where,
// without the time-out's line: no call of its own timed out.
TEST_F(DeviceTestBaseThreads, AGivenUpCallNamesItsDeviceAndALaterTestIsToldTheLibraryWasSetAside)
{
    std::promise<void> release;
    ClLibraryThreads threads(std::chrono::milliseconds(100));
    ScriptedDeviceTest test(&logger, *folder, {{"A"}, {"B", EFault::eCaptureHeld}, {"C"}});
    test.vSerials = {"SA", "SB", "SC"};
    test.held = release.get_future().share();
    test.SetLibraryThreads(&threads);
    test.SetTestName("Scripted Test");
    std::optional<STLibraryNotLoaded> notLoaded;
    test.SetLibraryNotLoadedNote(&notLoaded);

    EXPECT_EQ(test.Run(), eDiagFailed);

    const std::vector<STGivenUpCall> vGivenUp = GivenUpCalls();
    ASSERT_FALSE(vGivenUp.empty());
    const STGivenUpCall& call = vGivenUp.back();
    EXPECT_EQ(call.strCall, "Capture");
    EXPECT_EQ(call.strWhere, "Scripted Test, device 2 of the 3 its library listed (SN SB)");
    ASSERT_TRUE(notLoaded && notLoaded->hungIn);
    EXPECT_EQ(notLoaded->hungIn->strWhere, call.strWhere);
    EXPECT_EQ(notLoaded->hungIn->device, (STLibraryDeviceId{"SB", "B"}));

    ScriptedDeviceTest later(&logger, *folder, {{"D"}});
    later.bLibraryThread = true;
    later.SetLibraryThreads(&threads);
    std::optional<STLibraryNotLoaded> laterNote;
    later.SetLibraryNotLoadedNote(&laterNote);
    const std::string strSetAside = "libx.so was set aside after " + call.strText +
                                    ", in Scripted Test, device 2 of the 3 its library listed (SN SB); no further call "
                                    "went into it";
    try {
        later.Run();
        ADD_FAILURE() << "the later test took the library";
    } catch (const ClExLibraryCallHung& e) {
        EXPECT_EQ(std::string(e.what()), strSetAside);
    }
    ASSERT_TRUE(laterNote.has_value());
    EXPECT_EQ(laterNote->Text(), strSetAside);
    release.set_value();
}

TEST_F(DeviceTestBase, NoDeviceRunsNoDeviceStepAndEveryRunStartsPassed)
{
    ScriptedDeviceTest empty(&logger, *folder, {});
    empty.ForceStatus(eDiagFailed);

    EXPECT_EQ(empty.Run(), eDiagPassed);
    EXPECT_EQ(empty.vCalls, (std::vector<std::string>{"Initialize", "Enumerate"}));
}

TEST(DeviceTestStatus, MergeTable)
{
    struct Case
    {
        EDiagResult nCurrent;
        EDiagResult nNew;
        EDiagResult nMerged;
    };
    const std::vector<Case> vCases = {
        {0, 0, 0},
        {0, 1, 1},
        {0, 2, 2},
        {0, 3, 0},
        {0, -5, -5},
        {1, 0, 1},
        {1, 2, 1},
        {1, 3, 1},
        {1, -5, 1},
        {2, 0, 2},
        {2, 1, 1},
        {2, 3, 2},
        {2, -5, 2},
        {3, 0, 0},
        {3, 1, 1},
        {3, 2, 2},
        {3, -5, -5},
        // An error code gives way only to Failed or another error code.
        {-5, 0, -5},
        {-5, 2, -5},
        {-5, 3, -5},
        {-5, 1, 1},
        {-5, -7, -7},
        {-5, 42, 42},
    };
    RecordingLogger logger;
    const TempDir folder;
    for (const Case& c : vCases) {
        SCOPED_TRACE(std::to_string(c.nCurrent) + " <- " + std::to_string(c.nNew));
        ScriptedDeviceTest test(&logger, folder.Folder(), {});
        test.ForceStatus(c.nCurrent);
        test.SetStatus(c.nNew);
        EXPECT_EQ(test.GetStatus(), c.nMerged);
    }
}
