#pragma once

#include <ostream>

#include "devicetest/DiagnosticRunner.h"

// Progress of a console run: one "[<result word>] <message>" line per step with a message.
class ClConsoleRunner : public ClDiagnosticRunner
{
public:
    explicit ClConsoleRunner(std::ostream& out) : m_Out(out) {}

    void Report(std::string strMessage, EDiagResult nResult) override;

private:
    std::ostream& m_Out;
};
