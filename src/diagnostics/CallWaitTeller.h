#pragma once

#include <functional>
#include <memory>
#include <string>

#include "devicetest/CallWaitNotice.h"
#include "devicetest/DiagnosticRunner.h"
#include "platform/Clock.h"

// Tells the operator of a long wait for a maker's call, in one line on the runner (the console, the
// window's title) and in the status log: which call of which library, for what, when the run gives it up,
// and how to end the run at once.
class ClCallWaitTeller : public ICallWaitNotice
{
public:
    // The runner is borrowed; writeStatusLine writes one line of the status log.
    ClCallWaitTeller(ClDiagnosticRunner& runner, std::function<void(const std::string&)> writeStatusLine,
                     std::shared_ptr<IClock> pClock);

    void WaitingFor(const STCallWait& wait) override;
    void WaitEnded() override;

    // "Waiting for X of libx.so (in the WN10 test): the run gives it up at 08:31:05 (after 90 s); Ctrl-C ends
    // the run now with its report", the give-up time from now (a local time of day).
    static std::string NoticeText(const STCallWait& wait, const STLocalTime& now, const std::string& strEndNow);

private:
    ClDiagnosticRunner& m_Runner;
    std::function<void(const std::string&)> m_WriteStatusLine;
    std::shared_ptr<IClock> m_pClock;
};
