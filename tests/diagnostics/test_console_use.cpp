// The console program as people use it: a reader that quits early, keys and signals at the prompt, an
// interrupted run, an output path too long for the run's files.

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/DebugChannel.h"
#include "support/PrivateSharedMemory.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBanner = "ZELMORIX Scanner Diagnostic Tool v2.19.0.2414\n";
const std::string kPrompt = " Create directory? [Y/n]";

std::vector<fs::path> RunFolders(const fs::path& outputFolder)
{
    return {fs::directory_iterator(outputFolder), fs::directory_iterator()};
}

bool SameTerminalSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The debug channel's shared objects in the run's /dev/shm by file identity, so that where the run
// shares the machine's, those of a run started by another test at the same time are not taken for ours.
class ClChannelObjects
{
public:
    explicit ClChannelObjects(const fs::path& shm)
    {
        const STDebugChannelNames names = DebugChannelNames(DefaultDebugChannelName());
        for (const std::string& strName : {names.strBuffer, names.strBufferReady, names.strDataReady})
            m_vPaths.push_back(shm / (strName == names.strBuffer ? strName.substr(1) : "sem." + strName.substr(1)));
    }

    std::vector<std::optional<ino_t>> Identities() const
    {
        std::vector<std::optional<ino_t>> vIds;
        for (const fs::path& path : m_vPaths) {
            struct stat info{};
            vIds.push_back(stat(path.c_str(), &info) == 0 ? std::optional<ino_t>(info.st_ino) : std::nullopt);
        }
        return vIds;
    }

private:
    std::vector<fs::path> m_vPaths;
};

class ConsoleUseThreads : public ::testing::Test
{
protected:
    ClStartedProgram::STOptions Options(ClStartedProgram::EOutput eOutput = ClStartedProgram::EOutput::ePipe,
                                        bool bTerminal = false) const
    {
        return {folder.Path(), {}, eOutput, bTerminal};
    }

    // A run into the output folder that stays in its probe step until LetTheProbeFinish.
    ClStartedProgram StartHeldRun(const fs::path& outputFolder)
    {
        folder.WriteFile("hold", "");
        return ClStartedProgram(
            shm.Command({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", outputFolder.string()}),
            {folder.Path(),
             {"LD_LIBRARY_PATH=" ZX_LINGERING_LIBRARY_DIR, "ZX_LINGER_WHILE=" + (folder.Path() / "hold").string()}});
    }
    void LetTheProbeFinish() const { fs::remove(folder.Path() / "hold"); }
    // The run's output says the probe step is next, but only the held library says the run is in it:
    // a signal taken before would end the run before the step, without the hold.
    bool WaitUntilHeld() const
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(folder.Path() / "hold.entered")) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    TempDir folder;
    // The runs' debug channel, met by no run of another test.
    const ClPrivateSharedMemory shm;
};

// Piped into head or grep -q, or without any standard output: the run goes on to all its files and
// its own exit status.
TEST_F(ConsoleUseThreads, ConsoleReaderThatGoesAwayLeavesTheRunWhole)
{
    enum class EReader
    {
        eLeavesAfterBanner,
        eNeverThere,
        eNoOutputAtAll,
    };
    for (const EReader eReader : {EReader::eLeavesAfterBanner, EReader::eNeverThere, EReader::eNoOutputAtAll}) {
        SCOPED_TRACE("reader case " + std::to_string(static_cast<int>(eReader)));
        const TempDir output;
        ClStartedProgram program(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", output.Path().string()}),
                                 Options(eReader == EReader::eNoOutputAtAll ? ClStartedProgram::EOutput::eClosed
                                                                             : ClStartedProgram::EOutput::ePipe));
        if (eReader == EReader::eLeavesAfterBanner) {
            ASSERT_TRUE(program.WaitForOutput(kBanner));
        }
        if (eReader != EReader::eNoOutputAtAll)
            program.CloseOutput();
        const STProcessResult result = program.Finish();

        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1) << result.strErr;
        EXPECT_EQ(result.strErr, "");
        const std::vector<fs::path> vRuns = RunFolders(output.Path());
        ASSERT_EQ(vRuns.size(), 1u);
        EXPECT_TRUE(ReadFileText(vRuns.front() / "ScannerDiagnose.htm").ends_with("</body></html>"));
        const std::string strStatus = ReadFileText(vRuns.front() / "Statuslog.txt");
        EXPECT_NE(strStatus.find("] (Failed) Finished \n"), std::string::npos) << strStatus;
        EXPECT_NE(strStatus.find("] (Passed) Log: "), std::string::npos) << strStatus;
    }
}

// The prompt's key read takes Ctrl-C and Ctrl-\ as keys that say no, takes an arrow key whole, and
// leaves the terminal as it found it also when a signal ends the program during the read.
TEST_F(ConsoleUseThreads, PromptLeavesTheTerminalAsItFoundIt)
{
    struct STCase
    {
        const char* szName;
        std::string strTyped;
        int nSignal;
    };
    const std::vector<STCase> vCases = {
        {"Ctrl-C", "\x03", 0},     {"Ctrl-\\", "\x1c", 0},       {"arrow up", "\x1b[A", 0},
        {"F5", "\x1b[15~", 0},     {"Alt-x", "\x1bx", 0},        {"SIGTERM", "", SIGTERM},
        {"SIGHUP", "", SIGHUP},    {"SIGINT by kill", "", SIGINT}, {"SIGQUIT by kill", "", SIGQUIT},
    };
    for (const STCase& c : vCases) {
        SCOPED_TRACE(c.szName);
        ClStartedProgram program({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", "out"},
                                 Options(ClStartedProgram::EOutput::ePipe, true));
        ASSERT_TRUE(program.WaitForOutput(kPrompt));
        ASSERT_TRUE(program.WaitForKeyRead());
        if (c.nSignal != 0)
            program.Signal(c.nSignal);
        else
            program.Type(c.strTyped);
        const STProcessResult result = program.Finish();

        EXPECT_EQ(result.nSignal, c.nSignal);
        if (c.nSignal == 0) {
            EXPECT_EQ(result.nExitCode, 255) << "a key that is no answer declines";
        }
        EXPECT_TRUE(SameTerminalSettings(program.TerminalAttributes(), program.TerminalAttributesAtStart()));
        EXPECT_EQ(program.UnreadTerminalInput(), "") << "left for the shell";
        EXPECT_FALSE(fs::exists(folder.Path() / "out"));
    }
}

// The first SIGINT or SIGTERM ends the run at its next step as "Aborted", with the report of what was
// gathered and the debug channel's shared objects removed; so does one request sent twice at once, as
// timeout(1) sends it to the process and to its group. A probe that takes its time to load holds the
// run in a step while the signals come.
TEST_F(ConsoleUseThreads, InterruptedRunEndsAtItsNextStepWithItsReport)
{
    const ClChannelObjects channel(shm.Path());
    struct STCase
    {
        const char* szName;
        std::vector<int> vSignals;
    };
    for (const STCase& c : {STCase{"SIGINT", {SIGINT}}, STCase{"SIGTERM", {SIGTERM}},
                            STCase{"SIGTERM twice at once", {SIGTERM, SIGTERM}}}) {
        SCOPED_TRACE(c.szName);
        const TempDir output;
        ClStartedProgram program = StartHeldRun(output.Path());
        ASSERT_TRUE(program.WaitForOutput("] Connected ZELMORIX devices: "));
        ASSERT_TRUE(WaitUntilHeld());
        const std::vector<std::optional<ino_t>> vDuringRun = channel.Identities();
        for (std::size_t n = 0; n < c.vSignals.size(); ++n) {
            // Apart enough that the first was taken before the second comes.
            if (n > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            program.Signal(c.vSignals[n]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        LetTheProbeFinish();
        const STProcessResult result = program.Finish();

        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1) << result.strErr;
        EXPECT_NE(result.strOut.find("[Failed] Aborted\n"), std::string::npos) << result.strOut;
        EXPECT_EQ(result.strOut.find("Enable Debug logging"), std::string::npos) << "no step after the signal";
        EXPECT_EQ(result.strOut.find("Finished"), std::string::npos);

        const std::vector<fs::path> vRuns = RunFolders(output.Path());
        ASSERT_EQ(vRuns.size(), 1u);
        const fs::path run = vRuns.front();
        if (ReadFileText(run / "Debuglog.txt").starts_with("Debugger Already Running")) {
            EXPECT_FALSE(shm.IsPrivate()) << "the run's own channel was held";
            std::cout << "The debug channel was held by another run; its objects are not this run's.\n";
        } else {
            const std::vector<std::optional<ino_t>> vAfterRun = channel.Identities();
            for (std::size_t n = 0; n < vDuringRun.size(); ++n) {
                EXPECT_TRUE(vDuringRun[n].has_value()) << "object " << n << " while the run listens";
                EXPECT_TRUE(!vAfterRun[n] || vAfterRun[n] != vDuringRun[n]) << "object " << n << " left behind";
            }
            EXPECT_TRUE(ReadFileText(run / "Debuglog.txt").ends_with("End Debug Capture\n")) << "capture stopped";
        }
        const std::string strStatus = ReadFileText(run / "Statuslog.txt");
        EXPECT_NE(strStatus.find("] (Failed) Aborted \n"), std::string::npos) << strStatus;
        ASSERT_TRUE(fs::exists(run / "ScannerDiagnose.htm"));
        const std::string strReport = ReadFileText(run / "ScannerDiagnose.htm");
        EXPECT_NE(strReport.find("<font size=3   color=red>failed</font>"), std::string::npos);
        EXPECT_NE(strReport.find("Connected SmartCards"), std::string::npos) << "what was gathered is reported";
        EXPECT_TRUE(strReport.ends_with("</pre><br><br>\n</body></html>"));
    }
}

// A second signal of another kind does not wait for the step: the process ends by it at once, without a
// report.
TEST_F(ConsoleUseThreads, SecondSignalEndsTheRunAtOnce)
{
    const TempDir output;
    ClStartedProgram program = StartHeldRun(output.Path());
    ASSERT_TRUE(program.WaitForOutput("] Connected ZELMORIX devices: "));
    ASSERT_TRUE(WaitUntilHeld());
    program.Signal(SIGINT);
    // Another signal is no doubled first request, however soon it comes; the probe step still holds the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.Signal(SIGTERM);
    const STProcessResult result = program.Finish();

    EXPECT_EQ(result.nSignal, SIGTERM);
    const std::vector<fs::path> vRuns = RunFolders(output.Path());
    ASSERT_EQ(vRuns.size(), 1u);
    EXPECT_FALSE(fs::exists(vRuns.front() / "ScannerDiagnose.htm"));
}

// A run folder whose files' paths would be too long: the run cannot start and leaves no empty folder.
TEST_F(ConsoleUseThreads, RunThatCannotStartLeavesNoFolder)
{
    // The run folder's path (output + "/YYYYMMDD-HHMMSS") fits in PATH_MAX, its status log's does not.
    constexpr std::size_t kOutputLength = 4072;
    fs::path output = folder.Path();
    while (output.string().size() < kOutputLength) {
        const std::size_t nLeft = kOutputLength - output.string().size() - 1;
        std::size_t nName = std::min<std::size_t>(200, nLeft);
        if (nLeft - nName == 1)
            --nName;
        output /= std::string(nName, 'd');
    }
    ASSERT_EQ(output.string().size(), kOutputLength);
    fs::create_directories(output);

    const STProcessResult result = RunProcess({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", output.string()}, "", folder.Path());
    EXPECT_EQ(result.nExitCode, 1);
    EXPECT_TRUE(result.strErr.starts_with("ERROR: ")) << result.strErr;
    EXPECT_NE(result.strErr.find("Statuslog.txt: File name too long\n"), std::string::npos) << result.strErr;
    EXPECT_TRUE(fs::is_empty(output));
}

} // namespace
