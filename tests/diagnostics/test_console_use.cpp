// The console program as people use it: a reader that quits early, keys and signals at the prompt, an
// interrupted run, an output path too long for the run's files.

#include <algorithm>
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
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/PrivateSharedMemory.h"
#include "support/ReportedFailures.h"
#include "support/RunFixtureProcess.h"
#include "support/SyscallStops.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBanner = "ZELMORIX Scanner Diagnostic Tool v2.19.0.2414\n";
const std::string kPrompt = " Create directory? [Y/n]";
const std::string kInterruptNotice =
    "Interrupted: the run ends at its next step or device; interrupt again to end it now.\n";

std::vector<fs::path> RunFolders(const fs::path& outputFolder)
{
    return {fs::directory_iterator(outputFolder), fs::directory_iterator()};
}

bool SameTerminalSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The console program's arguments for a run into the held run's output folder, behind a launcher.
std::vector<std::string> ConsoleRun(const ClHeldRun& run, std::vector<std::string> vLauncher = {})
{
    vLauncher.insert(vLauncher.end(), {ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", run.output.Path().string()});
    return vLauncher;
}

class ConsoleUseThreads : public ::testing::Test
{
protected:
    ClStartedProgram::STOptions Options(ClStartedProgram::EOutput eOutput = ClStartedProgram::EOutput::ePipe,
                                        bool bTerminal = false) const
    {
        return {folder.Path(), {}, eOutput, bTerminal};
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
        // Without a standard output, a file the run opens must not take its number and the console's lines.
        EXPECT_EQ(strStatus.find("[Passed] "), std::string::npos) << strStatus;
        EXPECT_EQ(ReadFileText(vRuns.front() / "ScannerDiagnose.htm").find("[Passed] "), std::string::npos);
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

// A signal that comes after the key read left line mode but before it waits for the key ends the
// program all the same, with the terminal put back: the program is held in turn at each system call
// it makes between the two (under the thread sanitizer, its runtime's first setup for a wait) and
// the signal sent there.
TEST_F(ConsoleUseThreads, SignalBeforeThePromptWaitsEndsItAsAtTheWait)
{
    constexpr auto kStepLimit = std::chrono::seconds(30);
    const auto isTheWait = [](const ClSyscallStops::STStop& stop) {
        return stop.bEntering && (stop.nNumber == SYS_poll || stop.nNumber == SYS_ppoll);
    };
    for (const int nSignal : {SIGHUP, SIGTERM}) {
        bool bAtWait = false;
        for (int nCallsAfter = 0; !bAtWait; ++nCallsAfter) {
            SCOPED_TRACE(std::string(strsignal(nSignal)) + ", " + std::to_string(nCallsAfter) +
                         " calls after leaving line mode");
            ASSERT_LT(nCallsAfter, 64) << "the key read never waited";
            // The shell holds the program back until it is traced from its start.
            ClStartedProgram program({"/bin/sh", "-c", "read go && exec \"$0\" \"$@\"", ZX_DIAGNOSTIC_PROGRAM, "-c",
                                      "-p", "out"},
                                     Options(ClStartedProgram::EOutput::ePipe, true));
            ClSyscallStops stops(program.Pid());
            if (!stops.Held())
                GTEST_SKIP() << "this system does not let a test trace its child";
            program.Input("\n");
            std::optional<ClSyscallStops::STStop> stop;
            do
                stop = stops.Next(kStepLimit);
            while (stop && !(!stop->bEntering && stop->nNumber == SYS_ioctl && stop->aArgs[1] == TCSETS));
            ASSERT_TRUE(stop) << "never left line mode";
            for (int nCall = 0; nCall < nCallsAfter && !bAtWait; ++nCall) {
                stop = stops.Next(kStepLimit);
                ASSERT_TRUE(stop && stop->bEntering);
                bAtWait = isTheWait(*stop);
                if (!bAtWait) {
                    stop = stops.Next(kStepLimit);
                    ASSERT_TRUE(stop && !stop->bEntering);
                }
            }
            program.Signal(nSignal);
            stops.Release();
            const STProcessResult result = program.Finish(std::chrono::seconds(30));

            EXPECT_EQ(result.nSignal, nSignal);
            EXPECT_TRUE(SameTerminalSettings(program.TerminalAttributes(), program.TerminalAttributesAtStart()));
        }
    }
}

// A line typed at the question ("yes" and Enter) answers with its first key, and the rest of the line is
// read as well: the shell after the program gets nothing of it to run. A Ctrl-C typed after the key takes
// the answer back.
TEST_F(ConsoleUseThreads, LineTypedAtThePromptLeavesNothingForTheShell)
{
    struct STCase
    {
        const char* szName;
        std::string strTyped;
        bool bCreated;
    };
    const std::vector<STCase> vCases = {
        {"yes and Enter", "yes\r", true},
        {"yes and a line feed", "yes\n", true},
        {"no and Enter", "no\r", false},
        {"yes, then Ctrl-C", "yes\x03", false},
    };
    for (const STCase& c : vCases) {
        SCOPED_TRACE(c.szName);
        const TempDir work;
        ClStartedProgram program(shm.Command({ZX_DIAGNOSTIC_PROGRAM, "-c", "-p", "out"}),
                                 {work.Path(), {}, ClStartedProgram::EOutput::ePipe, true});
        ASSERT_TRUE(program.WaitForOutput(kPrompt));
        ASSERT_TRUE(program.WaitForKeyRead());
        program.Type(c.strTyped);
        const STProcessResult result = program.Finish();

        EXPECT_EQ(program.UnreadTerminalInput(), "") << "left for the shell";
        EXPECT_TRUE(SameTerminalSettings(program.TerminalAttributes(), program.TerminalAttributesAtStart()));
        EXPECT_EQ(fs::is_directory(work.Path() / "out"), c.bCreated);
        if (c.bCreated) {
            EXPECT_NE(result.strOut.find("[Passed] Start Diagnose Tests\n"), std::string::npos) << result.strOut;
        } else {
            EXPECT_EQ(result.nExitCode, 255) << result.strOut;
        }
    }
}

// The first SIGINT, SIGTERM or SIGHUP is told on the console at once, while the step under way goes
// on, and ends the run at its next step as "Aborted", with the report of what was gathered and the
// debug channel's shared objects removed; so does one request sent twice at once, as timeout(1) sends it
// to the process and to its group.
TEST_F(ConsoleUseThreads, InterruptedRunEndsAtItsNextStepWithItsReport)
{
    struct STCase
    {
        const char* szName;
        std::vector<int> vSignals;
    };
    for (const STCase& c :
         {STCase{"SIGINT", {SIGINT}}, STCase{"SIGTERM", {SIGTERM}}, STCase{"SIGHUP", {SIGHUP}},
          STCase{"SIGTERM twice at once", {SIGTERM, SIGTERM}}, STCase{"SIGINT, then a hangup", {SIGINT, SIGHUP}}}) {
        SCOPED_TRACE(c.szName);
        ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
        ClStartedProgram program = run.Start(ConsoleRun(run));
        ASSERT_TRUE(run.WaitUntilHeld());
        for (std::size_t n = 0; n < c.vSignals.size(); ++n) {
            // Apart enough that the first was taken before the second comes.
            if (n > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            program.Signal(c.vSignals[n]);
        }
        EXPECT_TRUE(program.WaitForOutput(kInterruptNotice, std::chrono::seconds(10))) << "told while held";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.Release();
        const STProcessResult result = program.Finish();

        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1) << result.strErr;
        const std::size_t nNotice = result.strOut.find(kInterruptNotice + "[Failed] Aborted\n");
        EXPECT_NE(nNotice, std::string::npos) << result.strOut;
        EXPECT_EQ(nNotice, result.strOut.rfind(kInterruptNotice)) << "told once";
        EXPECT_EQ(result.strOut.find("Finished"), std::string::npos);
        run.ExpectAbortedWithItsFiles(run.output.Path());
    }
}

// Ctrl-C while the run's last device step waits in a capture: the run still ends as "Aborted" with its
// report and exit status 1, never "Finished" after the console said "Interrupted", and a step with more
// devices ends at the next one rather than after them all.
TEST_F(ConsoleUseThreads, CtrlCDuringTheLastDeviceStepEndsTheRunAtTheNextDevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    for (const unsigned nScanners : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(nScanners) + " scanners in the step");
        const ClHeldDeviceStep run(
            {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}},
            nScanners);
        ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, true);
        ASSERT_TRUE(run.WaitUntilHeld());
        program.Type("\x03");
        EXPECT_TRUE(program.WaitForOutput(kInterruptNotice, std::chrono::seconds(10))) << "told while held";
        run.Release();
        const STProcessResult result = program.Finish();

        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1) << result.strOut << result.strErr;
        EXPECT_NE(result.strOut.find("[Failed] Aborted\n"), std::string::npos) << result.strOut;
        EXPECT_EQ(result.strOut.find("Finished"), std::string::npos) << result.strOut;
        run.ExpectAbortedAfterTheHeldScanner(run.output.Path());
    }
}

// An interrupt once the last device step is over, while the untested devices are named and the report
// is written, is told as what it does: the tests are done and the run ends once its report is written,
// with its true verdict, "Finished" and exit status 0, the report saying passed.
TEST_F(ConsoleUseThreads, InterruptAfterTheLastDeviceStepIsToldThatTheTestsAreDone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const std::string kDoneNotice = "Interrupted: the tests are done and the run ends once its report is written; "
                                    "interrupt again to end it now.\n";
    struct STCase
    {
        const char* szName;
        std::string strTyped;
        int nSignal;
    };
    for (const STCase& c : {STCase{"Ctrl-C", "\x03", 0}, STCase{"SIGTERM", "", SIGTERM}}) {
        SCOPED_TRACE(c.szName);
        const ClHeldDeviceStep run(
            {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 1,
            ClHeldDeviceStep::EHold::eAfterTheSteps);
        ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, true);
        ASSERT_TRUE(run.WaitUntilHeld());
        if (c.nSignal != 0)
            program.Signal(c.nSignal);
        else
            program.Type(c.strTyped);
        EXPECT_TRUE(program.WaitForOutput(kDoneNotice, std::chrono::seconds(10))) << "told while held";
        run.Release();
        const STProcessResult result = program.Finish();

        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 0) << result.strOut << result.strErr;
        EXPECT_EQ(result.strOut.find(kInterruptNotice), std::string::npos) << result.strOut;
        EXPECT_NE(result.strOut.find(kDoneNotice + "[Passed] Disable Debug logging\n"), std::string::npos)
            << result.strOut;
        EXPECT_NE(result.strOut.find("[Passed] Finished\n"), std::string::npos) << result.strOut;
        EXPECT_EQ(result.strOut.find("Aborted"), std::string::npos) << result.strOut;
        const std::vector<fs::path> vRuns = RunFolders(run.output.Path());
        ASSERT_EQ(vRuns.size(), 1u);
        EXPECT_NE(ReadFileText(vRuns.front() / "Statuslog.txt").find("] (Passed) Finished \n"), std::string::npos);
        const std::string strReport = ReadFileText(vRuns.front() / "ScannerDiagnose.htm");
        EXPECT_NE(strReport.find("color=green>passed</font>"), std::string::npos);
        EXPECT_EQ(strReport.find("Aborted"), std::string::npos);
        EXPECT_TRUE(strReport.ends_with("</body></html>"));
    }
}

// timeout -s HUP sends its hangup to the program and to its group: the run ends as for one. timeout's
// time is up when its alarm rings; the test rings it once the run is held in its step, as a time chosen
// in advance could run out before a slow machine gets the run there.
TEST_F(ConsoleUseThreads, HangupFromTimeoutEndsTheRunWithItsReport)
{
    ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
    ClStartedProgram program =
        run.Start(ConsoleRun(run, {"/usr/bin/timeout", "--preserve-status", "-s", "HUP", "600"}));
    ASSERT_TRUE(run.WaitUntilHeld());
    program.Signal(SIGALRM);
    ASSERT_TRUE(program.WaitForOutput(kInterruptNotice, std::chrono::seconds(30)));
    run.Release();
    const STProcessResult result = program.Finish();

    EXPECT_EQ(result.nExitCode, 1) << "the run's result, not a death by the signal";
    EXPECT_NE(result.strOut.find("[Failed] Aborted\n"), std::string::npos) << result.strOut;
    run.ExpectAbortedWithItsFiles(run.output.Path());
}

// A closed terminal window or a dropped session hangs the terminal up: the run, writing to it, ends at its
// next step with its files, and what it writes to the gone terminal is lost without harm. A shell passes
// its hangup on to its jobs before the kernel sends its own; that is one request, not a second.
TEST_F(ConsoleUseThreads, HungUpTerminalEndsTheRunWithItsReport)
{
    for (const bool bShellFirst : {false, true}) {
        SCOPED_TRACE(bShellFirst ? "the shell's hangup, then the terminal's" : "the terminal's hangup");
        ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
        ClStartedProgram program = run.Start(ConsoleRun(run), ClStartedProgram::EOutput::eTerminal, true);
        ASSERT_TRUE(run.WaitUntilHeld());
        if (bShellFirst) {
            program.Signal(SIGHUP);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        program.HangUpTerminal();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.Release();
        const STProcessResult result = program.Finish();

        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1);
        run.ExpectAbortedWithItsFiles(run.output.Path());
    }
}

// One Ctrl-C reaches a program under timeout(1) twice, from the terminal and passed on by timeout; a
// parent can also pass it on before the terminal's own arrives. Either way it is one interrupt, which ends
// the run at its next step with its report.
TEST_F(ConsoleUseThreads, CtrlCPassedOnByTheParentIsOneInterrupt)
{
    struct STCase
    {
        const char* szName;
        std::vector<std::string> vLauncher;
        // This test's process is the program's parent without a launcher.
        bool bParentFirst;
    };
    for (const STCase& c : {STCase{"under timeout", {"/usr/bin/timeout", "100"}, false},
                            STCase{"the parent's SIGINT before the terminal's", {}, true}}) {
        SCOPED_TRACE(c.szName);
        ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
        ClStartedProgram program = run.Start(ConsoleRun(run, c.vLauncher), ClStartedProgram::EOutput::ePipe, true);
        ASSERT_TRUE(run.WaitUntilHeld());
        if (c.bParentFirst) {
            program.Signal(SIGINT);
            ASSERT_TRUE(program.WaitForOutput(kInterruptNotice, std::chrono::seconds(10)));
        }
        program.Type("\x03");
        EXPECT_TRUE(program.WaitForOutput(kInterruptNotice, std::chrono::seconds(10))) << "told while held";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.Release();
        const STProcessResult result = program.Finish();

        EXPECT_EQ(result.nSignal, 0);
        EXPECT_EQ(result.nExitCode, 1) << "the run's result, not a death by the signal";
        const std::size_t nNotice = result.strOut.find(kInterruptNotice + "[Failed] Aborted\n");
        EXPECT_NE(nNotice, std::string::npos) << result.strOut;
        EXPECT_EQ(nNotice, result.strOut.rfind(kInterruptNotice)) << "told once";
        run.ExpectAbortedWithItsFiles(run.output.Path());
    }
}

// A second Ctrl-C typed at the terminal ends the program at once, however soon it follows the first,
// while the step under way still holds the run: no report. So it does when the parent passed the first
// on before the terminal's own came.
TEST_F(ConsoleUseThreads, SecondCtrlCAtTheTerminalEndsTheRunAtOnce)
{
    for (const bool bParentFirst : {false, true}) {
        SCOPED_TRACE(bParentFirst ? "the parent's SIGINT, then two Ctrl-C" : "two Ctrl-C");
        ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
        ClStartedProgram program = run.Start(ConsoleRun(run), ClStartedProgram::EOutput::ePipe, true);
        ASSERT_TRUE(run.WaitUntilHeld());
        if (bParentFirst)
            program.Signal(SIGINT);
        else
            program.Type("\x03");
        ASSERT_TRUE(program.WaitForOutput(kInterruptNotice, std::chrono::seconds(10)));
        if (bParentFirst)
            program.Type("\x03");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        program.Type("\x03");
        const bool bEndedWhileHeld = program.WaitForEnd(std::chrono::seconds(10));
        run.Release();
        const STProcessResult result = program.Finish();

        EXPECT_TRUE(bEndedWhileHeld);
        EXPECT_EQ(result.nSignal, SIGINT);
        const std::vector<fs::path> vRuns = RunFolders(run.output.Path());
        ASSERT_EQ(vRuns.size(), 1u);
        EXPECT_FALSE(fs::exists(vRuns.front() / "ScannerDiagnose.htm"));
    }
}

// Output stopped at the terminal (Ctrl-S) holds every write there, the first interrupt's notice
// included: a second interrupt still ends the process at once.
TEST_F(ConsoleUseThreads, StoppedTerminalOutputHoldsNoInterruptBack)
{
    ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
    ClStartedProgram program = run.Start(ConsoleRun(run), ClStartedProgram::EOutput::eTerminal, true);
    ASSERT_TRUE(run.WaitUntilHeld());
    program.Type("\x13");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The run goes on to its end, where it waits two seconds for the stopped terminal.
    run.Release();
    // Later than the same request sent twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForEnd(std::chrono::seconds(10))) << "the second SIGTERM was held back";
    const STProcessResult result = program.Finish();

    EXPECT_EQ(result.nSignal, SIGTERM);
}

// Output stopped at the terminal (Ctrl-S) holds no step of the run either: one SIGTERM ends the run at its
// next step "Aborted" with its report, and the program within moments, the lines the terminal did not take
// left out.
TEST_F(ConsoleUseThreads, StoppedTerminalOutputHoldsNoRunBack)
{
    ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
    ClStartedProgram program = run.Start(ConsoleRun(run), ClStartedProgram::EOutput::eTerminal, true);
    ASSERT_TRUE(run.WaitUntilHeld());
    program.StopTerminalOutput();
    const auto interrupted = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    run.Release();
    // The run's end waits for the console for two seconds more; a sanitizer's runtime makes the rest of its
    // end several times slower (9 s seen under ThreadSanitizer with six such runs at once), and so do
    // threads that start late (6.3 s with each 0.3 s late, 2.4 s without). A run the stopped terminal
    // holds never ends.
    const int nSlowdown = ThreadsStartLate() ? std::max(2, kSanitizerSlowdown) : kSanitizerSlowdown;
    const bool bEnded = program.WaitForEnd(nSlowdown * kInterruptedRunEnd + std::chrono::seconds(2));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted);
    // A run held at the terminal is ended here, so that the test goes on.
    if (!bEnded)
        program.Signal(SIGKILL);
    const STProcessResult result = program.Finish();

    ::testing::Test::RecordProperty("ended_ms", static_cast<int>(took.count()));
    EXPECT_TRUE(bEnded) << "still running " << took.count() << " ms after the interrupt, its output stopped";
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1);
    run.ExpectAbortedWithItsFiles(run.output.Path());
}

// A second signal of another kind does not wait for the step: the process ends by it at once, without a
// report.
TEST_F(ConsoleUseThreads, SecondSignalEndsTheRunAtOnce)
{
    ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
    ClStartedProgram program = run.Start(ConsoleRun(run));
    ASSERT_TRUE(run.WaitUntilHeld());
    program.Signal(SIGINT);
    // Another signal is no doubled first request, however soon it comes; the probe step still holds the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.Signal(SIGTERM);
    const STProcessResult result = program.Finish();

    EXPECT_EQ(result.nSignal, SIGTERM);
    const std::vector<fs::path> vRuns = RunFolders(run.output.Path());
    ASSERT_EQ(vRuns.size(), 1u);
    EXPECT_FALSE(fs::exists(vRuns.front() / "ScannerDiagnose.htm"));
}

// The run folder renamed and replaced by a link to another folder while the run is in its probe step:
// the rest of the run writes nothing through the link, and says that the report could not be written.
TEST_F(ConsoleUseThreads, RunFolderSwappedForALinkMidRunWritesNothingThroughIt)
{
    ClHeldRun run(ZX_LINGERING_LIBRARY_DIR);
    const TempDir other;
    const std::vector<std::string> vVictims = {"ScannerDiagnose.htm", "Statuslog.txt", "Debuglog.txt"};
    for (const std::string& strName : vVictims)
        other.WriteFile(strName, "victim " + strName);
    ClStartedProgram program = run.Start(ConsoleRun(run));
    ASSERT_TRUE(run.WaitUntilHeld());
    const std::vector<fs::path> vRuns = RunFolders(run.output.Path());
    ASSERT_EQ(vRuns.size(), 1u);
    const fs::path runFolder = vRuns.front();
    const fs::path moved = run.output.Path() / "moved";
    fs::rename(runFolder, moved);
    fs::create_directory_symlink(other.Path(), runFolder);
    run.Release();
    const STProcessResult result = program.Finish();

    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitCode, 1) << result.strOut;
    for (const std::string& strName : vVictims) {
        EXPECT_EQ(ReadFileText(other.Path() / strName), "victim " + strName);
    }
    EXPECT_EQ(RunFolders(other.Path()).size(), vVictims.size()) << "a file made through the link";
    EXPECT_NE(result.strOut.find("[Failed] Unable to write the report " + (runFolder / "ScannerDiagnose.htm").string() +
                                 ": the run folder was moved or replaced\n"),
              std::string::npos)
        << result.strOut;
    EXPECT_NE(result.strOut.find("[Failed] Log: " + runFolder.string() + "\n"), std::string::npos) << result.strOut;
    // The logs opened before the move went on in the moved folder, and no report was made there.
    EXPECT_FALSE(fs::exists(moved / "ScannerDiagnose.htm"));
    EXPECT_NE(ReadFileText(moved / "Statuslog.txt").find("] (Failed) Finished \n"), std::string::npos);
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

// A program that never ends fails the test's wait for it at the limit, named, and is killed: a hang
// says what hung instead of running into ctest's limit.
TEST(StartedProgram, OneThatNeverEndsFailsTheWaitAtItsLimitAndIsKilled)
{
    ClStartedProgram program({"/bin/sleep", "600"}, {});
    STProcessResult result;

    const std::vector<std::string> vFailures =
        ReportedFailures([&] { result = program.Finish(std::chrono::milliseconds(50)); });

    ASSERT_EQ(vFailures.size(), 1u);
    EXPECT_NE(vFailures.front().find("/bin/sleep had not ended and closed its output after 50 ms; it was killed"),
              std::string::npos)
        << vFailures.front();
    EXPECT_EQ(result.nSignal, SIGKILL);
}

} // namespace
