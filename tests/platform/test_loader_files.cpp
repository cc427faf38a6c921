// The files the loader would map for a load, found in its order and checked before it maps them:
// libraries that need another one (through the search path, DT_RUNPATH or DT_RPATH with $ORIGIN or
// $LIB, as a filtee), copied into folders of a test's own, their subfolders included, and cut short.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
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
#include "support/FifoWriter.h"
#include "support/LoadSegmentsEnd.h"
#include "support/RunFixtureProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kNeeding = ZX_NEEDING_DIR;
const fs::path kLdconfigProgram = "/sbin/ldconfig";
constexpr std::uint64_t kCut = 700;

std::string CutDefect(const std::string& strLibrary)
{
    return "cut short at 700 bytes, its loadable segments reach byte " + std::to_string(LoadSegmentsEnd(kNeeding / strLibrary));
}

// A processor supporting x86-64-v3 and v2, the older subfolders of x86_64 and tls, $LIB "lib/zx".
STLoaderPlatform TestPlatform()
{
    STLoaderPlatform platform;
    platform.vHwcapsNames = {"x86-64-v3", "x86-64-v2"};
    platform.vLegacyFolders = LegacySubfolders({"x86_64", "tls"});
    platform.strPlatform = "x86_64";
    platform.lib = "lib/zx";
    platform.nIsaLevels = 0b0111;
    platform.nHwcap = 1u << 1;
    return platform;
}

// The file the loader mapped for a name in this process.
fs::path LoadedFile(const std::string& strName)
{
    void* hModule = dlopen(strName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    link_map* pMap = nullptr;
    if (hModule == nullptr || dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) != 0)
        return {};
    return pMap->l_name;
}

// A test's own folders: the asking library in app/ (its $ORIGIN/deps is app/deps), the library
// path in path/, a system folder in system/, the asking program in program/.
class LoaderFilesTest : public ::testing::Test
{
protected:
    // A copy of a built library (a path below the needing folder) in the folder.
    fs::path Place(const std::string& strLibrary, const fs::path& folder, bool bCut = false) const
    {
        const fs::path file = temp.Path() / folder / fs::path(strLibrary).filename();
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
        search.platform = TestPlatform();
        return search;
    }

    // The walk, with the runtime libraries this process holds taken as loaded.
    STLoadFindings Check(const std::string& strName, const STLoaderSearch& search,
                         std::vector<std::string> vLoaded = {}) const
    {
        const std::vector<std::string> vProcess = ProcessLoadedNames()();
        vLoaded.insert(vLoaded.end(), vProcess.begin(), vProcess.end());
        const ClLoaderFiles files([search] { return search; }, [vLoaded] { return vLoaded; });
        return files.Check(strName);
    }

    std::optional<STDamagedFile> FindDamaged(const std::string& strName, const STLoaderSearch& search,
                                             const std::vector<std::string>& vLoaded = {}) const
    {
        return Check(strName, search, vLoaded).damaged;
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
    const char* szNeededBy = nullptr; // below the test's folder; the library itself when none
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
        {"in a glibc-hwcaps subfolder of the library path, before a whole copy",
         "libzelmorixuckm2plugin.so",
         {{"path/glibc-hwcaps/x86-64-v2", true}, {"path", false}},
         "path/glibc-hwcaps/x86-64-v2",
         {}},
        {"the preferred glibc-hwcaps subfolder holds a whole copy",
         "libzelmorixuckm2plugin.so",
         {{"path/glibc-hwcaps/x86-64-v3", false}, {"path/glibc-hwcaps/x86-64-v2", true}},
         std::nullopt,
         {}},
        {"a glibc-hwcaps subfolder the processor lacks is not searched",
         "libzelmorixuckm2plugin.so",
         {{"path/glibc-hwcaps/x86-64-v4", true}, {"path", false}},
         std::nullopt,
         {}},
        {"in an older platform subfolder of a system folder",
         "libzelmorixuckm2plugin.so",
         {{"system/tls/x86_64", true}, {"system", false}},
         "system/tls/x86_64",
         {}},
        {"tls before x86_64",
         "libzelmorixuckm2plugin.so",
         {{"system/x86_64", true}, {"system/tls", true}, {"system", false}},
         "system/tls",
         {}},
        {"in a subfolder of the run path", "libzxneedsrunpath.so", {{"app/deps/x86_64", true}}, "app/deps/x86_64", {}},
        {"in $ORIGIN/$LIB by the run path", "libtoken/libzelmorixuckm2plugin.so", {{"app/lib/zx", true}}, "app/lib/zx",
         {}},
        {"a filtee", "filter/libzelmorixuckm2plugin.so", {{"path", true}}, "path", {}},
        {"an auxiliary filtee", "auxiliary/libzelmorixuckm2plugin.so", {{"path", true}}, "path", {}},
        {"needed through libzxmiddle.so, beside an auxiliary filtee found nowhere",
         "absentauxiliary/libzelmorixuckm2plugin.so",
         {{"path", true}},
         "path",
         {},
         "system/libzxmiddle.so"},
    };
    for (const STWalkCase& c : cases) {
        SCOPED_TRACE(c.szCase);
        Clear();
        const fs::path library = Place(c.szLibrary, "app");
        Place("libzxmiddle.so", "system");
        for (const STPlaced& placed : c.vNeeded)
            Place("libzxneeded.so", placed.szFolder, placed.bCut);

        const std::optional<STDamagedFile> damaged = FindDamaged(library.string(), Search(), c.vLoaded);
        EXPECT_EQ(damaged.has_value(), c.damaged.has_value());
        if (damaged && c.damaged) {
            EXPECT_EQ(damaged->file, temp.Path() / *c.damaged / "libzxneeded.so");
            EXPECT_EQ(damaged->neededBy, c.szNeededBy != nullptr ? temp.Path() / c.szNeededBy : library);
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
    if (!fs::exists(kLdconfigProgram))
        GTEST_SKIP() << "needs " << kLdconfigProgram << " to write a cache";
    const fs::path cached = Place("libzxneeded.so", "opt/lib");
    const fs::path conf = temp.WriteFile("ld.so.conf", cached.parent_path().string() + "\n");
    const STProcessResult result =
        RunProcess({kLdconfigProgram.string(), "-X", "-C", Search().cacheFile.string(), "-f", conf.string()});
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
    if (!fs::exists(kLdconfigProgram))
        GTEST_SKIP() << "needs " << kLdconfigProgram << " to write a cache";
    const fs::path cached = Place("libzxneeded.so", "opt/lib");
    const fs::path conf = temp.WriteFile("ld.so.conf", cached.parent_path().string() + "\n");
    fs::create_directories(temp.Path() / "root/etc");
    const STProcessResult result = RunProcess(
        {kLdconfigProgram.string(), "-X", "-C", (temp.Path() / "root/etc/ld.so.cache").string(), "-f", conf.string()});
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

// Only a name the loader found no file of is "not found": a file it found and could not load (a library
// it needs is missing, a file of another kind) keeps the loader's own account under another code, so
// that a run does not send the user looking for a file that is there.
TEST_F(LoaderFilesTest, AFailedLoadSaysWhetherTheLoaderFoundTheFileNamed)
{
    const fs::path needing = Place("libzelmorixuckm2plugin.so", "app");
    const fs::path text = temp.WriteFile("app/libzxtext.so", std::string(100, 'x'));
    const fs::path absent = temp.Path() / "app/libzxabsent.so";
    const std::string strNoFile = ": cannot open shared object file: " + ErrnoText(ENOENT);
    struct STCase
    {
        std::string strLoaded;
        std::uint32_t nCode;
        std::string strDetail;
    };
    const STCase kCases[] = {
        {"libzxabsent.so", WinError::kModNotFound, "libzxabsent.so" + strNoFile},
        {absent.string(), WinError::kModNotFound, absent.string() + strNoFile},
        {needing.string(), WinError::kDllInitFailed, "libzxneeded.so" + strNoFile},
        {text.string(), WinError::kDllInitFailed, text.string() + ": invalid ELF header"},
    };
    // In a child: the library needed may not come from anything this process loaded before.
    ExpectPassesInChild([&] {
        const std::shared_ptr<IDynamicLibrary> pLoader = CreateLinuxDynamicLibrary();
        for (const STCase& c : kCases) {
            SCOPED_TRACE(c.strLoaded);
            EXPECT_EQ(pLoader->Load(c.strLoaded), nullptr);
            const STSystemError error = GetLastSystemError();
            EXPECT_EQ(error.nCode, c.nCode);
            EXPECT_EQ(error.strDetail, c.strDetail);
        }
    });
}
// A load that would map no file for the name runs none of its code, so nothing of it needs a check in a
// process of its own; a file the loader would map, even one that then fails for a library it needs,
// might.
TEST_F(LoaderFilesTest, ALoadThatWouldMapNoFileForTheNameIsKnownAsSuch)
{
    const fs::path whole = Place("libzxneeded.so", "path");
    const fs::path needing = Place("libzelmorixuckm2plugin.so", "app");
    const fs::path text = temp.WriteFile("app/libzxtext.so", std::string(100, 'x'));
    const fs::path cut = Place("libzxmiddle.so", "path", true);
    struct STCase
    {
        std::string strLoaded;
        bool bMapsNothing;
    };
    const STCase kCases[] = {
        {"libzxabsent.so", true},
        {(temp.Path() / "app/libzxabsent.so").string(), true},
        {text.string(), true},
        {"libzxmiddle.so", true},
        {cut.string(), true},
        {"libzxneeded.so", false},
        {whole.string(), false},
        {needing.string(), false},
    };
    const STLoaderSearch search = Search();
    const ClLoaderFiles files([search] { return search; }, ProcessLoadedNames());
    for (const STCase& c : kCases) {
        SCOPED_TRACE(c.strLoaded);
        EXPECT_EQ(files.MapsNothing(c.strLoaded), c.bMapsNothing);
    }
}

TEST_F(LoaderFilesTest, WhatTheLoaderReadsOfALibrary)
{
    const STSharedObjectFile runPath = ReadSharedObjectFile(kNeeding / "libzxneedsrunpath.so");
    EXPECT_EQ(runPath.eState, EObjectFile::eLoadable);
    // Compilers differ in the runtime libraries they also list (clang links them whether used or not).
    ASSERT_FALSE(runPath.vDependencies.empty());
    EXPECT_EQ(runPath.vDependencies.front(), (STDependency{"libzxneeded.so", EDependency::eNeeded}));
    EXPECT_EQ(runPath.runPath, "$ORIGIN/deps");
    EXPECT_EQ(runPath.rPath, std::nullopt);
    const STSharedObjectFile rPath = ReadSharedObjectFile(kNeeding / "libzxneedsrpath.so");
    EXPECT_EQ(rPath.runPath, std::nullopt);
    EXPECT_EQ(rPath.rPath, "$ORIGIN/deps");
    EXPECT_EQ(ReadSharedObjectFile(kNeeding / "libzxneeded.so").strSoname, "libzxneeded.so");
    for (const auto& [strLibrary, eKind] : {std::pair{"filter", EDependency::eFilter},
                                            std::pair{"auxiliary", EDependency::eAuxiliary}}) {
        const std::vector<STDependency> vDependencies =
            ReadSharedObjectFile(kNeeding / strLibrary / "libzelmorixuckm2plugin.so").vDependencies;
        EXPECT_NE(std::find(vDependencies.begin(), vDependencies.end(), STDependency{"libzxneeded.so", eKind}),
                  vDependencies.end())
            << strLibrary;
    }

    EXPECT_EQ(ReadSharedObjectFile(temp.Path() / "missing.so").eState, EObjectFile::eCannotOpen);
    EXPECT_EQ(ReadSharedObjectFile(temp.Path()).eState, EObjectFile::eRefused);
    EXPECT_EQ(ReadSharedObjectFile(temp.WriteFile("script.so", std::string(100, 'x'))).eState, EObjectFile::eRefused);
    const STSharedObjectFile empty = ReadSharedObjectFile(temp.WriteFile("empty.so", ""));
    EXPECT_EQ(empty.eState, EObjectFile::eDamaged);
    EXPECT_EQ(empty.strDefect, "cut short at 0 bytes, inside its ELF header");
}

// Where $LIB has no value this check could confirm, a library whose run path names it is not cleared,
// unless the loader finds what it needs before it gets to that folder.
TEST_F(LoaderFilesTest, AFolderNamingAnUnknownLibKeepsTheLoadFromBeingCleared)
{
    STLoaderSearch search = Search();
    search.platform.lib.reset();
    const fs::path library = Place("libtoken/libzelmorixuckm2plugin.so", "app");
    Place("libzxneeded.so", "app/lib/zx");
    std::optional<STDamagedFile> damaged = FindDamaged(library.string(), search);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->eFault, EFileFault::eSearchUnknown);
    EXPECT_EQ(damaged->file, "libzxneeded.so");
    EXPECT_EQ(damaged->neededBy, library);
    EXPECT_EQ(damaged->strDefect, "the loader searches $ORIGIN/$LIB first, which names $LIB: this check cannot resolve it");

    Place("libzxneeded.so", "path");
    EXPECT_EQ(FindDamaged(library.string(), search), std::nullopt);
}

// A FIFO would keep the open waiting for a writer for ever, and a device is no library: either is
// refused as it is met, and nothing waits on it (a writer stands by to free a reader that would).
TEST_F(LoaderFilesTest, ANameThatIsNotARegularFileIsRefusedWithoutWaiting)
{
    const fs::path fifo = temp.Path() / "path/libzelmorixuckm1plugin.so";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const ClFifoWriter writer(fifo);
    const fs::path device = temp.Path() / "path/libzelmorixuckm2plugin.so";
    fs::create_symlink("/dev/null", device);
    const struct
    {
        fs::path file;
        const char* szDefect;
    } cases[] = {{fifo, "not a regular file but a FIFO"}, {device, "not a regular file but a character device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const std::optional<STDamagedFile> damaged = FindDamaged(c.file.filename().string(), Search());
        ASSERT_TRUE(damaged);
        EXPECT_EQ(damaged->eFault, EFileFault::eNotRegular);
        EXPECT_EQ(damaged->file, c.file);
        EXPECT_EQ(damaged->strDefect, c.szDefect);
    }
    EXPECT_FALSE(writer.ReaderWaited()) << "the check opened the FIFO for reading";
}

// The real loader, in a child for each step: with a whole copy of the needed library in every
// subfolder the check searches, and in more besides, it takes the copy in the check's first one;
// that copy gone, the next. A run path of $ORIGIN/$LIB leads it where the check expands $LIB.
TEST_F(LoaderFilesTest, TheRealLoaderSearchesWhereTheCheckLooks)
{
    const STLoaderPlatform& platform = ProcessLoaderPlatform();
    const fs::path library = Place("libzxneedsrunpath.so", "app");
    std::vector<std::string> vSubfolders = platform.Subfolders();
    for (const std::string strExtra :
         {"glibc-hwcaps/x86-64-v4", "glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2", "glibc-hwcaps/x86-64-v1",
          "haswell", "xeon_phi", "avx512_1", "tls", "x86_64", "tls/haswell", "haswell/avx512_1", "i686"}) {
        Place("libzxneeded.so", fs::path("app/deps") / strExtra);
    }
    for (const std::string& strSubfolder : vSubfolders)
        Place("libzxneeded.so", fs::path("app/deps") / strSubfolder);
    for (const std::string& strSubfolder : vSubfolders) {
        const fs::path expected = (temp.Path() / "app/deps" / strSubfolder / "libzxneeded.so").lexically_normal();
        if (!fs::exists(expected))
            continue;
        SCOPED_TRACE(strSubfolder);
        ExpectPassesInChild([&] {
            ASSERT_NE(dlopen(library.c_str(), RTLD_NOW), nullptr) << dlerror();
            EXPECT_EQ(LoadedFile("libzxneeded.so"), expected);
        });
        fs::remove(expected);
    }

    ASSERT_TRUE(platform.lib) << "$LIB not confirmed";
    const fs::path token = Place("libtoken/libzelmorixuckm2plugin.so", "token");
    const fs::path inLib = Place("libzxneeded.so", fs::path("token") / *platform.lib);
    ExpectPassesInChild([&] {
        ASSERT_NE(dlopen(token.c_str(), RTLD_NOW), nullptr) << dlerror();
        EXPECT_EQ(LoadedFile("libzxneeded.so"), inLib);
    });
}

// A copy the user may not read is passed over by the loader. It is what the user meant only where
// the load ends without finding the name; a copy found further on keeps the loader's own error, and
// the one passed over is noted beside it. Root reads any file, so the walk runs as another user.
TEST_F(LoaderFilesTest, AnUnreadableCopyIsBlamedOnlyWhereTheLoadEndsUnfound)
{
    const struct
    {
        const char* szCase;
        std::vector<STPlaced> vPlugin; // copies of the plug-in needing libzxneeded.so (bCut: unreadable)
        std::vector<STPlaced> vNeeded;
        std::optional<std::string> unreadable; // file below the test's folder
        std::optional<std::string> passedOver;
    } cases[] = {
        {"the only copy", {{"first", true}}, {}, "first/libzelmorixuckm2plugin.so", std::nullopt},
        {"a readable copy further on whose needed library is missing",
         {{"first", true}, {"second", false}},
         {},
         std::nullopt,
         "first/libzelmorixuckm2plugin.so"},
        {"a readable copy further on that loads",
         {{"first", true}, {"second", false}},
         {{"second", false}},
         std::nullopt,
         "first/libzelmorixuckm2plugin.so"},
        {"the needed library's only copy", {{"second", false}}, {{"first", true}}, "first/libzxneeded.so",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        Clear();
        for (const auto& [vCopies, strLibrary] :
             {std::pair{c.vPlugin, "libzelmorixuckm2plugin.so"}, std::pair{c.vNeeded, "libzxneeded.so"}}) {
            for (const STPlaced& placed : vCopies) {
                const fs::path file = Place(strLibrary, placed.szFolder);
                if (placed.bCut)
                    fs::permissions(file, geteuid() == 0 ? fs::perms::owner_read | fs::perms::owner_write
                                                         : fs::perms::none);
            }
        }
        for (const fs::path& folder : {temp.Path(), temp.Path() / "first", temp.Path() / "second"}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::all);
        }
        STLoaderSearch search = Search();
        search.strLibraryPath = (temp.Path() / "first").string() + ":" + (temp.Path() / "second").string();
        ExpectPassesInChild([&] {
            if (geteuid() == 0) {
                ASSERT_TRUE(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0);
            }
            const STLoadFindings findings = Check("libzelmorixuckm2plugin.so", search);
            EXPECT_FALSE(findings.damaged);
            const auto fileOf = [](const std::optional<STDamagedFile>& found) {
                return found ? std::optional<fs::path>(found->file) : std::nullopt;
            };
            const auto expect = [&](const std::optional<std::string>& relative) {
                return relative ? std::optional<fs::path>(temp.Path() / *relative) : std::nullopt;
            };
            EXPECT_EQ(fileOf(findings.unreadable), expect(c.unreadable));
            EXPECT_EQ(fileOf(findings.passedOver), expect(c.passedOver));
        });
    }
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

TEST(SearchFolders, TheTokensStandForTheirValuesAndAnUnknownLibIsKeptAsWritten)
{
    const STDynamicTokens tokens{"/o", "haswell", "lib/zx"};
    const std::vector<STSearchFolder> expected{{"/o/a"},          {"/o/b"}, {"$ORIGINAL"}, {"/x/lib/zx/y"},
                                               {"/p/haswell/lib/zx"}, {""},     {"/z"},        {"/o"}};
    EXPECT_EQ(SearchFolders("$ORIGIN/a:${ORIGIN}/b:$ORIGINAL:/x/$LIB/y:/p/$PLATFORM/${LIB}::/z//:$ORIGIN", ":", tokens),
              expected);
    EXPECT_EQ(SearchFolders("/a;/b:/c", ":;", tokens), (std::vector<STSearchFolder>{{"/a"}, {"/b"}, {"/c"}}));
    const std::vector<STSearchFolder> unknown{{"/o/a"}, {"/x/$LIB/y", false}, {"${LIB}", false}, {"/x/$LIBRARY"}};
    EXPECT_EQ(SearchFolders("$ORIGIN/a:/x/$LIB/y:${LIB}:/x/$LIBRARY", ":", {"/o", "x86_64", std::nullopt}), unknown);
    EXPECT_EQ(ExpandTokens("$ORIGIN/../$LIB/libzx.so", tokens), "/o/../lib/zx/libzx.so");
    EXPECT_EQ(ExpandTokens("$LIB/libzx.so", {"/o", "x86_64", std::nullopt}), std::nullopt);
}

} // namespace
