/*
 * Turns the run's results, notices and interrupts into console lines. Each goes under one lock
 * into the queue of the writer, whose own thread prints it, so callers never wait for the console.
 * The same lock guards the flag that tells which interrupt message is true.
 */
#include "diagnostics/ConsoleRunner.h"

// The lambda runs on the writer's thread and holds the stream by reference, so the stream must
// outlive that thread, even one left behind.
ClConsoleRunner::ClConsoleRunner(std::ostream& out)
    : m_Writer([&out](const std::string& strText) {
          out << strText;
          out.flush();
      })
{}

void ClConsoleRunner::WriteLine(std::string strLine)
{
    strLine += '\n';
    m_Writer.Write(std::move(strLine));
}

void ClConsoleRunner::Report(std::string strMessage, EDiagResult nResult)
{
    if (strMessage.empty())
        return;
    const std::lock_guard lock(m_Lock);
    WriteLine('[' + GetResultText(nResult) + "] " + strMessage);
}

void ClConsoleRunner::TellWait(const std::string& strNotice)
{
    if (strNotice.empty())
        return;
    const std::lock_guard lock(m_Lock);
    WriteLine(strNotice);
}

void ClConsoleRunner::ShowLine(const std::string& strLine)
{
    const std::lock_guard lock(m_Lock);
    WriteLine(strLine);
}

void ClConsoleRunner::EndTests(const std::function<void()>& lastCheck)
{
    // Under the lock of the telling: an interrupt told as ending the run at its next step is the one
    // this check takes in.
    const std::lock_guard lock(m_Lock);
    // Runs with m_Lock held: a check that reports or shows a line through this runner would
    // deadlock.
    lastCheck();
    m_bTestsDone = true;
}

void ClConsoleRunner::ReportInterruption()
{
    const std::lock_guard lock(m_Lock);
    if (m_bTestsDone)
        WriteLine("Interrupted: the tests are done and the run ends once its report is written; interrupt again to "
                  "end it now.");
    else
        WriteLine("Interrupted: the run ends at its next step or device; interrupt again to end it now.");
}
