// A call into the PR scan API that never returns (a hung PR10 or driver), for each call the PR10 test
// makes: the run's interrupt and the bound end the wait for it, the API then takes no further call and
// stays loaded, a later test of the run is refused it, and the call's late return reaches nothing the
// run freed.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "PR10ScanFixture.h"
#include "devicetest/LibraryThread.h"
#include "support/HeldCallWatch.h"
#include "support/Thrown.h"

namespace {

constexpr const char* kLibrary = "libzelmorixprscanapi.so";

using ClWatch = TpHeldCallWatch<ClPRScanFake>;

struct STHeldCall
{
    const char* szEntry;
    // Held while a scanner is tested; else while the API is brought up, before any scanner.
    bool bDuringDevice;
};

void PrintTo(const STHeldCall& call, std::ostream* pOut)
{
    *pOut << call.szEntry;
}

// Two PR10 whose FPGA asks for the USB power property, so that every call of the test is made.
class PR10HungCallThreads : public ::testing::TestWithParam<STHeldCall>
{
protected:
    PR10HungCallThreads()
    {
        AddPr10CalibrationFiles(fake);
        fake.SetDevices({7, 8});
        fake.SetVersion("Firmware:1.0 FPGA:2.07");
        fake.SetResolution(40, 30);
        fake.HoldCall(GetParam().szEntry);
    }

    ~PR10HungCallThreads() override { EXPECT_TRUE(fake.ReleaseHolds()) << "a held call never left the fake"; }

    std::unique_ptr<ClScannerDiagnosticPR10> MakeTest(ClLibraryThreads& threads, const ClRunInterruption& interruption)
    {
        auto pTest = std::make_unique<ClScannerDiagnosticPR10>(&logger, output.Folder());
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
    RecordingLogger logger;
    ClPRScanFake fake;
    STFoundDevices found;
    std::optional<STLibraryNotLoaded> notLoaded;
};

TEST_P(PR10HungCallThreads, AnInterruptEndsTheWaitAndNoCallFollows)
{
    ClLibraryThreads threads;
    const ClWatch watch(fake, GetParam().szEntry, ClWatch::EOnHeld::eInterrupt);
    std::unique_ptr<ClScannerDiagnosticPR10> pTest = MakeTest(threads, watch.Interruption());

    const auto interrupted = zx_test::ThrownBy<ClRunInterruption::STInterrupted>([&] { pTest->Run(); });
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(watch.SeenHeld()) << "the run never waited for the held call";
    EXPECT_TRUE(interrupted) << "the run went on past the held call";
    EXPECT_LT(ended - *watch.SeenHeld(), kHeldCallMoments);
    EXPECT_TRUE(logger.HasErrorWith(HungText())) << testing::PrintToString(logger.vLines);

    pTest.reset();
    EXPECT_EQ(fake.CallLog(), watch.LogWhenHeld());
}

TEST_P(PR10HungCallThreads, TheBoundFailsTheDeviceAndTheLibraryTakesNoFurtherCall)
{
    const ClWatch watch(fake, GetParam().szEntry, ClWatch::EOnHeld::eWatch);
    auto pThreads = std::make_unique<ClLibraryThreads>(kHeldCallBound);
    std::unique_ptr<ClScannerDiagnosticPR10> pTest = MakeTest(*pThreads, watch.Interruption());

    const auto hung = zx_test::ThrownBy<ClExLibraryCallHung>([&] { EXPECT_EQ(pTest->Run(), eDiagFailed); });
    ASSERT_TRUE(watch.SeenHeld()) << "the run never waited for the held call";
    // A call held while the API came up leaves the test; one held on a scanner fails that scanner.
    EXPECT_EQ(static_cast<bool>(hung), !GetParam().bDuringDevice);
    if (GetParam().bDuringDevice) {
        EXPECT_TRUE(logger.HasErrorWith(HungText())) << testing::PrintToString(logger.vLines);
    }
    EXPECT_EQ(found, (STFoundDevices{{}, GetParam().bDuringDevice ? 1U : 0U}));
    ASSERT_TRUE(notLoaded);
    EXPECT_TRUE(notLoaded->bCallHung);
    EXPECT_TRUE(notLoaded->strCause.starts_with(HungText())) << notLoaded->strCause;

    // A later test of the run is refused the library at once, naming the call.
    found = STFoundDevices{{}, 5};
    notLoaded.reset();
    std::unique_ptr<ClScannerDiagnosticPR10> pLater = MakeTest(*pThreads, watch.Interruption());
    EXPECT_TRUE(zx_test::ThrownBy<ClExLibraryCallHung>([&] { pLater->Run(); }));
    EXPECT_EQ(found, STFoundDevices{});
    ASSERT_TRUE(notLoaded);
    EXPECT_TRUE(notLoaded->bCallHung);

    // Neither test's end calls the library (no handle destroyed, no uninitialise) or waits for it.
    const auto start = std::chrono::steady_clock::now();
    pLater.reset();
    pTest.reset();
    pThreads.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHeldCallBound) << "the test's end waited for the library";
    EXPECT_EQ(fake.CallLog(), watch.LogWhenHeld());

    // The held call returns into what it owns; the sanitizer builds see anything freed it touched.
    ASSERT_TRUE(fake.ReleaseHolds());
    EXPECT_EQ(fake.CallLog().size(), watch.LogWhenHeld().size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, PR10HungCallThreads,
    ::testing::Values(STHeldCall{"PRScanAPIInitialize", false}, STHeldCall{"PRScanAPIQueryDevices", false},
                      STHeldCall{"PRScanAPICreateHandle", true}, STHeldCall{"PRScanAPIGetHandleSerial", true},
                      STHeldCall{"PRScanAPIGetVersion", true}, STHeldCall{"PRScanAPIListEPROMFile", true},
                      STHeldCall{"PRScanAPIReadEPROMFile", true}, STHeldCall{"PRScanAPIGetPropertyLongA", true},
                      STHeldCall{"PRScanAPISetGain", true}, STHeldCall{"PRScanAPISetVSYNC", true},
                      STHeldCall{"PRScanAPIGetResolution", true}, STHeldCall{"PRScanAPISetCaptureSequence", true},
                      STHeldCall{"PRScanAPIGetImage", true}, STHeldCall{"PRScanAPIDestroyHandle", true}));

} // namespace
