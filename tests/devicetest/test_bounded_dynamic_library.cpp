// The bounded loader's checks in a process of their own: which loads start one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devicetest/BoundedDynamicLibrary.h"
#include "platform/DynamicLibrary.h"
#include "platform/SystemError.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The load check's program behind a script that first notes the file it was started for.
class ClNotingCheckProgram
{
public:
    ClNotingCheckProgram()
        : m_Script(m_Temp.WriteFile("check", "#!/bin/sh\necho \"$2\" >> '" + (m_Temp.Path() / "checked").string() +
                                                 "'\nexec '" ZX_LOAD_CHECK_PROGRAM "' \"$@\"\n"))
    {
        fs::permissions(m_Script, fs::perms::owner_exec, fs::perm_options::add);
    }

    const fs::path& Program() const { return m_Script; }

    std::vector<std::string> Checked() const
    {
        std::ifstream in(m_Temp.Path() / "checked");
        std::vector<std::string> vChecked;
        for (std::string strLine; std::getline(in, strLine);)
            vChecked.push_back(strLine);
        return vChecked;
    }

private:
    TempDir m_Temp;
    fs::path m_Script;
};

// A file the load would not map (none there, or refused before mapping) runs no code of it: the load
// fails as it would have without a check, and no process is started for it. A file the loader maps
// is checked first.
TEST(BoundedDynamicLibraryThreads, OnlyALoadThatMapsAFileIsCheckedFirst)
{
    const ClNotingCheckProgram check;
    const TempDir temp;
    const fs::path needed = fs::path(ZX_NEEDING_DIR) / "libzxneeded.so";
    const fs::path cut = temp.Path() / "libzxmiddle.so";
    fs::copy_file(fs::path(ZX_NEEDING_DIR) / "libzxmiddle.so", cut);
    fs::resize_file(cut, 700);
    struct STCase
    {
        std::string strLoaded;
        std::uint32_t nFailure; // 0: loads
    };
    const STCase kCases[] = {
        {"libzxnowhere.so", WinError::kModNotFound},
        {(temp.Path() / "libzxnowhere.so").string(), WinError::kModNotFound},
        {cut.string(), WinError::kBadExeFormat},
        {needed.string(), 0},
    };
    const std::shared_ptr<IDynamicLibrary> pLoader =
        CreateBoundedDynamicLibrary(CreateLinuxDynamicLibrary(), check.Program(), std::chrono::seconds(60));
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.strLoaded);
        const IDynamicLibrary::ModuleHandle hModule = pLoader->Load(c.strLoaded);
        if (c.nFailure == 0) {
            ASSERT_NE(hModule, nullptr) << GetLastSystemError().strDetail;
            EXPECT_TRUE(pLoader->Free(hModule));
        } else {
            EXPECT_EQ(hModule, nullptr);
            EXPECT_EQ(GetLastSystemError().nCode, c.nFailure) << GetLastSystemError().strDetail;
        }
    }
    EXPECT_EQ(check.Checked(), std::vector<std::string>{needed.string()});
}

// A check is judged by its process's load as the device tests will load the file, with the SDKs' debug
// logging on (this process has it off): a library whose initialiser leaves a helper process running,
// holding the check's report pipe, passes within the bound, and one that crashes only with the logging
// on is refused.
TEST(BoundedDynamicLibraryThreads, ACheckIsJudgedByItsProcessLoadingAsTheDeviceTestsWill)
{
    const TempDir work;
    // The helper and the crash last while this file exists: the helper far beyond the bound.
    const fs::path misbehaving = work.Path() / "misbehaving";
    std::ofstream(misbehaving).flush();
    const ClScopedVariable sdkLog("ZELMORIX_SDK_LOG", "0");
    const ClScopedVariable helperWhile("ZX_HELPER_WHILE", misbehaving.string());
    const ClScopedVariable stuckWhile("ZX_STUCK_WHILE", misbehaving.string());
    const ClScopedVariable stuckAt("ZX_STUCK_AT", "load");
    const ClScopedVariable stuckHow("ZX_STUCK_HOW", "segv");
    const ClScopedVariable onlyWithLog("ZX_STUCK_ONLY_WITH_SDK_LOG", "1");
    const std::string strCrashing = (fs::path(ZX_STUCK_LIBRARY_DIR) / "libkmScanAPI.so").string();
    const std::shared_ptr<IDynamicLibrary> pLoader =
        CreateBoundedDynamicLibrary(CreateLinuxDynamicLibrary(), ZX_LOAD_CHECK_PROGRAM, std::chrono::seconds(30));

    const STLoadCheckFindings findings = CheckLoadsTogether(*pLoader, {ZX_HELPER_LIBRARY, strCrashing});
    const bool bHelperPassed = CheckedLoadable(*pLoader, ZX_HELPER_LIBRARY);
    const bool bCrashingPassed = CheckedLoadable(*pLoader, strCrashing);
    fs::remove(misbehaving);

    EXPECT_TRUE(bHelperPassed) << ::testing::PrintToString(findings.vRefused);
    EXPECT_FALSE(bCrashingPassed);
    EXPECT_EQ(findings.vRefused, std::vector<std::string>{strCrashing + ": its test load in a process of its own "
                                                                        "ended by SIGSEGV (Segmentation fault) while "
                                                                        "loading; the run did not load it"});
    EXPECT_EQ(findings.strUnmade, "");
}

// A check whose program cannot be started is said, naming the program and where it lies, and the
// file is loaded unchecked.
TEST(BoundedDynamicLibraryThreads, ACheckProgramThatCannotBeStartedIsSaid)
{
    const TempDir temp;
    const fs::path notExecutable = temp.WriteFile("zelmorix-load-check", "");
    const fs::path needed = fs::path(ZX_NEEDING_DIR) / "libzxneeded.so";
    const struct
    {
        fs::path program;
        std::string strError;
    } cases[] = {
        {temp.Path() / "absent" / "zelmorix-load-check", "No such file or directory"},
        {notExecutable, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::shared_ptr<IDynamicLibrary> pLoader =
            CreateBoundedDynamicLibrary(CreateLinuxDynamicLibrary(), c.program, std::chrono::seconds(60));
        const STLoadCheckFindings findings = CheckLoadsTogether(*pLoader, {needed.string()});
        EXPECT_EQ(findings.strUnmade, "zelmorix-load-check could not be started (" + c.program.string() + ": " +
                                          c.strError +
                                          "): the maker's libraries are loaded without a test load in a "
                                          "process of their own");
        EXPECT_TRUE(findings.vRefused.empty());
        const IDynamicLibrary::ModuleHandle hModule = pLoader->Load(needed.string());
        ASSERT_NE(hModule, nullptr) << GetLastSystemError().strDetail;
        EXPECT_TRUE(pLoader->Free(hModule));
    }
}

// Many checks at once on a busy machine start their processes slowly: a check is given its bound from
// the moment its program begins the load, so that a slow start alone never refuses a library, while one
// that holds in its load is still given up on.
TEST(BoundedDynamicLibraryThreads, ACheckIsBoundFromItsLoadNotFromItsProgramsStart)
{
    const TempDir temp;
    const std::chrono::seconds bound(3);
    // Starts later than the bound, sooner than twice the bound.
    const fs::path slowProgram = temp.WriteFile(
        "zelmorix-load-check", "#!/bin/sh\nsleep 4\nexec '" ZX_LOAD_CHECK_PROGRAM "' \"$@\"\n");
    fs::permissions(slowProgram, fs::perms::owner_exec, fs::perm_options::add);
    const fs::path held = temp.Path() / "held";
    std::ofstream(held).flush();
    const ClScopedVariable stuckWhile("ZX_STUCK_WHILE", held.string());
    const ClScopedVariable stuckAt("ZX_STUCK_AT", "load");
    const std::string strHolding = (fs::path(ZX_STUCK_LIBRARY_DIR) / "libkmScanAPI.so").string();
    const std::string strHealthy = (fs::path(ZX_NEEDING_DIR) / "libzxneeded.so").string();
    const std::shared_ptr<IDynamicLibrary> pLoader =
        CreateBoundedDynamicLibrary(CreateLinuxDynamicLibrary(), slowProgram, bound);

    const STLoadCheckFindings findings = CheckLoadsTogether(*pLoader, {strHealthy, strHolding});
    fs::remove(held);

    EXPECT_TRUE(CheckedLoadable(*pLoader, strHealthy)) << ::testing::PrintToString(findings.vRefused);
    ASSERT_EQ(findings.vRefused.size(), 1u) << ::testing::PrintToString(findings.vRefused);
    EXPECT_TRUE(findings.vRefused.front().starts_with(
        strHolding + ": its test load in a process of its own had not finished loading after "))
        << findings.vRefused.front();
}

} // namespace
