// The console program over a WN10, a PR10 and a KM2 on a fixture of the USB buses, with every maker's
// library of the fakes on the loader's path, where a run could take the system loader for held when it
// is not: a call given up while a thread of the SDK's own is in the middle of a healthy but slow load
// (the loader is only busy), and a WN10 plug-in that leans on a symbol of the program's rather than
// linking what it needs, so that it loads in the program but not alone (its check loads it with the
// program's libraries; one whose initialiser faults there is never loaded by the program, a healthy one
// is). No such case costs another family its tests.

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
namespace loaderverdicts {

namespace fs = std::filesystem;

constexpr const char* kHeld = "the system loader is held";
constexpr const char* kStartCaptureGivenUp =
    "ZUCStartCapture of libzelmorixunifiedcapturesdk.so had not returned after ";
constexpr std::chrono::seconds kEndLimit = kSanitizerSlowdown * std::chrono::seconds(60);

// The WN10's plug-in the run finds first.
enum class EPlugin
{
    eEmpty,       // the probes' own, which needs nothing
    eUnderlinked, // leans on a symbol of the program's (tests/fakes/probes/Underlinked.cpp)
};

struct STLoaderVerdictCase
{
    const char* szName;
    // The family whose plug-in test the fake SDK serves with one scanner (serial S-1), listed first; the
    // scanner of the other (S-2) and the KM2 (S-3) follow.
    ClHeldDeviceStep::EFamily eFamily;
    // The first ZUCStartCapture call held, or nothing held (the first capture's hold let go at once).
    ClHeldDeviceStep::EHold eHold;
    EPlugin ePlugin;
    // ZX_UNDERLINKED_HOW of the underlinked plug-in.
    const char* szPluginHow;
    // While ZUCStartCapture is held, the SDK loads a library on a thread of its own whose initialiser
    // lasts until the step of that call has ended.
    bool bSlowLoadBeside;
    // Said on the console as a failed step, in the status log and in the report.
    std::vector<std::string> vNamed;
    // Said on the console.
    std::vector<std::string> vSaid;
    // Never said on the console.
    std::vector<std::string> vNever;
    // The run's bound: short where a call is given up, else one that the check of an underlinked plug-in
    // (which loads the program's own libraries first) keeps well within on a busy machine.
    STShortBound bound = kShortLoadBound;
};

// 0.6-2 s seen for that check alone; beyond 2 s with every core busy and threads starting late.
constexpr STShortBound kUnderlinkedCheckBound{std::chrono::milliseconds(20000), "20"};

std::vector<std::uint16_t> AlsoListed(ClHeldDeviceStep::EFamily eFamily)
{
    const std::uint16_t nOther =
        eFamily == ClHeldDeviceStep::EFamily::ePR10 ? DeviceIds::kWN10.nProductId : DeviceIds::kPR10.nProductId;
    return {nOther, DeviceIds::kKM2.nProductId};
}

std::vector<fs::path> EveryLibrary(EPlugin ePlugin)
{
    std::vector<fs::path> vFolders = {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR,
                                      FakeSdkFolder(EFakeSdk::ePRScan), FakeSdkFolder(EFakeSdk::ePrintCapture),
                                      FakeSdkFolder(EFakeSdk::eCalibrate)};
    if (ePlugin == EPlugin::eUnderlinked)
        vFolders.insert(vFolders.begin(), ZX_UNDERLINKED_LIBRARY_DIR);
    return vFolders;
}

TEST(LoaderVerdictThreads, ABusyLoaderOrAPluginLeaningOnTheProgramCostsNoOtherFamilyItsTests)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    using EFamily = ClHeldDeviceStep::EFamily;
    using EHold = ClHeldDeviceStep::EHold;
    const std::string strPlugin = "libzelmorixucwn10plugin.so";
    // The KM2's tests ran with their libraries loaded: only its SDK's finding leaves it untested.
    const std::string strKM2Tested = "[Failed] 1 of 1 KM2 listed was not found by the SDK (listed: SN S-3)";
    // With the unified-capture SDK set aside the KM2 is named with that cause first; its scan library's
    // tests still ran, and listed none.
    const std::string strKM2AskedBesideSetAside =
        "; \"Testing scanner: KM2\", \"Testing PrintCaptureAPI KM2\" listed none";
    // A sanitizer's runtime in the check's process takes the fault for its own and ends it with its status.
    const std::string strCheckCrashed =
        strPlugin + ": its test load in a process of its own " +
        (RunsUnderSanitizer() ? "" : "ended by SIGSEGV (Segmentation fault) while loading; the run did not load it");
    const std::vector<std::string> vNoHold = {kHeld, " was not tried: ", " did not load: "};
    const STLoaderVerdictCase cases[] = {
        {"a healthy slow load on a thread of the SDK's own while ZUCStartCapture is given up",
         EFamily::ePR10,
         EHold::eFirstStartCaptureCall,
         EPlugin::eEmpty,
         "",
         true,
         {kStartCaptureGivenUp},
         {" s, in UnifiedCaptureSDK Test PR10, device 1 ", "] Testing scanner: KM2\n",
          "] Testing OmniDevice Plugin KM2\n", strKM2AskedBesideSetAside},
         vNoHold},
        {"an underlinked WN10 plug-in whose initialiser faults",
         EFamily::eWN10,
         EHold::eFirstCapture,
         EPlugin::eUnderlinked,
         "fault",
         false,
         {strCheckCrashed},
         {"] Testing scanner: PR10\n", "] Testing OmniDevice Plugin PR10\n", "] Testing scanner: KM2\n", strKM2Tested},
         vNoHold,
         kUnderlinkedCheckBound},
        {"a healthy underlinked WN10 plug-in",
         EFamily::eWN10,
         EHold::eFirstCapture,
         EPlugin::eUnderlinked,
         "",
         false,
         {},
         {"[Passed] Testing OmniDevice Plugin WN10\n", "] Testing scanner: PR10\n", strKM2Tested},
         {kHeld, " was not tried: ", " did not load: ", strPlugin + ": its test load", "WN10 5a4d:0034"},
         kUnderlinkedCheckBound},
    };
    for (const STLoaderVerdictCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const ClHeldDeviceStep run({ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, EveryLibrary(c.ePlugin)}, 1,
                                   c.eHold, c.eFamily, AlsoListed(c.eFamily));
        if (c.eHold == EHold::eFirstCapture)
            run.Release();
        const fs::path slowLoad = run.work.Path() / "slow-load";
        std::vector<std::string> vSettings = {c.bound.Setting(),
                                              std::string("ZX_UNDERLINKED_HOW=") + c.szPluginHow};
        if (c.bSlowLoadBeside) {
            std::ofstream(slowLoad).flush();
            vSettings.push_back("ZX_UC_LOAD_BESIDE_CALL=ZUCStartCapture:" ZX_SLOW_LOAD_LIBRARY);
            vSettings.push_back("ZX_LINGER_WHILE=" + slowLoad.string());
        }
        ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, false, vSettings);
        if (c.bSlowLoadBeside) {
            // The slow load began beside the held call, and lasts until the step of the call has ended,
            // which it does once the run gave the call up and looked at the loader.
            fs::path entered = slowLoad;
            entered += ".entered";
            EXPECT_TRUE(WaitForFile(entered, kEndLimit)) << "the SDK's load never began";
            EXPECT_TRUE(program.WaitForOutput("] Testing OmniDevice Plugin PR10\n", kEndLimit))
                << "the step never ended";
            fs::remove(slowLoad);
        }
        const bool bEnded = program.WaitForEnd(kEndLimit);
        run.Release();
        fs::remove(slowLoad);
        const STProcessResult result = program.Finish(std::chrono::seconds(30));

        EXPECT_TRUE(bEnded) << "the program had not ended " << kEndLimit.count() << " s after it started\n"
                            << result.strOut;
        const std::string& strOut = result.strOut;
        // Fails for the devices the fakes were not scripted for, whatever the case.
        ExpectFailedConsoleRun(result, run.output.Path(), c.vNamed);
        for (const std::string& strNamed : c.vNamed)
            EXPECT_TRUE(Contains(strOut, "[Failed] " + strNamed)) << strOut;
        for (const std::string& strSaid : c.vSaid)
            EXPECT_TRUE(Contains(strOut, strSaid)) << strSaid << "\n" << strOut;
        for (const std::string& strNever : c.vNever)
            EXPECT_FALSE(Contains(strOut, strNever)) << strNever << "\n" << strOut;
    }
}

} // namespace loaderverdicts
} // namespace
