// The drivers of the print-capture API tests.

#include <boost/format.hpp>

#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "sdk/PrintCaptureDiagnostic.h"
#include "sdk/PrintCaptureDiagnosticFakeDetection.h"

namespace {

// Writes the title, builds the family's test on this stack and returns its result; a ClException
// becomes an error line and Failed.
template <class TTest>
EDiagResult RunPrintCaptureTest(ClSystemDiagnostic& report, const char* szTitle, const std::string& strFamily)
{
    report.LogTitle((boost::format(szTitle) % strFamily).str());
    try {
        STPrintCaptureContext context;
        context.pClock = report.GetPlatform().m_pClock;
        context.pDynamicLibrary = report.GetPlatform().m_pDynamicLibrary;
        TTest test(&report, report.GetRunFolder(), strFamily, std::move(context));
        report.HandNotesTo(test);
        return test.Run();
    } catch (const ClException& e) {
        report.LogError(e.what());
        return eDiagFailed;
    }
}

} // namespace

EDiagResult ClSystemDiagnostic::TestPrintCaptureAPI(const std::string& strFamily)
{
    return RunPrintCaptureTest<ClPrintCaptureDiagnostic>(*this, "PrintCaptureAPI Test: %s", strFamily);
}

EDiagResult ClSystemDiagnostic::TestPrintCaptureFakeDetection(const std::string& strFamily)
{
    return RunPrintCaptureTest<ClPrintCaptureDiagnosticFakeDetection>(*this, "PrintCaptureAPI FakeDetection Test: %s",
                                                                      strFamily);
}
