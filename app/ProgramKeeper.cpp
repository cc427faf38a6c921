#include "ProgramKeeper.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "diagnostics/RunKeeper.h"
#include "gui/ProgramLauncher.h"
#include "platform/ProcessKeeper.h"

namespace {

// The report opened as the window's Result opens it; a failure is told on standard error.
void OpenCompletedReport(const std::string& strReport)
{
    if (strReport.empty())
        return;
    // Absolute, so that a path beginning with "-" is not taken for an option.
    std::error_code error;
    const std::filesystem::path report = std::filesystem::absolute(strReport, error);
    ClProgramReaper opener;
    opener.Launch({"xdg-open", error ? strReport : report.string()}, [strReport](const std::string& strWhy) {
        std::cerr << "Cannot open the report " << strReport << ": xdg-open " << strWhy << "." << std::endl;
    });
}

class ClProgramKeptRun final : public IKeptRun
{
public:
    explicit ClProgramKeptRun(bool bWindow) : m_bWindow(bWindow) {}

    void Take(const void* pData, std::size_t nSize, bool bCutShort, int nPassedFd) override
    {
        m_Run.Take(pData, nSize, bCutShort, nPassedFd);
    }
    bool RunUnderWay() const override { return m_Run.RunUnderWay(); }
    std::optional<int> AnnouncedExit() const override { return m_Run.AnnouncedExit(); }
    std::optional<std::chrono::steady_clock::time_point> StalledSince() const override { return m_Run.StalledSince(); }
    std::chrono::milliseconds Bound() const override { return m_Run.Bound(); }
    std::string Complete(const STKeptProcessEnd& end) override
    {
        std::string strLine = m_Run.Complete(end);
        // The window went without a word: its report says why.
        if (m_bWindow)
            OpenCompletedReport(m_Run.CompletedReportPath());
        return strLine;
    }

private:
    ClKeptRun m_Run;
    const bool m_bWindow;
};

} // namespace

void RunUnderKeeper(bool bWindow)
{
    TellKeeperOn(StartKeptProcess([bWindow] { return std::make_unique<ClProgramKeptRun>(bWindow); }));
}
