// Whole console runs of the program over a PR10 (and the row's other devices) on a fixture of the USB
// buses, with the maker's libraries of the fakes on the loader's path, each row a misbehaving library
// or an interrupt whose account the run must give truly: a check that hangs is told at a third of the
// bound the notice names; what a library starts in its check holds neither the caller's pipe nor, in
// the program's own load, the interrupts blocked; devices of a family whose SDK was set aside are not
// "not found by the SDK"; a maker's abort is not worded as an interrupted run; a family none of whose
// tests began is not "not tested to the end"; and a check whose program never began its load is told
// as such, at the time the run really waits.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakes/control/FakeLibrary.h"
#include "fakes/unifiedcapture/FakeUnifiedCapture.h"
#include "platform/DeviceFamilies.h"
#include "support/HeldDeviceStep.h"
#include "support/InterruptedRun.h"
#include "support/RunFixtureProcess.h"
#include "support/SignalSets.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"

namespace {
namespace toldtruly {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kEndLimit = kSanitizerSlowdown * std::chrono::seconds(60);
const std::string kScanLibrary = "libkmScanAPI.so";
const std::string kWN10Plugin = "libzelmorixucwn10plugin.so";

// Every maker's library of the fakes, after the row's own folders.
std::vector<fs::path> EveryLibraryAfter(std::vector<fs::path> vFirst)
{
    for (const fs::path& folder :
         {FakeUnifiedCaptureFolder(), fs::path(ZX_PROBE_LIBRARY_DIR), FakeSdkFolder(EFakeSdk::ePRScan),
          FakeSdkFolder(EFakeSdk::ePrintCapture), FakeSdkFolder(EFakeSdk::eCalibrate)})
        vFirst.push_back(folder);
    return vFirst;
}

// A folder of the row's own holding file under its own name, alone.
fs::path FolderWith(const TempDir& work, const std::string& strFolder, const fs::path& file)
{
    const fs::path folder = work.Path() / strFolder;
    fs::create_directories(folder);
    fs::create_symlink(file, folder / file.filename());
    return folder;
}

// One row: what the run is given, what the test does while it runs, and what it must show.
struct STRow
{
    const char* szName;
    // The maker's devices listed after the PR10.
    std::vector<std::uint16_t> vAlsoListed;
    // The loader's path (the row's work folder given) and the program's extra settings.
    std::function<std::vector<fs::path>(const TempDir& work)> folders;
    std::function<std::vector<std::string>(const TempDir& work)> settings;
    // While the program runs; the row's account of what it saw goes to strSeen.
    std::function<void(ClStartedProgram& program, const TempDir& work, std::string& strSeen)> whileRunning;
    // After the program ended and its output closed (or not, within a few seconds).
    std::function<void(const STProcessResult& result, const ClHeldDeviceStep& run, const TempDir& work)> expect;
    // Where the program lies, given the row's work folder: none, the built one.
    std::function<fs::path(const TempDir& work)> program = nullptr;
};

// What the program of every row shows of a run that ended by itself and failed.
void ExpectFailed(const STProcessResult& result, const ClHeldDeviceStep& run, const std::vector<std::string>& vNamed)
{
    ExpectFailedConsoleRun(result, run.output.Path(), vNamed);
}

std::string StatusLogOf(const ClHeldDeviceStep& run)
{
    return ReadFileText(OnlyRunFolder(run.output.Path()) / "Statuslog.txt");
}

std::string ReportOf(const ClHeldDeviceStep& run)
{
    return ReadFileText(OnlyRunFolder(run.output.Path()) / "ScannerDiagnose.htm");
}

// The row that holds the WN10's plug-in in its check: the check's own bound, as the notice names it.
constexpr std::chrono::milliseconds kCheckBound{9000};

STRow HungCheckRow()
{
    return {
        "a check that hangs is told at a third of its bound",
        {},
        [](const TempDir& work) {
            return EveryLibraryAfter({FolderWith(work, "plugin", fs::path(ZX_STUCK_LIBRARY_DIR) / kWN10Plugin)});
        },
        [](const TempDir& work) {
            std::ofstream(work.Path() / "stuck").flush();
            return std::vector<std::string>{"ZX_STUCK_AT=load", "ZX_STUCK_WHILE=" + (work.Path() / "stuck").string(),
                                            "ZX_LIBRARY_CALL_BOUND_MS=" + std::to_string(kCheckBound.count())};
        },
        [](ClStartedProgram& program, const TempDir& work, std::string& strSeen) {
            const bool bHeld = WaitForFile(work.Path() / "stuck.entered", std::chrono::seconds(30));
            const auto held = std::chrono::steady_clock::now();
            const bool bTold = program.WaitForOutput("Waiting for the test load", kCheckBound);
            const auto told = std::chrono::steady_clock::now() - held;
            fs::remove(work.Path() / "stuck");
            EXPECT_TRUE(bHeld) << "the plug-in's check never held";
            EXPECT_TRUE(bTold) << "the hung check was not told within its bound";
            // A third of the bound is 3 s after the check began its load, which comes before its hold. Under
            // a sanitizer on a busy machine the checks' programs may not all have begun their loads by then,
            // and the one notice names those, at twice the bound.
            if (!RunsUnderSanitizer()) {
                EXPECT_LE(told, kCheckBound / 2)
                    << "told after " << std::chrono::duration_cast<std::chrono::milliseconds>(told).count() << " ms";
            }
            strSeen = "told " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(told).count()) +
                      " ms into the hold";
        },
        [](const STProcessResult& result, const ClHeldDeviceStep&, const TempDir&) {
            EXPECT_TRUE(Contains(result.strOut, " (after 9 s); Ctrl-C ends the run now with its report") ||
                        (RunsUnderSanitizer() &&
                         Contains(result.strOut, " (after 18 s); Ctrl-C ends the run now with its report")))
                << result.strOut;
        },
    };
}

STRow HelperInCheckRow()
{
    return {
        "what a library starts in its check holds not the caller's pipe",
        {},
        [](const TempDir&) { return EveryLibraryAfter({ZX_HELPER_SCAN_LIBRARY_DIR}); },
        [](const TempDir& work) {
            std::ofstream(work.Path() / "helper").flush();
            return std::vector<std::string>{"ZX_HELPER_IN=check",
                                            "ZX_HELPER_WHILE=" + (work.Path() / "helper").string(),
                                            "ZX_HELPER_SIGNALS=" + (work.Path() / "signals").string()};
        },
        nullptr,
        [](const STProcessResult& result, const ClHeldDeviceStep& run, const TempDir& work) {
            // The helper started, and lives on (its file is still there) while the program's output closed.
            EXPECT_TRUE(fs::exists(work.Path() / "signals")) << "the library started no helper in its check";
            EXPECT_TRUE(Contains(result.strOut, "] Finished\n")) << result.strOut;
            EXPECT_FALSE(Contains(StatusLogOf(run), kScanLibrary + ": its test load")) << StatusLogOf(run);
        },
    };
}

STRow HelperInOwnLoadRow()
{
    return {
        "what a library starts in the program's own load takes the interrupts",
        {DeviceIds::kKM2.nProductId},
        [](const TempDir&) { return EveryLibraryAfter({ZX_HELPER_SCAN_LIBRARY_DIR}); },
        [](const TempDir& work) {
            std::ofstream(work.Path() / "helper").flush();
            return std::vector<std::string>{"ZX_HELPER_IN=program",
                                            "ZX_HELPER_WHILE=" + (work.Path() / "helper").string(),
                                            "ZX_HELPER_SIGNALS=" + (work.Path() / "signals").string()};
        },
        [](ClStartedProgram&, const TempDir& work, std::string& strSeen) {
            const bool bStarted = WaitForFile(work.Path() / "signals", std::chrono::seconds(60));
            // The helper holds the program's output as it lives: it ends once its file goes.
            fs::remove(work.Path() / "helper");
            ASSERT_TRUE(bStarted) << "the KM2's test never loaded the scan library";
            strSeen = ReadFileText(work.Path() / "signals");
            const std::optional<std::uint64_t> blocked = SignalSet(strSeen, "SigBlk");
            ASSERT_TRUE(blocked) << strSeen;
            for (const int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                SCOPED_TRACE(sigabbrev_np(nSignal));
                EXPECT_FALSE(InSignalSet(*blocked, nSignal)) << strSeen;
            }
        },
        [](const STProcessResult& result, const ClHeldDeviceStep&, const TempDir&) {
            EXPECT_TRUE(Contains(result.strOut, "] Testing scanner: KM2\n")) << result.strOut;
        },
    };
}

// A KM2 beside the PR10, and the unified-capture SDK crashing in strCrash ("<entry point>:segv|abort")
// as the PR10's test calls it: the run names the crash as strNamed, and the row checks the rest.
STRow SdkCrashRow(const char* szName, std::string strCrash, std::string strNamed,
                  std::function<void(const STProcessResult& result, const ClHeldDeviceStep& run)> more)
{
    return {
        szName,
        {DeviceIds::kKM2.nProductId},
        [](const TempDir&) { return EveryLibraryAfter({}); },
        [strCrash](const TempDir&) { return std::vector<std::string>{"ZX_UC_CRASH_IN_CALL=" + strCrash}; },
        nullptr,
        [strNamed, more](const STProcessResult& result, const ClHeldDeviceStep& run, const TempDir&) {
            ExpectFailed(result, run, {strNamed});
            more(result, run);
        },
    };
}

STRow SetAsideSdkRow()
{
    return SdkCrashRow(
        "devices of a family whose SDK was set aside are named with that cause first", "ZUCStartCapture:segv",
        "ZUCStartCapture of libzelmorixunifiedcapturesdk.so ended by SIGSEGV (Segmentation fault), in "
        "UnifiedCaptureSDK Test PR10",
        [](const STProcessResult& result, const ClHeldDeviceStep&) {
            // The scan library and the print-capture API listed no KM2, but the SDK was never asked.
            EXPECT_FALSE(Contains(result.strOut, "not found by the SDK")) << result.strOut;
            const std::string strKM2 =
                "[Failed] KM2 5a4d:0012 (SN S-2) was not tested: libzelmorixunifiedcapturesdk.so "
                "was set aside after ZUCStartCapture";
            EXPECT_TRUE(Contains(result.strOut, strKM2)) << result.strOut;
            EXPECT_TRUE(Contains(result.strOut, "; \"Testing scanner: KM2\", \"Testing PrintCaptureAPI KM2\" listed "
                                                "none\n"))
                << result.strOut;
        });
}

STRow AbortRow()
{
    return SdkCrashRow("a maker's abort is not worded as an interrupted run", "ZUCInitialize:abort",
                       "ZUCInitialize of libzelmorixunifiedcapturesdk.so ended by SIGABRT (abort), in "
                       "UnifiedCaptureSDK Test PR10",
                       [](const STProcessResult& result, const ClHeldDeviceStep& run) {
                           for (const std::string& strText : {result.strOut, StatusLogOf(run), ReportOf(run)})
                               EXPECT_FALSE(Contains(strText, "Aborted")) << strText;
                       });
}

STRow InterruptBetweenStepsRow()
{
    return {
        "an interrupt taken between two steps leaves the later family not tested, not \"not to the end\"",
        // The KM2's only step holds as it unloads its scan library; the WN10's comes next.
        {DeviceIds::kKM2.nProductId, DeviceIds::kWN10.nProductId},
        [](const TempDir& work) {
            return std::vector<fs::path>{FolderWith(work, "scan", fs::path(ZX_STUCK_LIBRARY_DIR) / kScanLibrary),
                                         FolderWith(work, "plugin", fs::path(ZX_PROBE_LIBRARY_DIR) / kWN10Plugin),
                                         FakeUnifiedCaptureFolder()};
        },
        [](const TempDir& work) {
            std::ofstream(work.Path() / "stuck").flush();
            return std::vector<std::string>{"ZX_STUCK_AT=unload", "ZX_STUCK_FROM=2",
                                            "ZX_STUCK_WHILE=" + (work.Path() / "stuck").string()};
        },
        [](ClStartedProgram& program, const TempDir& work, std::string&) {
            const bool bHeld = WaitForFile(work.Path() / "stuck.entered", std::chrono::seconds(60));
            if (bHeld)
                program.Signal(SIGTERM);
            // The unload given up on (or let go) ends the step; the interrupt is taken before the next.
            const bool bEnded = program.WaitForEnd(kInterruptedRunEnd + std::chrono::seconds(2));
            fs::remove(work.Path() / "stuck");
            ASSERT_TRUE(bHeld) << "the scan library's unload never held";
            EXPECT_TRUE(bEnded) << "the run did not end after the interrupt";
        },
        [](const STProcessResult& result, const ClHeldDeviceStep& run, const TempDir&) {
            ExpectInterruptedConsoleRun(result, run.output.Path(), kScanLibrary + " had not finished unloading after ");
            const std::string strLog = StatusLogOf(run);
            EXPECT_TRUE(Contains(strLog, "WN10 5a4d:0034 (SN S-3) was not tested: the interrupt ended the run before "
                                         "its tests"))
                << strLog;
            EXPECT_FALSE(Contains(strLog, "WN10 5a4d:0034 (SN S-3) was not tested to the end")) << strLog;
            EXPECT_FALSE(Contains(strLog, "Testing OmniDevice Plugin WN10")) << strLog;
        },
    };
}

// The row's check program never begins a load: it waits, as a check stopped before its start does.
constexpr std::chrono::milliseconds kNeverBegunBound{3000};

STRow CheckNeverBegunRow()
{
    return {
        "a check whose program never began its load is told as such",
        {},
        [](const TempDir&) { return EveryLibraryAfter({}); },
        [](const TempDir&) {
            return std::vector<std::string>{"ZX_LIBRARY_CALL_BOUND_MS=" + std::to_string(kNeverBegunBound.count())};
        },
        nullptr,
        [](const STProcessResult& result, const ClHeldDeviceStep& run, const TempDir&) {
            const std::string strNotBegun =
                kWN10Plugin + ": its test load in a process of its own had not begun after ";
            ExpectFailed(result, run, {strNotBegun});
            EXPECT_FALSE(Contains(result.strOut, "had not finished loading")) << result.strOut;
            // Twice the bound from its start: the notice says so.
            EXPECT_TRUE(Contains(result.strOut, " (after 6 s); Ctrl-C ends the run now with its report"))
                << result.strOut;
            EXPECT_FALSE(Contains(result.strOut, " (after 3 s)")) << result.strOut;
        },
        [](const TempDir& work) {
            const fs::path bin = work.Path() / "bin";
            fs::create_directory(bin);
            const fs::path program = bin / fs::path(ZX_DIAGNOSTIC_PROGRAM).filename();
            fs::copy_file(ZX_DIAGNOSTIC_PROGRAM, program);
            const fs::path check = bin / "zelmorix-load-check";
            std::ofstream(check) << "#!/bin/sh\nexec /usr/bin/sleep 60\n";
            fs::permissions(check, fs::perms::owner_all);
            return program;
        },
    };
}

TEST(ProgramToldTrulyThreads, EachMisbehavingLibraryOrInterruptIsToldAsItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the USB fixture in a namespace of its own";
    std::vector<STRow> rows = {HungCheckRow(),   HelperInCheckRow(), HelperInOwnLoadRow(),
                               SetAsideSdkRow(), AbortRow(),         InterruptBetweenStepsRow()};
    // The never-begun check is a shell script, which a sanitizer's build cannot start: the preloaded
    // scenario library it inherits needs the sanitizer's runtime.
    if (!RunsUnderSanitizer())
        rows.push_back(CheckNeverBegunRow());
    for (const STRow& row : rows) {
        SCOPED_TRACE(row.szName);
        const TempDir work;
        const fs::path program = row.program ? row.program(work) : fs::path(ZX_DIAGNOSTIC_PROGRAM);
        // A PR10 the fake APIs know, with no capture held.
        const ClHeldDeviceStep run({program, {}, ZX_UC_SCENARIO_LIBRARY, row.folders(work)}, 1,
                                   ClHeldDeviceStep::EHold::eFirstCapture, ClHeldDeviceStep::EFamily::ePR10,
                                   row.vAlsoListed);
        run.Release();
        ClStartedProgram started =
            run.Start({"--cli", "--path", run.output.Path().string()}, false, row.settings(work));
        std::string strSeen;
        if (row.whileRunning)
            row.whileRunning(started, work, strSeen);
        const bool bEnded = started.WaitForEnd(kEndLimit);
        // Like `--cli | cat`: the output's reader ends a few seconds after the program at most.
        const STProcessResult result = started.Finish(std::chrono::seconds(5));
        std::cout << "[ " << row.szName << (strSeen.empty() ? "" : ": " + strSeen) << " ]\n";
        EXPECT_TRUE(bEnded) << "the program had not ended " << kEndLimit.count() << " s after it started\n"
                            << result.strOut;
        row.expect(result, run, work);
        fs::remove(work.Path() / "helper");
    }
}

} // namespace toldtruly
} // namespace
