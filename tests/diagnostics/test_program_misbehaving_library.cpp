// The console program over a PR10 and a KM2 (or a PR10 alone) on a fixture of the USB buses with every
// maker's library installed, so that no load fails before the one that misbehaves: a plug-in that the
// SDK loads inside one of its calls and that never returns from its initialiser (the call then holds the
// system loader for good), a plug-in whose initialiser or finaliser passes the program's check of it and
// then holds in the program's own load or unload, and one whose initialiser or finaliser crashes. Each
// way, the run ends with its report, names the library or the call, and tests the other devices.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/CompletedRun.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {

// Where the system loader's frames are not unwound (gcc's builds) the C++ runtime ends the loading thread by
// abort(); where they are (clang's sanitizer build) the exception leaves the load.
#if defined(__clang__)
constexpr const char* kInitialiserExceptionEnd = " ended by an exception while loading: the initialiser's own error";
#else
constexpr const char* kInitialiserExceptionEnd = " ended by SIGABRT (abort) while loading";
#endif
namespace misbehaving {

namespace fs = std::filesystem;

const fs::path kStuckFolder = ZX_STUCK_LIBRARY_DIR;
constexpr const char* kPlugin = "libzelmorixucwn10plugin.so";
constexpr const char* kScanLibrary = "libkmScanAPI.so";
constexpr const char* kPR10Plugin = "libzelmorixucpr10plugin.so";
// Where each misbehaving library lies below the stuck libraries' folder.
fs::path StuckFileOf(const char* szLibrary)
{
    return kStuckFolder / (szLibrary == std::string(kPR10Plugin) ? "pr10" : "") / szLibrary;
}
constexpr std::chrono::seconds kEndLimit = kSanitizerSlowdown * std::chrono::seconds(40);

// Where the misbehaving plug-in lies for the program.
enum class EWhere
{
    eNowhere,               // no plug-in misbehaves: the SDK itself does (szCrashInCall)
    eOnTheLoadersPath,      // found first by its bare name: the probes load it
    eLoadedInZUCInitialize, // only the SDK loads it, by its path, inside a call
    eLoadedInZUCUninitialize,
};

struct STMisbehavingCase
{
    const char* szName;
    // Listed after the PR10.
    std::vector<std::uint16_t> vAlsoListed;
    EWhere eWhere;
    const char* szLibrary;
    // ZX_STUCK_AT, ZX_STUCK_HOW, ZX_STUCK_FROM of the plug-in.
    const char* szAt;
    const char* szHow;
    const char* szFrom;
    // Said on the console as a failed step, in the status log and in the report.
    std::vector<std::string> vNamed;
    // Steps the run still reached and passed.
    std::vector<std::string> vPassed;
    // Said on the console only: each, all its pieces on one line (a wait names every check still going,
    // whichever others are still running beside the one the row is about).
    std::vector<std::vector<std::string>> vTold;
    // ZX_UC_CRASH_IN_CALL of the unified-capture SDK: "<entry point>:segv|abort"; none: it does not crash.
    const char* szCrashInCall = nullptr;
    // Whether the run takes the system loader as held (later loads not tried); none: either.
    std::optional<bool> bLoaderHeld;
    // More "NAME=value" settings of the fakes (what the SDK does inside a call).
    std::vector<std::string> vMoreSettings = {};
    // The console's output folder as given, relative to the working folder; none: the test's own, by its
    // whole path.
    const char* szRelativeOutput = nullptr;
    // The start of a line the SDK's call log holds once the program ended.
    const char* szSdkCall = nullptr;
};

// Every maker's library of the fakes on the loader's path, the misbehaving plug-in (alone in a folder
// of its own) first where it is found by name.
std::vector<fs::path> EveryLibrary(const STMisbehavingCase& c, const fs::path& pluginFolder)
{
    std::vector<fs::path> vFolders = {FakeUnifiedCaptureFolder(), ZX_PROBE_LIBRARY_DIR,
                                      FakeSdkFolder(EFakeSdk::ePRScan), FakeSdkFolder(EFakeSdk::ePrintCapture),
                                      FakeSdkFolder(EFakeSdk::eCalibrate)};
    if (c.eWhere == EWhere::eOnTheLoadersPath) {
        fs::create_directory(pluginFolder);
        fs::create_symlink(StuckFileOf(c.szLibrary), pluginFolder / c.szLibrary);
        vFolders.insert(vFolders.begin(), pluginFolder);
    }
    return vFolders;
}

// The plug-in misbehaves while this file exists.
fs::path StuckFile(const TempDir& work)
{
    return work.Path() / "stuck";
}

std::vector<std::string> Settings(const STMisbehavingCase& c, const fs::path& stuck)
{
    std::vector<std::string> vSettings = {std::string("ZX_STUCK_AT=") + c.szAt, std::string("ZX_STUCK_HOW=") + c.szHow,
                                          std::string("ZX_STUCK_FROM=") + c.szFrom, "ZX_STUCK_WHILE=" + stuck.string(),
                                          kShortLoadBound.Setting()};
    const std::string strPlugin = StuckFileOf(c.szLibrary).string();
    if (c.eWhere == EWhere::eLoadedInZUCInitialize)
        vSettings.push_back("ZX_UC_LOAD_IN_CALL=ZUCInitialize:" + strPlugin);
    if (c.eWhere == EWhere::eLoadedInZUCUninitialize)
        vSettings.push_back("ZX_UC_LOAD_IN_CALL=ZUCUninitialize:" + strPlugin);
    if (c.szCrashInCall != nullptr)
        vSettings.push_back(std::string("ZX_UC_CRASH_IN_CALL=") + c.szCrashInCall);
    vSettings.insert(vSettings.end(), c.vMoreSettings.begin(), c.vMoreSettings.end());
    return vSettings;
}

TEST(MisbehavingLibraryThreads, EveryLibraryInstalledTheRunEndsWithItsReportAndNamesTheLibrary)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const std::uint16_t nKM2 = DeviceIds::kKM2.nProductId;
    const std::string strCheck = std::string(kPlugin) + ": its test load in a process of its own ";
    const std::string strSdk = "libzelmorixunifiedcapturesdk.so had not returned after ";
    const std::string strSdkEnded = "libzelmorixunifiedcapturesdk.so ended by ";
    const std::string strHeld = " was not tried: the system loader is held (";
    const std::vector<std::string> vPR10 = {"Testing scanner: PR10", "Testing PrintCaptureAPI PR10",
                                            "Testing OmniDevice Plugin PR10"};
    const std::vector<std::string> vPR10BeforeTheSdk(vPR10.begin(), vPR10.begin() + 2);
    const STMisbehavingCase cases[] = {
        {"a plug-in the SDK loads inside ZUCInitialize holds in its initialiser",
         {nKM2},
         EWhere::eLoadedInZUCInitialize,
         kPlugin,
         "load",
         "hold",
         "",
         {"ZUCInitialize of " + strSdk},
         vPR10BeforeTheSdk,
         // The call holds the loader: the KM2's scan library is not tried, at once, rather than waited on.
         {{"KM2 5a4d:0012 (SN S-2) was not tested: ", kScanLibrary + strHeld + "ZUCInitialize of " + strSdk}},
         nullptr,
         true},
        {"a plug-in the SDK loads inside ZUCUninitialize holds in its initialiser",
         {nKM2},
         EWhere::eLoadedInZUCUninitialize,
         kPlugin,
         "load",
         "hold",
         "",
         {"ZUCUninitialize of " + strSdk},
         vPR10BeforeTheSdk,
         {{"KM2 5a4d:0012 (SN S-2) was not tested: ", kScanLibrary + strHeld + "ZUCUninitialize of " + strSdk}},
         nullptr,
         true},
        {"the initialiser passes the check and holds in the program's load",
         {nKM2},
         EWhere::eOnTheLoadersPath,
         kScanLibrary,
         "load",
         "hold",
         "2",
         {std::string(kScanLibrary) + " had not finished loading after "},
         vPR10,
         {{"Waiting for the load of " + std::string(kScanLibrary) +
           " (in Testing scanner: KM2): the run gives it up at "}},
         nullptr,
         {}},
        {"the finaliser passes the check and holds in the program's unload",
         {nKM2},
         EWhere::eOnTheLoadersPath,
         kScanLibrary,
         "unload",
         "hold",
         "2",
         {std::string(kScanLibrary) + " had not finished unloading after "},
         vPR10,
         {{"Waiting for the unload of " + std::string(kScanLibrary) + " (in Testing scanner: KM2)"}},
         nullptr,
         {}},
        {"the probed plug-in of the connected PR10 holds in its check",
         {},
         EWhere::eOnTheLoadersPath,
         kPR10Plugin,
         "load",
         "hold",
         "",
         {"\"Testing OmniDevice Plugin PR10\" did not run for PR10 5a4d:0011 (SN S-1): " + std::string(kPR10Plugin) +
          ": its test load in a process of its own had not finished loading after "},
         vPR10BeforeTheSdk,
         {{"Waiting for the test load", kPR10Plugin, " (in the checks of the maker's libraries"}},
         nullptr,
         {}},
        {"the initialiser crashes",
         {},
         EWhere::eOnTheLoadersPath,
         kPlugin,
         "load",
         "segv",
         "",
         {strCheck + "ended by SIGSEGV (Segmentation fault) while loading; the run did not load it"},
         vPR10,
         {},
         nullptr,
         {}},
        {"the finaliser aborts",
         {},
         EWhere::eOnTheLoadersPath,
         kPlugin,
         "unload",
         "abort",
         "",
         {strCheck + "ended by SIGABRT (abort) while unloading; the run did not load it"},
         vPR10,
         {},
         nullptr,
         {}},
        // A crash in a maker's code is given up on at once, as a call that hangs is given up on at the bound.
        {"ZUCStartCapture of the SDK faults",
         {nKM2},
         EWhere::eNowhere,
         kPlugin,
         "",
         "",
         "",
         {"ZUCStartCapture of " + strSdkEnded + "SIGSEGV (Segmentation fault), in UnifiedCaptureSDK Test PR10"},
         vPR10BeforeTheSdk,
         {{"KM2 5a4d:0012 (SN S-2) was not tested: libzelmorixunifiedcapturesdk.so was set aside after "
           "ZUCStartCapture"}},
         "ZUCStartCapture:segv",
         false},
        {"ZUCInitialize of the SDK calls abort",
         {nKM2},
         EWhere::eNowhere,
         kPlugin,
         "",
         "",
         "",
         {"ZUCInitialize of " + strSdkEnded + "SIGABRT (abort), in UnifiedCaptureSDK Test PR10"},
         vPR10BeforeTheSdk,
         {},
         "ZUCInitialize:abort",
         false},
        {"a plug-in the SDK loads inside ZUCInitialize faults in its initialiser",
         {nKM2},
         EWhere::eLoadedInZUCInitialize,
         kPlugin,
         "load",
         "fault",
         "",
         {"ZUCInitialize of " + strSdkEnded + "SIGSEGV (Segmentation fault), in UnifiedCaptureSDK Test PR10"},
         vPR10BeforeTheSdk,
         // The fault came inside the plug-in's load: the loader is held, the scan library not tried.
         {{"KM2 5a4d:0012 (SN S-2) was not tested: ",
           kScanLibrary + strHeld + "ZUCInitialize of " + strSdkEnded + "SIGSEGV (Segmentation fault)"}},
         nullptr,
         true},
        {"the scan library passes the check and faults in the program's load",
         {nKM2},
         EWhere::eOnTheLoadersPath,
         kScanLibrary,
         "load",
         "fault",
         "2",
         {std::string(kScanLibrary) + " ended by SIGSEGV (Segmentation fault) while loading"},
         vPR10,
         {},
         nullptr,
         {}},
        // An exception out of an initialiser: see kInitialiserExceptionEnd.
        {"the scan library passes the check and throws out of its initialiser in the program's load",
         {nKM2},
         EWhere::eOnTheLoadersPath,
         kScanLibrary,
         "load",
         "throw",
         "2",
         {std::string(kScanLibrary) + kInitialiserExceptionEnd},
         vPR10,
         {},
         nullptr,
         {}},
        // An SDK written in C++ that lets an exception out of its C entry point: given up on as a crash is.
        {"ZUCStartCapture of the SDK throws a std::exception",
         {nKM2},
         EWhere::eNowhere,
         kPlugin,
         "",
         "",
         "",
         {"ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended by an exception: the library's own error, in "
          "UnifiedCaptureSDK Test PR10"},
         vPR10BeforeTheSdk,
         // The KM2's tests are reached after it.
         {{"KM2 5a4d:0012 (SN S-2) was not tested: libzelmorixunifiedcapturesdk.so was set aside after ZUCStartCapture",
           "listed none"},
          {"] Testing scanner: KM2"},
          {"] Testing OmniDevice Plugin KM2"}},
         nullptr,
         false,
         {"ZX_UC_THROW_IN_CALL=ZUCStartCapture:std"}},
        {"ZUCStartCapture of the SDK throws what is no std::exception",
         {nKM2},
         EWhere::eNowhere,
         kPlugin,
         "",
         "",
         "",
         {"ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended by an exception of unknown type, in "
          "UnifiedCaptureSDK Test PR10"},
         vPR10BeforeTheSdk,
         {{"] Testing scanner: KM2"}},
         nullptr,
         false,
         {"ZX_UC_THROW_IN_CALL=ZUCStartCapture:unknown"}},
        // A library that moves the process to its own folder changes nothing of where the run writes.
        {"ZUCStartCapture moves the working folder of a run into a relative output folder",
         {nKM2},
         EWhere::eNowhere,
         kPlugin,
         "",
         "",
         "",
         {},
         vPR10,
         {},
         nullptr,
         false,
         {"ZX_UC_CHDIR_IN_CALL=ZUCStartCapture"},
         "diagnostic",
         "ZUCStartCapture moved to "},
    };
    for (const STMisbehavingCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const TempDir libraries;
        // A PR10 the fake APIs know, with no capture held.
        const ClHeldDeviceStep run(
            {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, EveryLibrary(c, libraries.Path() / "plugin")}, 1,
            ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::ePR10, c.vAlsoListed);
        run.Release();
        const fs::path stuck = StuckFile(run.work);
        std::ofstream(stuck).flush();
        const fs::path output =
            c.szRelativeOutput != nullptr ? run.work.Path() / c.szRelativeOutput : run.output.Path();
        fs::create_directories(output);
        const auto start = std::chrono::steady_clock::now();
        ClStartedProgram program =
            run.Start({"--cli", "--path", c.szRelativeOutput != nullptr ? c.szRelativeOutput : output.string()}, false,
                      Settings(c, stuck));
        const bool bEnded = program.WaitForEnd(kEndLimit);
        const auto took = std::chrono::steady_clock::now() - start;
        fs::remove(stuck);
        const STProcessResult result = program.Finish(std::chrono::seconds(30));

        EXPECT_TRUE(bEnded) << "the program had not ended " << kEndLimit.count() << " s after it started\n"
                            << result.strOut;
        std::cout << "[ ended after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms ]\n";
        ExpectFailedConsoleRun(result, output, c.vNamed);
        const std::string& strOut = result.strOut;
        for (const std::string& strNamed : c.vNamed)
            EXPECT_TRUE(Contains(strOut, "[Failed] " + strNamed)) << strOut;
        for (const std::string& strStep : c.vPassed)
            EXPECT_TRUE(Contains(strOut, "[Passed] " + strStep + "\n")) << strOut;
        for (const std::vector<std::string>& vTold : c.vTold)
            EXPECT_TRUE(LineWithEveryPiece(strOut, vTold)) << vTold.back() << "\n" << strOut;
        if (c.bLoaderHeld) {
            EXPECT_EQ(Contains(strOut, "the system loader is held"), *c.bLoaderHeld) << strOut;
        }
        if (c.szSdkCall != nullptr) {
            const std::vector<std::string> vCalls = run.SdkCalls();
            EXPECT_TRUE(std::any_of(vCalls.begin(), vCalls.end(), [&c](const std::string& strCall) {
                return strCall.starts_with(c.szSdkCall);
            })) << c.szSdkCall;
        }
    }
}

// Ctrl-C while the PR10's capture holds the run, after the check of a plug-in of no connected family was
// given up: the run ends "Aborted", and its status log and report still name that library.
TEST(MisbehavingLibraryThreads, ALoadGivenUpStaysNamedAfterAnInterrupt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    const STMisbehavingCase c{"", {}, EWhere::eOnTheLoadersPath, kPlugin, "load", "hold", "", {}, {}, {}, nullptr, {}};
    const TempDir libraries;
    const ClHeldDeviceStep run(
        {ZX_DIAGNOSTIC_PROGRAM, {}, ZX_UC_SCENARIO_LIBRARY, EveryLibrary(c, libraries.Path() / "plugin")}, 1,
        ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::ePR10);
    const fs::path stuck = StuckFile(run.work);
    std::ofstream(stuck).flush();
    ClStartedProgram program = run.Start({"--cli", "--path", run.output.Path().string()}, true, Settings(c, stuck));
    const bool bHeld = run.WaitUntilHeld();
    if (bHeld)
        STConsoleInterrupt::Both().front().Make(program);
    const bool bEnded = program.WaitForEnd(kInterruptedRunEnd);
    run.Release();
    fs::remove(stuck);
    const STProcessResult result = program.Finish(std::chrono::seconds(30));

    ASSERT_TRUE(bHeld) << "the PR10's capture never held\n" << result.strOut;
    EXPECT_TRUE(bEnded) << "the run had not ended " << kInterruptedRunEnd.count() << " s after the interrupt";
    ExpectInterruptedConsoleRun(result, run.output.Path(),
                                std::string(kPlugin) + ": its test load in a process of its own had not finished "
                                                       "loading after ");
}

} // namespace misbehaving
} // namespace
