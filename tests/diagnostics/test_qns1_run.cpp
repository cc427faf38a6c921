// The QNS1 camera test inside a run and through its driver: a simulated QNS1 unit on USB, the fake
// camera SDK in the test's folder and the probe libraries beside the test program.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemDiagnostic.h"
#include "fakes/camerasdk/FakeCameraControl.h"
#include "foundation/FileSystem.h"
#include "support/QNS1FlashBuilder.h"
#include "support/RecordingDynamicLibrary.h"
#include "support/RunFixture.h"
#include "support/TempDir.h"
#include "platform/ZelmorixIds.h"

namespace {

// Plain substring search, so text taken from a log matches as it stands; the pattern check in the
// held-call test uses std::regex_search instead.
bool ContainsText(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// Counts log entries by their beginning, not by equality, so the arguments a call was logged with
// don't matter. A short start also takes in longer ones: "ZCMCreateDeviceHandle" counts
// "ZCMCreateDeviceHandle invalid" entries too.
std::size_t CountLines(const std::vector<std::string>& vLog, const std::string& strStart)
{
    // std::count_if returns a signed difference; the cast lets callers compare the count with 0u
    // and with other std::size_t values.
    return static_cast<std::size_t>(std::count_if(
        vLog.begin(), vLog.end(), [&](const std::string& strLine) { return strLine.starts_with(strStart); }));
}

// What the driver logs for a camera whose flash is the builder's default. The blank before the
// first line break belongs to the expected text, and since this is one string, the three lines
// must follow each other directly.
const char* const kFoundValid = "Found SN QNS1 AB123456 \nFound calibration data for resolution 640x480\n"
                                "Found calibration data for resolution 1920x1080\n";

// Sets up one thermal camera (type 400) and one 3D camera (type 100), the least the test accepts.
// A test changes that state first, then goes through RunWhole for a full run with its report
// files, or through RunDriver for the driver alone with its log in memory.
class QNS1RunThreads : public ::testing::Test
{
protected:
    QNS1RunThreads()
    {
        // Set before a driver or run is built from test.platform; the test of a failing load puts
        // another loader in its place.
        test.platform.m_pDynamicLibrary = CreateLinuxDynamicLibrary();
        fake.SetCameras(400, 1);
        fake.SetCameras(100, 1);
        fake.SetFlash(400, 0, QNS1FlashBuilder().Build());
    }

    // Every handle the SDK gave out came back.
    void ExpectHandlesReturned() const
    {
        const std::vector<std::string> vLog = fake.CallLog();
        EXPECT_EQ(fake.OpenHandles(), 0u);
        // Creations that gave no handle have nothing to destroy, so they are taken off: entries
        // logged as invalid by their text, scripted refusals through nRefusedHandles. Two opened
        // cameras give 2 - 0 - 0 = 2 destroys, one refused creation gives 1 - 0 - 1 = 0. The
        // values are unsigned, so taking off more than was logged wraps round to a huge number.
        EXPECT_EQ(CountLines(vLog, "ZCMDestroyHandle"), CountLines(vLog, "ZCMCreateDeviceHandle") -
                                                            CountLines(vLog, "ZCMCreateDeviceHandle invalid") -
                                                            nRefusedHandles);
    }

    // A whole run with one QNS1 unit on USB; the result of its step, -9999 when there was none.
    EDiagResult RunWhole()
    {
        // The unit has to be attached before Run. Its serial S1 is what the log later names as
        // "(SN S1)" when the unit goes untested.
        test.pUsb->AddController(0, 2).Attach(1, SimUsbDevice::Make(ZELMORIX_VID, 0x0100, "", "QNS1", "S1"));
        RecordingRunner runner;
        ClDiagnostics diagnostics(runner, output.Path(), test.platform);
        diagnostics.Run();
        // Kept in the fixture because diagnostics ends with this function, while the tests still
        // read the status log and the report from that folder.
        runFolder = diagnostics.GetRunFolder();
        return runner.ResultOf("Testing QNS1").value_or(-9999);
    }

    // Calls the driver without a run around it: no USB unit is attached and the text lands in
    // statusLog, which the caller clears itself when it calls this more than once.
    EDiagResult RunDriver(bool bLight = false)
    {
        ClSystemDiagnostic report(statusLog, output.Folder(), test.platform);
        return report.TestQNS1(bLight);
    }

    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    ClFakeCameraSdk fake{FakeSdkFile(EFakeSdk::eCamera, ExecutableFolder() / "zelmorixcamerasdk")};
    std::ostringstream statusLog;
    // Stays 0 unless a test scripts a refusal; that test must set it before calling
    // ExpectHandlesReturned.
    std::size_t nRefusedHandles = 0;
    std::filesystem::path runFolder;
};

TEST_F(QNS1RunThreads, WholeRunPassesWithOneUnit)
{
    EXPECT_EQ(RunWhole(), eDiagPassed);
    const std::string strLog = ReadFileText(runFolder / "Statuslog.txt");
    EXPECT_TRUE(ContainsText(strLog, std::string("=== Test QNS1 ===\n\nSuccessfully initialized ZelmorixCameraSDK\n"
                                             "Found 1 thermal camera(s)\nFound 1 3d camera(s)\nQNS1 connected\n") +
                                     kFoundValid))
        << strLog;
    // The closing tags at the very end show that the report was written to its end, not only
    // begun.
    EXPECT_TRUE(ReadFileText(runFolder / "ScannerDiagnose.htm").ends_with("</body></html>"));
    EXPECT_EQ(fake.CallLog().back(), "ZCMUninitialize");
    ExpectHandlesReturned();
}

// Nobody at the keyboard and the camera SDK's initialisation never returns: past the (shortened) bound the
// step fails naming the call, the unit is named untested for that cause, and the report is written.
TEST_F(QNS1RunThreads, WholeRunWithACallThatNeverReturnsNamesTheCallAndTheUnitUntested)
{
    // In milliseconds, and set before RunWhole so that the run works with the short bound.
    test.pSystemFacts->environment["ZX_LIBRARY_CALL_BOUND_MS"] = "300";
    fake.Hold("ZCMInitialize");
    EXPECT_EQ(RunWhole(), eDiagFailed);
    // Stops after "0." because the digits that follow depend on timing; with a bound of 300 ms the
    // wait is expected to stay under a second.
    const std::string strHung = "ZCMInitialize of libzelmorixcamerasdk.so had not returned after 0.";
    const std::string strLog = ReadFileText(runFolder / "Statuslog.txt");
    // Past a third of the bound the wait is told, then the call given up on.
    EXPECT_TRUE(std::regex_search(strLog, std::regex("=== Test QNS1 ===\n\n\\[[^\n]*\\] Waiting for ZCMInitialize of "
                                                     "libzelmorixcamerasdk\\.so[^\n]*\nERROR: ")))
        << strLog;
    EXPECT_TRUE(ContainsText(strLog, "\n" + strHung)) << strLog;
    EXPECT_TRUE(ContainsText(strLog, "(SN S1) was not tested: " + strHung)) << strLog;
    EXPECT_TRUE(ReadFileText(runFolder / "ScannerDiagnose.htm").ends_with("</body></html>"));
    // Lets the held call return before the log is read. An assertion, since the exact comparison
    // below makes sense only once the call has come back.
    ASSERT_TRUE(fake.Release());
    const std::vector<std::string> vLog = fake.CallLog();
    // The whole log, so it also proves that no further SDK call, not even ZCMUninitialize,
    // followed the one given up on.
    EXPECT_EQ(vLog, (std::vector<std::string>{"ZCMInitialize held", "ZCMInitialize "}));
}

TEST_F(QNS1RunThreads, WholeRunWithoutA3DCameraFailsTheStepAndFinishesTheReport)
{
    fake.SetCameras(100, 0);
    EXPECT_EQ(RunWhole(), eDiagFailed);
    EXPECT_TRUE(ContainsText(ReadFileText(runFolder / "Statuslog.txt"),
                         "Found 0 3d camera(s)\nERROR: Need at least 1 thermal and 1 3D camera to run QNS1 "
                         "diagnostics\n"));
    EXPECT_TRUE(ReadFileText(runFolder / "ScannerDiagnose.htm").ends_with("</body></html>"));
    // The camera counts are judged before a camera is opened, so the thermal camera that is
    // present gets no handle either.
    EXPECT_EQ(CountLines(fake.CallLog(), "ZCMCreateDeviceHandle"), 0u);
}

TEST_F(QNS1RunThreads, DriverOutcomes)
{
    struct STCase
    {
        const char* szName;
        // Applied on top of the valid one-thermal, one-3D state, so a case states only how it
        // differs from it.
        std::function<void(ClFakeCameraSdk&)> setUp;
        bool bLight;
        EDiagResult nResult;
        std::vector<std::string> vLines; // in this order in the status log
        std::size_t nHandles;            // handles created
    };
    // Both flash images are captured by reference in the table's lambdas and so must outlive the
    // loop that calls them.
    const std::vector<std::uint8_t> vValid = QNS1FlashBuilder().Build();
    const std::vector<std::uint8_t> vOther = QNS1FlashBuilder().Serial("QNS1 CD654321").Build();
    const STCase kCases[] = {
        {"light", [](ClFakeCameraSdk&) {}, true, eDiagPassed, {"QNS1 Light connected\n", kFoundValid}, 1},
        {"two thermal cameras",
         [&](ClFakeCameraSdk& f) {
             // A second serial tells the two cameras apart in the log: the hint to connect one
             // device doesn't end the test, and both are read, the first one first.
             f.SetCameras(400, 2);
             f.SetFlash(400, 1, vOther);
         },
         false,
         eDiagPassed,
         {"Found 2 thermal camera(s)\n", "Pls. connect only one QNS1 device to your computer to run the diagnostics\n",
          kFoundValid, "Found SN QNS1 CD654321 \n"},
         2},
        {"no 3D camera",
         [](ClFakeCameraSdk& f) { f.SetCameras(100, 0); },
         false,
         eDiagFailed,
         {"ERROR: Need at least 1 thermal and 1 3D camera to run QNS1 diagnostics\n"},
         0},
        {"only type 200",
         [](ClFakeCameraSdk& f) {
             // A camera of type 200 doesn't stand in for the missing 3D camera.
             f.SetCameras(100, 0);
             f.SetCameras(200, 1);
         },
         false,
         eDiagFailed,
         {"ERROR: Need at least 1 thermal and 1 3D camera to run QNS1 diagnostics\n"},
         0},
        {"no thermal camera",
         [](ClFakeCameraSdk& f) { f.SetCameras(400, 0); },
         false,
         eDiagFailed,
         {"Found 0 thermal camera(s)\n", "ERROR: Need at least 1 thermal"},
         0},
        {"erased flash",
         [](ClFakeCameraSdk& f) { f.SetFlash(400, 0, QNS1FlashBuilder::Erased()); },
         false,
         eDiagFailed,
         {"QNS1 connected\n", "No calibration data found on camera\n"},
         1},
        // The 12th command reads the header's sector.
        {"header read fails",
         [](ClFakeCameraSdk& f) { f.FailExecuteAt(12, -5); },
         false,
         eDiagFailed,
         {"No calibration data found on camera\n"},
         1},
        {"first of two cameras erased",
         [&](ClFakeCameraSdk& f) {
             // The valid second camera is still read after the erased first one, but its success
             // doesn't lift the failed result.
             f.SetCameras(400, 2);
             f.SetFlash(400, 0, QNS1FlashBuilder::Erased());
             f.SetFlash(400, 1, vValid);
         },
         false,
         eDiagFailed,
         {"No calibration data found on camera\n", kFoundValid},
         2},
        {"enumeration fails",
         [](ClFakeCameraSdk& f) { f.ScriptAnswer("ZCMEnumerateDevices", 5); },
         false,
         eDiagFailed,
         {"Failed to enumerate Cameras of type Thermal Camera\n"},
         0},
        {"initialisation fails",
         [](ClFakeCameraSdk& f) { f.ScriptAnswer("ZCMInitialize", -5); },
         false,
         eDiagFailed,
         {"Failed to initialize ZelmorixCameraSDK\n"},
         0},
        // The unit loses a camera between the count and the listing: no zero-filled record is opened.
        {"shrinking count",
         [](ClFakeCameraSdk& f) { f.SetCameras(400, 2, 1); },
         false,
         eDiagPassed,
         {"Found 1 thermal camera(s)\n", "QNS1 connected\n", kFoundValid},
         1},
        {"uninitialisation fails",
         [](ClFakeCameraSdk& f) { f.ScriptAnswer("ZCMUninitialize", -5); },
         false,
         eDiagPassed,
         {kFoundValid, "ERROR: Failed to uninitialize ZelmorixCameraSDK\n"},
         1},
    };
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.szName);
        // Scripted answers, failures and logged calls of the previous case must be gone before the
        // base state is set again, and setUp must come last or the base state would overwrite it.
        fake.Reset();
        fake.ResetUnit();
        fake.SetCameras(400, 1);
        fake.SetCameras(100, 1);
        fake.SetFlash(400, 0, vValid);
        c.setUp(fake);
        statusLog.str("");
        EXPECT_EQ(RunDriver(c.bLight), c.nResult);
        const std::string strLog = statusLog.str();
        EXPECT_TRUE(strLog.starts_with("\n\n=== Test QNS1 ===\n\n")) << strLog;
        std::size_t nAt = 0;
        for (const std::string& strLine : c.vLines) {
            // The search starts where the previous entry was found, which checks the order while
            // letting other lines stand between. A missing entry ends the whole test, later cases
            // included.
            nAt = strLog.find(strLine, nAt);
            ASSERT_NE(nAt, std::string::npos) << strLine << " in\n" << strLog;
        }
        EXPECT_EQ(CountLines(fake.CallLog(), "ZCMCreateDeviceHandle"), c.nHandles);
        ExpectHandlesReturned();
    }
}

// The camera SDK is loaded once the driver has handed the test the run's notes: a load that fails names
// the library and the loader's cause, so that the run does not take the unit for one the SDK missed.
TEST_F(QNS1RunThreads, ACameraSdkThatDoesNotLoadIsNotedWithTheLoadersCause)
{
    test.platform.m_pDynamicLibrary =
        std::make_shared<ClLoaderWithout>(std::vector<std::string>{"zelmorixcamerasdk"});
    // Built here instead of through RunDriver because LibraryNotLoaded is asked of the same object
    // afterwards.
    ClSystemDiagnostic report(statusLog, output.Folder(), test.platform);
    EXPECT_EQ(report.TestQNS1(false), eDiagFailed);
    // Has to stop the test when empty, as the next lines dereference the optional.
    ASSERT_TRUE(report.LibraryNotLoaded().has_value());
    EXPECT_EQ(report.LibraryNotLoaded()->strLibrary, "libzelmorixcamerasdk.so");
    EXPECT_EQ(report.LibraryNotLoaded()->strCause, "no such library here");
    EXPECT_TRUE(statusLog.str().starts_with("\n\n=== Test QNS1 ===\n\nERROR: no such library here\n")) << statusLog.str();
    EXPECT_TRUE(fake.CallLog().empty());
}

TEST_F(QNS1RunThreads, RefusedHandleIsAnErrorLineAndNothingToDestroy)
{
    fake.ScriptAnswer("ZCMCreateDeviceHandle", -5);
    // The refused call is still logged as a creation, so the handle balance needs it counted here
    // by hand.
    nRefusedHandles = 1;
    EXPECT_EQ(RunDriver(), eDiagFailed);
    // The connected line comes before the handle is opened, so it stands in the log even though
    // the camera can't be read.
    EXPECT_TRUE(ContainsText(statusLog.str(), "QNS1 connected\nERROR: ")) << statusLog.str();
    EXPECT_FALSE(ContainsText(statusLog.str(), "Found SN"));
    ExpectHandlesReturned();
}

} // namespace
