// Whole console runs of the program around the checks of the maker's libraries, each loaded first in
// a process of its own: a check program the run cannot start is a warning of the run, said once, and
// the run goes on to its report; a library whose check crashed is a failed step right after the
// checks, before the device tests, said once on the console and named in the report with the calls
// given up on.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "devicetest/DiagLogger.h"
#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/PrivateSharedMemory.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {
namespace loadchecks {

namespace fs = std::filesystem;

class ProgramLoadChecksThreads : public ::testing::Test
{
protected:
    STProcessResult Run(const fs::path& program, const std::vector<std::string>& vEnvironment) const
    {
        return RunProcess(shm.Command({program.string(), "-c", "-p", "."}), "", output.Path(), vEnvironment);
    }

    std::string StatusLog() const { return ReadFileText(OnlyRunFolder(output.Path()) / "Statuslog.txt"); }

    TempDir output;
    // The runs' debug channel, met by no run of another test.
    const ClPrivateSharedMemory shm;
};

TEST_F(ProgramLoadChecksThreads, ACheckProgramThatCannotBeStartedIsOneWarningOfTheRun)
{
    // The program alone in a folder, without its check program beside it.
    const TempDir bin;
    const fs::path program = bin.Path() / fs::path(ZX_DIAGNOSTIC_PROGRAM).filename();
    fs::copy_file(ZX_DIAGNOSTIC_PROGRAM, program);
    const STProcessResult result = Run(program, {"LD_LIBRARY_PATH=" ZX_PROBE_LIBRARY_DIR});

    const std::string strWarning = "zelmorix-load-check could not be started (" +
                                   (bin.Path() / "zelmorix-load-check").string() +
                                   ": No such file or directory): the maker's libraries are loaded without a test "
                                   "load in a process of their own";
    // Failed for want of a device alone.
    ExpectFailedConsoleRun(result, output.Path(), {strWarning});
    EXPECT_EQ(Occurrences(result.strOut, strWarning), 1u) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "[Warning] " + strWarning + "\n")) << result.strOut;
    EXPECT_EQ(Occurrences(StatusLog(), "(Warning) " + strWarning), 1u) << StatusLog();
}

// The plug-in the stuck libraries' folder holds under a probed name, crashing in its initialiser.
const std::string kVerdict = "libzelmorixucwn10plugin.so: its test load in a process of its own ended by SIGSEGV "
                             "(Segmentation fault) while loading; the run did not load it";

std::vector<std::string> CrashSettings(const fs::path& crashes)
{
    std::ofstream(crashes).flush();
    return {"ZX_STUCK_AT=load", "ZX_STUCK_HOW=segv", "ZX_STUCK_WHILE=" + crashes.string()};
}

// The run names the crash once on the console, as a failed step that stands in its status log before
// strLater, the first step of the device tests; the report (and the status log, which carries its
// lines) names it again in its list of the calls given up on.
void ExpectVerdictBefore(const STProcessResult& result, const fs::path& outputFolder, const std::string& strLater)
{
    ExpectFailedConsoleRun(result, outputFolder, {kVerdict});
    EXPECT_EQ(Occurrences(result.strOut, kVerdict), 1u) << result.strOut;
    const fs::path runFolder = OnlyRunFolder(outputFolder);
    const std::string strStatus = ReadFileText(runFolder / "Statuslog.txt");
    const std::size_t nVerdict = strStatus.find("(Failed) " + kVerdict);
    const std::size_t nLater = strStatus.find(") " + strLater + " \n");
    ASSERT_NE(nVerdict, std::string::npos) << strStatus;
    ASSERT_NE(nLater, std::string::npos) << strStatus;
    EXPECT_LT(nVerdict, nLater) << strStatus;
    EXPECT_EQ(Occurrences(strStatus, "(Failed) " + kVerdict), 1u) << strStatus;
    const std::string strReport = ReadFileText(runFolder / "ScannerDiagnose.htm");
    EXPECT_LT(strReport.find("ZELMORIX Library Calls Given Up"), strReport.find(HtmlEscape(kVerdict))) << strReport;
}

TEST_F(ProgramLoadChecksThreads, ALibraryWhoseCheckCrashedIsAFailedStepBeforeTheDeviceTests)
{
    const TempDir work;
    std::vector<std::string> vEnvironment = CrashSettings(work.Path() / "crashes");
    vEnvironment.push_back("LD_LIBRARY_PATH=" ZX_STUCK_LIBRARY_DIR ":" ZX_PROBE_LIBRARY_DIR);
    const STProcessResult result = Run(ZX_DIAGNOSTIC_PROGRAM, vEnvironment);
    // No device: the step that opens the device tests.
    ExpectVerdictBefore(result, output.Path(), "Enable Debug logging");
}

// A PR10 on the USB fixture with every maker's library of the fakes installed: its tests run after the
// verdict on the crashing plug-in, which is of no connected family.
TEST(ProgramLoadChecksOverADeviceThreads, ALibraryWhoseCheckCrashedIsAFailedStepBeforeTheFirstDeviceTest)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const TempDir plugin;
    fs::create_symlink(fs::path(ZX_STUCK_LIBRARY_DIR) / "libzelmorixucwn10plugin.so",
                       plugin.Path() / "libzelmorixucwn10plugin.so");
    const ClHeldDeviceStep run({ZX_DIAGNOSTIC_PROGRAM,
                                {},
                                ZX_UC_SCENARIO_LIBRARY,
                                {plugin.Path(), FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR,
                                 FakeSdkFolder(EFakeSdk::ePRScan), FakeSdkFolder(EFakeSdk::ePrintCapture),
                                 FakeSdkFolder(EFakeSdk::eCalibrate)}},
                               1, ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::ePR10);
    run.Release();
    ClStartedProgram program =
        run.Start({"--cli", "--path", run.output.Path().string()}, false, CrashSettings(run.work.Path() / "crashes"));
    const STProcessResult result = program.Finish();

    ExpectVerdictBefore(result, run.output.Path(), "Testing scanner: PR10");
    EXPECT_TRUE(Contains(result.strOut, "[Passed] Testing scanner: PR10\n")) << result.strOut;
}

} // namespace loadchecks
} // namespace
