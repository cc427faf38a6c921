// Which thread holds the system loader: a thread left inside a library's initialiser is named as the
// holder, and no other; with no load under way, none is, and the answer is known (this C library's locks
// are read), so that a give-up can tell a loader held by its call from one only busy with another's load.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/DynamicLibrary.h"
#include "support/InterruptedRun.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

pid_t ThisThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

TEST(LoaderLockHolders, AThreadInsideALoadHoldsTheLoaderAndNoOtherDoes)
{
    const std::shared_ptr<IDynamicLibrary> pLoader = CreateLinuxDynamicLibrary();
    const std::optional<std::vector<pid_t>> vIdle = pLoader->LockHolders();
    ASSERT_TRUE(vIdle.has_value()) << "the loader's locks could not be read";
    EXPECT_TRUE(vIdle->empty());

    const TempDir work;
    const fs::path hold = work.Path() / "hold";
    std::ofstream(hold).flush();
    const ClScopedVariable stuckAt("ZX_STUCK_AT", "load");
    const ClScopedVariable stuckWhile("ZX_STUCK_WHILE", hold.string());
    std::atomic<pid_t> nLoading{0};
    void* pLoaded = nullptr;
    std::thread loading([&nLoading, &pLoaded] {
        nLoading = ThisThread();
        pLoaded = dlopen((fs::path(ZX_STUCK_LIBRARY_DIR) / "libzelmorixucwn10plugin.so").c_str(), RTLD_NOW);
    });
    const bool bEntered = WaitForFile(fs::path(hold.string() + ".entered"), std::chrono::seconds(30));
    const std::optional<std::vector<pid_t>> vHeld = pLoader->LockHolders();
    fs::remove(hold);
    loading.join();
    if (pLoaded != nullptr)
        dlclose(pLoaded);

    ASSERT_TRUE(bEntered) << "the load never began";
    ASSERT_TRUE(vHeld.has_value());
    EXPECT_EQ(*vHeld, std::vector<pid_t>{nLoading.load()});
    EXPECT_EQ(pLoader->LockHolders(), std::vector<pid_t>{});
}

} // namespace
