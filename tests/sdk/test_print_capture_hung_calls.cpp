// A call into the print-capture API that never returns (a hung scanner or driver), for each call the
// tests make: the run's interrupt and the bound end the wait for it, the API then takes no further
// call and stays loaded, a later test of the run is refused it, and the call's late return reaches
// nothing the run freed.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devicetest/LibraryThread.h"
#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "sdk/PrintCaptureDiagnosticFakeDetection.h"
#include "support/HeldCallWatch.h"
#include "support/RecordingDynamicLibrary.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

namespace {

constexpr const char* kLibrary = "libzelmorixprintcaptureapi.so";

using ClWatch = TpHeldCallWatch<ClFakePrintCapture>;

struct STHeldCall
{
    const char* szEntry;
    // The fake-finger test of KM10, else the plain test of KM1.
    bool bFakeDetection;
    // Held while a scanner is tested; else while the API is brought up, before any scanner.
    bool bDuringDevice;
};

void PrintTo(const STHeldCall& call, std::ostream* pOut)
{
    *pOut << call.szEntry << (call.bFakeDetection ? " (fake finger)" : "");
}

// Two scanners of the family, so that one stays untested behind the held call.
class PrintCaptureHungCallThreads : public ::testing::TestWithParam<STHeldCall>
{
protected:
    PrintCaptureHungCallThreads()
    {
        for (const char* szName : {"A", "B"})
            fake.AddScanner(Family(), szName);
        fake.SetVersion(ZQVPR_VERSION_API, "1.2");
        fake.AddPollResult(0.0, 0, 1);
        fake.HoldCall(GetParam().szEntry);
    }

    ~PrintCaptureHungCallThreads() override { EXPECT_TRUE(fake.ReleaseHolds()) << "a held call never left the fake"; }

    static const char* Family() { return GetParam().bFakeDetection ? "KM10" : "KM1"; }

    std::unique_ptr<ClPrintCaptureDiagnostic> MakeTest(ClLibraryThreads& threads, const ClRunInterruption& interruption)
    {
        STPrintCaptureContext context;
        context.pDynamicLibrary = pLoader;
        std::unique_ptr<ClPrintCaptureDiagnostic> pTest;
        if (GetParam().bFakeDetection)
            pTest = std::make_unique<ClPrintCaptureDiagnosticFakeDetection>(&log, output.Folder(), Family(), context);
        else
            pTest = std::make_unique<ClPrintCaptureDiagnostic>(&log, output.Folder(), Family(), context);
        pTest->SetLibraryThreads(&threads);
        pTest->SetInterruption(&interruption);
        pTest->SetFoundDeviceList(&found);
        pTest->SetLibraryNotLoadedNote(&notLoaded);
        return pTest;
    }

    std::string HungText() const
    {
        return std::string(GetParam().szEntry) + " of " + kLibrary + " had not returned after ";
    }

    TempDir output;
    RecordingLogger log;
    ClFakePrintCapture fake;
    std::shared_ptr<ClRecordingDynamicLibrary> pLoader = std::make_shared<ClRecordingDynamicLibrary>();
    STFoundDevices found;
    std::optional<STLibraryNotLoaded> notLoaded;
};

TEST_P(PrintCaptureHungCallThreads, AnInterruptEndsTheWaitAndNoCallFollows)
{
    ClLibraryThreads threads;
    const ClWatch watch(fake, GetParam().szEntry, ClWatch::EOnHeld::eInterrupt);
    std::unique_ptr<ClPrintCaptureDiagnostic> pTest = MakeTest(threads, watch.Interruption());

    const auto interrupted = zx_test::ThrownBy<ClRunInterruption::STInterrupted>([&] { pTest->Run(); });
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(watch.SeenHeld()) << "the run never waited for the held call";
    EXPECT_TRUE(interrupted) << "the run went on past the held call";
    EXPECT_LT(ended - *watch.SeenHeld(), kHeldCallMoments);
    EXPECT_TRUE(log.HasErrorWith(HungText())) << testing::PrintToString(log.vLines);

    pTest.reset();
    EXPECT_EQ(fake.CallLog(), watch.LogWhenHeld());
    EXPECT_EQ(pLoader->nFrees, 0U);
}

TEST_P(PrintCaptureHungCallThreads, TheBoundFailsTheDeviceAndTheLibraryTakesNoFurtherCall)
{
    const ClWatch watch(fake, GetParam().szEntry, ClWatch::EOnHeld::eWatch);
    auto pThreads = std::make_unique<ClLibraryThreads>(kHeldCallBound);
    std::unique_ptr<ClPrintCaptureDiagnostic> pTest = MakeTest(*pThreads, watch.Interruption());

    const auto hung = zx_test::ThrownBy<ClExLibraryCallHung>([&] { EXPECT_EQ(pTest->Run(), eDiagFailed); });
    ASSERT_TRUE(watch.SeenHeld()) << "the run never waited for the held call";
    // A call held while the API came up leaves the test; one held on a scanner fails that scanner.
    EXPECT_EQ(static_cast<bool>(hung), !GetParam().bDuringDevice);
    if (GetParam().bDuringDevice) {
        EXPECT_TRUE(log.HasErrorWith(HungText())) << testing::PrintToString(log.vLines);
    }
    EXPECT_EQ(found, (STFoundDevices{{}, GetParam().bDuringDevice ? 1U : 0U}));
    ASSERT_TRUE(notLoaded);
    EXPECT_TRUE(notLoaded->bCallHung);
    EXPECT_TRUE(notLoaded->strCause.starts_with(HungText())) << notLoaded->strCause;

    // A later test of the run is refused the library at once, naming the call.
    found = STFoundDevices{{}, 5};
    notLoaded.reset();
    std::unique_ptr<ClPrintCaptureDiagnostic> pLater = MakeTest(*pThreads, watch.Interruption());
    EXPECT_TRUE(zx_test::ThrownBy<ClExLibraryCallHung>([&] { pLater->Run(); }));
    EXPECT_EQ(found, STFoundDevices{});
    ASSERT_TRUE(notLoaded);
    EXPECT_TRUE(notLoaded->bCallHung);

    const auto start = std::chrono::steady_clock::now();
    pLater.reset();
    pTest.reset();
    pThreads.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHeldCallBound) << "the test's end waited for the library";
    EXPECT_EQ(fake.CallLog(), watch.LogWhenHeld());
    EXPECT_EQ(pLoader->vLoads.size(), 1U);
    EXPECT_EQ(pLoader->nFrees, 0U);

    // The held call returns into what it owns; the sanitizer builds see anything freed it touched.
    ASSERT_TRUE(fake.ReleaseHolds());
    EXPECT_EQ(fake.CallLog().size(), watch.LogWhenHeld().size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, PrintCaptureHungCallThreads,
    ::testing::Values(STHeldCall{"ZqvPRInitialize", false, false}, STHeldCall{"ZqvPRGetSpecificScanners", false, false},
                      STHeldCall{"ZqvPROpenScanner", false, true}, STHeldCall{"ZqvPRGetVersionInfo", false, true},
                      STHeldCall{"ZqvPRSetCaptureMode", false, true}, STHeldCall{"ZqvPRGetImageSize", false, true},
                      STHeldCall{"ZqvPRGetImage", false, true}, STHeldCall{"ZqvPRCloseScanner", false, true},
                      STHeldCall{"ZqvPRExtendedScannerAccess", true, true}, STHeldCall{"ZqvPRGetImage", true, true}));

} // namespace
