#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "diagnostics/Diagnostics.h"
#include "fakes/printcaptureapi/FakePrintCapture.h"
#include "foundation/Exception.h"
#include "support/RecordingDynamicLibrary.h"
#include "support/RunFixture.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"
#include "platform/ZelmorixIds.h"

namespace {

// Replaces every occurrence of a text (the temporary folder) so that outputs compare across machines.
std::string ReplaceAll(std::string strText, const std::string& strFrom, const std::string& strTo)
{
    for (std::size_t nPos = strText.find(strFrom); nPos != std::string::npos; nPos = strText.find(strFrom, nPos)) {
        strText.replace(nPos, strFrom.size(), strTo);
        nPos += strTo.size();
    }
    return strText;
}

// Compares with a file of golden/; ZX_UPDATE_GOLDEN=1 rewrites the file instead (review the diff).
void ExpectGolden(const std::string& strName, const std::string& strActual)
{
    const std::filesystem::path path = std::filesystem::path(ZX_DIAGNOSTICS_GOLDEN_DIR) / strName;
    if (const char* szUpdate = std::getenv("ZX_UPDATE_GOLDEN"); szUpdate && std::string(szUpdate) == "1") {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << strActual;
        return;
    }
    EXPECT_EQ(strActual, ReadFileText(path)) << "golden file " << path;
}

std::string SdkLogVariable()
{
    const char* szValue = std::getenv("ZELMORIX_SDK_LOG");
    return szValue ? szValue : "<unset>";
}

class RunThreads : public ::testing::Test
{
protected:
    TempDir output;
    STTestPlatform test = MakeTestPlatform();
    RecordingRunner runner;
};

TEST_F(RunThreads, WholeRunWithoutDevicesWritesGoldenStatusLogAndReport)
{
    test.pDebugChannel = std::make_shared<FakeDebugChannel>(std::vector<STDebugMessage>{
        {1200, "abc"}, {1200, "def\n"}, {1300, "x <y> & \"z\"\n"}, {1200, "tail without line end"}});
    test.platform.m_pDebugChannel = test.pDebugChannel;
    // Every scripted message reaches the log before the capture is stopped.
    runner.onReport = [&](const std::string& strMessage) {
        if (strMessage == "Disable Debug logging")
            test.pDebugChannel->WaitUntilDrained();
    };

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    const std::filesystem::path runFolder = output.Path() / "20260305-090807";
    ASSERT_EQ(diagnostics.GetRunFolder(), runFolder);
    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    EXPECT_EQ(SdkLogVariable(), "0");
    ExpectGolden("run_statuslog.txt",
                 ReplaceAll(ReadFileText(runFolder / "Statuslog.txt"), output.Path().string(), "@OUTPUT@"));
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    ExpectGolden("run_report.htm", strReport);
    // Behind the opening tag of the first section title.
    const std::string strTitleAndVerdict =
        "<br><font size=3 color=blue><br><b><font size=3   color=red>failed</font></b></br>";
    EXPECT_EQ(strReport.substr(297, strTitleAndVerdict.size()), strTitleAndVerdict);
    EXPECT_EQ(ReadFileText(runFolder / "Debuglog.txt"), "PID 1200 [2026-Mar-05 09:08:07] => abcdef\n"
                                                        "PID 1300 [2026-Mar-05 09:08:07] => x <y> & \"z\"\n"
                                                        "PID 1200 [2026-Mar-05 09:08:07] => tail without line end"
                                                        "End Debug Capture\n");

    ASSERT_EQ(runner.vReports.size(), static_cast<std::size_t>(ClDiagnostics::GetStepCount()));
    EXPECT_EQ(runner.vReports.front(), std::make_pair(std::string("Start Diagnose Tests"), eDiagPassed));
    EXPECT_EQ(runner.vReports[runner.vReports.size() - 2], std::make_pair(std::string("Finished"), eDiagFailed));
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
    test.pUsb->AddController(0, 4).Attach(2, SimUsbDevice::Make(ZELMORIX_VID, 0x0099, "", "Prototype", "P1"));

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(diagnostics.GetResult(), eDiagWarning);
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
    test.platform.m_pDynamicLibrary =
        std::make_shared<ClLoaderWithout>(std::vector<std::string>{"libzelmorixucpr10plugin.so"});
    test.pUsb->AddController(0, 4).Attach(2, SimUsbDevice::Make(ZELMORIX_VID, 0x0011, "", "PR10 Scanner", "P1"));
    ClFakePrintCapture printCapture;
    printCapture.AddScanner("PR10", "PR10 A");

    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    const std::string strStep = "Testing scanner: PR10";
    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    for (const auto& [strMessage, nResult] : runner.vReports)
        EXPECT_TRUE(nResult == eDiagPassed || strMessage == strStep || strMessage == "Finished")
            << strMessage << " " << nResult;
    EXPECT_NE(std::find(runner.vReports.begin(), runner.vReports.end(), std::make_pair(strStep, eDiagFailed)),
              runner.vReports.end());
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

TEST_F(RunThreads, ExceptionInsideTheSequenceAbortsWithoutReport)
{
    runner.onReport = [](const std::string& strMessage) {
        if (strMessage == "Enable Debug logging")
            throw std::runtime_error("runner gone");
    };
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    EXPECT_FALSE(std::filesystem::exists(diagnostics.GetRunFolder() / "ScannerDiagnose.htm"));
    EXPECT_EQ(SdkLogVariable(), "0");
    const std::string strLog = ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt");
    EXPECT_NE(strLog.find("[2026-03-05 09:08:07] (Failed) Aborted \n"
                          "[2026-03-05 09:08:07] (Failed) An error occurred during test runs: runner gone \n"),
              std::string::npos)
        << strLog;
    EXPECT_EQ(ReadFileText(diagnostics.GetRunFolder() / "Debuglog.txt"), "End Debug Capture\n");
}

TEST_F(RunThreads, ReportThatCannotBeWrittenFailsTheRun)
{
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    const std::filesystem::path reportPath = diagnostics.GetRunFolder() / "ScannerDiagnose.htm";
    std::filesystem::create_directory(reportPath);
    diagnostics.Run();

    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
    EXPECT_NE(std::find(runner.vReports.begin(), runner.vReports.end(),
                        std::make_pair("Unable to write the report " + reportPath.string() + ": Is a directory",
                                       eDiagFailed)),
              runner.vReports.end());
    EXPECT_EQ(runner.vReports[runner.vReports.size() - 2], std::make_pair(std::string("Finished"), eDiagFailed));
    EXPECT_EQ(runner.vReports.back(), std::make_pair("Log: " + diagnostics.GetRunFolder().string(), eDiagFailed));
    EXPECT_TRUE(std::filesystem::is_directory(reportPath)) << "a folder that was there is left alone";
}

// On a file system with little or no room left every file the run cannot write whole is an error
// line and is gone, the run fails, and its folder is not reported as a passed log. The status log's
// own failure reaches the runner only, as the log cannot hold it.
TEST_F(RunThreads, FullDiskFailsTheRunWithItsReasonAndLeavesNoEmptyOrCutFile)
{
    struct STCase
    {
        const char* szName;
        std::size_t nFreePages;
    };
    for (const STCase& c : {STCase{"no room", 0}, STCase{"one page", 1}}) {
        SCOPED_TRACE(c.szName);
        ClSmallTmpfs disk;
        if (!disk.IsMounted())
            GTEST_SKIP() << "needs a file system of a few pages of its own, " << disk.Reason();
        disk.Fill(c.nFreePages);
        RecordingRunner fullRunner;
        ClDiagnostics diagnostics(fullRunner, disk.Path(), test.platform);
        diagnostics.Run();

        EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
        const std::filesystem::path folder = diagnostics.GetRunFolder();
        ASSERT_FALSE(fullRunner.vReports.empty());
        EXPECT_EQ(fullRunner.vReports.back(), std::make_pair("Log: " + folder.string(), eDiagFailed));
        std::size_t nFailures = 0;
        for (const char* szFile : {"Statuslog.txt", "Debuglog.txt", "ScannerDiagnose.htm"}) {
            const std::filesystem::path file = folder / szFile;
            const bool bReported = std::any_of(fullRunner.vReports.begin(), fullRunner.vReports.end(), [&](const auto& r) {
                return r.first.starts_with("Unable to write the ") &&
                       r.first.ends_with(file.string() + ": No space left on device") && r.second == eDiagFailed;
            });
            nFailures += bReported ? 1 : 0;
            if (bReported)
                EXPECT_FALSE(std::filesystem::exists(file)) << szFile;
            else
                EXPECT_GT(std::filesystem::file_size(file), 0u) << szFile;
        }
        EXPECT_GT(nFailures, 0u);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_GT(entry.file_size(), 0u) << entry.path();
    }
}

TEST_F(RunThreads, BusyDebugChannelLeavesItsLineInTheReport)
{
    test.platform.m_pDebugChannel =
        std::make_shared<FakeDebugChannel>(std::vector<STDebugMessage>{}, EDebugListenStatus::eAlreadyRunning);
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.Run();

    EXPECT_EQ(ReadFileText(diagnostics.GetRunFolder() / "Debuglog.txt"), "Debugger Already Running\n");
    const std::string strReport = ReadFileText(diagnostics.GetRunFolder() / "ScannerDiagnose.htm");
    EXPECT_NE(strReport.find("<br><font color=green>Debug Log Data</font><br><pre style=\"border:1px solid "
                             "green\">\nDebugger Already Running\n</pre><br><br>\n</body></html>"),
              std::string::npos);
}

TEST_F(RunThreads, RunsInOneSecondGetFoldersOfTheirOwn)
{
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
            ADD_FAILURE() << "no exception for " << path;
        } catch (const ClException& e) {
            EXPECT_EQ(e.GetErrorCode(), -45);
            EXPECT_TRUE(std::string(e.what()).ends_with(std::string("\n") + szText)) << e.what();
        }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(output.Path()), {}), 1);
}

TEST_F(RunThreads, StatusReachesRunnerAlwaysAndLogOnlyWithText)
{
    ClDiagnostics diagnostics(runner, output.Path(), test.platform);
    diagnostics.SetStatus("", 2);
    diagnostics.SetStatus("50% done %s", 0);
    diagnostics.SetStatusOk("flag", false);

    ASSERT_EQ(runner.vReports.size(), 3u);
    EXPECT_EQ(runner.vReports[0], std::make_pair(std::string(), eDiagWarning));
    EXPECT_EQ(runner.vReports[2], std::make_pair(std::string("flag"), eDiagFailed));
    EXPECT_EQ(ReadFileText(diagnostics.GetRunFolder() / "Statuslog.txt"),
              "[2026-03-05 09:08:07] (Passed) 50% done %s \n"
              "[2026-03-05 09:08:07] (Failed) flag \n");
    EXPECT_EQ(diagnostics.GetResult(), eDiagFailed);
}

struct STFoldCase
{
    EDiagResult nCurrent;
    EDiagResult nStep;
    EDiagResult nExpected;
};

TEST(ResultFoldTest, FailedIsFinalAndErrorCodesGiveWayOnlyToFailuresAndErrors)
{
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
    ASSERT_EQ(strHead.size(), 297u);
    const std::string strBody = "<br><font size=3 color=blue>Operating System</font><br>\n</body></html>";
    const std::string strPassed = "<br><b><font size=3 color=green>passed</font></b></br>";
    const std::string strFailed = "<br><b><font size=3   color=red>failed</font></b></br>";

    const std::pair<EDiagResult, const std::string*> kCases[] = {
        {0, &strPassed}, {2, &strPassed}, {1, &strFailed}, {3, &strFailed}, {-101, &strFailed}};
    for (const auto& [nResult, pVerdict] : kCases) {
        const std::string strReport = ClDiagnostics::InsertVerdict(strHead + strBody, strHead.size(), nResult);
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
    EXPECT_EQ(ClDiagnostics::ReadTextFile(folder.Path() / "Functionlog.txt"), "Error: File does not exist.");
    EXPECT_EQ(ClDiagnostics::ReadTextFile(folder.WriteFile("a.txt", "one\ntwo\n")), "one\ntwo\n");
}

TEST(LogBlockTest, EscapesTheOutsideTextOnly)
{
    EXPECT_EQ(ClDiagnostics::FormatLogBlock("Function Log Data", "a<b>&c\n"),
              "<br><font color=green>Function Log Data</font><br><pre style=\"border:1px solid green\">\n"
              "a&lt;b&gt;&amp;c\n</pre><br><br>\n");
}

} // namespace
