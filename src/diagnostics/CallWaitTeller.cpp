#include "diagnostics/CallWaitTeller.h"

#include <cstdio>
#include <utility>

namespace {

// "90" or "1.5".
std::string SecondsText(std::chrono::milliseconds duration)
{
    char szSeconds[32];
    if (duration.count() % 1000 == 0)
        std::snprintf(szSeconds, sizeof szSeconds, "%lld", static_cast<long long>(duration.count() / 1000));
    else
        std::snprintf(szSeconds, sizeof szSeconds, "%.1f", static_cast<double>(duration.count()) / 1000.0);
    return szSeconds;
}

// The time of day a while after now, the while rounded up to a whole second, so that the run has given
// the call up once the clock shows it.
std::string TimeOfDayAfter(const STLocalTime& now, std::chrono::milliseconds later)
{
    constexpr long long kDay = 24 * 60 * 60;
    const long long nLater = (later.count() + 999) / 1000;
    const long long nSecond = (now.nHour * 3600LL + now.nMinute * 60LL + now.nSecond + nLater) % kDay;
    char szTime[16];
    std::snprintf(szTime, sizeof szTime, "%02lld:%02lld:%02lld", nSecond / 3600, nSecond / 60 % 60, nSecond % 60);
    return szTime;
}

} // namespace

ClCallWaitTeller::ClCallWaitTeller(ClDiagnosticRunner& runner, std::function<void(const std::string&)> writeStatusLine,
                                   std::shared_ptr<IClock> pClock)
    : m_Runner(runner), m_WriteStatusLine(std::move(writeStatusLine)), m_pClock(std::move(pClock))
{}

std::string ClCallWaitTeller::NoticeText(const STCallWait& wait, const STLocalTime& now, const std::string& strEndNow)
{
    std::string strText = "Waiting for " + wait.strCall + " of " + wait.strLibrary;
    if (!wait.strWhere.empty())
        strText += " (in " + wait.strWhere + ")";
    return strText + ": the run gives it up at " + TimeOfDayAfter(now, wait.left) + " (after " +
           SecondsText(wait.bound) + " s); " + strEndNow + " ends the run now with its report";
}

void ClCallWaitTeller::WaitingFor(const STCallWait& wait)
{
    try {
        const std::string strNotice = NoticeText(wait, m_pClock->LocalTime(), m_Runner.EndNowWords());
        m_WriteStatusLine(strNotice);
        m_Runner.TellWait(strNotice);
    } catch (const std::exception&) {
        // A notice that cannot be told leaves the wait as it is.
    }
}

void ClCallWaitTeller::WaitEnded()
{
    try {
        m_Runner.TellWait("");
    } catch (const std::exception&) {
    }
}
