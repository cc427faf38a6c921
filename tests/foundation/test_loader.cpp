// Run-time library loading against the small libraries of tests/fakes/loader.

#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/DynamicLibraryLoader.h"
#include "foundation/Exception.h"
#include "foundation/FileSystem.h"
#include "foundation/SDKLogger.h"
#include "platform/SystemError.h"
#include "support/ChildProcess.h"
#include "support/LoadSegmentsEnd.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFakes = ZX_LOADER_FAKES_DIR;

// The real loader, with every symbol look-up recorded.
class ClRecordingLibraryApi final : public IDynamicLibrary
{
public:
    // Recorded before the call is forwarded, so attempts that fail are listed as well. Tests rely
    // on this to see which paths were tried.
    ModuleHandle Load(const std::string& strNameOrPath) override
    {
        m_loads.push_back(strNameOrPath);
        return m_pReal->Load(strNameOrPath);
    }
    bool Free(ModuleHandle hModule) override { return m_pReal->Free(hModule); }
    void* FindSymbol(ModuleHandle hModule, const std::string& strSymbol) override
    {
        // The name is noted whether or not the symbol exists, which lets a test tell where a
        // sequence of look-ups stopped.
        m_lookups.push_back(strSymbol);
        return m_pReal->FindSymbol(hModule, strSymbol);
    }
    std::optional<std::string> ModulePath(ModuleHandle hModule) override { return m_pReal->ModulePath(hModule); }

    std::vector<std::string> m_loads;
    std::vector<std::string> m_lookups;

private:
    // Each recorder creates its own real loader, so libraries are actually opened and only the
    // bookkeeping is added.
    std::shared_ptr<IDynamicLibrary> m_pReal = CreateLinuxDynamicLibrary();
};

using EntryPoint = int();

// A wrapper as the SDK wrappers are built: open, then bind its fixed list in order.
class ClFourEntryWrapper : public ClDynamicLibraryLoader
{
public:
    ClFourEntryWrapper(std::shared_ptr<IDynamicLibrary> pApi, const char* szSearchList, const char* szName)
        : ClDynamicLibraryLoader(std::move(pApi))
    {
        // Must come before the binds, which look symbols up in the library opened here. If it
        // throws, construction ends and no look-up is made.
        Open(szSearchList, szName);
        // A missing symbol throws out of the constructor, so the binds after it do not run and no
        // half-bound wrapper reaches the caller.
        BindEntryPoint("ZxEntryOne", m_pOne);
        BindEntryPoint("ZxEntryTwo", m_pTwo);
        BindEntryPoint("ZxEntryThree", m_pThree);
        BindEntryPoint("ZxEntryFour", m_pFour);
    }

    // These initializers run before the constructor body, so they do not overwrite the bound
    // addresses.
    EntryPoint* m_pOne = nullptr;
    EntryPoint* m_pTwo = nullptr;
    EntryPoint* m_pThree = nullptr;
    EntryPoint* m_pFour = nullptr;
};

std::string SearchList(std::initializer_list<fs::path> folders)
{
    std::string strList;
    for (const fs::path& folder : folders) {
        // The separator is added only once something is in the list, so two folders a and b give
        // "a;b" with no leading or trailing semicolon.
        strList += (strList.empty() ? "" : ";") + folder.string();
    }
    return strList;
}

// Exists for its address: a non-null starting value that shows whether a failed optional bind
// really resets the pointer.
int NotBound()
{
    return -1;
}

// The fake libraries return different numbers from this symbol, so the result tells which file was
// loaded: 2 for the one in the second folder, 9 for the one beside the executable. The library
// must already be open.
int CallTag(const ClDynamicLibrary& library)
{
    EntryPoint* pTag = nullptr;
    library.BindEntryPoint("ZxLibraryTag", pTag);
    return pTag();
}

class LoaderTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the recorded loads and look-ups start
    // empty every time.
    std::shared_ptr<ClRecordingLibraryApi> m_pApi = std::make_shared<ClRecordingLibraryApi>();
};

} // namespace

// A final ".dll" in any letter case is replaced by ".so", and "lib" goes in front of the last path
// component: "sub/dir/x.Dll" becomes "sub/dir/libx.so". Names that do not end that way pass
// through unchanged, so "name.dll.bak" is kept. A bare ".dll" has an empty stem and gives
// "lib.so".
TEST(LibraryNameMapping, WindowsNamesBecomeSharedObjectNames)
{
    const struct
    {
        const char* szName;
        const char* szExpected;
    } cases[] = {
        {"zelmorixunifiedcapturesdk.dll", "libzelmorixunifiedcapturesdk.so"},
        {"kmScanAPI.dll", "libkmScanAPI.so"},
        {"Kernel32.DLL", "libKernel32.so"},
        {"sub/dir/x.Dll", "sub/dir/libx.so"},
        {"libalready.so", "libalready.so"},
        {"name.dll.bak", "name.dll.bak"},
        {".dll", "lib.so"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(MapLibraryName(entry.szName), entry.szExpected) << entry.szName;
    }
}

TEST_F(LoaderTest, LibraryInSecondSearchFolderLoadsByItsFullPath)
{
    const std::string strList = SearchList({kFakes / "first", kFakes / "second"});
    ClDynamicLibraryLoader loader(m_pApi);
    loader.Open(strList.c_str(), "zxloadfull.dll");

    const fs::path expected = kFakes / "second" / "libzxloadfull.so";
    EXPECT_EQ(loader.GetPath(), expected.string());
    EXPECT_EQ(loader.GetName(), expected.string());
    // A single load, already with the full path, means the first folder was ruled out without
    // asking the dynamic loader to open anything there.
    ASSERT_EQ(m_pApi->m_loads.size(), 1u);
    EXPECT_EQ(m_pApi->m_loads[0], expected.string());
    EXPECT_EQ(CallTag(loader), 2);

    char szPath[512] = {};
    const std::size_t nLength = loader.GetPathNameModule(szPath, sizeof szPath);
    EXPECT_EQ(std::string(szPath), expected.string());
    // The returned length does not count the terminating null.
    EXPECT_EQ(nLength, expected.string().size());
}

TEST_F(LoaderTest, RelativeSearchFolderIsTakenFromTheExecutableFolder)
{
    // Expressed relative to the executable's folder, not the current one, because that is the base
    // the loader must use. The assertion guards against a case where no relative form exists and
    // the test would prove nothing.
    const fs::path relative = fs::relative(kFakes / "second", ExecutableFolder());
    ASSERT_TRUE(relative.is_relative()) << relative;
    ClDynamicLibraryLoader loader(m_pApi);
    loader.Open(relative.c_str(), "libzxloadfull.so");
    // Compared in normalized form, since joining a relative folder can leave ".." parts in a path
    // that names the same file.
    EXPECT_EQ(fs::path(loader.GetPath()), (kFakes / "second" / "libzxloadfull.so").lexically_normal());
}

TEST_F(LoaderTest, BareNameIsFoundBesideTheExecutable)
{
    ClDynamicLibraryLoader loader(m_pApi);
    loader.Open("zxloadbeside.dll");
    // For a bare name, GetPath returns the text passed in, not even the mapped file name. The real
    // location has to be asked from the loaded module, as done below.
    EXPECT_EQ(loader.GetPath(), "zxloadbeside.dll");
    EXPECT_EQ(CallTag(loader), 9);
    char szPath[512] = {};
    loader.GetPathNameModule(szPath, sizeof szPath);
    EXPECT_EQ(fs::path(szPath), ExecutableFolder() / "libzxloadbeside.so");
}

TEST_F(LoaderTest, NameFoundNowhereFailsWith200NamingIt)
{
    const std::string strList = SearchList({kFakes / "first", kFakes / "second"});
    const struct
    {
        const char* szSearchList;
    } cases[] = {{strList.c_str()}, {nullptr}};
    // Covers both routes to failure: a search list whose folders lack the file, and no list at
    // all.
    for (const auto& entry : cases) {
        ClDynamicLibraryLoader loader(m_pApi);
        try {
            loader.Open(entry.szSearchList, "zxnosuchlibrary.dll");
            FAIL() << "the open succeeded";
        } catch (const ClExDynamicLibraryLoadFail& error) {
            EXPECT_EQ(error.GetErrorCode(), -200);
            const std::string strMessage = error.GetMessageText();
            // The message ends with the name the caller asked for, not with the mapped "lib...so"
            // form.
            EXPECT_TRUE(strMessage.ends_with("\nzxnosuchlibrary.dll")) << strMessage;
        }
        EXPECT_FALSE(loader.IsLoaded());
        EXPECT_EQ(loader.GetPath(), "");
    }
}

TEST_F(LoaderTest, CurrentFolderIsNeverSearched)
{
    const fs::path saved = fs::current_path();
    // The process id keeps test programs running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("zx_loader_cwd_" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Places a loadable library under the right name in the current folder, so a loader that
    // searched there would succeed and fail the test.
    fs::copy_file(kFakes / "second" / "libzxloadfull.so", folder / "libzxloadfull.so",
                  fs::copy_options::overwrite_existing);
    fs::current_path(folder);

    // "." is the tempting case: as a relative folder it has to mean the executable's folder, not
    // the current one.
    const char* const lists[] = {".", nullptr};
    for (const char* szList : lists) {
        ClDynamicLibraryLoader loader(m_pApi);
        EXPECT_THROW(loader.Open(szList, "zxloadfull.dll"), ClExDynamicLibraryLoadFail)
            << (szList != nullptr ? szList : "no search list");
    }
    // Restored before the folder is deleted, so the process does not go on with a current folder
    // that no longer exists.
    fs::current_path(saved);
    fs::remove_all(folder);
    for (const std::string& strLoad : m_pApi->m_loads) {
        // A bare file name leaves the search to the system's library path, whereas a recorded
        // entry with a folder in it would mean that a file had been picked by location.
        EXPECT_EQ(strLoad, "libzxloadfull.so") << "a path was tried";
    }
}

TEST_F(LoaderTest, EntryPointsBindInOrderAndCallTheirSymbols)
{
    const std::string strList = (kFakes / "second").string();
    ClFourEntryWrapper wrapper(m_pApi, strList.c_str(), "zxloadfull.dll");
    EXPECT_EQ(wrapper.m_pOne(), 1);
    EXPECT_EQ(wrapper.m_pTwo(), 2);
    EXPECT_EQ(wrapper.m_pThree(), 3);
    EXPECT_EQ(wrapper.m_pFour(), 4);
    // The exact order matters, because the first missing name decides which one the error reports.
    EXPECT_EQ(m_pApi->m_lookups, (std::vector<std::string>{"ZxEntryOne", "ZxEntryTwo", "ZxEntryThree", "ZxEntryFour"}));
}

TEST_F(LoaderTest, FirstMissingEntryPointFailsWith206AndLaterOnesAreNotLookedUp)
{
    const std::string strList = (kFakes / "second").string();
    try {
        // This library lacks ZxEntryThree but does have ZxEntryFour, so the absence of a fourth
        // look-up below comes from stopping and not from a second gap.
        ClFourEntryWrapper wrapper(m_pApi, strList.c_str(), "zxloadgap.dll");
        FAIL() << "binding succeeded";
    } catch (const ClExDynamicLibraryLoadFail& error) {
        EXPECT_EQ(error.GetErrorCode(), -206);
        const std::string strMessage = error.GetMessageText();
        EXPECT_TRUE(strMessage.ends_with("\nZxEntryThree")) << strMessage;
    }
    EXPECT_EQ(m_pApi->m_lookups, (std::vector<std::string>{"ZxEntryOne", "ZxEntryTwo", "ZxEntryThree"}));
}

TEST_F(LoaderTest, MissingOptionalEntryPointsStayNull)
{
    ClDynamicLibraryLoader loader(m_pApi);
    loader.Open((kFakes / "second").c_str(), "zxloadgap.dll");
    EntryPoint* pThree = &NotBound; // must be overwritten
    EntryPoint* pFour = nullptr;
    // A missing optional symbol is reported by the return value instead of an exception, and the
    // pointer is set to null even though it held an address before.
    EXPECT_FALSE(loader.BindOptionalEntryPoint("ZxEntryThree", pThree));
    EXPECT_TRUE(loader.BindOptionalEntryPoint("ZxEntryFour", pFour));
    EXPECT_EQ(pThree, nullptr);
    ASSERT_NE(pFour, nullptr);
    EXPECT_EQ(pFour(), 4);
}

TEST_F(LoaderTest, CloseClearsHandleNameAndPathAndIsHarmlessWhenEmpty)
{
    ClDynamicLibraryLoader loader(m_pApi);
    // Closing a loader that has not opened anything must do nothing.
    loader.Close();
    EXPECT_FALSE(loader.IsLoaded());

    loader.Open((kFakes / "second").c_str(), "zxloadfull.dll");
    ASSERT_TRUE(loader.IsLoaded());
    loader.Close();
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(loader.GetName(), "");
    EXPECT_EQ(loader.GetPath(), "");
}

TEST_F(LoaderTest, FailedOpenKeepsThePreviousPath)
{
    ClDynamicLibraryLoader loader(m_pApi);
    loader.Open((kFakes / "second").c_str(), "zxloadfull.dll");
    const std::string strPath = loader.GetPath();
    // The failure happens while a library is already open, and the stored path still describes
    // that earlier library afterwards.
    EXPECT_THROW(loader.Open("zxnosuchlibrary.dll"), ClExDynamicLibraryLoadFail);
    EXPECT_EQ(loader.GetPath(), strPath);
}

TEST(ModulePath, TooSmallBufferThrows21AndLeavesTheBufferUntouched)
{
    ClDynamicLibrary library;
    library.Open((kFakes / "second" / "libzxloadfull.so").c_str());
    // Exactly four characters and no terminator, so a single changed byte is noticeable.
    char szBuffer[4] = {'k', 'e', 'e', 'p'};
    try {
        library.GetPathNameModule(szBuffer, sizeof szBuffer);
        FAIL() << "no exception";
    } catch (const ClExZelmorix& error) {
        EXPECT_EQ(error.GetErrorCode(), -21);
    }
    // The length is given explicitly because the buffer is not null-terminated.
    EXPECT_EQ(std::string(szBuffer, 4), "keep");
}

TEST(ModulePath, NullModuleGivesTheRunningExecutable)
{
    char szBuffer[4096] = {};
    const std::size_t nLength = GetPathNameModule(nullptr, szBuffer, sizeof szBuffer);
    EXPECT_EQ(nLength, std::strlen(szBuffer));
    EXPECT_EQ(fs::path(szBuffer).parent_path(), ExecutableFolder());
    // On Linux this link names the running program's file, which gives a reference independent of
    // the function under test.
    EXPECT_EQ(fs::path(szBuffer), fs::read_symlink("/proc/self/exe"));
}

namespace {

// Global because the log callback is a plain function pointer, with no argument through which a
// test could hand in its own container.
std::vector<std::pair<int, std::string>> g_loaderLog;

void RecordLoaderLog(int nLevel, const char* szText)
{
    // Stores the text as a std::string, so the entry does not depend on the caller's pointer after
    // the callback returns.
    g_loaderLog.emplace_back(nLevel, szText);
}

} // namespace

TEST_F(LoaderTest, OpenReportsTheSearchAndTheLoadThroughTheSdkLog)
{
    // The list outlives a single test, so leftovers would upset the count checked below.
    g_loaderLog.clear();
    SetSDKLogCallback(&RecordLoaderLog);
    const std::string strList = (kFakes / "second").string();
    {
        // The inner scope destroys the loader while the callback is still installed. The count of
        // two therefore also shows that destruction adds no message.
        ClDynamicLibraryLoader loader(m_pApi);
        loader.Open(strList.c_str(), "zxloadfull.dll");
    }
    // Removed before the assertions, as a failed ASSERT returns at once and would otherwise leave
    // the recorder installed for later tests.
    SetSDKLogCallback(nullptr);

    ASSERT_EQ(g_loaderLog.size(), 2u);
    EXPECT_EQ(g_loaderLog[0].first, 7);
    // Only the end of the line is compared; what the logger puts in front is left open. The search
    // is logged at level 7 and the completed open at level 6.
    EXPECT_TRUE(g_loaderLog[0].second.ends_with(" - Open: search for zxloadfull.dll in " + strList))
        << g_loaderLog[0].second;
    EXPECT_EQ(g_loaderLog[1].first, 6);
    EXPECT_TRUE(g_loaderLog[1].second.ends_with(" - Open '" + (kFakes / "second" / "libzxloadfull.so").string() + "'"))
        << g_loaderLog[1].second;
}

namespace {

// Where a copy of the fake library is cut: the byte count kept.
struct STCut
{
    const char* szWhere;
    std::uint64_t nLength;
};

// Cut points of libzxloadfull.so read from its own headers: inside the ELF header, inside the
// program header table, and one byte short of the end of its last loadable segment.
std::vector<STCut> CutPoints(const fs::path& library)
{
    std::ifstream in(library, std::ios::binary);
    Elf64_Ehdr header{};
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    const std::uint64_t nLoadEnd = LoadSegmentsEnd(library);
    // The ELF64 header is 64 bytes and its identification the first 16, hence 63 and 16. Half the
    // program header table plus 3 bytes lands inside an entry: with 9 entries of 56 bytes at
    // offset 64, the cut is at 64 + 252 + 3 = 319. The cut at the last loadable segment must stay
    // at the end, because the test reads it with back().
    return {{"empty", 0},
            {"inside the identification", 16},
            {"one byte short of the ELF header", 63},
            {"inside the program headers", header.e_phoff + header.e_phnum * header.e_phentsize / 2 + 3},
            {"at 700 bytes", 700},
            {"one byte short of the last loadable segment", nLoadEnd - 1}};
}

} // namespace

// A library cut short (an interrupted install) is refused before the dynamic loader maps it, as a
// library that cannot be loaded: mapping it ended the process with SIGBUS. Each cut runs in a child,
// so that a fault fails the case instead of the whole test program.
TEST(TruncatedLibrary, EveryCutFailsToLoadWithTheBadFormatTextAndTheWholeFileLoads)
{
    const fs::path original = kFakes / "second" / "libzxloadfull.so";
    const std::uint64_t nSize = fs::file_size(original);
    const std::vector<STCut> vCuts = CutPoints(original);
    // Proves that the cut near the last segment really shortens the file; resize_file would extend
    // it if the length were larger than the original.
    ASSERT_LT(vCuts.back().nLength, nSize);
    const TempDir temp;
    const fs::path& folder = temp.Path();
    for (const STCut& cut : vCuts) {
        SCOPED_TRACE(cut.szWhere);
        // Each cut gets a folder named after its length, so the file name stays the same and no
        // copy replaces one used by another cut.
        const fs::path copy = folder / ("cut" + std::to_string(cut.nLength) + "/libzxloadfull.so");
        fs::create_directories(copy.parent_path());
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        fs::resize_file(copy, cut.nLength);
        ExpectPassesInChild([&] {
            ClDynamicLibrary library;
            try {
                library.Open(copy.c_str());
                // Failures inside the child are recorded, not thrown, so the checks after the try
                // block still run.
                ADD_FAILURE() << "the cut library loaded";
            } catch (const ClExDynamicLibraryLoadFail& error) {
                EXPECT_EQ(error.GetErrorCode(), -200);
                const std::string strMessage = error.GetMessageText();
                // The text gives the path, the system's wording for ENOEXEC and the actual byte
                // count, so an empty file reads "cut short at 0 bytes".
                const std::string strStart = copy.string() + ": " + std::strerror(ENOEXEC) + ", cut short at " +
                                             std::to_string(cut.nLength) + " bytes, ";
                EXPECT_TRUE(strMessage.starts_with(strStart)) << strMessage;
                EXPECT_TRUE(strMessage.ends_with("\n" + copy.string())) << strMessage;
            }
            // The last system error must carry the bad-format code besides the exception. It is
            // read in the child because the load was attempted in that process.
            EXPECT_EQ(GetLastSystemError().nCode, WinError::kBadExeFormat);
            EXPECT_FALSE(library.IsLoaded());
        });
    }
    // A complete copy in the same temporary folder must load and return its tag, which rules out
    // the copying or the location as the reason for the refusals above.
    const fs::path whole = folder / "whole/libzxloadfull.so";
    fs::create_directories(whole.parent_path());
    fs::copy_file(original, whole, fs::copy_options::overwrite_existing);
    ClDynamicLibrary library;
    library.Open(whole.c_str());
    EXPECT_EQ(CallTag(library), 2);
    library.Close();
}
