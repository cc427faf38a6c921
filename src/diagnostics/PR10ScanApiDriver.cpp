// The driver of the PR10 device test through the maker's PR scan API.

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "scanapi/ScannerDiagnosticPR10.h"

EDiagResult ClSystemDiagnostic::TestPR10ScanAPI()
{
    LogTitle("PRScanAPI Test PR10");
    try {
        ClScannerDiagnosticPR10 test(this, GetRunFolder());
        HandNotesTo(test);
        return test.Run();
    } catch (const ClException& e) {
        LogError(e.what());
        return eDiagFailed;
    }
}
