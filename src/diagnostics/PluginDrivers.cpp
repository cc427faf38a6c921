// The drivers of the unified-capture plug-in tests.

#include "diagnostics/RunOutputFile.h"
#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "sdk/JSONLogger.h"
#include "sdk/ScannerDiagnosticHB1Plugin.h"
#include "sdk/ScannerDiagnosticPR10Plugin.h"
#include "sdk/ScannerDiagnosticPlugin.h"

namespace {

struct STNoPreparation
{
    void operator()(ClScannerDiagnosticPlugin& /*test*/) const {}
};

struct STKeepResult
{
    EDiagResult operator()(EDiagResult nResult) const { return nResult; }
};

// Writes the title, builds the test on this stack (extra arguments follow the context), prepares it,
// runs it and reports its outcome: a run that passed reports the test's extra findings, which finish
// may still change; a ClException becomes an error line and Failed.
template <class TTest, class TPrepare = STNoPreparation, class TFinish = STKeepResult, class... TExtra>
EDiagResult RunPluginTest(ClSystemDiagnostic& report, TPrepare prepare = {}, TFinish finish = {}, TExtra&&... extra)
{
    report.LogTitle(TTest::Family().szTitle);
    try {
        EDiagResult nResult = eDiagPassed;
        {
            STPluginTestContext context;
            context.pClock = report.GetPlatform().m_pClock;
            context.pDynamicLibrary = report.GetPlatform().m_pDynamicLibrary;
            TTest test(&report, report.GetRunFolder(), std::move(context), std::forward<TExtra>(extra)...);
            report.HandNotesTo(test);
            prepare(test);
            nResult = test.Run();
            if (nResult == eDiagPassed)
                nResult = test.GetStatusOfPassedRun();
        }
        return finish(nResult);
    } catch (const ClException& e) {
        report.LogError(e.what());
        return eDiagFailed;
    }
}

// The HB1 log document beside the report, ended by a line end, written whole or not at all. A file
// that cannot be written is an error line and fails the step; the run goes on.
EDiagResult WriteHB1Log(ClSystemDiagnostic& report, const ClJSONLogger& logger, EDiagResult nResult)
{
    const std::string strError =
        ClRunOutputFile::WriteDocument(report.GetRunFolder(), "hb1_log.json", logger.ToString() + '\n');
    if (strError.empty())
        return nResult;
    report.LogError("Unable to write " + strError);
    return eDiagFailed;
}

} // namespace

EDiagResult ClSystemDiagnostic::TestPR10Plugin()
{
    const auto& pSystemFacts = GetPlatform().m_pSystemFacts;
    return RunPluginTest<ClScannerDiagnosticPR10Plugin>(*this, STNoPreparation{}, STKeepResult{},
                                                        pSystemFacts ? DevAccessCode(*pSystemFacts)
                                                                     : std::string(kDefaultDevAccessCode));
}

EDiagResult ClSystemDiagnostic::TestHB1Plugin()
{
    ClJSONLogger logger;
    return RunPluginTest<ClScannerDiagnosticHB1Plugin>(
        *this, [&logger](ClScannerDiagnosticHB1Plugin& test) { test.SetJsonLogger(&logger); },
        [&](EDiagResult nResult) { return WriteHB1Log(*this, logger, nResult); });
}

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
