// A call into the PR scan API that never returns (a hung PR10 or driver), for each call the PR10 test
// makes: the run's interrupt and the bound end the wait for it, the API then takes no further call and
// stays loaded, a later test of the run is refused it, and the call's late return reaches nothing the
// run freed.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "PR10ScanFixture.h"
#include "support/HungCallChecks.h"

namespace {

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
class PR10HungCallThreads : public TpHungCallChecks<ClScannerDiagnosticPR10, ClPRScanFake, STHeldCall>
{
protected:
    PR10HungCallThreads() : TpHungCallChecks("libzelmorixprscanapi.so")
    {
        AddPr10CalibrationFiles(fake);
        fake.SetDevices({7, 8});
        fake.SetVersion("Firmware:1.0 FPGA:2.07");
        fake.SetResolution(40, 30);
    }

    std::unique_ptr<ClScannerDiagnosticPR10> MakeTest(ClLibraryThreads& threads,
                                                      const ClRunInterruption& interruption) override
    {
        auto pTest = std::make_unique<ClScannerDiagnosticPR10>(&log, output.Folder());
        pTest->SetLibraryThreads(&threads);
        pTest->SetInterruption(&interruption);
        pTest->SetFoundDeviceList(&found);
        pTest->SetLibraryNotLoadedNote(&notLoaded);
        return pTest;
    }

    // The serial, once the test has read it, follows.
    std::string HeldDeviceWhere() const override { return "device 1 of the 2 its library listed"; }
};

TEST_P(PR10HungCallThreads, AnInterruptEndsTheWaitAndNoCallFollows)
{
    ExpectAnInterruptEndsTheWaitAndNoCallFollows();
}

TEST_P(PR10HungCallThreads, TheBoundFailsTheDeviceAndTheLibraryTakesNoFurtherCall)
{
    ExpectTheBoundFailsTheDeviceAndTheLibraryTakesNoFurtherCall();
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
