/*
 * Carries out one diagnostic run and leaves its results in a new time-stamped folder: status log,
 * debug log and HTML report. The constructor creates the folder and opens the status log; Run then
 * starts the debug capture, runs the tests, stops the capture, adds its log to the report, writes
 * the report and ends the status log. Steps tell their outcome through SetStatus, which folds it
 * into one overall result, shows it on the runner and logs it. That result decides the verdict,
 * and a failed write of any of these files turns it to failed.
 */
#include "diagnostics/Diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include "devicetest/DiagLogger.h"
#include "diagnostics/KeeperTeller.h"
#include "diagnostics/OutputFolder.h"
#include "diagnostics/ProgramVersion.h"
#include "diagnostics/SystemDiagnostic.h"
#include "foundation/Exception.h"
#include "platform/FaultCatch.h"

namespace {

constexpr std::int32_t kErrorOutputFolder = -45;
constexpr int kMaxRunFolderSuffix = 1000;

// Opening tag of a section title: the verdict goes right behind the first one.
constexpr std::string_view kTitleTag = "<br><font size=3 color=blue>";

std::string FormatFolderStamp(const STLocalTime& time)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", time.nYear, time.nMonth, time.nDay, time.nHour,
                  time.nMinute, time.nSecond);
    return buffer;
}

constexpr const char* kMissingFileText = "Error: File does not exist.";

// Creates a folder of its own for this run below the output folder: when the time-stamped name exists
// already (two runs in one second), "-1", "-2", ... is appended.
ClRunFolder CreateRunFolder(const std::filesystem::path& outputFolder, const std::string& strStamp)
{
    // Missing folder and plain file are told apart here, so that each gets its own message before
    // anything is created.
    const std::optional<std::filesystem::file_status> status = QueryOutputFolder(outputFolder);
    if (!status)
        throw ClException("Output directory does not exist.", kErrorOutputFolder, true);
    if (std::filesystem::is_regular_file(*status))
        throw ClException("Output directory must not be a file.", kErrorOutputFolder, true);
    // Suffix 0 is the bare stamp, so a run in the same second tries "20261214-135443", then
    // "20261214-135443-1", and so on up to "-1000".
    for (int nSuffix = 0; nSuffix <= kMaxRunFolderSuffix; ++nSuffix) {
        const std::filesystem::path folder =
            outputFolder / (nSuffix == 0 ? strStamp : strStamp + "-" + std::to_string(nSuffix));
        try {
            // An empty result means the name is taken and the next suffix is tried; any file
            // system error ends the search at once, since another name would not help.
            if (std::optional<ClRunFolder> created = ClRunFolder::CreateNew(folder))
                return std::move(*created);
        } catch (const std::filesystem::filesystem_error& e) {
            throw ClOutputFolderError(OutputFolderErrorText("create the run folder", folder, e.code()));
        }
    }
    throw ClOutputFolderError(OutputFolderErrorText("create the run folder", outputFolder / strStamp,
                                                    std::make_error_code(std::errc::file_exists)));
}

// Leaves the body element open; Run closes it behind the debug log. The length of this text is
// also where InsertVerdict starts its search.
std::string ReportHead()
{
    std::string head;
    head += "<!DOCTYPE html>\n";
    head += "<html style=\"font-family:'Courier New'; font-size:8.25pt\">\n";
    head += "<head><meta charset=\"utf-8\" /><meta name=\"viewport\" content=\"width=device-width, initial-scale = "
            "1.0\" /><title>ZELMORIX Scanner Diagnostic</title></head><body>\n";
    head += "<H1>";
    head += kProgramTitleX64;
    head += "</H1>\n";
    return head;
}

bool VerdictPasses(EDiagResult nResult)
{
    // A warning still counts as passed. Every other value, eDiagNotApplicable and error codes
    // included, makes the report say failed.
    return nResult == eDiagPassed || nResult == eDiagWarning;
}

std::string Verdict(EDiagResult nResult, bool bAborted)
{
    if (VerdictPasses(nResult))
        return "<br><b><font size=3 color=green>passed</font></b></br>";
    std::string strVerdict = "<br><b><font size=3   color=red>failed</font></b></br>";
    // As the status log ends, so that the report alone tells an interrupted run from a whole one.
    if (bAborted)
        strVerdict += "<br><b><font size=3   color=red>Aborted</font></b></br>";
    return strVerdict;
}

} // namespace

// The verdict stands between the heading and the text of the first section title; the place is found,
// not fixed, so that it holds for any head.
std::string ClDiagnostics::InsertVerdict(std::string strReport, std::size_t nHeadLength, EDiagResult nResult,
                                         bool bAborted)
{
    // Keeps the offset inside the text, as insert throws for a position beyond its end.
    nHeadLength = std::min(nHeadLength, strReport.size());
    std::size_t nPosition = strReport.find(kTitleTag, nHeadLength);
    // A report without a section title gets the verdict directly behind its head.
    nPosition = nPosition == std::string::npos ? nHeadLength : nPosition + kTitleTag.size();
    strReport.insert(nPosition, Verdict(nResult, bAborted));
    return strReport;
}

// The initializers of m_RunFolder and m_Capture read m_Platform, so it must stay declared before
// both.
ClDiagnostics::ClDiagnostics(ClDiagnosticRunner& runner, std::filesystem::path outputFolder, Platform platform)
    : m_Runner(runner), m_Platform(std::move(platform)),
      m_RunFolder(CreateRunFolder(outputFolder, FormatFolderStamp(m_Platform.m_pClock->LocalTime()))),
      m_Capture(m_Platform)
{
    if (!m_StatusFile.Open(m_RunFolder, kStatusLogName)) {
        // A run that cannot start leaves no empty folder behind.
        m_RunFolder.RemoveIfEmpty();
        throw ClOutputFolderError("Unable to create the status log " + m_StatusFile.Error());
    }
}

// Joins a capture that still runs; a thread is never left behind.
ClDiagnostics::~ClDiagnostics()
{
    // Takes the descriptor from the fault handlers while m_StatusFile still exists; after that it
    // could belong to another file.
    SetFaultLog(-1);
}

EDiagResult ClDiagnostics::FoldResult(EDiagResult nCurrent, EDiagResult nStep)
{
    // A passed step changes nothing, and a failed run stays failed whatever follows.
    if (nStep == eDiagPassed || nCurrent == eDiagFailed)
        return nCurrent;
    // Values outside eDiagPassed to eDiagNotApplicable are error codes. An error gives way only to
    // eDiagFailed or a later error: error then warning stays the error, warning then error becomes
    // the error. Between ordinary results the later one wins.
    const bool bCurrentIsError = nCurrent < eDiagPassed || nCurrent > eDiagNotApplicable;
    const bool bStepIsError = nStep < eDiagPassed || nStep > eDiagNotApplicable;
    if (bCurrentIsError && !bStepIsError && nStep != eDiagFailed)
        return nCurrent;
    return nStep;
}

void ClDiagnostics::SetStatus(const std::string& strMessage, EDiagResult nResult)
{
    // Folded first, so that even a step without a message, which gets no status line, counts in
    // the overall result.
    m_nResult = FoldResult(m_nResult, nResult);
    m_Runner.Report(strMessage, nResult);
    if (!strMessage.empty())
        WriteStatusLine("(" + GetResultText(nResult) + ") " + strMessage + " ");
}

void ClDiagnostics::SetStatusOk(const std::string& strMessage, bool bOk)
{
    SetStatus(strMessage, bOk ? eDiagPassed : eDiagFailed);
}

std::string FormatStatusLineAt(const STLocalTime& time, const std::string& strText)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", time.nYear, time.nMonth, time.nDay,
                  time.nHour, time.nMinute, time.nSecond);
    return stamp + strText + '\n';
}

std::string GivenUpCallLine(const STGivenUpCall& call)
{
    // Text "X" with place "Y" gives "X, in Y", and behind the interrupt words when the call was
    // ended that way.
    const std::string strLine = call.strText + (call.strWhere.empty() ? "" : ", in " + call.strWhere);
    return call.bByInterrupt ? "Cut short by the interrupt: " + strLine : strLine;
}

std::string ClDiagnostics::FormatStatusLine(const std::string& strText) const
{
    return FormatStatusLineAt(m_Platform.m_pClock->LocalTime(), strText);
}

void ClDiagnostics::WriteStatusLine(const std::string& strText)
{
    m_StatusLog << FormatStatusLine(strText);
    // Flushed line by line, so that a write error shows in the check that follows and a crash
    // loses no earlier line.
    m_StatusLog.flush();
    CheckStatusLog();
}

void ClDiagnostics::CheckStatusLog()
{
    if (!m_StatusFile.Failed() || m_bStatusLogFailureReported)
        return;
    // Set before anything is told, so the failure is reported once. The report goes straight to
    // the runner, because SetStatus would write to the log that has just failed.
    m_bStatusLogFailureReported = true;
    m_bWriteFailed = true;
    m_nResult = FoldResult(m_nResult, eDiagFailed);
    m_Runner.Report("Unable to write the status log " + m_StatusFile.FailureText(), eDiagFailed);
}

// Ends the status log, then tells the runner the same two results. The check after Close can still
// turn the run to failed, so the runner may show a worse result than the log's last lines.
void ClDiagnostics::ReportEnd()
{
    const std::string strFolder = "Log: " + m_RunFolder.Path().string();
    const std::string strEnd = m_bInterrupted ? "Aborted" : "Finished";
    // Both lines in one flush: a log cut back to its last good flush holds both or neither.
    m_StatusLog << FormatStatusLine("(" + GetResultText(m_nResult) + ") " + strEnd + " ")
                << FormatStatusLine("(" + GetResultText(m_bWriteFailed ? eDiagFailed : eDiagPassed) + ") " +
                                    strFolder + " ");
    // Must come before Close, which ends the life of the descriptor the fault handlers hold.
    SetFaultLog(-1);
    m_StatusFile.Close();
    CheckStatusLog();
    m_Runner.Report(strEnd, m_nResult);
    const EDiagResult nFolderResult = m_bWriteFailed ? eDiagFailed : eDiagPassed;
    m_nResult = FoldResult(m_nResult, nFolderResult);
    m_Runner.Report(strFolder, nFolderResult);
}

std::string ClDiagnostics::ReadTextFile(const ClRunFolder& folder, std::string_view strName)
{
    return folder.ReadFile(strName).value_or(kMissingFileText);
}

std::string ClDiagnostics::FormatLogBlock(const std::string& strCaption, const std::string& strText)
{
    // Only strText is escaped; strCaption goes in as it stands and has to be valid HTML already.
    return "<br><font color=green>" + strCaption + "</font><br><pre style=\"border:1px solid green\">\n" +
           HtmlEscape(strText) + "</pre><br><br>\n";
}

void ClDiagnostics::EndIfInterrupted() const
{
    m_Interruption.EndIfInterrupted();
}

void ClDiagnostics::StartCapture()
{
    m_Capture.Start(m_RunFolder, kDebugLogName);
}

void ClDiagnostics::StopCapture()
{
    m_Capture.Stop();
}

void ClDiagnostics::Run()
{
    m_nResult = eDiagPassed;
    m_bInterrupted = false;
    // The status log is open since construction, so a failure from before this run counts too.
    m_bWriteFailed = m_StatusFile.Failed();
    // A fault of the program's own still ends it, after a line in the status log naming the step.
    InstallFaultHandlers();
    SetFaultLog(m_StatusFile.Descriptor());
    SetFaultStep("Start Diagnose Tests");
    try {
        StartCapture();
        const std::string strHead = ReportHead();
        // Empties the report of an earlier Run; without it the new head would follow the old text.
        m_Report.str("");
        m_Report << strHead;
        TellKeeperRunBegun(m_RunFolder, strHead, RunCallBound(m_Platform, kLibraryCallBound));
        m_StatusLog << kProgramTitleX64 << '\n';
        m_StatusLog.flush();
        SetStatus("Start Diagnose Tests", eDiagPassed);
        // A run whose debug output goes unrecorded says so at its start.
        if (const std::string strListenFailure = m_Capture.ListenFailure(); !strListenFailure.empty())
            SetStatus(strListenFailure, eDiagWarning);

        RunTests();

        // The capture has to be joined before its error is read and its file is taken into the
        // report.
        StopCapture();
        if (!m_Capture.WriteError().empty()) {
            m_bWriteFailed = true;
            SetStatus("Unable to write the debug log " + m_Capture.WriteError(), eDiagFailed);
        }
        m_Report << FormatLogBlock("Debug Log Data", ReadTextFile(m_RunFolder, kDebugLogName))
                 << "</body></html>";
        // Kept apart because WriteReport and ReportEnd can both change m_nResult, and the verdict
        // in the written report must be comparable with the final one.
        const EDiagResult nVerdictResult = m_nResult;
        SetFaultStep("writing the report");
        // The report is written a second time only if the verdict flips, for example from a
        // warning, which passes, to failed. After a failed first write there is no second attempt.
        const bool bReportWritten = WriteReport(m_Report.str(), strHead.size(), nVerdictResult);
        ReportEnd();
        // A status log that failed at its end failed the run after the report was written.
        if (bReportWritten && VerdictPasses(m_nResult) != VerdictPasses(nVerdictResult))
            WriteReport(m_Report.str(), strHead.size(), m_nResult);
    } catch (const std::exception& e) {
        SetFaultLog(-1);
        m_nResult = eDiagFailed;
        // Does nothing if the exception came after the capture was stopped. No report is written
        // on this path.
        StopCapture();
        SetStatus("Aborted", eDiagFailed);
        SetStatus(std::string("An error occurred during test runs: ") + e.what(), eDiagFailed);
    }
    // Reached after a completed run and after a caught exception alike, so the keeper always gets
    // the final result.
    TellKeeperRunEnded(m_nResult);
}

bool ClDiagnostics::WriteReport(const std::string& strReport, std::size_t nHeadLength, EDiagResult nVerdictResult)
{
    // The verdict goes into a copy, so the report text stays without one and can be written again
    // with another.
    const std::string strError = ClRunOutputFile::WriteDocument(
        m_RunFolder, kReportName, InsertVerdict(strReport, nHeadLength, nVerdictResult, m_bInterrupted));
    if (strError.empty())
        return true;
    // Set before ReportEnd runs, so that the line naming the folder shows failed as well.
    m_bWriteFailed = true;
    SetStatus("Unable to write the report " + strError, eDiagFailed);
    return false;
}
