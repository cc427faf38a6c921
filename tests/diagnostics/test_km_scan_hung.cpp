// The KM scan-API tests when a call of the scan library never returns: the fake scan library holds a
// call until the test lets it go, and the run neither waits for it nor calls the library again.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PluginRunFixture.h"
#include "diagnostics/SystemDiagnostic.h"
#include "fakes/kmscanapi/KMScanDevices.h"
#include "sdk/KM1Wrapper.h"

namespace {

using namespace std::chrono_literals;

// Far below the fake's hold (60 s): a run that waited for the held call would take that long.
constexpr auto kWithinMoments = 10s;

class KMScanHungCallThreads : public ::testing::Test
{
public:
    KMScanHungCallThreads()
    {
        test.platform.m_pDynamicLibrary = CreateLinuxDynamicLibrary();
        scan.SetDevice(0, KM1FakeDevice());
        scan.SetExtMemory(0, KM1CalibratedMemory());
        scan.SetDevice(1, KM2FakeDevice());
        scan.SetDevice(2, KM10FakeDevice());
        scan.SetDevice(3, KMFakeDevice(KMSCAN_MODEL_KM2, "29876543"));
    }
    // No thread stays inside the fake when the process ends.
    ~KMScanHungCallThreads() override
    {
        scan.ReleaseHolds();
        EXPECT_TRUE(scan.WaitUntilHeldCallsEnded(nHolds, 60s));
    }

    // Gives every call of the library the bound (real time).
    void BoundCallsBy(std::chrono::milliseconds bound)
    {
        test.pSystemFacts->environment["ZX_LIBRARY_CALL_BOUND_MS"] = std::to_string(bound.count());
    }
    // The entry point's nth call from now on is held.
    void HoldFromNow(const std::string& strEntry, int nCall)
    {
        scan.HoldCall(strEntry, static_cast<int>(Calls(strEntry).size()) + nCall);
        ++nHolds;
    }
    std::vector<std::string> Calls(const std::string& strEntry) const
    {
        std::vector<std::string> vCalls = scan.CallLog();
        std::erase_if(vCalls, [&](const std::string& strLine) {
            return strLine != strEntry && !strLine.starts_with(strEntry + " ");
        });
        return vCalls;
    }
    // The calls after the last one of the entry point (the whole log without one).
    std::vector<std::string> CallsAfterLast(const std::string& strEntry) const
    {
        const std::vector<std::string> vLog = scan.CallLog();
        auto it = vLog.end();
        while (it != vLog.begin() && !(it - 1)->starts_with(strEntry))
            --it;
        if (it == vLog.begin())
            return vLog;
        return {it, vLog.end()};
    }

    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    ClKMScanFake scan;
    ClFakeLibrary calibrate{FakeSdkFile(EFakeSdk::eCalibrate)};
    int nHolds = 0;
};

using TStep = EDiagResult (ClSystemDiagnostic::*)();

TEST_F(KMScanHungCallThreads, AnInterruptWhileACallIsHeldEndsTheTestAndNamesTheCall)
{
    struct Case
    {
        const char* szName;
        TStep step;
        std::string strEntry;
        int nCall; // counted from the test's start
    };
    const Case kCases[] = {
        {"KM2 capture", &ClSystemDiagnostic::TestKM2ScanAPI, "kmScanGetImage", 1},
        // The listing opens each device once before the test's own open.
        {"KM2 open", &ClSystemDiagnostic::TestKM2ScanAPI, "kmScanOpenDeviceOnInterface", 3},
        {"KM10 listing", &ClSystemDiagnostic::TestKM10ScanAPI, "kmScanGetInterfaces", 1},
        {"KM1 capture", &ClSystemDiagnostic::TestKM1ScanAPI, "kmScanGetImageByVariableDose", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        // Each case stands for a program of its own.
        ForgetLibrariesSetAside();
        std::ostringstream statusLog;
        std::optional<ClSystemDiagnostic> run(std::in_place, statusLog, output.Folder(), test.platform);
        const ClRunInterruption whileHeld([&] { return scan.WaitUntilHeld(1, 0ms); });
        run->SetInterruption(&whileHeld);
        HoldFromNow(c.strEntry, c.nCall);

        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW((*run.*c.step)(), ClRunInterruption::STInterrupted);
        run.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kWithinMoments);

        EXPECT_TRUE(Contains(statusLog.str(), c.strEntry + " of libkmScanAPI.so had not returned after "))
            << statusLog.str();
        // The held call was the last one: no close, no LED, no log switched off after it.
        scan.ReleaseHolds();
        ASSERT_TRUE(scan.WaitUntilHeldCallsEnded(nHolds, 60s));
        EXPECT_TRUE(CallsAfterLast(c.strEntry).empty()) << ::testing::PrintToString(scan.CallLog());
    }
}

// Nobody at the keyboard: the bound gives the call up. The device fails naming the call, the test's
// next device is left untested, the test and the later KM tests of the run make no further call into
// the library, and the library's end does not wait for the held call.
TEST_F(KMScanHungCallThreads, ACallPastTheBoundFailsItsDeviceAndTheRunCallsTheLibraryNoMore)
{
    BoundCallsBy(1000ms);
    std::ostringstream statusLog;
    std::optional<ClSystemDiagnostic> run(std::in_place, statusLog, output.Folder(), test.platform);
    HoldFromNow("kmScanGetImage", 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run->TestKM2ScanAPI(), eDiagFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWithinMoments);

    const std::string strHung = "kmScanGetImage of libkmScanAPI.so had not returned after ";
    EXPECT_TRUE(Contains(statusLog.str(), "Found 2 Zelmorix KM Scanner.")) << statusLog.str();
    EXPECT_TRUE(Contains(statusLog.str(), strHung)) << statusLog.str();
    EXPECT_FALSE(Contains(statusLog.str(), "Successful opened KM Scanner [1]")) << statusLog.str();
    // The first device was reached; the second went untested, with the hung call as the cause.
    EXPECT_EQ(run->FoundDevices(), (STFoundDevices{{}, 1}));
    ASSERT_TRUE(run->LibraryNotLoaded().has_value());
    EXPECT_TRUE(run->LibraryNotLoaded()->bCallHung);
    EXPECT_EQ(run->LibraryNotLoaded()->strLibrary, "libkmScanAPI.so");
    EXPECT_TRUE(Contains(run->LibraryNotLoaded()->strCause, strHung)) << run->LibraryNotLoaded()->strCause;
    EXPECT_TRUE(CallsAfterLast("kmScanGetImage").empty()) << ::testing::PrintToString(scan.CallLog());

    // The later KM tests of the run are refused at once, with the same cause.
    for (const TStep step : {&ClSystemDiagnostic::TestKM1ScanAPI, &ClSystemDiagnostic::TestKM10ScanAPI}) {
        run->LibraryNotLoaded().reset();
        const auto later = std::chrono::steady_clock::now();
        EXPECT_EQ((*run.*step)(), eDiagFailed);
        EXPECT_LT(std::chrono::steady_clock::now() - later, kWithinMoments);
        ASSERT_TRUE(run->LibraryNotLoaded().has_value());
        EXPECT_TRUE(run->LibraryNotLoaded()->bCallHung);
        EXPECT_TRUE(Contains(run->LibraryNotLoaded()->strCause, strHung)) << run->LibraryNotLoaded()->strCause;
    }
    const auto end = std::chrono::steady_clock::now();
    run.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - end, kWithinMoments);
    // The process-wide library stays loaded to the process's end.
    EXPECT_TRUE(KMScanCallLeftBehind());
    EXPECT_TRUE(CallsAfterLast("kmScanGetImage").empty()) << ::testing::PrintToString(scan.CallLog());
}

// The held capture returns after the run gave it up and the test, its images and the run are gone:
// it writes into nothing of theirs (the sanitizer builds see any such write).
TEST_F(KMScanHungCallThreads, ACaptureReturningAfterTheRunGaveItUpTouchesNothingFreed)
{
    BoundCallsBy(1000ms);
    for (const char* szEntry : {"kmScanGetImage", "kmScanGetSerialNumber"}) {
        SCOPED_TRACE(szEntry);
        ForgetLibrariesSetAside();
        scan.Reset();
        scan.SetDevice(1, KM2FakeDevice());
        nHolds = 0;
        HoldFromNow(szEntry, 1);
        {
            std::ostringstream statusLog;
            ClSystemDiagnostic run(statusLog, output.Folder(), test.platform);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(run.TestKM2ScanAPI(), eDiagFailed);
            EXPECT_LT(std::chrono::steady_clock::now() - start, kWithinMoments);
            EXPECT_TRUE(Contains(statusLog.str(), std::string(szEntry) + " of libkmScanAPI.so had not returned after "))
                << statusLog.str();
        }
        scan.ReleaseHolds();
        EXPECT_TRUE(scan.WaitUntilHeldCallsEnded(1, 60s));
    }
}

} // namespace
