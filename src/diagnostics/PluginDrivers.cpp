// The drivers of the unified-capture plug-in tests.

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "sdk/ScannerDiagnosticPlugin.h"

namespace {

// Writes the title, runs the test on this stack and reports its outcome: a run that passed reports
// the test's extra findings; a ClException becomes an error line and Failed.
template <class TTest>
EDiagResult RunPluginTest(ClSystemDiagnostic& report)
{
    report.LogTitle(TTest::Family().szTitle);
    try {
        STPluginTestContext context;
        context.pClock = report.GetPlatform().m_pClock;
        context.pDynamicLibrary = report.GetPlatform().m_pDynamicLibrary;
        TTest test(&report, report.GetRunFolder(), std::move(context));
        const EDiagResult nResult = test.Run();
        return nResult != eDiagPassed ? nResult : test.GetStatusOfPassedRun();
    } catch (const ClException& e) {
        report.LogError(e.what());
        return eDiagFailed;
    }
}

} // namespace

EDiagResult ClSystemDiagnostic::TestKM2Plugin()
{
    return RunPluginTest<ClScannerDiagnosticKM2Plugin>(*this);
}

EDiagResult ClSystemDiagnostic::TestKM1Plugin()
{
    return RunPluginTest<ClScannerDiagnosticKM1Plugin>(*this);
}

EDiagResult ClSystemDiagnostic::TestYU1()
{
    return RunPluginTest<ClScannerDiagnosticYU1>(*this);
}

EDiagResult ClSystemDiagnostic::TestWN1Plugin()
{
    return RunPluginTest<ClScannerDiagnosticWN1Plugin>(*this);
}

EDiagResult ClSystemDiagnostic::TestWN1PlusPlugin()
{
    return RunPluginTest<ClScannerDiagnosticWN1PlusPlugin>(*this);
}

EDiagResult ClSystemDiagnostic::TestWN10Plugin()
{
    return RunPluginTest<ClScannerDiagnosticWN10Plugin>(*this);
}

EDiagResult ClSystemDiagnostic::TestTarn3()
{
    return RunPluginTest<ClScannerDiagnosticTarn3>(*this);
}

EDiagResult ClSystemDiagnostic::TestFernwick()
{
    return RunPluginTest<ClScannerDiagnosticFernwick>(*this);
}
