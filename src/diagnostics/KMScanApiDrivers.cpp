// The drivers of the device tests that reach the KM scanners through the sensor vendor's scan library.
// The KM1 and KM2 drivers route the library's function log into the report.

#include <exception>
#include <stdexcept>
#include <string>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "scanapi/ScannerDiagnosticKM10.h"
#include "scanapi/ScannerDiagnosticKM1API.h"
#include "scanapi/ScannerDiagnosticKM2.h"

namespace {

constexpr const char* kFunctionLogFile = "Functionlog.txt";

STKMScanTestContext KMContext(ClSystemDiagnostic& report)
{
    return {report.GetPlatform().m_pDebugChannel, report.GetPlatform().m_pDynamicLibrary,
            &report.ScanLibraryFailure()};
}

void AppendFunctionLog(ClSystemDiagnostic& report)
{
    report.AppendHtml(ClDiagnostics::FormatLogBlock(
        "Function Log Data", ClDiagnostics::ReadTextFile(report.GetRunFolder(), kFunctionLogFile)));
}

// Switches the test's function log off, puts it into the report and deletes it.
template <class TTest>
void EndFunctionLog(ClSystemDiagnostic& report, TTest& test)
{
    test.DisableFunctionLog();
    AppendFunctionLog(report);
    if (const std::string strReason = report.GetRunFolder().RemoveFile(kFunctionLogFile); !strReason.empty())
        throw std::runtime_error("Unable to remove " + (report.GetRunFolder().Path() / kFunctionLogFile).string() +
                                 ": " + strReason);
}

// Runs the test between switching the function log on and off, puts the log into the report and
// deletes it; an interrupt between devices does so too, for the devices tested before it. Whatever goes
// wrong leaves the log file for the handler to show. The library gets a path through the held run
// folder, so that a folder swapped meanwhile neither takes its log nor loses a file of that name.
template <class TTest>
EDiagResult RunWithFunctionLog(ClSystemDiagnostic& report, const char* szTitle, bool& bLogRequested)
{
    report.LogTitle(szTitle);
    TTest test(&report, report.GetRunFolder(), KMContext(report));
    report.HandNotesTo(test);
    bLogRequested = true;
    test.EnableFunctionLog(report.GetRunFolder().HeldPath() / kFunctionLogFile);
    EDiagResult nResult = eDiagPassed;
    try {
        nResult = test.Run();
    } catch (const ClRunInterruption::STInterrupted&) {
        EndFunctionLog(report, test);
        throw;
    }
    EndFunctionLog(report, test);
    return nResult;
}

} // namespace

EDiagResult ClSystemDiagnostic::TestKM10ScanAPI()
{
    LogTitle("KMScanAPI Test KM10");
    try {
        ClScannerDiagnosticKM10 test(this, GetRunFolder(), KMContext(*this));
        HandNotesTo(test);
        return test.Run();
    } catch (const ClException& e) {
        LogError(e.what());
        return eDiagFailed;
    }
}

EDiagResult ClSystemDiagnostic::TestKM2ScanAPI()
{
    try {
        bool bLogRequested = false;
        return RunWithFunctionLog<ClScannerDiagnosticKM2>(*this, "KMScanAPI Test KM2", bLogRequested);
    } catch (const std::exception& e) {
        LogError(e.what());
        return eDiagFailed;
    }
}

EDiagResult ClSystemDiagnostic::TestKM1ScanAPI()
{
    bool bLogRequested = false;
    try {
        return RunWithFunctionLog<ClScannerDiagnosticKM1API>(*this, "KMScanAPI Test KM1", bLogRequested);
    } catch (const std::exception& e) {
        // The test is gone and its destructor switched the library's log off: the file is complete.
        if (bLogRequested)
            AppendFunctionLog(*this);
        LogError(e.what());
        return eDiagFailed;
    }
}
