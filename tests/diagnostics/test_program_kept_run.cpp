// The console program over a PR10 and a KM2 with every maker's library installed, whose unified-capture
// SDK ends or stops the whole process inside the PR10's ZUCStartCapture in a way nothing inside that
// process contains (a thread of the library's own dying, exit, a fault that leaves a lock of the C
// library held, a signal action put back), or whose run's process is killed from outside while that
// call holds. Each way the program ends by itself soon after, with exit status 1, and the run folder
// holds the whole report, a Failed line that names how the process ended and in which call of which
// library, the KM2 named as not tested where the run did not get to it, and no object of the debug
// channel is left behind.

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/CompletedRun.h"
#include "support/Eventually.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {
namespace keptrun {

namespace fs = std::filesystem;

const std::string kSdk = "libzelmorixunifiedcapturesdk.so";
const std::string kCall = "ZUCStartCapture";
// The device under way; the step's name with it may be the run's or the device test's.
const std::string kDevice = "PR10";

constexpr STShortBound kBound = kEndedRunBound;
// The killed run's held call is killed long before the bound would give it up.
constexpr STShortBound kBoundBeyondTheHold{std::chrono::milliseconds(60000), "60"};
// What the program may take beyond one bound after the run's process ended or stopped (a stopped one is
// ended one bound after its give-up, or a few seconds after its report): the report completed, the
// channel's objects removed, on a busy machine.
constexpr std::chrono::milliseconds kCompletion = kSanitizerSlowdown * std::chrono::seconds(8);
// A run gets to the PR10's ZUCStartCapture after its sections and the checks of every library.
constexpr std::chrono::milliseconds kToTheCall = kSanitizerSlowdown * std::chrono::seconds(60);

// How a sanitizer's runtime changes a case.
enum class EUnderSanitizer
{
    eAsWithout,
    // Its runtime reports the fault itself and ends the process its own way (a status, or abort).
    eEndsItsOwnWay,
    // Its allocator stands in for the C library's: no lock of an arena is left held.
    eNotTheCLibrary,
};

struct STEndingCase
{
    const char* szName;
    // How ZUCStartCapture ends the process (ZX_UC_CRASH_IN_CALL); none: the call holds and the run's
    // process is killed from outside.
    const char* szHow;
    // How the process ended, as the status log's Failed line names it.
    std::string strEnded;
    // What else stands on that line.
    std::vector<std::string> vFailedLine;
    std::vector<std::string> vEnvironment{};
    // Whether the run goes on past the call given up on, to the KM2's tests, before it stops.
    bool bKM2Reached = false;
    EUnderSanitizer eUnderSanitizer = EUnderSanitizer::eAsWithout;
};

void PrintTo(const STEndingCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

std::vector<STEndingCase> EndingCases()
{
    const std::vector<std::string> vByThread = {"A thread of " + kSdk, kCall, kDevice};
    const std::vector<std::string> vInCall = {kCall, kSdk, kDevice};
    return {
        {.szName = "ThreadFaults",
         .szHow = "thread-segv",
         .strEnded = "SIGSEGV",
         .vFailedLine = vByThread,
         .eUnderSanitizer = EUnderSanitizer::eEndsItsOwnWay},
        {.szName = "ThreadAborts", .szHow = "thread-abort", .strEnded = "SIGABRT", .vFailedLine = vByThread},
        {.szName = "Exit0", .szHow = "exit0", .strEnded = "exit status 0", .vFailedLine = vInCall},
        {.szName = "Exit3", .szHow = "exit3", .strEnded = "exit status 3", .vFailedLine = vInCall},
        {.szName = "QuickExit0", .szHow = "_exit0", .strEnded = "exit status 0", .vFailedLine = vInCall},
        // The call is given up on and the run goes on to its report, but the stream's lock stays with the
        // parked thread, and the process's end waits for it.
        {.szName = "FaultInsidePrintf",
         .szHow = "printf",
         .strEnded = "SIGSEGV",
         .vFailedLine = vInCall,
         .bKM2Reached = true},
        // The arena's lock stays with the parked thread, and there is one arena.
        {.szName = "HeapCorrupted",
         .szHow = "heap",
         .strEnded = "SIGABRT",
         .vFailedLine = vInCall,
         .vEnvironment = {"MALLOC_ARENA_MAX=1"},
         .eUnderSanitizer = EUnderSanitizer::eNotTheCLibrary},
        {.szName = "FaultAfterTheDefaultActionIsBack",
         .szHow = "default-segv",
         .strEnded = "SIGSEGV",
         .vFailedLine = vInCall},
        {.szName = "KilledFromOutside", .szHow = nullptr, .strEnded = "SIGKILL", .vFailedLine = vInCall},
    };
}

// The pieces of the Failed line that names how the process ended.
std::vector<std::string> FailedLine(const STEndingCase& c)
{
    std::vector<std::string> vPieces = c.vFailedLine;
    if (!(RunsUnderSanitizer() && c.eUnderSanitizer == EUnderSanitizer::eEndsItsOwnWay))
        vPieces.push_back(c.strEnded);
    return vPieces;
}

// Every maker's library of the fakes on the loader's path.
std::vector<fs::path> EveryMakersLibrary()
{
    return {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR, FakeSdkFolder(EFakeSdk::ePRScan),
            FakeSdkFolder(EFakeSdk::ePrintCapture), FakeSdkFolder(EFakeSdk::eCalibrate)};
}

bool EveryObjectThere(const ClChannelObjects& channel)
{
    for (const std::optional<ino_t>& id : channel.Identities()) {
        if (!id)
            return false;
    }
    return true;
}

bool NoObjectThere(const ClChannelObjects& channel)
{
    for (const std::optional<ino_t>& id : channel.Identities()) {
        if (id)
            return false;
    }
    return true;
}

// The process that runs the run: the program's one child where the program watches the run from
// outside, else the program's own.
pid_t RunsProcess(pid_t nProgram)
{
    const std::vector<pid_t> vChildren = ChildProcesses(nProgram);
    EXPECT_LE(vChildren.size(), 1u) << "the program has more than one process below it";
    return vChildren.empty() ? nProgram : vChildren.front();
}

std::string HowItEnded(const STProcessResult& result)
{
    return result.nSignal != 0 ? "by signal " + std::to_string(result.nSignal) + " (" + strsignal(result.nSignal) + ")"
                               : "with exit status " + std::to_string(result.nExitCode);
}

class KeptRunThreads : public testing::TestWithParam<STEndingCase>
{};

TEST_P(KeptRunThreads, TheProgramEndsWithStatus1AndTheRunsReportCompleted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const STEndingCase& c = GetParam();
    if (RunsUnderSanitizer() && c.eUnderSanitizer == EUnderSanitizer::eNotTheCLibrary)
        GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
    const bool bKilled = c.szHow == nullptr;
    const ClHeldDeviceStep run({ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, EveryMakersLibrary()}, 1,
                               bKilled ? ClHeldDeviceStep::EHold::eFirstStartCaptureCall
                                       : ClHeldDeviceStep::EHold::eFirstCapture,
                               ClHeldDeviceStep::EFamily::ePR10, {DeviceIds::kKM2.nProductId});
    if (!run.shm.IsPrivate())
        GTEST_SKIP() << "the debug channel's objects would not be the run's own: " << run.shm.Reason();
    if (!bKilled)
        run.Release();
    const fs::path ended = run.work.Path() / "ended";
    std::vector<std::string> vSettings = c.vEnvironment;
    vSettings.push_back((bKilled ? kBoundBeyondTheHold : kBound).Setting());
    if (!bKilled) {
        vSettings.push_back("ZX_UC_CRASH_IN_CALL=" + kCall + ":" + c.szHow);
        vSettings.push_back("ZX_UC_CRASH_NOTE=" + ended.string());
    }
    ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, false, vSettings);
    const ClChannelObjects channel(run.shm.Path());
    const bool bListened = zx_test::Eventually([&] { return EveryObjectThere(channel); }, kToTheCall);
    const bool bCame = bKilled ? run.WaitUntilHeld(kToTheCall) : WaitForFile(ended, kToTheCall);
    const auto came = std::chrono::steady_clock::now();
    if (bCame && bKilled)
        kill(RunsProcess(program.Pid()), SIGKILL);
    const std::chrono::milliseconds limit = kBound.duration + kCompletion;
    const bool bEnded = program.WaitForEnd(limit);
    const auto took = std::chrono::steady_clock::now() - came;
    if (!bEnded)
        KillProcessTree(program.Pid());
    run.Release();
    const STProcessResult result = program.Finish(std::chrono::seconds(30));

    ASSERT_TRUE(bListened) << "the run's debug channel never came\n" << result.strOut << result.strErr;
    ASSERT_TRUE(bCame) << kCall << (bKilled ? " never held" : " never ended the process") << "\n"
                       << result.strOut << result.strErr;
    EXPECT_TRUE(bEnded) << "the program had not ended " << limit.count() << " ms after " << kCall
                        << (bKilled ? "'s process was killed" : " ended its process");
    std::cout << "[ ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after "
              << (bKilled ? "the kill" : "the call ended the process") << ", " << HowItEnded(result) << " ]\n";
    EXPECT_EQ(result.nSignal, 0) << HowItEnded(result);
    EXPECT_EQ(result.nExitCode, 1) << HowItEnded(result) << "\n" << result.strOut << result.strErr;
    const fs::path folder = OnlyRunFolder(run.output.Path());
    ASSERT_FALSE(folder.empty()) << "not one run folder";
    ExpectRunFolderCompleted(folder, FailedLine(c));
    if (HasFatalFailure())
        return;
    const std::string strStatus = ReadFileText(folder / "Statuslog.txt");
    if (c.bKM2Reached) {
        EXPECT_TRUE(Contains(strStatus, ") Testing scanner: KM2")) << strStatus;
    } else {
        EXPECT_TRUE(LineWithEveryPiece(strStatus, {"KM2", "S-2", "not tested"})) << "the KM2 not named as untested\n"
                                                                                 << strStatus;
        EXPECT_FALSE(Contains(strStatus, "Testing scanner: KM2")) << strStatus;
    }
    for (const char* szPassed : {"(Passed) Testing scanner: PR10", "(Passed) Testing PrintCaptureAPI PR10"})
        EXPECT_TRUE(Contains(strStatus, szPassed)) << "the PR10's tests before the SDK's\n" << strStatus;
    EXPECT_TRUE(NoObjectThere(channel)) << "an object of the debug channel left in " << run.shm.Path();
}

INSTANTIATE_TEST_SUITE_P(EndedProcess, KeptRunThreads, testing::ValuesIn(EndingCases()),
                         [](const testing::TestParamInfo<STEndingCase>& info) { return info.param.szName; });

} // namespace keptrun
} // namespace
