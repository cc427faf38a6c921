// A library loaded and unloaded in a child process (ClLoadCheckChild): the child reports how far it came,
// and a child held in a library's initialiser or finaliser is ended by Kill with the stage it had reached,
// so that the program can name a library as not finished loading or not finished unloading.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/DynamicLibrary.h"
#include "platform/LoadCheck.h"
#include "support/InterruptedRun.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct STLoadCheckCase
{
    const char* szName;
    std::string strFile;
    // Where the stuck library holds; none: it does not.
    const char* szStuckAt;
    ELoadCheckStage eStage;
};

TEST(LoadCheckChild, ReportsHowFarTheChildCameAndEndsOneThatHolds)
{
    const std::string strStuck = (fs::path(ZX_STUCK_LIBRARY_DIR) / "libzelmorixucwn10plugin.so").string();
    const STLoadCheckCase cases[] = {
        {"a library that loads and unloads", strStuck, "", ELoadCheckStage::eUnloaded},
        {"a file that is not there", (fs::path(ZX_STUCK_LIBRARY_DIR) / "libabsent.so").string(), "",
         ELoadCheckStage::eFailed},
        {"held in its initialiser", strStuck, "load", ELoadCheckStage::eStarted},
        {"held in its finaliser", strStuck, "unload", ELoadCheckStage::eLoaded},
    };
    const auto pApi = CreateLinuxDynamicLibrary();
    for (const STLoadCheckCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const TempDir work;
        const fs::path hold = work.Path() / "hold";
        std::ofstream(hold).flush();
        const ClScopedVariable stuckAt("ZX_STUCK_AT", c.szStuckAt);
        const ClScopedVariable stuckWhile("ZX_STUCK_WHILE", hold.string());
        ClLoadCheckChild child(*pApi, c.strFile);
        ASSERT_TRUE(child.Started());
        const bool bHolds = *c.szStuckAt != '\0';
        if (bHolds) {
            ASSERT_TRUE(WaitForFile(fs::path(hold.string() + ".entered"), std::chrono::seconds(30)));
            child.Kill();
        }
        EXPECT_EQ(child.Wait(), c.eStage);
        EXPECT_EQ(child.Stage(), c.eStage);
    }
}

} // namespace
