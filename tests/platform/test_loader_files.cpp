// The files the loader would map for a load, found in its order and checked before it maps them:
// libraries that need another one (through the search path, DT_RUNPATH or DT_RPATH with $ORIGIN),
// copied into folders of a test's own and cut short.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/SystemError.h"
#include "platform/linux/LoaderFiles.h"
#include "platform/linux/SharedObjectFile.h"
#include "support/ChildProcess.h"
#include "support/ElfBuilder.h"
#include "support/LoadSegmentsEnd.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kNeeding = ZX_NEEDING_DIR;
const fs::path kLdconfig = "/sbin/ldconfig";
constexpr std::uint64_t kCut = 700;

std::string CutDefect(const std::string& strLibrary)
{
    return "cut short at 700 bytes, its loadable segments reach byte " + std::to_string(LoadSegmentsEnd(kNeeding / strLibrary));
}

// A test's own folders: the asking library in app/ (its $ORIGIN/deps is app/deps), the library
// path in path/, a system folder in system/, the asking program in program/.
class LoaderFilesTest : public ::testing::Test
{
protected:
    fs::path Place(const std::string& strLibrary, const fs::path& folder, bool bCut = false) const
    {
        const fs::path file = temp.Path() / folder / strLibrary;
        fs::create_directories(file.parent_path());
        fs::copy_file(kNeeding / strLibrary, file, fs::copy_options::overwrite_existing);
        if (bCut)
            fs::resize_file(file, kCut);
        return file;
    }

    STLoaderSearch Search() const
    {
        STLoaderSearch search;
        search.strLibraryPath = (temp.Path() / "path").string();
        search.vSystemFolders = {temp.Path() / "system"};
        search.cacheFile = temp.Path() / "ld.so.cache";
        search.program = temp.Path() / "program/program";
        return search;
    }

    std::optional<STDamagedFile> FindDamaged(const std::string& strName, const STLoaderSearch& search,
                                             const std::vector<std::string>& vLoaded = {}) const
    {
        const ClLoaderFiles files([search] { return search; }, [vLoaded] { return vLoaded; });
        return files.FindDamaged(strName);
    }

    void Clear() const
    {
        fs::remove_all(temp.Path());
        fs::create_directories(temp.Path());
    }

    TempDir temp;
};

struct STPlaced
{
    const char* szFolder;
    bool bCut;
};

struct STWalkCase
{
    const char* szCase;
    const char* szLibrary;
    std::vector<STPlaced> vNeeded;      // copies of libzxneeded.so
    std::optional<std::string> damaged; // the folder of the copy found damaged
    std::vector<std::string> vLoaded;
};

TEST_F(LoaderFilesTest, ADependencyIsCheckedWhereTheLoaderWouldTakeIt)
{
    const std::vector<STWalkCase> cases = {
        {"on the library path", "libzelmorixuckm2plugin.so", {{"path", true}}, "path", {}},
        {"in a system folder", "libzelmorixuckm2plugin.so", {{"system", true}}, "system", {}},
        {"the library path before the system folders",
         "libzelmorixuckm2plugin.so",
         {{"path", false}, {"system", true}},
         std::nullopt,
         {}},
        {"in $ORIGIN/deps by the run path", "libzxneedsrunpath.so", {{"app/deps", true}}, "app/deps", {}},
        {"the library path before the run path",
         "libzxneedsrunpath.so",
         {{"path", false}, {"app/deps", true}},
         std::nullopt,
         {}},
        {"the older run path before the library path",
         "libzxneedsrpath.so",
         {{"path", false}, {"app/deps", true}},
         "app/deps",
         {}},
        {"found nowhere: the loader fails on its own", "libzelmorixuckm2plugin.so", {}, std::nullopt, {}},
        {"loaded already by its soname: nothing mapped",
         "libzelmorixuckm2plugin.so",
         {{"path", true}},
         std::nullopt,
         {"libzxneeded.so"}},
    };
    for (const STWalkCase& c : cases) {
        SCOPED_TRACE(c.szCase);
        Clear();
        const fs::path library = Place(c.szLibrary, "app");
        for (const STPlaced& placed : c.vNeeded)
            Place("libzxneeded.so", placed.szFolder, placed.bCut);

        const std::optional<STDamagedFile> damaged = FindDamaged(library.string(), Search(), c.vLoaded);
        ASSERT_EQ(damaged.has_value(), c.damaged.has_value());
        if (damaged) {
            EXPECT_EQ(damaged->file, temp.Path() / *c.damaged / "libzxneeded.so");
            EXPECT_EQ(damaged->neededBy, library);
            EXPECT_EQ(damaged->strDefect, CutDefect("libzxneeded.so"));
        }
    }
}

// A bare name is looked for as the loader looks for it: the asking program's run path, the library
// path, files the loader passes over (another class, one it cannot open) skipped on the way.
TEST_F(LoaderFilesTest, ABareNameIsFollowedToTheFileTheLoaderWouldMap)
{
    const std::string strName = "libzxneeded.so";
    const fs::path whole = Place(strName, "path");
    EXPECT_EQ(FindDamaged(strName, Search()), std::nullopt);

    const fs::path cut = Place(strName, "path", true);
    std::optional<STDamagedFile> damaged = FindDamaged(strName, Search());
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->file, cut);
    EXPECT_TRUE(damaged->neededBy.empty());

    // The program's DT_RUNPATH ($ORIGIN/deps) comes after the library path: a 32-bit file there is
    // passed over, and the cut copy behind it is found.
    Clear();
    Place("libzxneedsrunpath.so", "program");
    fs::rename(temp.Path() / "program/libzxneedsrunpath.so", temp.Path() / "program/program");
    const std::vector<unsigned char> elf32 = ClElfBuilder(false, true).Section(".text", "code").Build();
    fs::create_directories(temp.Path() / "path");
    std::ofstream(temp.Path() / "path" / strName, std::ios::binary)
        .write(reinterpret_cast<const char*>(elf32.data()), static_cast<std::streamsize>(elf32.size()));
    const fs::path inRunPath = Place(strName, "program/deps", true);
    damaged = FindDamaged(strName, Search());
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->file, inRunPath);
}

TEST_F(LoaderFilesTest, ANameInTheLoaderCacheIsCheckedInTheFileItStandsFor)
{
    if (!fs::exists(kLdconfig))
        GTEST_SKIP() << "needs " << kLdconfig << " to write a cache";
    const fs::path cached = Place("libzxneeded.so", "opt/lib");
    const fs::path conf = temp.WriteFile("ld.so.conf", cached.parent_path().string() + "\n");
    const STProcessResult result =
        RunProcess({kLdconfig.string(), "-X", "-C", Search().cacheFile.string(), "-f", conf.string()});
    ASSERT_EQ(result.nExitCode, 0) << result.strErr;
    EXPECT_EQ(FindDamaged("libzxneeded.so", Search()), std::nullopt);

    // ldconfig refuses to cache a cut file; an install cut short after it ran is what the loader meets.
    fs::resize_file(cached, kCut);
    const std::optional<STDamagedFile> damaged = FindDamaged("libzxneeded.so", Search());
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->file, cached);
    EXPECT_EQ(damaged->strDefect, CutDefect("libzxneeded.so"));
}

// The real loader with its cache below a root of the test's own: a bare name the cache maps to a
// cut file fails with the bad-format error naming the file and what is wrong, and nothing is mapped
// (in a child, so that a fault fails the case rather than the test program).
TEST_F(LoaderFilesTest, TheRealLoaderRefusesACutFileTheCacheNames)
{
    if (!fs::exists(kLdconfig))
        GTEST_SKIP() << "needs " << kLdconfig << " to write a cache";
    const fs::path cached = Place("libzxneeded.so", "opt/lib");
    const fs::path conf = temp.WriteFile("ld.so.conf", cached.parent_path().string() + "\n");
    fs::create_directories(temp.Path() / "root/etc");
    const STProcessResult result = RunProcess(
        {kLdconfig.string(), "-X", "-C", (temp.Path() / "root/etc/ld.so.cache").string(), "-f", conf.string()});
    ASSERT_EQ(result.nExitCode, 0) << result.strErr;
    fs::resize_file(cached, kCut);

    ExpectPassesInChild([&] {
        const std::shared_ptr<IDynamicLibrary> pLoader = CreateLinuxDynamicLibrary(temp.Path() / "root");
        EXPECT_EQ(pLoader->Load("libzxneeded.so"), nullptr);
        const STSystemError error = GetLastSystemError();
        EXPECT_EQ(error.nCode, WinError::kBadExeFormat);
        EXPECT_EQ(error.strDetail,
                  cached.string() + ": " + ErrnoText(ENOEXEC) + ", " + CutDefect("libzxneeded.so"));
    });
}

// A whole library the process may not read is no damage: the load fails with the loader's own text for
// that file, as access denied. Root reads any file, so the child gives root up first.
TEST_F(LoaderFilesTest, AFileThatCannotBeOpenedTakesTheLoadersOwnFailure)
{
    const fs::path library = Place("libzxneeded.so", "app");
    fs::permissions(library, fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& folder : {temp.Path(), library.parent_path()})
        fs::permissions(folder, fs::perms::all);
    ExpectPassesInChild([&] {
        if (geteuid() == 0)
            ASSERT_TRUE(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0);
        else
            fs::permissions(library, fs::perms::none);
        EXPECT_EQ(CreateLinuxDynamicLibrary()->Load(library.string()), nullptr);
        const STSystemError error = GetLastSystemError();
        EXPECT_EQ(error.nCode, WinError::kAccessDenied);
        EXPECT_EQ(error.strDetail, library.string() + ": cannot open shared object file: Permission denied");
    });
}

TEST_F(LoaderFilesTest, WhatTheLoaderReadsOfALibrary)
{
    const STSharedObjectFile runPath = ReadSharedObjectFile(kNeeding / "libzxneedsrunpath.so");
    EXPECT_EQ(runPath.eState, EObjectFile::eLoadable);
    // Compilers differ in the runtime libraries they also list (clang links them whether used or not).
    ASSERT_FALSE(runPath.vNeeded.empty());
    EXPECT_EQ(runPath.vNeeded.front(), "libzxneeded.so");
    EXPECT_EQ(runPath.runPath, "$ORIGIN/deps");
    EXPECT_EQ(runPath.rPath, std::nullopt);
    const STSharedObjectFile rPath = ReadSharedObjectFile(kNeeding / "libzxneedsrpath.so");
    EXPECT_EQ(rPath.runPath, std::nullopt);
    EXPECT_EQ(rPath.rPath, "$ORIGIN/deps");
    EXPECT_EQ(ReadSharedObjectFile(kNeeding / "libzxneeded.so").strSoname, "libzxneeded.so");

    EXPECT_EQ(ReadSharedObjectFile(temp.Path() / "missing.so").eState, EObjectFile::eCannotOpen);
    EXPECT_EQ(ReadSharedObjectFile(temp.Path()).eState, EObjectFile::eRefused);
    EXPECT_EQ(ReadSharedObjectFile(temp.WriteFile("script.so", std::string(100, 'x'))).eState, EObjectFile::eRefused);
    const STSharedObjectFile empty = ReadSharedObjectFile(temp.WriteFile("empty.so", ""));
    EXPECT_EQ(empty.eState, EObjectFile::eDamaged);
    EXPECT_EQ(empty.strDefect, "cut short at 0 bytes, inside its ELF header");
}

TEST(ProcessLoaderSearch, TakesTheRunningProgramAndTheLoadersOwnFolders)
{
    const STLoaderSearch search = ProcessLoaderSearch("/root-of-test");
    EXPECT_EQ(search.program, fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(search.cacheFile, "/root-of-test/etc/ld.so.cache");
    EXPECT_TRUE(std::any_of(search.vSystemFolders.begin(), search.vSystemFolders.end(),
                            [](const fs::path& folder) { return fs::exists(folder / "libc.so.6"); }));
}

// The loader lists the folders the program's paths and LD_LIBRARY_PATH gave it (leaving out some it
// found missing), then its own; its own are what follows the given ones, matched in order.
TEST(ProcessLoaderSearch, TheLoadersOwnFoldersFollowTheGivenOnes)
{
    const struct
    {
        std::vector<std::string> vListed;
        std::vector<fs::path> vGiven;
        std::vector<fs::path> expected;
    } cases[] = {
        {{"/lib/x", "/usr/lib"}, {}, {"/lib/x", "/usr/lib"}},
        {{"/a", "/run", "/lib/x", "/usr/lib"}, {"/a", "/missing", "/run"}, {"/lib/x", "/usr/lib"}},
        {{"/usr/lib", "/lib/x", "/usr/lib"}, {"/usr/lib"}, {"/lib/x", "/usr/lib"}},
        {{"/a", "/a", "/lib/x"}, {"/a", "/a"}, {"/lib/x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoaderOwnFolders(c.vListed, c.vGiven), c.expected);
}

TEST(SearchFolders, OriginAndPlatformStandForTheirValuesAndLibIsLeftOut)
{
    const std::vector<fs::path> expected{"/o/a", "/o/b", "$ORIGINAL", "", "/z", "/o"};
    EXPECT_EQ(SearchFolders("$ORIGIN/a:${ORIGIN}/b:$ORIGINAL:/x/$LIB/y::/z//:$ORIGIN", ":", "/o"), expected);
    EXPECT_EQ(SearchFolders("/a;/b:/c", ":;", "/o"), (std::vector<fs::path>{"/a", "/b", "/c"}));
}

} // namespace
