#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "devicetest/DiagnosticRunner.h"
#include "devicetest/LibraryThread.h"
#include "devicetest/RunInterruption.h"
#include "diagnostics/DebugCapture.h"
#include "diagnostics/RunOutputFile.h"
#include "diagnostics/RunProgress.h"
#include "platform/Platform.h"
#include "platform/RunFolder.h"

class ClSystemDiagnostic;

// The files of a run folder.
inline constexpr const char* kDebugLogName = "Debuglog.txt";
inline constexpr const char* kReportName = "ScannerDiagnose.htm";
inline constexpr const char* kStatusLogName = "Statuslog.txt";

// A line of the status log: "[2024-01-02 03:04:05] <text>\n".
std::string FormatStatusLineAt(const STLocalTime& time, const std::string& strText);
// A call given up as the report and the status log name it: its account and where it was made, "Cut
// short by the interrupt: " before one an interrupt gave up.
std::string GivenUpCallLine(const STGivenUpCall& call);
// The title under which the report names the calls given up.
inline constexpr const char* kGivenUpTitle = "ZELMORIX Library Calls Given Up";
// The title under which the report names the devices no test reached.
inline constexpr const char* kUntestedTitle = "Untested ZELMORIX Devices";

// One diagnostic run: the time-stamped run folder with its status log, the debug-output capture, the
// test sequence, the HTML report and the overall result.
class ClDiagnostics
{
public:
    // Creates the run folder below the output folder; throws ClException -45 when the output folder is
    // missing or a file, or ClOutputFolderError when it cannot be checked or the run folder not created.
    ClDiagnostics(ClDiagnosticRunner& runner, std::filesystem::path outputFolder,
                  Platform platform = CreateLinuxPlatform());
    ~ClDiagnostics();

    ClDiagnostics(const ClDiagnostics&) = delete;
    ClDiagnostics& operator=(const ClDiagnostics&) = delete;

    // One whole run. Never throws: a failure is reported as "Aborted".
    void Run();
    // Asked before each step, after the last one and before each device of a device test; once it says
    // so the run ends there as "Aborted", with the report of what was gathered (an operator's interrupt).
    void SetInterruptionCheck(std::function<bool()> isInterrupted)
    {
        m_Interruption = ClRunInterruption(std::move(isInterrupted));
    }

    EDiagResult GetResult() const { return m_nResult; }
    // Number of progress steps of a run in which no device test runs.
    static constexpr int GetStepCount() { return 14; }
    std::filesystem::path GetRunFolder() const { return m_RunFolder.Path(); }

    void SetStatus(const std::string& strMessage, EDiagResult nResult);
    void SetStatusOk(const std::string& strMessage, bool bOk);
    void WriteStatusLine(const std::string& strText);

    void StartCapture();
    void StopCapture();

    // The whole file strName of the folder, or "Error: File does not exist.".
    static std::string ReadTextFile(const ClRunFolder& folder, std::string_view strName);
    // A captioned block of preformatted outside text (escaped).
    static std::string FormatLogBlock(const std::string& strCaption, const std::string& strText);

    // Folds one step result into a run result: Failed is final, Passed changes nothing, and an error code
    // gives way only to Failed or another error code.
    static EDiagResult FoldResult(EDiagResult nCurrent, EDiagResult nStep);

    // Puts the passed or failed verdict behind the first section-title tag after the head (right behind
    // the head when there is none); a failed verdict of an interrupted run is followed by "Aborted".
    static std::string InsertVerdict(std::string strReport, std::size_t nHeadLength, EDiagResult nResult,
                                     bool bAborted = false);

private:
    void RunTests();
    void RunSteps(ClSystemDiagnostic& report);
    // Every maker's call given up since the run began (GivenUpCalls) under a title of their own in the
    // report, a failed step each but the checks' verdicts (told already). The one an interrupt gave up,
    // which its wait has named, only in a run that interrupt ended: last, as cut short by it.
    void NameGivenUpCalls(ClSystemDiagnostic& report);
    // A failed step each, under a title of their own.
    void NameUntestedDevices(ClSystemDiagnostic& report, const std::vector<std::string>& vUntested);
    // What a finished run's report says first, as far as the interrupt let the run know it: the calls
    // given up, the one the interrupt cut short, and the devices no test reached, right under the verdict.
    void NameWhatTheInterruptLeft(ClSystemDiagnostic& report);
    void EndIfInterrupted() const;
    // Tells the run's keeper which devices no test would have reached if the process ended now.
    void TellKeeperProgress(ClSystemDiagnostic& report) const;
    // The report with the verdict of nVerdictResult, whole or not at all; false when it could not be written.
    bool WriteReport(const std::string& strReport, std::size_t nHeadLength, EDiagResult nVerdictResult);
    std::string FormatStatusLine(const std::string& strText) const;
    // A status log that can no longer be written is told to the runner once and fails the run.
    void CheckStatusLog();
    // "Finished" ("Aborted" for an interrupted run) and the last line "Log: <folder>" (passed only when
    // every file of the run was written)
    // end the status log, which is closed before both reach the runner: they carry the final result.
    void ReportEnd();

    ClDiagnosticRunner& m_Runner;
    Platform m_Platform;
    // Every file of the run is made relative to it; the capture thread's file too.
    ClRunFolder m_RunFolder;
    ClRunOutputFile m_StatusFile{ClRunOutputFile::EKind::eLog};
    std::ostream m_StatusLog{&m_StatusFile};
    bool m_bStatusLogFailureReported = false;
    // A file of the run could not be written.
    bool m_bWriteFailed = false;
    std::ostringstream m_Report;
    EDiagResult m_nResult = eDiagPassed;
    ClRunInterruption m_Interruption;
    bool m_bInterrupted = false;
    // The calls given up on in this process before the run's steps began.
    std::size_t m_nGivenUpBefore = 0;
    // The calls the library checks gave up on (GivenUpCalls from, up to), told as steps right after them.
    std::size_t m_nCheckVerdictsFrom = 0;
    std::size_t m_nCheckVerdictsTo = 0;
    // How far the steps came: what the report of a run an interrupt ended can still tell.
    STRunProgress m_Progress;
    ClDebugCapture m_Capture;
};
