// Loaded into the real program with the unified-capture scenario (LD_PRELOAD): with ZX_PR10_APIS set,
// scripts one working PR10 into the fake print-capture API and the fake PR scan API, beside the PR10
// that ZX_UC_SCENARIO="0011:1" scripts into the unified-capture SDK, so that each test of the family
// passes. With ZX_PR10_HOLD_CALL naming an entry point of either, its first call waits inside the fake
// (ZXFakeHoldCall) until the process ends, as a call on a hung device. The program finds the same
// fakes through LD_LIBRARY_PATH.

#include <cstdlib>
#include <optional>

#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "fakes/prscanapi/PRScanFake.h"
#include "scanapi/PR10CalibrationFiles.h"

namespace {

struct STPR10Apis
{
    ClFakePrintCapture printCapture;
    ClPRScanFake scan;
};

// Lives until the program exits; the fakes stay loaded through it.
std::optional<STPR10Apis>& PR10Apis()
{
    static std::optional<STPR10Apis> apis;
    return apis;
}

__attribute__((constructor)) void ScriptPR10()
{
    if (std::getenv("ZX_PR10_APIS") == nullptr)
        return;
    STPR10Apis& apis = PR10Apis().emplace();
    apis.printCapture.AddScanner("PR10", "PR10 A");
    AddPr10CalibrationFiles(apis.scan);
    if (const char* szHeld = std::getenv("ZX_PR10_HOLD_CALL"); szHeld != nullptr) {
        // Only the fake that has the entry point meets its hold.
        apis.printCapture.HoldCall(szHeld);
        apis.scan.HoldCall(szHeld);
    }
}

} // namespace
