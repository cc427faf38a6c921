#pragma once

// A report object of a run interrupted before its device tests: a driver called on it builds its test,
// which ends with ClRunInterruption::STInterrupted before its first device.

#include <sstream>

#include "devicetest/RunInterruption.h"
#include "diagnostics/SystemDiagnostic.h"

class ClInterruptedReport
{
    // Made before the report, which writes to the log.
    std::ostringstream m_StatusLog;
    const ClRunInterruption m_Interruption{[] { return true; }};

public:
    ClInterruptedReport(const ClRunFolder& runFolder, const Platform& platform)
        : report(m_StatusLog, runFolder, platform)
    {
        report.SetInterruption(&m_Interruption);
    }

    ClSystemDiagnostic report;
};
