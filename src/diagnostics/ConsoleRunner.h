#pragma once

#include <mutex>
#include <ostream>

#include "devicetest/DiagnosticRunner.h"

// Progress of a console run: one "[<result word>] <message>" line per step with a message.
class ClConsoleRunner : public ClDiagnosticRunner
{
public:
    explicit ClConsoleRunner(std::ostream& out) : m_Out(out) {}

    void Report(std::string strMessage, EDiagResult nResult) override;
    void EndTests(const std::function<void()>& lastCheck) override;
    // Says that an interrupt was taken, at once and from any thread (the run may be inside a long
    // step), never inside another line: the run ends at its next step, or, once its tests are done, after
    // its report.
    void ReportInterruption();

private:
    std::mutex m_Lock;
    bool m_bTestsDone = false;
    std::ostream& m_Out;
};
