#include "devicetest/DiagnosticRunner.h"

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
