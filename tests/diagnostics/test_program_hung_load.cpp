// The console program over a PR10 and a KM2 (or a WN10) on a fixture of the USB buses, with a maker's
// library whose initialiser or finaliser does not return, as one that waits on a hung device or thread
// while it is loaded or unloaded: a plug-in the run probes, the scan library a device test loads, or a
// plug-in the SDK loads inside one of its calls. The run gives such a load up after its bound (shortened
// here), names the library, fails, tests the other families' devices, writes its report and ends; an
// interrupt during the hung load ends it at once.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/InterruptedRun.h"
#include "support/HeldDeviceStep.h"
#include "support/RunFixtureProcess.h"
#include "support/TextSearch.h"

namespace {
namespace hungload {

namespace fs = std::filesystem;

const fs::path kStuckFolder = ZX_STUCK_LIBRARY_DIR;
constexpr const char* kPlugin = "libzelmorixucwn10plugin.so";
constexpr const char* kScanLibrary = "libkmScanAPI.so";
// A library held in its check, which the run then never loads itself.
constexpr const char* kCheckHeld = ": its test load in a process of its own had not finished ";
// Far beyond a run with its shortened bound that gives up a few times.
constexpr std::chrono::seconds kEndLimit = kSanitizerSlowdown * std::chrono::seconds(40);

std::string NeedsRoot()
{
    return geteuid() == 0 ? "" : "needs root to mount the USB fixture in a namespace of its own";
}

// Where the stuck library lies for the program.
enum class EStuckWhere
{
    eOnTheLoadersPath,      // found first by its bare name
    eLoadedInZUCInitialize, // only the SDK loads it, by its path, inside ZUCInitialize
};

// The program over nWN10 WN10 scanners and the maker's devices of vAlsoListed (serials S-1, S-2, ...)
// with the fake SDKs, the probe libraries and the stuck library, which holds at its load or unload
// until the run's Release.
ClHeldDeviceStep HungLoadRun(unsigned nWN10, const std::vector<std::uint16_t>& vAlsoListed, EStuckWhere eWhere)
{
    std::vector<fs::path> vFolders = {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR};
    if (eWhere == EStuckWhere::eOnTheLoadersPath)
        vFolders.insert(vFolders.begin(), kStuckFolder);
    return ClHeldDeviceStep({ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, vFolders}, nWN10,
                            ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::eWN10, vAlsoListed);
}

// The stuck library's settings: it holds while the run's hold file exists.
std::vector<std::string> StuckSettings(const ClHeldDeviceStep& run, const char* szStuckAt, EStuckWhere eWhere,
                                       const char* szStuckLibrary = kPlugin)
{
    std::vector<std::string> vSettings = {std::string("ZX_STUCK_AT=") + szStuckAt,
                                          "ZX_STUCK_WHILE=" + (run.work.Path() / "hold").string()};
    if (eWhere == EStuckWhere::eLoadedInZUCInitialize)
        vSettings.push_back("ZX_UC_LOAD_IN_CALL=ZUCInitialize:" + (kStuckFolder / szStuckLibrary).string());
    return vSettings;
}

struct STHungLoadCase
{
    const char* szName;
    unsigned nWN10;
    std::vector<std::uint16_t> vAlsoListed;
    const char* szStuckAt;
    EStuckWhere eWhere;
    const char* szStuckLibrary;
    // Said on the console as a failed step, in the status log and in the report.
    std::vector<std::string> vNamed;
    // Steps the run still reached.
    std::vector<std::string> vReached;
};

// Unattended, with the bound shortened: the run gives the load or unload up, names it, fails, goes on to the
// other families and ends with its report; the program ends too.
TEST(HungLibraryLoadThreads, AHungLoadOrUnloadIsGivenUpNamedAndTheRunEndsWithItsReport)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const std::uint16_t nPR10 = DeviceIds::kPR10.nProductId;
    const std::uint16_t nKM2 = DeviceIds::kKM2.nProductId;
    const std::string strPluginLoad = std::string(kPlugin) + kCheckHeld + "loading after ";
    const std::string strPluginUnload = std::string(kPlugin) + kCheckHeld + "unloading after ";
    const std::string strScanUnload = std::string(kScanLibrary) + kCheckHeld + "unloading after ";
    const STHungLoadCase cases[] = {
        {"a probed plug-in of a family none of whose devices is connected",
         0,
         {nPR10, nKM2},
         "load",
         EStuckWhere::eOnTheLoadersPath,
         kPlugin,
         {strPluginLoad},
         {"Testing OmniDevice Plugin PR10", "Testing OmniDevice Plugin KM2"}},
        {"the probed plug-in of a connected device",
         1,
         {nPR10},
         "load",
         EStuckWhere::eOnTheLoadersPath,
         kPlugin,
         {strPluginLoad, "WN10 5a4d:0034 (SN S-1) was not tested: "},
         {"Testing OmniDevice Plugin PR10"}},
        {"a probed plug-in whose finaliser holds",
         0,
         {nPR10, nKM2},
         "unload",
         EStuckWhere::eOnTheLoadersPath,
         kPlugin,
         {strPluginUnload},
         {"Testing OmniDevice Plugin PR10", "Testing OmniDevice Plugin KM2"}},
        {"the scan library of a device test, whose finaliser holds",
         0,
         {nKM2, nPR10},
         "unload",
         EStuckWhere::eOnTheLoadersPath,
         kScanLibrary,
         {strScanUnload},
         {"Testing OmniDevice Plugin KM2", "Testing OmniDevice Plugin PR10"}},
        {"a plug-in the SDK loads inside ZUCInitialize, holding the system loader",
         0,
         {nPR10, nKM2},
         "load",
         EStuckWhere::eLoadedInZUCInitialize,
         kPlugin,
         {"ZUCInitialize of libzelmorixunifiedcapturesdk.so had not returned after ",
          // Found holding the loader as it was given up: the KM2's scan library is not tried, not waited on.
          "libkmScanAPI.so was not tried: the system loader is held (ZUCInitialize of libzelmorixunifiedcapturesdk.so"},
         {"Testing OmniDevice Plugin PR10"}},
    };
    for (const STHungLoadCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const ClHeldDeviceStep run = HungLoadRun(c.nWN10, c.vAlsoListed, c.eWhere);
        std::vector<std::string> vSettings = StuckSettings(run, c.szStuckAt, c.eWhere, c.szStuckLibrary);
        vSettings.push_back(kShortLoadBound.Setting());
        const auto start = std::chrono::steady_clock::now();
        ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, false, vSettings);
        const bool bEnded = program.WaitForEnd(kEndLimit);
        const auto took = std::chrono::steady_clock::now() - start;
        run.Release();
        const STProcessResult result = program.Finish(std::chrono::seconds(30));

        EXPECT_TRUE(bEnded) << "the program had not ended " << kEndLimit.count() << " s after it started\n"
                            << result.strOut;
        std::cout << "[ ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms ]\n";
        ExpectFailedConsoleRun(result, run.output.Path(), c.vNamed);
        for (const std::string& strStep : c.vReached)
            EXPECT_TRUE(Contains(result.strOut, "] " + strStep + "\n")) << result.strOut;
    }
}

// Ctrl-C at the terminal or SIGTERM from another process 2 s into the load of a probed plug-in whose
// initialiser never returns, with the bound at its full 90 s: the run ends "Aborted" at once with its
// report, which names the library.
TEST(HungLibraryLoadThreads, InterruptDuringAHungLoadEndsTheRunAtOnceWithItsReport)
{
    if (const std::string strWhy = NeedsRoot(); !strWhy.empty())
        GTEST_SKIP() << strWhy;
    const std::string strNamed = std::string(kPlugin) + kCheckHeld + "loading after ";
    for (const STConsoleInterrupt& c : STConsoleInterrupt::Both()) {
        SCOPED_TRACE(c.szName);
        const ClHeldDeviceStep run = HungLoadRun(0, {DeviceIds::kPR10.nProductId}, EStuckWhere::eOnTheLoadersPath);
        ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, true,
                                             StuckSettings(run, "load", EStuckWhere::eOnTheLoadersPath));
        ASSERT_TRUE(run.WaitUntilHeld()) << "the plug-in's load never began";
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto interrupted = std::chrono::steady_clock::now();
        c.Make(program);
        const bool bEnded = program.WaitForEnd(kInterruptedRunEnd);
        const auto took = std::chrono::steady_clock::now() - interrupted;
        run.Release();
        const STProcessResult result = program.Finish(std::chrono::seconds(30));

        EXPECT_TRUE(bEnded) << "the run had not ended " << kInterruptedRunEnd.count() << " s after the interrupt";
        std::cout << "[ ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms after the interrupt ]\n";
        ExpectInterruptedConsoleRun(result, run.output.Path(), strNamed);
    }
}

} // namespace hungload
} // namespace
