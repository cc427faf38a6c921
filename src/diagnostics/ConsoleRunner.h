#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "devicetest/DiagnosticRunner.h"
#include "diagnostics/ConsoleWriter.h"

// Progress of a console run: one "[<result word>] <message>" line per step with a message. The lines go
// out through a writer of their own: the run never waits for the console.
class ClConsoleRunner : public ClDiagnosticRunner
{
public:
    // write puts one text on the console and returns once it is there.
    explicit ClConsoleRunner(std::function<void(const std::string&)> write) : m_Writer(std::move(write)) {}
    explicit ClConsoleRunner(std::ostream& out);

    void Report(std::string strMessage, EDiagResult nResult) override;
    void EndTests(const std::function<void()>& lastCheck) override;
    std::string EndNowWords() const override { return "Ctrl-C"; }
    void TellWait(const std::string& strNotice) override;
    void ShowLine(const std::string& strLine) override;
    // Says that an interrupt was taken, at once and from any thread (the run may be inside a long
    // step), never inside another line: the run ends at its next step, or, once its tests are done, after
    // its report.
    void ReportInterruption();
    // Waits until every line told so far is on the console, at most for limit; false when the console did
    // not take them (its output stopped, a full pipe).
    bool Finish(std::chrono::milliseconds limit) { return m_Writer.Drain(limit); }

private:
    void WriteLine(std::string strLine);

    std::mutex m_Lock;
    bool m_bTestsDone = false;
    ClConsoleWriter m_Writer;
};
