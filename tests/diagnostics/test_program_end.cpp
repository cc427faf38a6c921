// The console program's end after a run in which the check of a maker's library crashed and a KM2 was
// tested, on the USB fixture with every maker's library installed: freed memory is filled
// (MALLOC_PERTURB_), so that a static destroyed at the process's end that reads state destroyed before
// it ends the process with a signal or another status. The run's status is the process's, and nothing is
// said after the report's last line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {
namespace programend {

namespace fs = std::filesystem;

constexpr const char* kPlugin = "libzelmorixucwn10plugin.so";
constexpr std::chrono::seconds kEndLimit = kSanitizerSlowdown * std::chrono::seconds(40);

struct STCrashCase
{
    const char* szAt;
    const char* szHow;
    std::string strNamed;
};

TEST(ProgramEndThreads, ACheckThatCrashedAndATestedKM2LeaveTheRunsStatusAndNothingAfterTheReport)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const std::string strCheck = std::string(kPlugin) + ": its test load in a process of its own ended by ";
    const STCrashCase cases[] = {
        {"load", "segv", strCheck + "SIGSEGV (Segmentation fault) while loading; the run did not load it"},
        {"unload", "abort", strCheck + "SIGABRT (abort) while unloading; the run did not load it"},
    };
    for (const STCrashCase& c : cases) {
        SCOPED_TRACE(c.strNamed);
        const TempDir libraries;
        // The crashing plug-in alone in a folder found first by its bare name: the probes check it.
        const fs::path pluginFolder = libraries.Path() / "plugin";
        fs::create_directory(pluginFolder);
        fs::create_symlink(fs::path(ZX_STUCK_LIBRARY_DIR) / kPlugin, pluginFolder / kPlugin);
        const ClHeldDeviceStep run({ZX_DIAGNOSTIC_PROGRAM,
                                    {},
                                    ZX_UC_SCENARIO_LIBRARY,
                                    {pluginFolder, FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR,
                                     FakeSdkFolder(EFakeSdk::ePRScan), FakeSdkFolder(EFakeSdk::ePrintCapture),
                                     FakeSdkFolder(EFakeSdk::eCalibrate)}},
                                   1, ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::ePR10,
                                   {DeviceIds::kKM2.nProductId});
        run.Release();
        const fs::path crashing = run.work.Path() / "crashing";
        std::ofstream(crashing).flush();
        ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, false,
                                             {std::string("ZX_STUCK_AT=") + c.szAt,
                                              std::string("ZX_STUCK_HOW=") + c.szHow,
                                              "ZX_STUCK_WHILE=" + crashing.string(), kShortLoadBound.Setting(),
                                              "MALLOC_PERTURB_=165"});
        const bool bEnded = program.WaitForEnd(kEndLimit);
        const STProcessResult result = program.Finish(std::chrono::seconds(30));

        EXPECT_TRUE(bEnded) << "the program had not ended " << kEndLimit.count() << " s after it started";
        ExpectFailedConsoleRun(result, run.output.Path(), {c.strNamed});
        EXPECT_TRUE(Contains(result.strOut, "] Testing scanner: KM2\n")) << result.strOut;
        // The console's last line names the run's folder.
        EXPECT_TRUE(result.strOut.ends_with("[Passed] Log: " + OnlyRunFolder(run.output.Path()).string() + "\n"))
            << result.strOut;
        EXPECT_EQ(result.strErr, "");
    }
}

} // namespace programend
} // namespace
