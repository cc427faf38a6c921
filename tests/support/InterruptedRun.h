#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/PrivateSharedMemory.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

// The debug channel's shared objects by file identity, so that those of a run started by another test
// at the same time are not taken for ours.
class ClChannelObjects
{
public:
    // The objects in the folder a run takes for its /dev/shm.
    explicit ClChannelObjects(const std::filesystem::path& shm);

    // Each object's inode, nothing where it does not exist.
    std::vector<std::optional<ino_t>> Identities() const;

private:
    std::vector<std::filesystem::path> m_vPaths;
};

// What "within moments" of an interrupt or a close means for a whole run, measured from the interrupt to
// the process's end: the second a held call has, a few polls, the report written and the process ended,
// on a busy machine. A run that waits for what holds it (a fake's 20 s hold) is far beyond it.
inline constexpr std::chrono::seconds kInterruptedRunEnd{5};

// A sanitizer's runtime slows every step of a run's end several times.
constexpr bool RunsUnderSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// How many times longer than a plain build a sanitizer's build may take for a whole run, on a machine
// whose cores are all busy with such runs: a bound meant as "never ended" is this many times longer there.
inline constexpr int kSanitizerSlowdown = RunsUnderSanitizer() ? 4 : 1;

// A bound of a maker's call or load that a whole-run test shortens the program's to, and its seconds as
// the run words them.
struct STShortBound
{
    std::chrono::milliseconds duration;
    const char* szSeconds;

    // The program's setting for it.
    std::string Setting() const { return "ZX_LIBRARY_CALL_BOUND_MS=" + std::to_string(duration.count()); }
    double Seconds() const { return std::chrono::duration<double>(duration).count(); }
};

// The whole runs' call bound. The bound covers the run's load checks too, every library's process at
// once: 18 of them took 0.6-1.3 s under ThreadSanitizer on two otherwise idle cores, so a sanitizer's
// build gets more room; the fakes' holds (20 s) stay far beyond it.
inline constexpr STShortBound kShortCallBound =
    RunsUnderSanitizer() ? STShortBound{std::chrono::milliseconds(6000), "6"}
                         : STShortBound{std::chrono::milliseconds(1500), "1.5"};
// The hung-load runs' bound, whose ordinary work is the load checks.
inline constexpr STShortBound kShortLoadBound =
    RunsUnderSanitizer() ? STShortBound{std::chrono::milliseconds(6000), "6"}
                         : STShortBound{std::chrono::milliseconds(2000), "2"};

// Whether new threads begin their work late here, and in a program the test starts (the late-threads
// preset's preload and its delay): a run's end that starts a thread for each library it still loads is
// then seconds longer.
bool ThreadsStartLate();

// "Within a second" of an interrupt or a close: the window's answer to it, or the end of a run that gives
// a long-pending call up at once (no grace left to wait); a second, or kInterruptedRunEnd under a
// sanitizer (a SIGTERM's title 2.5 s late under AddressSanitizer with every core busy).
inline constexpr std::chrono::milliseconds kPromptInterruptedRunEnd =
    RunsUnderSanitizer() ? std::chrono::milliseconds(kInterruptedRunEnd) : std::chrono::milliseconds(1000);

// An operator's interrupt of a console run: Ctrl-C typed at its terminal, or a signal another process sends.
struct STConsoleInterrupt
{
    const char* szName;
    std::string strTyped;
    int nSignal;

    // Ctrl-C and SIGTERM.
    static std::vector<STConsoleInterrupt> Both();
    void Make(ClStartedProgram& program) const;
};

// The only run folder below outputFolder; empty when there is none or more than one.
std::filesystem::path OnlyRunFolder(const std::filesystem::path& outputFolder);

// A console run that ended by itself, failed, with its report whole: exit status 1 and "Finished" failed
// on the console and in the status log of the only run folder below outputFolder, whose console output,
// status log and report (as HTML) name every text of vNamed.
void ExpectFailedConsoleRun(const STProcessResult& result, const std::filesystem::path& outputFolder,
                            const std::vector<std::string>& vNamed);

// A console run that an interrupt ended while something held it: exit status 1 and "Aborted" on the
// console, the aborted run's files in the only run folder below outputFolder, its status log naming
// strNamed, what held it, and its report too, before its first section. Returns that folder (empty when
// there is not one).
std::filesystem::path ExpectInterruptedConsoleRun(const STProcessResult& result,
                                                  const std::filesystem::path& outputFolder,
                                                  const std::string& strNamed);

// What an interrupted run puts before the account of a call or load its interrupt cut short, where it
// names the calls given up.
inline const std::string kCutShort = "Cut short by the interrupt: ";

// The report's text before its first section (the operating system's): the verdict and what a reader
// is meant to see first. Empty when that section is missing.
std::string FirstScreen(const std::string& strReport);

// Waits until the file exists; false when it did not come in time.
bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit);

// What every interrupted run leaves in its run folder: "Aborted" in the status log and not "Finished",
// and the report of what was gathered, whole, saying failed and Aborted.
void ExpectAbortedRunFiles(const std::filesystem::path& run);

// A run of the real program, with a working folder and an output folder of its own, whose probe step
// the lingering probe library (tests/fakes/probes/Lingering.cpp) holds until Release: a test interrupts
// a run that is surely inside a step.
class ClHeldRun
{
public:
    // The library lies in strLibraryFolder.
    explicit ClHeldRun(const std::string& strLibraryFolder);

    ClStartedProgram Start(const std::vector<std::string>& vArgs,
                           ClStartedProgram::EOutput eOutput = ClStartedProgram::EOutput::ePipe,
                           bool bTerminal = false) const;
    // Waits until the run is inside the held step, and notes the debug channel's objects then; false
    // when the run did not get there in time.
    bool WaitUntilHeld(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void Release() const;

    // What an interrupted run leaves in its run folder, the only one in the output folder: its aborted
    // report (ExpectAbortedRunFiles), the debug capture stopped and its objects gone.
    void ExpectAbortedWithItsFiles(const std::filesystem::path& outputFolder) const;

    // The console's output folder, and the working and home folder.
    const TempDir output;
    const TempDir work;
    // The run's debug channel, met by no run of another test.
    const ClPrivateSharedMemory shm;

private:
    std::filesystem::path m_Hold;
    std::string m_strLibraryFolder;
    ClChannelObjects m_Channel;
    std::vector<std::optional<ino_t>> m_vChannelDuringRun;
};
