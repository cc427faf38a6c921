#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Result of a step, a device test or a whole run: 0..3 as below, any other value an error code
// (as a rule a negative code of the error table).
using EDiagResult = std::int32_t;

inline constexpr EDiagResult eDiagPassed = 0;
inline constexpr EDiagResult eDiagFailed = 1;
inline constexpr EDiagResult eDiagWarning = 2;
inline constexpr EDiagResult eDiagNotApplicable = 3;

// "Passed", "Failed", "Warning", or "Error: " and the value in decimal.
std::string GetResultText(EDiagResult nResult);

// Progress sink of a run: the console runner or the window's panel.
class ClDiagnosticRunner
{
public:
    virtual ~ClDiagnosticRunner() = default;
    virtual void Report(std::string strMessage, EDiagResult nResult) = 0;
    // The run's last look at the interrupt (lastCheck throws when one was made); from there on the tests
    // are done and the run only writes its report. A runner that tells of an interrupt from another
    // thread takes the check and the change as one, so that what it tells comes true.
    virtual void EndTests(const std::function<void()>& lastCheck) { lastCheck(); }
    // What ends the run at once from here ("Ctrl-C", "the close box"), as a long wait tells it.
    virtual std::string EndNowWords() const { return "an interrupt"; }
    // A long wait for a maker's call told (strNotice, one line), then its end (an empty text).
    virtual void TellWait(const std::string& /*strNotice*/) {}
    // A line of a section meant for the console as well (the USB device tree); by default on standard output.
    virtual void ShowLine(const std::string& strLine) { ShowOnStandardOutput(strLine); }
    static void ShowOnStandardOutput(const std::string& strLine);
};
