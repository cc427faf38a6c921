// The drivers of the device tests that reach scanners straight over USB with the project's own drivers.

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "scanapi/ScannerDiagnosticWN1Raw.h"

EDiagResult ClSystemDiagnostic::TestWN1Raw()
{
    LogTitle("Test WN1");
    try {
        ClScannerDiagnosticWN1Raw test(this, GetRunFolder(), GetPlatform());
        return test.Run();
    } catch (const ClException& e) {
        LogError(e.what());
        return eDiagFailed;
    }
}
