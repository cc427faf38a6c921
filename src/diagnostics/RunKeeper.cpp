#include "diagnostics/RunKeeper.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "devicetest/LibraryThread.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/RunOutputFile.h"
#include "diagnostics/SystemDiagnostic.h"
#include "platform/Clock.h"
#include "platform/DebugChannel.h"
#include "platform/FaultCatch.h"
#include "platform/KeeperLink.h"
#include "platform/RunFolder.h"

static_assert(ClKeptRun::kRecordMax == kKeeperRecordMax);

namespace {

constexpr const char* kProcessEndedTitle = "The Run's Process Ended";
constexpr const char* kNoStepYet = "the run's start";

struct STToldCall
{
    std::uint32_t nId = 0;
    bool bMakersCode = true;
    std::string strCall;
    std::string strLibrary;
    std::string strWhere;
};

// A descriptor that came with a record the kept run does not keep is let go, as a folder held is.
void LetGo(int nFd)
{
    if (nFd >= 0)
        ClRunFolder::Adopt(nFd, {});
}

std::string Capitalised(std::string strText)
{
    if (!strText.empty())
        strText[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(strText[0])));
    return strText;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> vLines;
    while (!text.empty()) {
        const std::size_t nEnd = text.find('\n');
        vLines.emplace_back(text.substr(0, nEnd));
        text.remove_prefix(nEnd == std::string_view::npos ? text.size() : nEnd + 1);
    }
    return vLines;
}

// What the run's process started (a helper a library forked, a sanitizer's symbolizer) may hold the debug
// channel's objects a moment past that process's end.
constexpr std::chrono::seconds kChannelLetGoWait{2};

void RemoveChannelOnceLetGo(const std::string& strChannel)
{
    const auto giveUp = std::chrono::steady_clock::now() + kChannelLetGoWait;
    while (!RemoveAbandonedDebugChannel(strChannel) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// "by SIGKILL (Killed)", "with exit status 0".
std::string HowItEnded(const STRunProcessEnd& end)
{
    return end.how == STRunProcessEnd::EHow::eExited ? "with exit status " + std::to_string(end.nCode)
                                                     : "by " + SignalText(end.nCode);
}

} // namespace

struct ClKeptRun::STState
{
    bool bRun = false;
    std::optional<ClRunFolder> folder;
    std::size_t nHead = 0;
    std::chrono::milliseconds bound = kLibraryCallBound;
    std::string strReport;
    std::string strStep;
    // The maker's calls under way, in the order they began; the last one begun before.
    std::vector<STToldCall> vCalls;
    std::optional<STToldCall> lastCall;
    std::vector<STGivenUpCall> vGivenUp;
    // The last give-up, or call that faulted, after which the run must go on telling: what a stalled
    // run's line names.
    std::optional<std::string> stallCause;
    // How many of them the report names itself, and whether it names the untested devices.
    std::size_t nGivenUpNamed = 0;
    bool bUntestedNamed = false;
    std::vector<std::string> vUntested;
    std::optional<int> announcedExit;
    std::optional<std::pair<int, EFaultThread>> fault;
    std::optional<std::chrono::steady_clock::time_point> lastTold;
    std::string strCompletedPath;
    std::string strChannel = DefaultDebugChannelName();

    void Begin(ClKeeperFields& fields, int nFd)
    {
        const std::optional<std::uint64_t> nHeadLength = fields.Number<std::uint64_t>();
        const std::optional<std::uint64_t> nBound = fields.Number<std::uint64_t>();
        const std::optional<std::string_view> path = fields.Text();
        if (!nHeadLength || !nBound || !path || nFd < 0) {
            LetGo(nFd);
            return;
        }
        // The step is the process's, told before the run began too.
        std::string strKeptChannel = std::move(strChannel);
        std::string strKeptStep = std::move(strStep);
        *this = STState();
        strChannel = std::move(strKeptChannel);
        strStep = std::move(strKeptStep);
        bRun = true;
        folder = ClRunFolder::Adopt(nFd, std::filesystem::path(*path));
        nHead = static_cast<std::size_t>(*nHeadLength);
        bound = std::chrono::milliseconds(*nBound);
    }

    void TakeText(ClKeeperFields& fields)
    {
        const std::optional<std::uint64_t> nOffset = fields.Number<std::uint64_t>();
        const std::optional<std::string_view> text = fields.Text();
        // A piece beyond the text so far would leave a hole: it is not taken.
        if (!nOffset || !text || *nOffset > strReport.size())
            return;
        strReport.resize(static_cast<std::size_t>(*nOffset));
        strReport.append(*text);
    }

    void CallBegun(ClKeeperFields& fields)
    {
        const auto nId = fields.Number<std::uint32_t>();
        const auto nMakersCode = fields.Number<std::uint8_t>();
        const auto call = fields.Text();
        const auto library = fields.Text();
        const auto where = fields.Text();
        if (!nId || !nMakersCode || !call || !library || !where)
            return;
        STToldCall told{*nId, *nMakersCode != 0, std::string(*call), std::string(*library), std::string(*where)};
        if (told.bMakersCode)
            lastCall = told;
        vCalls.push_back(std::move(told));
    }

    void CallEnded(ClKeeperFields& fields)
    {
        if (const auto nId = fields.Number<std::uint32_t>())
            std::erase_if(vCalls, [nId](const STToldCall& call) { return call.nId == *nId; });
    }

    void GivenUp(ClKeeperFields& fields)
    {
        const auto nByInterrupt = fields.Number<std::uint8_t>();
        const auto library = fields.Text();
        const auto call = fields.Text();
        const auto text = fields.Text();
        const auto where = fields.Text();
        if (nByInterrupt && library && call && text && where) {
            vGivenUp.push_back({std::string(*library), std::string(*call), std::string(*text), std::string(*where),
                                *nByInterrupt != 0});
            stallCause = vGivenUp.back().strText;
        }
    }

    void CallFaulted(ClKeeperFields& fields)
    {
        const auto nSignal = fields.Number<std::int32_t>();
        if (!nSignal)
            return;
        const STToldCall* pCall = CallUnderWay();
        stallCause = pCall != nullptr ? pCall->strCall + " of " + pCall->strLibrary + " ended by " + SignalText(*nSignal)
                                      : "a maker's call that ended by " + SignalText(*nSignal);
    }

    void Fault(ClKeeperFields& fields)
    {
        const auto nSignal = fields.Number<std::int32_t>();
        const auto nThread = fields.Number<std::uint8_t>();
        if (nSignal && nThread)
            fault = std::make_pair(*nSignal, static_cast<EFaultThread>(*nThread));
    }

    // The maker's call under way in this process, the one begun last.
    const STToldCall* CallUnderWay() const
    {
        const auto it =
            std::find_if(vCalls.rbegin(), vCalls.rend(), [](const STToldCall& call) { return call.bMakersCode; });
        return it != vCalls.rend() ? &*it : nullptr;
    }

    std::string Step() const { return strStep.empty() ? kNoStepYet : strStep; }

    std::string WhereOf(const STToldCall& call) const { return call.strWhere.empty() ? Step() : call.strWhere; }

    // The Failed line that says how the process ended and what was under way.
    std::string FailedLine(const STRunProcessEnd& end) const
    {
        const STToldCall* pCall = CallUnderWay();
        if (fault && fault->second == EFaultThread::eProgram)
            return "The program ended by " + SignalText(fault->first) + " in " + Step();
        if (fault && fault->second == EFaultThread::eMakersThread) {
            const std::string strSignal = SignalText(fault->first);
            if (pCall != nullptr)
                return "A thread of " + pCall->strLibrary + " ended the process by " + strSignal + ", during " +
                       pCall->strCall + ", in " + WhereOf(*pCall);
            if (lastCall)
                return "A thread of " + lastCall->strLibrary + " ended the process by " + strSignal + ", after " +
                       lastCall->strCall + ", in " + Step();
            return "A thread of a maker's library ended the process by " + strSignal + " in " + Step();
        }
        if (end.how == STRunProcessEnd::EHow::eStalled) {
            return "The run's process made no progress for " + SecondsText(bound) + " s after " +
                   stallCause.value_or("a give-up") +
                   "; it was ended, in " + Step();
        }
        if (pCall != nullptr)
            return Capitalised(pCall->strCall + " of " + pCall->strLibrary + " ended the process " + HowItEnded(end) +
                               ", in " + WhereOf(*pCall));
        return "The run's process ended " + HowItEnded(end) + " in " + Step();
    }

    // One line for standard error, without the report's place.
    std::string EndPhrase(const STRunProcessEnd& end) const
    {
        if (end.how == STRunProcessEnd::EHow::eStalled)
            return "The run's process made no progress for " + SecondsText(bound) + " s after a give-up and was " +
                   "ended, in " + Step();
        return "The run's process ended " + HowItEnded(end) + " in " + Step();
    }

    // What the report names right under its verdict, as an interrupted run's report does.
    std::string FrontHtml(const std::string& strFailed) const
    {
        std::string strHtml = HtmlTitleLine(kProcessEndedTitle) + HtmlErrorLine(strFailed);
        if (vGivenUp.size() > nGivenUpNamed) {
            strHtml += HtmlTitleLine(kGivenUpTitle);
            for (std::size_t n = nGivenUpNamed; n < vGivenUp.size(); ++n)
                strHtml += HtmlErrorLine(GivenUpCallLine(vGivenUp[n]));
        }
        if (!bUntestedNamed && !vUntested.empty()) {
            strHtml += HtmlTitleLine(kUntestedTitle);
            for (const std::string& strLine : vUntested)
                strHtml += HtmlErrorLine(strLine);
        }
        return strHtml;
    }

    std::string Report(const std::string& strFailed) const
    {
        std::string strText = strReport;
        const std::size_t nHeadLength = std::min(nHead, strText.size());
        strText.insert(nHeadLength, FrontHtml(strFailed));
        strText += ClDiagnostics::FormatLogBlock("Debug Log Data", ClDiagnostics::ReadTextFile(*folder, kDebugLogName));
        strText += "</body></html>";
        return ClDiagnostics::InsertVerdict(std::move(strText), nHeadLength, eDiagFailed);
    }

    // The status log's end: the failed steps a completed run adds, then its end lines as a run's own.
    std::string StatusLines(const std::string& strFailed, const std::string& strReportError) const
    {
        const STLocalTime time = CreateSystemClock()->LocalTime();
        const auto failed = [&time](const std::string& strText) {
            return FormatStatusLineAt(time, "(" + GetResultText(eDiagFailed) + ") " + strText + " ");
        };
        std::string strLines;
        for (std::size_t n = nGivenUpNamed; n < vGivenUp.size(); ++n)
            strLines += failed(GivenUpCallLine(vGivenUp[n]));
        if (!bUntestedNamed) {
            for (const std::string& strLine : vUntested)
                strLines += failed(strLine);
        }
        // The fault handler has written the line of a fault of the program's own.
        if (!fault || fault->second != EFaultThread::eProgram)
            strLines += failed(strFailed);
        if (!strReportError.empty())
            strLines += failed("Unable to write the report " + strReportError);
        strLines += failed("Aborted");
        const EDiagResult nFolderResult = strReportError.empty() ? eDiagPassed : eDiagFailed;
        strLines +=
            FormatStatusLineAt(time, "(" + GetResultText(nFolderResult) + ") Log: " + folder->Path().string() + " ");
        return strLines;
    }
};

ClKeptRun::ClKeptRun() : m_pState(std::make_unique<STState>()) {}

ClKeptRun::~ClKeptRun() = default;

void ClKeptRun::SetDebugChannelName(std::string strName)
{
    m_pState->strChannel = std::move(strName);
}

void ClKeptRun::Take(const void* pData, std::size_t nSize, bool bCutShort, int nPassedFd)
{
    STState& state = *m_pState;
    const std::string_view record(static_cast<const char*>(pData), pData != nullptr ? nSize : 0);
    // A record cut short may lack what its kind needs: none of it is taken.
    if (bCutShort || record.empty()) {
        LetGo(nPassedFd);
        return;
    }
    ClKeeperFields fields(record.substr(1));
    const auto eKind = static_cast<EKeeperRecord>(record[0]);
    if (eKind != EKeeperRecord::eRunBegun)
        LetGo(nPassedFd);
    switch (eKind) {
        case EKeeperRecord::eRunBegun:
            state.Begin(fields, nPassedFd);
            break;
        case EKeeperRecord::eReportText:
            state.TakeText(fields);
            break;
        case EKeeperRecord::eStep:
            state.strStep = fields.Text().value_or("");
            break;
        case EKeeperRecord::eCallBegun:
            state.CallBegun(fields);
            break;
        case EKeeperRecord::eCallEnded:
            state.CallEnded(fields);
            break;
        case EKeeperRecord::eGivenUp:
            state.GivenUp(fields);
            break;
        case EKeeperRecord::eUntested:
            state.vUntested = SplitLines(fields.Text().value_or(""));
            break;
        case EKeeperRecord::eHeartbeat:
            break;
        case EKeeperRecord::eReportNamesLeft:
            state.nGivenUpNamed = state.vGivenUp.size();
            state.bUntestedNamed = true;
            break;
        case EKeeperRecord::eRunEnded:
            state.bRun = false;
            break;
        case EKeeperRecord::eProcessEnds:
            if (const auto nStatus = fields.Number<std::int32_t>())
                state.announcedExit = *nStatus;
            break;
        case EKeeperRecord::eFault:
            state.Fault(fields);
            break;
        case EKeeperRecord::eCallFaulted:
            state.CallFaulted(fields);
            break;
        default:
            // A kind of a later program: its records are ignored.
            return;
    }
    state.lastTold = std::chrono::steady_clock::now();
}

bool ClKeptRun::RunUnderWay() const
{
    return m_pState->bRun;
}

std::optional<int> ClKeptRun::AnnouncedExit() const
{
    return m_pState->announcedExit;
}

std::optional<std::chrono::steady_clock::time_point> ClKeptRun::StalledSince() const
{
    // Once a call was given up, or faulted (its waiter gives it up), the run's next record is due within a
    // bound: every wait it makes polls and tells, so silence that long is a process held where nothing
    // polls (a lock a parked thread holds).
    const STState& state = *m_pState;
    if (!state.bRun || !state.stallCause)
        return std::nullopt;
    return state.lastTold;
}

std::chrono::milliseconds ClKeptRun::Bound() const
{
    return m_pState->bound;
}

std::string ClKeptRun::Complete(const STRunProcessEnd& end)
{
    STState& state = *m_pState;
    if (!state.bRun || !state.folder)
        return {};
    state.bRun = false;
    const std::string strFailed = state.FailedLine(end);
    const std::string strReportError =
        ClRunOutputFile::WriteDocument(*state.folder, kReportName, state.Report(strFailed));
    const std::string strLogError = [&] {
        std::string strLines = state.StatusLines(strFailed, strReportError);
        // A line the process was writing as it ended is ended first.
        const std::optional<std::string> strLog = state.folder->ReadFile(kStatusLogName);
        if (strLog && !strLog->empty() && !strLog->ends_with('\n'))
            strLines.insert(0, "\n");
        return state.folder->AppendFile(kStatusLogName, strLines);
    }();
    RemoveChannelOnceLetGo(state.strChannel);
    const std::string strReportPath = (state.folder->Path() / kReportName).string();
    std::string strLine = state.EndPhrase(end);
    if (strReportError.empty()) {
        state.strCompletedPath = strReportPath;
        strLine += "; its report was completed: " + strReportPath;
    } else {
        strLine += "; its report could not be completed: " + strReportError;
    }
    if (!strLogError.empty())
        strLine += "; the status log could not be completed: " + strLogError;
    return strLine;
}

std::string ClKeptRun::CompletedReportPath() const
{
    return m_pState->strCompletedPath;
}
