#include "diagnostics/ConsoleRunner.h"

void ClConsoleRunner::Report(std::string strMessage, EDiagResult nResult)
{
    if (strMessage.empty())
        return;
    const std::lock_guard lock(m_Lock);
    m_Out << '[' << GetResultText(nResult) << "] " << strMessage << '\n';
    m_Out.flush();
}

void ClConsoleRunner::EndTests(const std::function<void()>& lastCheck)
{
    // Under the lock of the telling: an interrupt told as ending the run at its next step is the one
    // this check takes in.
    const std::lock_guard lock(m_Lock);
    lastCheck();
    m_bTestsDone = true;
}

void ClConsoleRunner::ReportInterruption()
{
    const std::lock_guard lock(m_Lock);
    if (m_bTestsDone)
        m_Out << "Interrupted: the tests are done and the run ends once its report is written; interrupt again "
                 "to end it now.\n";
    else
        m_Out << "Interrupted: the run ends at its next step or device; interrupt again to end it now.\n";
    m_Out.flush();
}
