/*
 * Starts the program so that it lingers while a hold file exists, and checks the status log,
 * report and console output of runs that were interrupted or failed. For a held run the order
 * matters: Start, WaitUntilHeld, the interrupt, Release, and ExpectAbortedWithItsFiles once the
 * program has ended. WaitUntilHeld notes the inodes of the debug channel's objects while the run
 * is inside, and the last check compares them with what is left. The free functions hold the
 * checks on files and text that different kinds of run share.
 */
#include "support/InterruptedRun.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "devicetest/DiagLogger.h"
#include "platform/DebugChannel.h"

namespace fs = std::filesystem;

ClChannelObjects::ClChannelObjects(const fs::path& shm)
{
    const STDebugChannelNames names = DebugChannelNames(DefaultDebugChannelName());
    // On Linux a shared memory object "/x" is the file "x" in the shared memory folder and a named
    // semaphore "/x" is "sem.x". So substr(1) drops the slash, and every name but the buffer's
    // gets the prefix.
    for (const std::string& strName : {names.strBuffer, names.strBufferReady, names.strDataReady})
        m_vPaths.push_back(shm / (strName == names.strBuffer ? strName.substr(1) : "sem." + strName.substr(1)));
}

std::vector<std::optional<ino_t>> ClChannelObjects::Identities() const
{
    std::vector<std::optional<ino_t>> vIds;
    for (const fs::path& path : m_vPaths) {
        struct stat info{};
        // No value stands for an object that could not be found. The order is that of m_vPaths, so
        // two results can be compared index by index.
        vIds.push_back(stat(path.c_str(), &info) == 0 ? std::optional<ino_t>(info.st_ino) : std::nullopt);
    }
    return vIds;
}

ClHeldRun::ClHeldRun(const std::string& strLibraryFolder)
    : m_Hold(work.Path() / "hold"), m_strLibraryFolder(strLibraryFolder), m_Channel(shm.Path())
{
    // Creates the empty file that Start names in ZX_LINGER_WHILE; it has to be there before the
    // program looks for it.
    std::ofstream(m_Hold).flush();
}

ClStartedProgram ClHeldRun::Start(const std::vector<std::string>& vArgs, ClStartedProgram::EOutput eOutput,
                                  bool bTerminal) const
{
    return ClStartedProgram(shm.Command(vArgs), {work.Path(),
                                    {"LD_LIBRARY_PATH=" + m_strLibraryFolder, "ZX_LINGER_WHILE=" + m_Hold.string()},
                                    eOutput,
                                    bTerminal});
}

bool WaitForFile(const fs::path& file, std::chrono::milliseconds limit)
{
    // The steady clock keeps the limit true when the system time is changed. The file is looked
    // for before the deadline is, so one that already exists counts even with a limit of zero.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ExpectAbortedRunFiles(const fs::path& run)
{
    const std::string strStatus = ReadFileText(run / "Statuslog.txt");
    EXPECT_NE(strStatus.find("] (Failed) Aborted \n"), std::string::npos) << strStatus;
    // The word may not occur anywhere in the log: a run ends as aborted or as finished, not as
    // both.
    EXPECT_EQ(strStatus.find("Finished"), std::string::npos) << strStatus;
    // Leaves only this function when the report is missing; the caller's own checks still go on.
    ASSERT_TRUE(fs::exists(run / "ScannerDiagnose.htm"));
    const std::string strReport = ReadFileText(run / "ScannerDiagnose.htm");
    EXPECT_NE(strReport.find("<font size=3   color=red>failed</font></b></br>"
                             "<br><b><font size=3   color=red>Aborted</font>"),
              std::string::npos);
    EXPECT_NE(strReport.find("Connected SmartCards"), std::string::npos) << "what was gathered is reported";
    // An aborted run still has to close its report properly, so the ending is compared to the last
    // character.
    EXPECT_TRUE(strReport.ends_with("</pre><br><br>\n</body></html>"));
}

std::string FirstScreen(const std::string& strReport)
{
    // The verdict may stand between the section's title tag and its text.
    const std::size_t nTitle = strReport.find("Operating System</font>");
    // Searches backwards from the title for the nearest section tag and cuts there. With the title
    // at 1000 and the tag right before it at 976, the first 976 characters are returned. Without
    // the title the result is empty, so a search for a name in it fails.
    return nTitle == std::string::npos ? std::string()
                                       : strReport.substr(0, strReport.rfind("<font size=3 color=blue>", nTitle));
}

bool ClHeldRun::WaitUntilHeld(std::chrono::milliseconds limit)
{
    fs::path entered = m_Hold;
    entered += ".entered";
    if (!WaitForFile(entered, limit))
        return false;
    // Taken now because the run is held and its channel objects should exist. When the wait fails,
    // nothing is noted, and ExpectAbortedWithItsFiles then reports that the run was never held.
    m_vChannelDuringRun = m_Channel.Identities();
    return true;
}

void ClHeldRun::Release() const
{
    fs::remove(m_Hold);
}

void ClHeldRun::ExpectAbortedWithItsFiles(const fs::path& outputFolder) const
{
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    ASSERT_EQ(vRuns.size(), 1u);
    const fs::path run = vRuns.front();
    // A run that found the channel taken did not create its objects, so they say nothing about its
    // cleaning up. That is accepted only where the shared memory is not private, since no other
    // run could hold a private one.
    if (ReadFileText(run / "Debuglog.txt").starts_with("Debugger Already Running")) {
        EXPECT_FALSE(shm.IsPrivate()) << "the run's own channel was held";
        std::cout << "The debug channel was held by another run; its objects are not this run's.\n";
    } else {
        const std::vector<std::optional<ino_t>> vAfterRun = m_Channel.Identities();
        // Has to stop here on a mismatch, as the loop indexes both vectors with the same n.
        ASSERT_EQ(vAfterRun.size(), m_vChannelDuringRun.size()) << "the run was never held";
        for (std::size_t n = 0; n < m_vChannelDuringRun.size(); ++n) {
            EXPECT_TRUE(m_vChannelDuringRun[n].has_value()) << "object " << n << " while the run listens";
            // An object may be gone, or exist again with another inode because another run made
            // it. If it was 41 during the run, then none or 57 passes and 41 fails.
            EXPECT_TRUE(!vAfterRun[n] || vAfterRun[n] != m_vChannelDuringRun[n]) << "object " << n << " left behind";
        }
        EXPECT_TRUE(ReadFileText(run / "Debuglog.txt").ends_with("End Debug Capture\n")) << "capture stopped";
    }
    EXPECT_EQ(ReadFileText(run / "Statuslog.txt").find("Enable Debug logging"), std::string::npos)
        << "no step after the interrupt";
    ExpectAbortedRunFiles(run);
}

bool ThreadsStartLate()
{
    const char* szPreload = std::getenv("LD_PRELOAD");
    const char* szDelay = std::getenv("ZX_THREAD_START_DELAY_MS");
    // An unset delay counts as late; only the exact text "0" turns it off. The null checks come
    // first because a string_view must not be built from a null pointer.
    return szPreload != nullptr && std::string_view(szPreload).find("late_thread_start") != std::string_view::npos &&
           !(szDelay != nullptr && std::string_view(szDelay) == "0");
}

fs::path OnlyRunFolder(const fs::path& outputFolder)
{
    const std::vector<fs::path> vRuns{fs::directory_iterator(outputFolder), fs::directory_iterator()};
    // None and several both give an empty path, which callers must check before using it.
    return vRuns.size() == 1 ? vRuns.front() : fs::path();
}

void ExpectFailedConsoleRun(const STProcessResult& result, const fs::path& outputFolder,
                            const std::vector<std::string>& vNamed)
{
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
    // "Finished" with a failed verdict: the run met a failure but went on to its end, unlike an
    // aborted one.
    EXPECT_NE(result.strOut.find("[Failed] Finished\n"), std::string::npos) << result.strOut;
    const fs::path runFolder = OnlyRunFolder(outputFolder);
    ASSERT_FALSE(runFolder.empty()) << "not one run folder";
    const std::string strStatus = ReadFileText(runFolder / "Statuslog.txt");
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    EXPECT_TRUE(strReport.ends_with("</body></html>")) << "the report is not whole";
    EXPECT_NE(strStatus.find("] (Failed) Finished \n"), std::string::npos) << strStatus;
    for (const std::string& strNamed : vNamed) {
        EXPECT_NE(result.strOut.find(strNamed), std::string::npos) << result.strOut;
        EXPECT_NE(strStatus.find(strNamed), std::string::npos) << strStatus;
        // The report is HTML, so the name is looked for in its escaped form; a name with < or &
        // would be missed otherwise.
        EXPECT_NE(strReport.find(HtmlEscape(strNamed)), std::string::npos) << strNamed;
    }
}

fs::path ExpectInterruptedConsoleRun(const STProcessResult& result, const fs::path& outputFolder,
                                     const std::string& strNamed)
{
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
    EXPECT_NE(result.strOut.find("[Failed] Aborted\n"), std::string::npos) << result.strOut;
    const fs::path runFolder = OnlyRunFolder(outputFolder);
    EXPECT_FALSE(runFolder.empty()) << "not one run folder";
    // An ASSERT returns without a value and cannot be used in a function that returns a path, so
    // the early end is written out.
    if (runFolder.empty())
        return runFolder;
    ExpectAbortedRunFiles(runFolder);
    const std::string strStatus = ReadFileText(runFolder / "Statuslog.txt");
    EXPECT_NE(strStatus.find(strNamed), std::string::npos) << strStatus;
    // The name must stand ahead of the first section, where a reader sees it without scrolling;
    // finding it further down is not enough.
    EXPECT_NE(FirstScreen(ReadFileText(runFolder / "ScannerDiagnose.htm")).find(HtmlEscape(strNamed)), std::string::npos)
        << "not before the first section: " << strNamed;
    return runFolder;
}

std::vector<STConsoleInterrupt> STConsoleInterrupt::Both()
{
    // "\x03" is the character that Ctrl-C sends. A signal number of 0 marks the entry as typed,
    // which is what Make goes by.
    return {{"Ctrl-C", "\x03", 0}, {"SIGTERM", "", SIGTERM}};
}

void STConsoleInterrupt::Make(ClStartedProgram& program) const
{
    // The typed character becomes an interrupt through a terminal, so the Ctrl-C case needs a
    // program started at one; the signal case does not.
    if (nSignal != 0)
        program.Signal(nSignal);
    else
        program.Type(strTyped);
}
