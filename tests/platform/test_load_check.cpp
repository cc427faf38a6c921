// A library loaded and unloaded in a process of its own (ClLoadCheckChild): the check reports how far it
// came and how its process ended, a check held in a library's initialiser or finaliser is ended by Kill
// with the stage it had reached, and one that a library crashed is told by its signal, so that the
// program can name a library as not finished loading or unloading, or as crashing, without loading it.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/LoadCheck.h"
#include "support/Eventually.h"
#include "support/InterruptedRun.h"
#include "support/ScopedVariable.h"
#include "support/SignalSets.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct STLoadCheckCase
{
    const char* szName;
    std::string strFile;
    // Where the stuck library misbehaves, and how; none: it does not.
    const char* szStuckAt;
    const char* szHow;
    STLoadCheckEnd end;
    bool bClean;
    const char* szText;
};

TEST(LoadCheckChild, ReportsHowFarTheCheckCameAndHowItEnded)
{
    const std::string strStuck = (fs::path(ZX_STUCK_LIBRARY_DIR) / "libzelmorixucwn10plugin.so").string();
    using E = ELoadCheckStage;
    const STLoadCheckCase cases[] = {
        {"a library that loads and unloads", strStuck, "", "", {E::eUnloaded, 0, 0}, true, "exited with status 0 after its unload"},
        {"a file that is not there", (fs::path(ZX_STUCK_LIBRARY_DIR) / "libabsent.so").string(), "", "",
         {E::eFailed, 0, 0}, true, "exited with status 0 after its load failed"},
        {"held in its initialiser", strStuck, "load", "hold", {E::eStarted, SIGKILL, 0}, false,
         "ended by SIGKILL (Killed) while loading"},
        {"held in its finaliser", strStuck, "unload", "hold", {E::eLoaded, SIGKILL, 0}, false,
         "ended by SIGKILL (Killed) while unloading"},
        {"crashed in its initialiser", strStuck, "load", "segv", {E::eStarted, SIGSEGV, 0}, false,
         "ended by SIGSEGV (Segmentation fault) while loading"},
        {"aborted in its finaliser", strStuck, "unload", "abort", {E::eLoaded, SIGABRT, 0}, false,
         "ended by SIGABRT (abort) while unloading"},
    };
    for (const STLoadCheckCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const TempDir work;
        const fs::path hold = work.Path() / "hold";
        std::ofstream(hold).flush();
        const ClScopedVariable stuckAt("ZX_STUCK_AT", c.szStuckAt);
        const ClScopedVariable stuckHow("ZX_STUCK_HOW", c.szHow);
        const ClScopedVariable stuckWhile("ZX_STUCK_WHILE", hold.string());
        ClLoadCheckChild child(ZX_LOAD_CHECK_PROGRAM, c.strFile);
        ASSERT_TRUE(child.Started());
        if (std::string(c.szHow) == "hold") {
            ASSERT_TRUE(WaitForFile(fs::path(hold.string() + ".entered"), std::chrono::seconds(30)));
            child.Kill();
        }
        const STLoadCheckEnd end = child.Wait();
        EXPECT_TRUE(child.Ended());
        EXPECT_EQ(end.eStage, c.end.eStage);
        EXPECT_EQ(end.nSignal, c.end.nSignal);
        EXPECT_EQ(end.nExitCode, c.end.nExitCode);
        EXPECT_EQ(end.Clean(), c.bClean);
        EXPECT_EQ(end.Text(), c.szText);
        EXPECT_EQ(child.Stage(), c.end.eStage);
    }
}

// The check is a program of its own, started afresh: a lock this process holds (here the C library's
// loader lock, held by a thread inside a library's initialiser) does not hold it.
TEST(LoadCheckChild, ALoadHeldInThisProcessDoesNotHoldTheCheck)
{
    const std::string strStuck = (fs::path(ZX_STUCK_LIBRARY_DIR) / "libkmScanAPI.so").string();
    const std::string strOther = (fs::path(ZX_STUCK_LIBRARY_DIR) / "libzelmorixucwn10plugin.so").string();
    const TempDir work;
    const fs::path hold = work.Path() / "hold";
    std::ofstream(hold).flush();
    std::optional<ClScopedVariable> stuckAt(std::in_place, "ZX_STUCK_AT", "load");
    const ClScopedVariable stuckWhile("ZX_STUCK_WHILE", hold.string());
    std::thread loading([&strStuck] { dlopen(strStuck.c_str(), RTLD_NOW | RTLD_LOCAL); });
    const bool bHeld = WaitForFile(fs::path(hold.string() + ".entered"), std::chrono::seconds(30));
    // The check's process holds nowhere.
    stuckAt.reset();
    std::optional<STLoadCheckEnd> end;
    if (bHeld) {
        ClLoadCheckChild child(ZX_LOAD_CHECK_PROGRAM, strOther);
        EXPECT_TRUE(child.Started());
        std::thread waiting([&child, &end] { end = child.Wait(); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!child.Ended() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        child.Kill();
        waiting.join();
    }
    fs::remove(hold);
    loading.join();
    ASSERT_TRUE(bHeld) << "the load in this process never held";
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->eStage, ELoadCheckStage::eUnloaded) << end->Text();
    EXPECT_TRUE(end->Clean()) << end->Text();
}

// A library whose initialiser starts a helper process that outlives the check and holds the report's
// pipe open, as a device SDK's service does: the check ends with its own process, and the helper has
// the interrupts neither blocked nor ignored, so that a SIGTERM ends what a library starts.
TEST(LoadCheckChildThreads, ACheckEndsWithItsProcessAndWhatTheLibraryStartsTakesInterrupts)
{
    const TempDir work;
    const fs::path helperLives = work.Path() / "helper";
    const fs::path signals = work.Path() / "signals";
    std::ofstream(helperLives).flush();
    const ClScopedVariable helperWhile("ZX_HELPER_WHILE", helperLives.string());
    const ClScopedVariable helperSignals("ZX_HELPER_SIGNALS", signals.string());
    ClLoadCheckChild child(ZX_LOAD_CHECK_PROGRAM, ZX_HELPER_LIBRARY);
    ASSERT_TRUE(child.Started()) << child.StartError();
    std::optional<STLoadCheckEnd> end;
    std::thread waiting([&child, &end] { end = child.Wait(); });
    // The helper lives on until its file is removed, far beyond this.
    const bool bEnded = zx_test::Eventually([&child] { return child.Ended(); }, std::chrono::seconds(30));
    const bool bHelperWrote = WaitForFile(signals, std::chrono::seconds(30));
    fs::remove(helperLives);
    waiting.join();

    ASSERT_TRUE(bEnded) << "the check waited for the helper process its library started";
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->eStage, ELoadCheckStage::eUnloaded) << end->Text();
    EXPECT_TRUE(end->Clean()) << end->Text();
    ASSERT_TRUE(bHelperWrote) << "the library started no helper";
    const std::string strStatus = ReadFileText(signals);
    const std::optional<std::uint64_t> blocked = SignalSet(strStatus, "SigBlk");
    const std::optional<std::uint64_t> ignored = SignalSet(strStatus, "SigIgn");
    ASSERT_TRUE(blocked && ignored) << strStatus;
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(nSignal));
        EXPECT_FALSE(InSignalSet(*blocked, nSignal)) << strStatus;
        EXPECT_FALSE(InSignalSet(*ignored, nSignal)) << strStatus;
    }
}

} // namespace
