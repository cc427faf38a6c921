/*
 * Judges a run folder by searching its status log and report for expected text, and walks the
 * process tree through /proc to end a started program. The tree walk is recursive: each process is
 * stopped, its children are listed and killed in turn, and then it is killed itself.
 */
#include "support/CompletedRun.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace fs = std::filesystem;

std::optional<std::string> LineWithEveryPiece(const std::string& strText, const std::vector<std::string>& vPieces)
{
    std::size_t nBegin = 0;
    while (nBegin < strText.size()) {
        // Without a further newline, find gives npos and the minimum ends the line at the text's
        // end. In "a\nbc" the lines span 0 to 1 and 2 to 4; nBegin then becomes 5 and the loop
        // ends.
        const std::size_t nEnd = std::min(strText.find('\n', nBegin), strText.size());
        std::string strLine = strText.substr(nBegin, nEnd - nBegin);
        bool bAll = true;
        for (const std::string& strPiece : vPieces)
            bAll = bAll && Contains(strLine, strPiece);
        if (bAll)
            return strLine;
        nBegin = nEnd + 1;
    }
    return std::nullopt;
}

void ExpectRunFolderCompleted(const fs::path& run, const std::vector<std::string>& vFailedLine)
{
    ASSERT_TRUE(fs::exists(run / "Statuslog.txt")) << run;
    const std::string strStatus = ReadFileText(run / "Statuslog.txt");
    // These pieces must share one line of the status log, while the report may hold them anywhere.
    std::vector<std::string> vFailed = {"(Failed) "};
    vFailed.insert(vFailed.end(), vFailedLine.begin(), vFailedLine.end());
    EXPECT_TRUE(LineWithEveryPiece(strStatus, vFailed)) << "no Failed line naming how the process ended\n" << strStatus;
    EXPECT_FALSE(Contains(strStatus, "The program ended by")) << "the library's end told as the program's fault\n"
                                                              << strStatus;

    if (!fs::exists(run / "ScannerDiagnose.htm")) {
        ADD_FAILURE() << "no report";
        return;
    }
    const std::string strReport = ReadFileText(run / "ScannerDiagnose.htm");
    EXPECT_TRUE(strReport.starts_with("<!DOCTYPE html>\n<html")) << "the report lacks its head";
    EXPECT_TRUE(Contains(strReport, "color=red>failed</font>")) << "the verdict is not \"failed\"";
    EXPECT_TRUE(Contains(strReport, ">Debug Log Data</font>")) << "the debug log's block is missing";
    EXPECT_TRUE(strReport.ends_with("</body></html>")) << "the report is not whole";
    for (const std::string& strPiece : vFailedLine)
        EXPECT_TRUE(Contains(strReport, strPiece)) << "the report does not name " << strPiece;
}

std::vector<pid_t> ChildProcesses(pid_t nPid)
{
    std::vector<pid_t> vChildren;
    std::error_code error;
    // The kernel lists children per thread, so every task is read. With the error code given, a
    // process already gone yields an empty list instead of an exception.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(nPid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t nChild = 0; children >> nChild;)
            vChildren.push_back(nChild);
    }
    return vChildren;
}

void KillProcessTree(pid_t nPid)
{
    // Stopped first, so that none starts another process while the tree is walked.
    kill(nPid, SIGSTOP);
    for (const pid_t nChild : ChildProcesses(nPid))
        KillProcessTree(nChild);
    // SIGKILL also ends a stopped process, so no SIGCONT is needed.
    kill(nPid, SIGKILL);
}
