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
};
