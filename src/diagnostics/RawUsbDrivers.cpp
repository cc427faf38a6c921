// The drivers of the device tests that reach scanners straight over USB with the project's own drivers;
// they hand the run's USB services on.

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "scanapi/ScannerDiagnosticKM1Raw.h"
#include "scanapi/ScannerDiagnosticWN1Raw.h"

namespace {

template <class TTest>
EDiagResult RunRawUsbTest(ClSystemDiagnostic& report, const char* szTitle)
{
    report.LogTitle(szTitle);
    try {
        TTest test(&report, report.GetRunFolder(), report.GetPlatform());
        test.SetOpenedDeviceList(&report.OpenedDevices());
        test.SetInterruption(report.Interruption());
        return test.Run();
    } catch (const ClException& e) {
        report.LogError(e.what());
        return eDiagFailed;
    }
}

} // namespace

EDiagResult ClSystemDiagnostic::TestKM1Raw()
{
    return RunRawUsbTest<ClScannerDiagnosticKM1Raw>(*this, "Raw Test GX1/KM1");
}

EDiagResult ClSystemDiagnostic::TestWN1Raw()
{
    return RunRawUsbTest<ClScannerDiagnosticWN1Raw>(*this, "Test WN1");
}
