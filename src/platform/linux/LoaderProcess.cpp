// The loader's search as this process has it: the folders it was started with and the objects it holds.

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/LoaderFiles.h"
#include "platform/linux/ModuleCloser.h"
#include "platform/linux/SharedObjectFile.h"

namespace {

// The folders the loader lists for a bare name asked by the program: its run paths and
// LD_LIBRARY_PATH (folders it found missing left out), then its system folders.
std::vector<std::string> ListedFolders()
{
    // A null name gives the handle of the main program itself, so the search list asked for below
    // is the program's own. ModulePtr gives the handle back on each return path.
    const ModulePtr program(dlopen(nullptr, RTLD_LAZY));
    Dl_serinfo sizes{};
    if (program == nullptr || dlinfo(program.get(), RTLD_DI_SERINFOSIZE, &sizes) != 0)
        return {};
    // The loader reports a size in bytes, but the buffer must be aligned for Dl_serinfo, hence a
    // vector of that type. The division rounds down and the extra element covers the remainder:
    // 100 bytes with 32-byte elements give 3 + 1 elements, 128 bytes.
    std::vector<Dl_serinfo> storage(sizes.dls_size / sizeof(Dl_serinfo) + 1);
    Dl_serinfo* pInfo = storage.data();
    *pInfo = sizes;
    // RTLD_DI_SERINFO expects the size and count already set in the very buffer it fills, so the
    // size request is repeated on it first.
    if (dlinfo(program.get(), RTLD_DI_SERINFOSIZE, pInfo) != 0 || dlinfo(program.get(), RTLD_DI_SERINFO, pInfo) != 0)
        return {};
    std::vector<std::string> folders;
    for (unsigned int i = 0; i < pInfo->dls_cnt; ++i)
        folders.emplace_back(pInfo->dls_serpath[i].dls_name);
    return folders;
}

} // namespace

// Drops from the front of vListed the folders that also occur, in the same order, in vGiven; the
// first one without a match starts the result. Given /a, /b, /c and listed /a, /c, /lib: /a
// matches at 0, /c at 2 with /b skipped as one the loader left out, /lib nowhere, so /lib remains.
std::vector<std::filesystem::path> LoaderOwnFolders(const std::vector<std::string>& vListed,
                                                    const std::vector<std::filesystem::path>& vGiven)
{
    std::size_t nGiven = 0;
    std::size_t nListed = 0;
    for (; nListed < vListed.size(); ++nListed) {
        std::size_t nMatch = nGiven;
        while (nMatch < vGiven.size() && vGiven[nMatch] != vListed[nListed])
            ++nMatch;
        if (nMatch == vGiven.size())
            break;
        // Matching goes on behind the match, so one given folder accounts for one listed folder
        // only.
        nGiven = nMatch + 1;
    }
    return {vListed.begin() + static_cast<std::ptrdiff_t>(nListed), vListed.end()};
}

STLoaderSearch ProcessLoaderSearch(const std::filesystem::path& root)
{
    STLoaderSearch search;
    std::error_code error;
    search.program = std::filesystem::read_symlink("/proc/self/exe", error);
    const char* szLibraryPath = std::getenv("LD_LIBRARY_PATH");
    // In secure execution, such as a set-user-ID program, the loader ignores LD_LIBRARY_PATH, so
    // it must not count here either.
    if (szLibraryPath != nullptr && getauxval(AT_SECURE) == 0)
        search.strLibraryPath = szLibraryPath;
    search.cacheFile = root / "etc/ld.so.cache";
    search.platform = ProcessLoaderPlatform();

    const STSharedObjectFile program = ReadSharedObjectFile(search.program);
    const STDynamicTokens tokens{search.program.parent_path(), search.platform.strPlatform, search.platform.lib};
    std::vector<std::filesystem::path> vGiven;
    // The order is the loader's own, and LoaderOwnFolders relies on it. LD_LIBRARY_PATH may also
    // be split at semicolons, run paths only at colons.
    for (const auto& [list, szSeparators] : {std::pair{program.rPath.value_or(""), ":"},
                                             std::pair{search.strLibraryPath, ":;"},
                                             std::pair{program.runPath.value_or(""), ":"}}) {
        if (!list.empty()) {
            for (const STSearchFolder& folder : SearchFolders(list, szSeparators, tokens))
                vGiven.push_back(folder.folder);
        }
    }
    search.vSystemFolders = LoaderOwnFolders(ListedFolders(), vGiven);
    return search;
}

LoadedNames ProcessLoadedNames()
{
    // The soname of a loaded file, read once per file.
    struct STSonames
    {
        std::mutex mutex;
        std::map<std::string, std::string> byFile;
    };
    auto pSonames = std::make_shared<STSonames>();
    return [pSonames] {
        std::vector<std::string> vFiles;
        // The main program reports an empty name and is skipped; returning 0 keeps the walk going.
        dl_iterate_phdr(
            [](dl_phdr_info* pInfo, std::size_t, void* pFiles) {
                if (pInfo->dlpi_name != nullptr && pInfo->dlpi_name[0] != '\0')
                    static_cast<std::vector<std::string>*>(pFiles)->emplace_back(pInfo->dlpi_name);
                return 0;
            },
            &vFiles);
        std::vector<std::string> vNames = vFiles;
        // Taken only after the walk, so this mutex is not waited for inside the loader's callback.
        const std::lock_guard<std::mutex> lock(pSonames->mutex);
        for (const std::string& strFile : vFiles) {
            auto found = pSonames->byFile.find(strFile);
            // An empty soname is remembered too, so a file without one is not read again.
            if (found == pSonames->byFile.end())
                found = pSonames->byFile.emplace(strFile, ReadSharedObjectFile(strFile).strSoname).first;
            if (!found->second.empty())
                vNames.push_back(found->second);
        }
        return vNames;
    };
}
