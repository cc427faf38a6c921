/*
 * Runs the whole diagnostic sequence on a simulated platform and compares what it leaves behind:
 * the status log, the debug log and the HTML report in the run folder, and the messages told to a
 * recording runner. A test sets up the platform in the fixture, constructs ClDiagnostics, which
 * already creates the run folder, and then calls Run. A hook on the runner fires as a step is
 * told, which lets a test throw, interrupt or fill the disk at a chosen moment. The last tests
 * call the static helpers directly, such as those that fold results and insert the verdict.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <unistd.h>

#include <gtest/gtest.h>

#include "diagnostics/Diagnostics.h"
#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "foundation/Exception.h"
#include "foundation/TextConversion.h"
#include "support/RecordingDynamicLibrary.h"
#include "support/RunFixture.h"
#include "support/SimWN1Device.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"
#include "platform/ZelmorixIds.h"

namespace {

// Replaces every occurrence of a text (the temporary folder) so that outputs compare across machines.
std::string ReplaceAll(std::string strText, const std::string& strFrom, const std::string& strTo)
{
    // strFrom must not be empty: an empty text is found at every position, and the loop would
    // never end.
    for (std::size_t nPos = strText.find(strFrom); nPos != std::string::npos; nPos = strText.find(strFrom, nPos)) {
        strText.replace(nPos, strFrom.size(), strTo);
        // Going on behind the inserted text keeps a strTo that contains strFrom from being
        // replaced again and again.
        nPos += strTo.size();
    }
    return strText;
}

// Compares with a file of golden/; ZX_UPDATE_GOLDEN=1 rewrites the file instead (review the diff).
void ExpectGolden(const std::string& strName, const std::string& strActual)
{
    const std::filesystem::path path = std::filesystem::path(ZX_DIAGNOSTICS_GOLDEN_DIR) / strName;
    // Only the exact value 1 rewrites; an unset variable or another value, such as 0, compares. A
    // rewriting run returns before the comparison, so it passes whatever the output is.
    if (const char* szUpdate = std::getenv("ZX_UPDATE_GOLDEN"); szUpdate && std::string(szUpdate) == "1") {
        // Binary mode keeps the line ends byte for byte as the run produced them.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << strActual;
        return;
    }
    EXPECT_EQ(strActual, ReadFileText(path)) << "golden file " << path;
}

std::string SdkLogVariable()
{
    // getenv gives null for an unset variable, from which no std::string may be built. The
    // placeholder also lets a test tell an unset variable from the 0 it expects after a run.
    const char* szValue = std::getenv("ZELMORIX_SDK_LOG");
    return szValue ? szValue : "<unset>";
}

// Each test gets an output folder, a platform and a runner of its own. The runner collects the
// reports in vReports in their order and calls onReport, if it is set, with the message.
class RunThreads : public ::testing::Test
{
protected:
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    RecordingRunner runner;
};

TEST_F(RunThreads, WholeRunWithoutDevicesWritesGoldenStatusLogAndReport)
{
    // The first two messages come from one process and are joined, since a line ends only at its
    // line feed: "abc" and "def" become one line with one time stamp. The last message has no line
    // feed, so the closing line of the capture follows directly behind it.
    test.pDebugChannel = std::make_shared<FakeDebugChannel>(std::vector<STDebugMessage>{
        {1200, "abc"}, {1200, "def\n"}, {1300, "x <y> & \"z\"\n"}, {1200, "tail without line end"}});
    // The test keeps its own pointer for WaitUntilDrained while the run uses the one in the
    // platform, so both must name the same channel.
    test.platform.m_pDebugChannel = test.pDebugChannel;
    // Every scripted message reaches the log before the capture is stopped.
    runner.onReport = [&](const std::string& strMessage) {
        if (strMessage == "Disable Debug logging")
            test.pDebugChannel->WaitUntilDrained();
    };

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    // The name is the fixed time of the test clock, 2026-03-05 09:08:07, with a dash between date
    // and time.
    const std::filesystem::path runFolder = output.Path() / "20260305-090807";
    ASSERT_EQ(diagnostics.GetRunFolder(), runFolder);
    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    EXPECT_EQ(SdkLogVariable(), "0");
    // The temporary path differs from run to run, so it is replaced before the comparison; the
    // report is compared as it stands.
    ExpectGolden("run_statuslog.txt",
                 ReplaceAll(ReadFileText(runFolder / "Statuslog.txt"), output.Path().string(), "@OUTPUT@"));
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    ExpectGolden("run_report.htm", strReport);
    // Behind the opening tag of the first section title.
    const std::string strTitleAndVerdict =
        "<br><font size=3 color=blue><br><b><font size=3   color=red>failed</font></b></br>";
    // 297 is the length of the page head, which VerdictTest spells out. A head of another length
    // moves this offset in every test that uses it.
    EXPECT_EQ(strReport.substr(297, strTitleAndVerdict.size()), strTitleAndVerdict);
    EXPECT_EQ(ReadFileText(runFolder / "Debuglog.txt"), "PID 1200 [2026-Mar-05 09:08:07] => abcdef\n"
                                                        "PID 1300 [2026-Mar-05 09:08:07] => x <y> & \"z\"\n"
                                                        "PID 1200 [2026-Mar-05 09:08:07] => tail without line end"
                                                        "End Debug Capture\n");

    // The step count covers the closing "Finished" and "Log" messages too, so a step added without
    // raising the count fails here.
    ASSERT_EQ(runner.vReports.size(), static_cast<std::size_t>(ClDiagnostics::GetStepCount()));
    EXPECT_EQ(runner.vReports.front(), std::make_pair(std::string("Start Diagnose Tests"), eDiagPassed));
    EXPECT_EQ(runner.vReports[runner.vReports.size() - 2], std::make_pair(std::string("Finished"), eDiagFailed));
    // The last message is Passed although this run failed: it carries Failed in the tests where a
    // file of the run could not be written.
    EXPECT_EQ(runner.vReports.back(), std::make_pair("Log: " + runFolder.string(), eDiagPassed));
}

// A remote session is only a warning; with one of the maker's devices and every other step passed, the
// run ends with Warning and the report says passed.
TEST_F(RunThreads, WarningAloneIsAPassedRun)
{
    TempDir makerFolder;
    test.pSoftwareFacts->makerFolder = makerFolder.Path();
    test.pSoftwareFacts->executable = makerFolder.Path() / "zelmorix-scanner-diagnostic";
    test.pSystemFacts->bRemote = true;
    // A WN1 its direct-USB test reaches: a device no test knows would fail the run.
    AddSimulatedWN1(test);

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(diagnostics.GetResult(), eDiagWarning);
    // Only the remote session and the closing "Finished", which carries the result of the whole
    // run, may be other than Passed. A further step that warns on this platform shows up here by
    // its name.
    for (const auto& [strMessage, nResult] : runner.vReports)
        EXPECT_TRUE(nResult == eDiagPassed || strMessage == "Remote Desktop Services" || strMessage == "Finished")
            << strMessage << " " << nResult;
    EXPECT_NE(std::find(runner.vReports.begin(), runner.vReports.end(),
                        std::make_pair(std::string("Connected ZELMORIX devices: 1"), eDiagPassed)),
              runner.vReports.end());
    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    const std::string strTitleAndVerdict =
        "<br><font size=3 color=blue><br><b><font size=3 color=green>passed</font></b></br>Operating System";
    EXPECT_EQ(strReport.substr(297, strTitleAndVerdict.size()), strTitleAndVerdict);
}

// A connected device whose own test fails is not passed by its other tests: a PR10 whose scanner holds
// no calibration files fails its scan-API step, and the report's verdict is "failed" although its
// print-capture test passed over the fake API (its plug-in is not installed).
TEST_F(RunThreads, ConnectedDeviceWhoseOwnTestFailsIsNotPassed)
{
    TempDir makerFolder;
    test.pSoftwareFacts->makerFolder = makerFolder.Path();
    test.pSoftwareFacts->executable = makerFolder.Path() / "zelmorix-scanner-diagnostic";
    // The loader acts as if this one library were not installed, so the outcome does not depend on
    // what the test machine has.
    test.platform.m_pDynamicLibrary =
        std::make_shared<ClLoaderWithout>(std::vector<std::string>{"libzelmorixucpr10plugin.so"});
    test.pUsb->AddController(0, 4).Attach(2, SimUsbDevice::Make(ZELMORIX_VID, 0x0011, "", "PR10 Scanner", "P1"));
    // Nothing hands this object to the run; it only has to exist. It is declared before
    // diagnostics so that it lives until the run is over.
    ClFakePrintCapture printCapture;
    printCapture.AddScanner("PR10", "PR10 A");

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    const std::string strStep = "Testing scanner: PR10";
    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    // Only the scan-API step and the closing "Finished" may fail, so the failed verdict can have
    // no other cause.
    for (const auto& [strMessage, nResult] : runner.vReports)
        EXPECT_TRUE(nResult == eDiagPassed || strMessage == strStep || strMessage == "Finished")
            << strMessage << " " << nResult;
    EXPECT_NE(std::find(runner.vReports.begin(), runner.vReports.end(), std::make_pair(strStep, eDiagFailed)),
              runner.vReports.end());
    // The step has to be looked for by name: if it were missing altogether, the loop above would
    // still pass.
    EXPECT_NE(std::find(runner.vReports.begin(), runner.vReports.end(),
                        std::make_pair(std::string("Testing PrintCaptureAPI PR10"), eDiagPassed)),
              runner.vReports.end());

    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    const std::string strTitleAndVerdict =
        "<br><font size=3 color=blue><br><b><font size=3   color=red>failed</font></b></br>Operating System";
    EXPECT_EQ(strReport.substr(297, strTitleAndVerdict.size()), strTitleAndVerdict);
    EXPECT_NE(strReport.find("PRScanAPI Test PR10"), std::string::npos);
    EXPECT_NE(strReport.find("Geometric Calibration not found."), std::string::npos);
    const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    EXPECT_NE(strLog.find("(Failed) " + strStep), std::string::npos) << strLog;
}

// A run interrupted between its steps writes the report of what it gathered, which says "Aborted" behind
// its verdict, as the status log ends, so that it is not taken for the report of a whole run.
TEST_F(RunThreads, InterruptedRunsReportSaysAborted)
{
    bool bInterrupted = false;
    runner.onReport = [&](const std::string& strMessage) {
        // Once set, the flag stays set, so every later check sees the interrupt. It is raised
        // while this step is being told, and the section of the step still reaches the report.
        bInterrupted = bInterrupted || strMessage == "Get USB device tree";
    };
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.SetInterruptionCheck([&] { return bInterrupted; });
    diagnostics.Run();

    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    // "Aborted" takes the place that "Finished" has in a whole run, next to last and before the
    // "Log" message.
    EXPECT_EQ(runner.vReports[runner.vReports.size() - 2], std::make_pair(std::string("Aborted"), eDiagFailed));
    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    const std::string strTitleAndVerdict = "<br><font size=3 color=blue><br><b><font size=3   color=red>failed</font>"
                                           "</b></br><br><b><font size=3   color=red>Aborted</font></b></br>"
                                           "Operating System";
    EXPECT_EQ(strReport.substr(297, strTitleAndVerdict.size()), strTitleAndVerdict);
    EXPECT_NE(strReport.find(">USB Devicetree<"), std::string::npos) << "what was gathered is reported";
    EXPECT_EQ(strReport.find("Connected SmartCards"), std::string::npos) << "no step after the interrupt";
    EXPECT_TRUE(strReport.ends_with("</body></html>"));
}

TEST_F(RunThreads, ExceptionInsideTheSequenceAbortsWithoutReport)
{
    runner.onReport = [](const std::string& strMessage) {
        // The exception comes out of the runner while the sequence is under way. Run has to catch
        // it itself, since the call below is expected to return normally.
        if (strMessage == "Enable Debug logging")
            throw std::runtime_error("runner gone");
    };
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    EXPECT_FALSE(std::filesystem::exists(diagnostics.GetRunFolder() / "ScannerDiagnose.htm"));
    // The variable must read 0 on this path too, although the normal steps towards the end were
    // cut off.
    EXPECT_EQ(SdkLogVariable(), "0");
    const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    // The status log tells the abort first and then its reason, with the text of the exception at
    // the end of the line.
    EXPECT_NE(strLog.find("[2026-03-05 09:08:07] (Failed) Aborted \n"
                          "[2026-03-05 09:08:07] (Failed) An error occurred during test runs: runner gone \n"),
              std::string::npos)
        << strLog;
    // The capture is closed on this path as well; no message reached it, so the closing line is
    // the whole file.
    EXPECT_EQ(ReadFileText(diagnostics.GetRunFolder() / "Debuglog.txt"), "End Debug Capture\n");
}

TEST_F(RunThreads, ReportThatCannotBeWrittenFailsTheRun)
{
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    // The run folder exists before Run, which lets the test put a folder where the report file
    // belongs. Opening that path for writing then fails with the system's text for a directory.
    const std::filesystem::path reportPath = diagnostics.GetRunFolder() / "ScannerDiagnose.htm";
    std::filesystem::create_directory(reportPath);
    diagnostics.Run();

    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    EXPECT_NE(std::find(runner.vReports.begin(), runner.vReports.end(),
                        std::make_pair("Unable to write the report " + reportPath.string() + ": Is a directory",
                                       eDiagFailed)),
              runner.vReports.end());
    // The report is tried before the last two messages are told, so its failure can still turn
    // both of them to Failed.
    EXPECT_EQ(runner.vReports[runner.vReports.size() - 2], std::make_pair(std::string("Finished"), eDiagFailed));
    EXPECT_EQ(runner.vReports.back(), std::make_pair("Log: " + diagnostics.GetRunFolder().string(), eDiagFailed));
    EXPECT_TRUE(std::filesystem::is_directory(reportPath)) << "a folder that was there is left alone";
}

// On a file system with little or no room left every file the run cannot write is an error line and
// the run fails: the report is gone when it cannot be written whole; a log keeps the whole lines
// written before the fault and its line says it is incomplete, or is gone when nothing of it was
// written. "Finished", the last line and a report that was written all carry the failed result.
TEST_F(RunThreads, FullDiskFailsTheRunWithItsReasonAndLeavesNoEmptyOrCutFile)
{
    struct STCase
    {
        const char* szName;
        std::size_t nFreePages;
        // What the status log leaves: nothing, or its beginning.
        bool bStatusLogKept;
    };
    // A long search path takes two pages of the status log.
    test.pSystemFacts->environment["PATH"] = std::string(6000, 'p');
    for (const STCase& c : {STCase{"no room", 0, false}, STCase{"one page", 1, true}, STCase{"two pages", 2, true},
                            STCase{"four pages", 4, false}}) {
        SCOPED_TRACE(c.szName);
        ClSmallTmpfs disk;
        if (!disk.IsMounted())
            GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
        // The disk is filled before the constructor runs, so the logs and the report share just
        // these free pages.
        disk.Fill(c.nFreePages);
        // Each case needs a runner of its own, as the fixture's would mix the messages of all four
        // runs.
        RecordingRunner fullRunner;
        ClDiagnostics diagnostics(fullRunner, disk.Path(), test.platform);
        diagnostics.Run();

        EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
        const std::filesystem::path folder = diagnostics.GetRunFolder();
        ASSERT_GE(fullRunner.vReports.size(), 2u);
        EXPECT_EQ(fullRunner.vReports.back(), std::make_pair("Log: " + folder.string(), eDiagFailed));
        EXPECT_EQ(fullRunner.vReports[fullRunner.vReports.size() - 2], std::make_pair(std::string("Finished"), eDiagFailed));
        // What follows "Unable to write the <file> <path>: No space left on device"; none without that line.
        const auto failureNote = [&](const std::string& strWhat, const std::filesystem::path& file) {
            // The result has three states: no value when no such failed message was told, an empty
            // text when the message ends with the reason, and otherwise what follows the reason.
            const std::string strStart =
                "Unable to write the " + strWhat + " " + file.string() + ": No space left on device";
            for (const auto& [strMessage, nResult] : fullRunner.vReports) {
                if (strMessage.starts_with(strStart) && nResult == eDiagFailed)
                    return std::optional<std::string>(strMessage.substr(strStart.size()));
            }
            return std::optional<std::string>();
        };
        struct STFile
        {
            const char* szWhat;
            const char* szName;
            bool bLog;
        };
        std::size_t nFailures = 0;
        for (const STFile& file : {STFile{"status log", "Statuslog.txt", true}, STFile{"debug log", "Debuglog.txt", true},
                                   STFile{"report", "ScannerDiagnose.htm", false}}) {
            SCOPED_TRACE(file.szName);
            const std::filesystem::path path = folder / file.szName;
            const std::optional<std::string> note = failureNote(file.szWhat, path);
            nFailures += note ? 1 : 0;
            // An empty note means that nothing of the file was kept, so it must be gone and there
            // is no text to check.
            if (note && note->empty()) {
                EXPECT_FALSE(std::filesystem::exists(path));
                continue;
            }
            const std::string strText = ReadFileText(path);
            if (file.bLog) {
                // A log passes with the "incomplete" note or with none, since value_or turns a
                // missing note into the accepted text. Any other ending of the error line fails.
                EXPECT_EQ(note.value_or("; the log is incomplete"), "; the log is incomplete");
                // Even a log that was cut short must end with a whole line.
                EXPECT_TRUE(strText.ends_with("\n")) << strText;
            } else {
                // A report has no state in between: it is either gone, which the branch above
                // handled, or complete down to its closing tags.
                EXPECT_FALSE(note.has_value());
                EXPECT_TRUE(strText.ends_with("</body></html>"));
                EXPECT_NE(strText.find("<font size=3   color=red>failed</font>"), std::string::npos);
            }
        }
        const std::filesystem::path statusLog = folder / "Statuslog.txt";
        // True only for a log that was cut short, which the table expects with one and two pages.
        // With no room the note is empty, and with four pages the status log is not told as
        // incomplete; neither equals the text, so both give false.
        EXPECT_EQ(failureNote("status log", statusLog) == "; the log is incomplete", c.bStatusLogKept);
        if (c.bStatusLogKept) {
            EXPECT_TRUE(ReadFileText(statusLog).starts_with("ZELMORIX Scanner Diagnostic Tool v2.19.0.2414  (x64)\n"));
        }
        // Guards the setup: if every file had found room, the case would have checked nothing
        // about a full disk. Four pages must still be too few for all three files.
        EXPECT_GT(nFailures, 0u);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_GT(entry.file_size(), 0u) << entry.path();
    }
}

// A passing run whose status log runs out of room at its last two lines: the report, written just
// before, is written again with the verdict of the failed run, and the log keeps what it had.
TEST_F(RunThreads, StatusLogFullAtItsEndTurnsTheReportsVerdict)
{
    ClSmallTmpfs disk;
    if (!disk.IsMounted())
        GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
    TempDir makerFolder;
    test.pSoftwareFacts->makerFolder = makerFolder.Path();
    test.pSoftwareFacts->executable = makerFolder.Path() / "zelmorix-scanner-diagnostic";
    test.pSystemFacts->bRemote = true;
    // A WN1 its direct-USB test reaches: a device no test knows would fail the run.
    AddSimulatedWN1(test);
    test.pDebugChannel = std::make_shared<FakeDebugChannel>(std::vector<STDebugMessage>{{1200, "hello\n"}});
    test.platform.m_pDebugChannel = test.pDebugChannel;
    // A tmpfs hands out its room in whole pages, whose size depends on the machine, so it is asked
    // for and not assumed.
    const std::uintmax_t nPage = static_cast<std::uintmax_t>(sysconf(_SC_PAGESIZE));

    ClDiagnostics diagnostics(runner, disk.Path(), test.platform);
    const std::filesystem::path folder = diagnostics.GetRunFolder();
    // The run writes this line itself after the hook below has returned. Its 54 bytes are reserved
    // in advance, so the text must match the real status line byte by byte.
    const std::string strLastLine = "[2026-03-05 09:08:07] (Passed) Disable Debug logging \n";
    // At the last step before the end every file has the room it needs but the status log, which
    // ends right at a page: the debug log's last line fits its page, the report takes the page of
    // the file it replaces, and nothing is left.
    runner.onReport = [&](const std::string& strMessage) {
        if (strMessage != "Disable Debug logging")
            return;
        // The debug messages have to be in their log before the disk is filled; later they would
        // find no room.
        test.pDebugChannel->WaitUntilDrained();
        // The line for this step is not in the file yet while the hook runs, so its length is
        // added by hand.
        const std::uintmax_t nLength = std::filesystem::file_size(folder / "Statuslog.txt") + strLastLine.size();
        // These are the bytes missing to the next page boundary. With pages of 4096 bytes and 1000
        // bytes in the log, nLength is 1054 and nPad is 3042. The filler line then has 3019 dashes
        // and 23 bytes around them, and 1000 + 3042 + 54 gives 4096.
        std::uintmax_t nPad = (nPage - nLength % nPage) % nPage;
        // A gap below 23 would make the unsigned nPad - 23 wrap to a huge length. One more whole
        // page avoids this and keeps the end of the log on a page boundary.
        if (nPad < strLastLine.size())
            nPad += nPage;
        // A status line adds its time stamp and line end to the text.
        diagnostics.WriteStatusLine(std::string(nPad - 23, '-'));
        // The one-page file has to be there before Fill takes the rest, so that its page is held
        // for the report.
        std::ofstream(folder / "ScannerDiagnose.htm", std::ios::binary) << std::string(nPage, ' ');
        disk.Fill(0);
    };
    diagnostics.Run();

    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    const std::filesystem::path statusLog = folder / "Statuslog.txt";
    ASSERT_GE(runner.vReports.size(), 3u);
    // The failure of the status log is told before the two closing messages, so both can still
    // carry the failed result.
    const std::vector<std::pair<std::string, EDiagResult>> vEnd(runner.vReports.end() - 3, runner.vReports.end());
    EXPECT_EQ(vEnd, (std::vector<std::pair<std::string, EDiagResult>>{
                        {"Unable to write the status log " + statusLog.string() +
                             ": No space left on device; the log is incomplete",
                         eDiagFailed},
                        {"Finished", eDiagFailed},
                        {"Log: " + folder.string(), eDiagFailed}}));
    const std::string strStatus = ReadFileText(statusLog);
    EXPECT_TRUE(strStatus.ends_with(strLastLine)) << strStatus;
    // Confirms the padding: the log ends exactly at a page with its last line whole, so one more
    // byte would have needed a new page.
    EXPECT_EQ(strStatus.size() % nPage, 0u);
    const std::string strReport = ReadFileText(folder / "ScannerDiagnose.htm");
    EXPECT_TRUE(strReport.ends_with("</body></html>"));
    const std::string strTitleAndVerdict =
        "<br><font size=3 color=blue><br><b><font size=3   color=red>failed</font></b></br>Operating System";
    EXPECT_EQ(strReport.substr(297, strTitleAndVerdict.size()), strTitleAndVerdict);
}

TEST_F(RunThreads, BusyDebugChannelLeavesItsLineInTheReport)
{
    test.platform.m_pDebugChannel =
        std::make_shared<FakeDebugChannel>(std::vector<STDebugMessage>{}, EDebugListenStatus::eAlreadyRunning);
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(ReadFileText(diagnostics.GetRunFolder() / "Debuglog.txt"), "Debugger Already Running\n");
    ASSERT_GE(runner.vReports.size(), 2u);
    // The busy channel is told as the second message, right after the start, and only as a
    // Warning.
    EXPECT_EQ(runner.vReports[1],
              std::make_pair(std::string("Debugger Already Running: another capture holds the debug channel; this run "
                                         "records no debug output"),
                             EDiagResult{eDiagWarning}));
    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    // The page takes its last block from the debug log, so the single line of that file stands
    // right before the end of the page.
    EXPECT_NE(strReport.find("<br><font color=green>Debug Log Data</font><br><pre style=\"border:1px solid "
                             "green\">\nDebugger Already Running\n</pre><br><br>\n</body></html>"),
              std::string::npos);
}

// The page says it is UTF-8: debug output, device strings and system texts with control bytes or
// ill-formed sequences reach it replaced, while the debug log keeps the bytes as they were sent.
TEST_F(RunThreads, OutsideTextsReachThePageAsWellFormedUtf8)
{
    // In the page each escape byte becomes one replacement, FF and FE one each, the cut E2 82 one
    // together, and CR LF a single line feed. The first string expected below follows from that.
    const std::string strSent = "\x1B[1mbold\x1B[0m \xFF\xFE cut \xE2\x82\r\n";
    test.pDebugChannel = std::make_shared<FakeDebugChannel>(std::vector<STDebugMessage>{{1200, strSent}});
    test.platform.m_pDebugChannel = test.pDebugChannel;
    runner.onReport = [&](const std::string& strMessage) {
        if (strMessage == "Disable Debug logging")
            test.pDebugChannel->WaitUntilDrained();
    };
    test.pUsb->AddController(0, 1).Attach(1, SimUsbDevice::Make(0x1234, 0x0001, "Acme\x07", "Reader\x1B[2J", "1"));
    test.pSystemFacts->information.push_back("System Model:              Model\x01 7\x7F");

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_NE(ReadFileText(diagnostics.GetRunFolder() / "Debuglog.txt").find(strSent), std::string::npos);
    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    const std::string kReplacement = "\xEF\xBF\xBD";
    const std::string r = kReplacement;
    for (const std::string& strShown : {r + "[1mbold" + r + "[0m " + r + r + " cut " + r + "\n",
                                        "Acme" + r, "Reader" + r + "[2J", "Model" + r + " 7" + r})
        EXPECT_NE(strReport.find(strShown), std::string::npos) << strShown;
    // The way through wide text and back gives the same bytes only if nothing ill-formed had to be
    // changed on it.
    EXPECT_EQ(WideToUtf8(Utf8ToWide(strReport)), strReport) << "ill-formed UTF-8 in the page";
    // The cast matters: where char is signed, the bytes of U+FFFD itself would be negative and
    // count as below 0x20.
    const auto isControl = [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F; };
    EXPECT_EQ(std::find_if(strReport.begin(), strReport.end(), isControl), strReport.end()) << "control byte in the page";
}

TEST_F(RunThreads, RunsInOneSecondGetFoldersOfTheirOwn)
{
    // All three take the same second from the test clock, and each constructor creates its folder
    // at once, so the second and third find the name taken and count up. The status log is there
    // without a call of Run.
    ClDiagnostics first(runner, output.Path(), test.platform);
    ClDiagnostics second(runner, output.Path(), test.platform);
    ClDiagnostics third(runner, output.Path(), test.platform);
    EXPECT_EQ(first.GetRunFolder().filename(), "20260305-090807");
    EXPECT_EQ(second.GetRunFolder().filename(), "20260305-090807-1");
    EXPECT_EQ(third.GetRunFolder().filename(), "20260305-090807-2");
    for (const auto* pDiagnostics : {&first, &second, &third})
        EXPECT_TRUE(std::filesystem::exists(pDiagnostics->GetRunFolder() / "Statuslog.txt"));
}

TEST_F(RunThreads, RejectsAMissingOutputFolderOrAFile)
{
    const std::filesystem::path file = output.WriteFile("plain.txt", "x");
    const std::pair<std::filesystem::path, const char*> kCases[] = {
        {output.Path() / "missing", "Output directory does not exist."},
        {file, "Output directory must not be a file."},
    };
    for (const auto& [path, szText] : kCases) {
        try {
            ClDiagnostics diagnostics(runner, path, test.platform);
            // Reached only if the constructor did not throw; without this line such a case would
            // pass unnoticed.
            ADD_FAILURE() << "no exception for " << path;
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -45);
            // The exception's text holds more than the reason, which must be its last line.
            EXPECT_TRUE(std::string(e.what()).ends_with(std::string("\n") + szText)) << e.what();
        }
    }
    // Only plain.txt may be left, as a rejected output path must not leave a run folder behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(output.Path()), {}), 1);
}

TEST_F(RunThreads, StatusReachesRunnerAlwaysAndLogOnlyWithText)
{
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    // The results come in as 2, 0 and 1, the last from the false flag. By the fold table below,
    // the run goes to Warning, stays there and ends as Failed, which GetResult confirms.
    diagnostics.SetStatus("", 2);
    diagnostics.SetStatus("50% done %s", 0);
    diagnostics.SetStatusOk("flag", false);

    ASSERT_EQ(runner.vReports.size(), 3u);
    EXPECT_EQ(runner.vReports[0], std::make_pair(std::string(), eDiagWarning));
    EXPECT_EQ(runner.vReports[2], std::make_pair(std::string("flag"), eDiagFailed));
    // The empty message has no line here although the runner got it, and the percent signs of the
    // second stay as they are.
    EXPECT_EQ(ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt"),
              "[2026-03-05 09:08:07] (Passed) 50% done %s \n"
              "[2026-03-05 09:08:07] (Failed) flag \n");
    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
}

// nCurrent is the result gathered so far and nStep that of the step just done; the order of the
// two matters.
struct STFoldCase
{
    EDiagResult nCurrent;
    EDiagResult nStep;
    EDiagResult nExpected;
};

TEST(ResultFoldTest, FailedIsFinalAndErrorCodesGiveWayOnlyToFailuresAndErrors)
{
    // In these rows 1 wins from either side, 0 changes nothing, and a later negative code replaces
    // an earlier one, so -101 followed by -45 gives -45. Code 3 is weaker than the other error
    // codes: 3 followed by 2 gives 2 and -101 followed by 3 stays -101, whereas 7 followed by 2
    // stays 7.
    const STFoldCase kCases[] = {
        {0, 0, 0},        {0, 2, 2},       {2, 0, 2}, {0, 1, 1}, {1, 0, 1},       {1, 2, 1},       {1, -101, 1},
        {2, 3, 3},        {2, -101, -101}, {3, 2, 2}, {3, 0, 3}, {-101, 2, -101}, {-101, 3, -101}, {-101, 0, -101},
        {-101, -45, -45}, {-101, 1, 1},    {7, 2, 7}, {2, 1, 1}, {0, -200, -200},
    };
    for (const STFoldCase& c : kCases)
        EXPECT_EQ(ClDiagnostics::FoldResult(c.nCurrent, c.nStep), c.nExpected)
            << "current " << c.nCurrent << ", step " << c.nStep;
}

TEST(VerdictTest, StandsBehindTheFirstTitleTagAfterTheHead)
{
    const std::string strHead =
        "<!DOCTYPE html>\n<html style=\"font-family:'Courier New'; font-size:8.25pt\">\n<head><meta "
        "charset=\"utf-8\" /><meta name=\"viewport\" content=\"width=device-width, initial-scale = 1.0\" "
        "/><title>ZELMORIX Scanner Diagnostic</title></head><body>\n<H1>ZELMORIX Scanner Diagnostic Tool "
        "v2.19.0.2414  (x64)</H1>\n";
    // Ties this head to the offset the run tests use. A title or version text of another length
    // changes 297 there and 325 below.
    ASSERT_EQ(strHead.size(), 297u);
    const std::string strBody = "<br><font size=3 color=blue>Operating System</font><br>\n</body></html>";
    const std::string strPassed = "<br><b><font size=3 color=green>passed</font></b></br>";
    const std::string strFailed = "<br><b><font size=3   color=red>failed</font></b></br>";

    // Of these codes 0 and 2 read as passed; a failure and the error codes, positive or negative,
    // read as failed.
    const std::pair<EDiagResult, const std::string*> kCases[] = {
        {0, &strPassed}, {2, &strPassed}, {1, &strFailed}, {3, &strFailed}, {-101, &strFailed}};
    for (const auto& [nResult, pVerdict] : kCases) {
        // The second argument says where the head ends. The title tag is looked for from there,
        // and without one the verdict goes to that very place, as the last check shows.
        const std::string strReport = ClDiagnostics::InsertVerdict(strHead + strBody, strHead.size(), nResult);
        // 325 is the 297 of the head plus the 28 characters of the break and font tags that open
        // the title, so the verdict lands before the title's own text. The 16 below is the length
        // of "Operating System".
        EXPECT_EQ(strReport.substr(325, pVerdict->size()), *pVerdict) << nResult;
        EXPECT_EQ(strReport.substr(325 + pVerdict->size(), 16), "Operating System");
    }
    // Without any section title the verdict follows the head.
    EXPECT_EQ(ClDiagnostics::InsertVerdict(strHead + "</body></html>", strHead.size(), 1),
              strHead + strFailed + "</body></html>");
}

TEST(ReadTextFileTest, MissingFileGivesItsErrorText)
{
    TempDir folder;
    // A missing file raises no exception: the error text comes back in place of the content, and a
    // caller cannot tell it from a file that holds the same words.
    EXPECT_EQ(ClDiagnostics::ReadTextFile(folder.Folder(), "Functionlog.txt"), "Error: File does not exist.");
    folder.WriteFile("a.txt", "one\ntwo\n");
    EXPECT_EQ(ClDiagnostics::ReadTextFile(folder.Folder(), "a.txt"), "one\ntwo\n");
}

TEST(LogBlockTest, EscapesTheOutsideTextOnly)
{
    // The tags around the block must stay markup, so the text is escaped before they are put
    // around it. Callers pass it unescaped, or its entities would be escaped twice.
    EXPECT_EQ(ClDiagnostics::FormatLogBlock("Function Log Data", "a<b>&c\n"),
              "<br><font color=green>Function Log Data</font><br><pre style=\"border:1px solid green\">\n"
              "a&lt;b&gt;&amp;c\n</pre><br><br>\n");
}

} // namespace
