#include "diagnostics/ConsoleRunner.h"

void ClConsoleRunner::Report(std::string strMessage, EDiagResult nResult)
{
    if (strMessage.empty())
        return;
    const std::lock_guard lock(m_Lock);
    m_Out << '[' << GetResultText(nResult) << "] " << strMessage << '\n';
    m_Out.flush();
}

void ClConsoleRunner::ReportInterruption()
{
    const std::lock_guard lock(m_Lock);
    m_Out << "Interrupted: the run ends at its next step or device; interrupt again to end it now.\n";
    m_Out.flush();
}
