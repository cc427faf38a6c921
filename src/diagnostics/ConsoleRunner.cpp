#include "diagnostics/ConsoleRunner.h"

void ClConsoleRunner::Report(std::string strMessage, EDiagResult nResult)
{
    if (strMessage.empty())
        return;
    m_Out << '[' << GetResultText(nResult) << "] " << strMessage << '\n';
    m_Out.flush();
}
