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
    // Says that an interrupt was taken, at once and from any thread (the run may be inside a long
    // step), never inside another line.
    void ReportInterruption();

private:
    std::mutex m_Lock;
    std::ostream& m_Out;
};
