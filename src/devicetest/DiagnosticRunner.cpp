/*
 * Turns result codes into report words and gives runners their default way to print a line.
 */
#include "devicetest/DiagnosticRunner.h"

#include <iostream>

std::string GetResultText(EDiagResult nResult)
{
    switch (nResult) {
        case eDiagPassed:
            return "Passed";
        case eDiagFailed:
            return "Failed";
        case eDiagWarning:
            return "Warning";
        default:
            return "Error: " + std::to_string(nResult);
    }
}

void ClDiagnosticRunner::ShowOnStandardOutput(const std::string& strLine)
{
    // std::endl flushes, so the line appears at once even through a pipe.
    std::cout << strLine << std::endl;
}
