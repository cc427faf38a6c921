// A call into the print-capture API that never returns (a hung scanner or driver), for each call the
// tests make: the run's interrupt and the bound end the wait for it, the API then takes no further
// call and stays loaded, a later test of the run is refused it, and the call's late return reaches
// nothing the run freed.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "sdk/PrintCaptureDiagnosticFakeDetection.h"
#include "support/HungCallChecks.h"
#include "support/RecordingDynamicLibrary.h"

namespace {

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
class PrintCaptureHungCallThreads : public TpHungCallChecks<ClPrintCaptureDiagnostic, ClFakePrintCapture, STHeldCall>
{
protected:
    PrintCaptureHungCallThreads() : TpHungCallChecks("libzelmorixprintcaptureapi.so")
    {
        for (const char* szName : {"A", "B"})
            fake.AddScanner(Family(), szName);
        fake.SetVersion(ZQVPR_VERSION_API, "1.2");
        fake.AddPollResult(0.0, 0, 1);
    }

    static const char* Family() { return GetParam().bFakeDetection ? "KM10" : "KM1"; }

    std::unique_ptr<ClPrintCaptureDiagnostic> MakeTest(ClLibraryThreads& threads,
                                                       const ClRunInterruption& interruption) override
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

    std::string HeldDeviceWhere() const override { return "device 1 of the 2 its library listed (A)"; }

    // The API was loaded once, through the test's loader, and never freed.
    void ExpectTheLibraryLeftLoaded() const override
    {
        EXPECT_EQ(pLoader->vLoads.size(), 1U);
        EXPECT_EQ(pLoader->nFrees, 0U);
    }

    std::shared_ptr<ClRecordingDynamicLibrary> pLoader = std::make_shared<ClRecordingDynamicLibrary>();
};

TEST_P(PrintCaptureHungCallThreads, AnInterruptEndsTheWaitAndNoCallFollows)
{
    ExpectAnInterruptEndsTheWaitAndNoCallFollows();
}

TEST_P(PrintCaptureHungCallThreads, TheBoundFailsTheDeviceAndTheLibraryTakesNoFurtherCall)
{
    ExpectTheBoundFailsTheDeviceAndTheLibraryTakesNoFurtherCall();
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, PrintCaptureHungCallThreads,
    ::testing::Values(STHeldCall{"ZqvPRInitialize", false, false}, STHeldCall{"ZqvPRGetSpecificScanners", false, false},
                      STHeldCall{"ZqvPROpenScanner", false, true}, STHeldCall{"ZqvPRGetVersionInfo", false, true},
                      STHeldCall{"ZqvPRSetCaptureMode", false, true}, STHeldCall{"ZqvPRGetImageSize", false, true},
                      STHeldCall{"ZqvPRGetImage", false, true}, STHeldCall{"ZqvPRCloseScanner", false, true},
                      STHeldCall{"ZqvPRExtendedScannerAccess", true, true}, STHeldCall{"ZqvPRGetImage", true, true}));

} // namespace
