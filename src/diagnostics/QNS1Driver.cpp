// The driver of the QNS1 camera test.

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "sdk/ScannerDiagnosticQNS1.h"

EDiagResult ClSystemDiagnostic::TestQNS1(bool bLight)
{
    // Logged before the test is built, so a constructor's error also follows this title.
    LogTitle("Test QNS1");
    try {
        const auto& pApi = GetPlatform().m_pDynamicLibrary;
        // A null loader in the platform is replaced by the default one.
        ClScannerDiagnosticQNS1 test(this, GetRunFolder(), bLight, pApi ? pApi : DefaultDynamicLibraryApi());
        HandNotesTo(test);
        return test.Run();
    } catch (const ClException& e) {
        // Other exception types pass on to the caller.
        LogError(e.what());
        return eDiagFailed;
    }
}
