// The whole-run tests start the real program with their scenario preloaded; a preload the tests were
// started with (the late thread start of `ctest --preset late-threads`) stays, after the scenario, so
// that the program's own threads start late there too.

#include <algorithm>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "support/HeldDeviceStep.h"
#include "support/RunFixtureProcess.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {

// The value of one "NAME=value" entry of a process's environment; empty when it has none.
std::string EnvironmentEntry(pid_t pid, const std::string& strName)
{
    const std::string strEnvironment = ReadFileText("/proc/" + std::to_string(pid) + "/environ");
    const std::string strKey = strName + "=";
    for (std::size_t nStart = 0; nStart < strEnvironment.size();) {
        const std::size_t nEnd = std::min(strEnvironment.find('\0', nStart), strEnvironment.size());
        const std::string strEntry = strEnvironment.substr(nStart, nEnd - nStart);
        if (strEntry.starts_with(strKey))
            return strEntry.substr(strKey.size());
        nStart = nEnd + 1;
    }
    return {};
}

TEST(ProgramPreloadThreads, ProgramKeepsTheTestsPreloadAfterItsScenario)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    // As a hand-written variable may have it, with empty entries around the library.
    const ClScopedVariable preload("LD_PRELOAD", std::string(" :") + ZX_LATE_THREAD_START_LIBRARY + ":");
    const ClScopedVariable delay("ZX_THREAD_START_DELAY_MS", "0");
    const ClHeldDeviceStep run(
        {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR}}, 1);
    ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, false);
    ASSERT_TRUE(run.WaitUntilHeld()) << "the run never reached its capture";
    const std::string strMaps = ReadFileText("/proc/" + std::to_string(program.Pid()) + "/maps");
    const std::string strPreload = EnvironmentEntry(program.Pid(), "LD_PRELOAD");
    run.Release();
    const STProcessResult result = program.Finish();

    EXPECT_TRUE(Contains(strMaps, ZX_UC_SCENARIO_LIBRARY)) << strMaps;
    EXPECT_TRUE(Contains(strMaps, ZX_LATE_THREAD_START_LIBRARY)) << strMaps;
    EXPECT_EQ(strPreload, std::string(ZX_UC_SCENARIO_LIBRARY) + ":" + ZX_LATE_THREAD_START_LIBRARY);
    EXPECT_FALSE(Contains(result.strErr, "LD_PRELOAD")) << result.strErr;
    EXPECT_EQ(result.nExitCode, 0) << result.strOut << result.strErr;
}

} // namespace
