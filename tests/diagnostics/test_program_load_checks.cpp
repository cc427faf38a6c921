// Whole console runs of the program, with no device connected, around the checks of the maker's
// libraries, each loaded first in a process of its own: a check program the run cannot start is a
// warning of the run, said once, and the run goes on to its report; a library whose check crashed is
// a failed step right after the checks, before the device tests, said once on the console and named
// in the report with the calls given up on.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devicetest/DiagLogger.h"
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

TEST_F(ProgramLoadChecksThreads, ALibraryWhoseCheckCrashedIsAFailedStepBeforeTheDeviceTests)
{
    const TempDir work;
    const fs::path crashes = work.Path() / "crashes";
    std::ofstream(crashes).flush();
    const STProcessResult result =
        Run(ZX_DIAGNOSTIC_PROGRAM, {"LD_LIBRARY_PATH=" ZX_STUCK_LIBRARY_DIR ":" ZX_PROBE_LIBRARY_DIR, "ZX_STUCK_AT=load",
                                    "ZX_STUCK_HOW=segv", "ZX_STUCK_WHILE=" + crashes.string()});

    const std::string strVerdict = "libzelmorixucwn10plugin.so: its test load in a process of its own ended by "
                                   "SIGSEGV (Segmentation fault) while loading; the run did not load it";
    ExpectFailedConsoleRun(result, output.Path(), {strVerdict});
    // Once on the console, as a step; the report (and the status log, which carries its lines) names it
    // again in its list of the calls given up on.
    EXPECT_EQ(Occurrences(result.strOut, strVerdict), 1u) << result.strOut;
    const std::string strStatus = StatusLog();
    const std::size_t nVerdict = strStatus.find("(Failed) " + strVerdict);
    // The last step before the device tests.
    const std::size_t nDeviceTests = strStatus.find("(Passed) Enable Debug logging");
    ASSERT_NE(nVerdict, std::string::npos) << strStatus;
    ASSERT_NE(nDeviceTests, std::string::npos) << strStatus;
    EXPECT_LT(nVerdict, nDeviceTests) << strStatus;
    EXPECT_EQ(Occurrences(strStatus, "(Failed) " + strVerdict), 1u) << strStatus;
    const std::string strReport = ReadFileText(OnlyRunFolder(output.Path()) / "ScannerDiagnose.htm");
    EXPECT_LT(strReport.find("ZELMORIX Library Calls Given Up"), strReport.find(HtmlEscape(strVerdict))) << strReport;
}

} // namespace loadchecks
} // namespace
