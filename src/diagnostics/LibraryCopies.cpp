#include "diagnostics/LibraryCopies.h"

#include <algorithm>
#include <string_view>

#include <boost/algorithm/string/join.hpp>

namespace fs = std::filesystem;

namespace {

void AddFolderOnce(std::vector<std::string>& vFolders, const std::string& strFolder)
{
    if (std::find(vFolders.begin(), vFolders.end(), strFolder) == vFolders.end())
        vFolders.push_back(strFolder);
}

// The library the loader's cause says it could not find ("libdep.so: cannot open shared object file"),
// when that is not the library itself: the library was found, and only a copy of what it needs helps.
std::optional<std::string> MissingDependency(const STUnloaded& library)
{
    static constexpr std::string_view kCannotOpen = ": cannot open shared object file";
    if (!library.cause || library.bCallHung)
        return std::nullopt;
    const std::size_t nAt = library.cause->find(kCannotOpen);
    if (nAt == std::string::npos)
        return std::nullopt;
    const std::string strNeeded = fs::path(library.cause->substr(0, nAt)).filename().string();
    if (strNeeded.empty() || strNeeded == library.strLibrary)
        return std::nullopt;
    return strNeeded;
}

// The files to look for copies of: each library, or the one it needs that the loader did not find. A
// library a call hung in was found and loaded: another copy would not help.
std::vector<STUnloaded> FilesToCopy(const std::vector<STUnloaded>& vLibraries)
{
    std::vector<STUnloaded> vFiles;
    for (const STUnloaded& library : vLibraries) {
        if (library.bCallHung)
            continue;
        const std::optional<std::string> needed = MissingDependency(library);
        const STUnloaded file = needed ? STUnloaded{*needed, std::nullopt} : library;
        if (std::find(vFiles.begin(), vFiles.end(), file) == vFiles.end())
            vFiles.push_back(file);
    }
    return vFiles;
}

// The folders holding a copy of the library, also under a versioned name ("libx.so.1"), but the one whose
// copy the loader's cause names: that copy is the one that failed.
std::vector<std::string> FoldersWithCopies(const STUnloaded& library, const std::vector<fs::path>& vFiles)
{
    std::vector<std::string> vFolders;
    for (const fs::path& file : vFiles) {
        const std::string strName = file.filename().string();
        if (strName != library.strLibrary && !strName.starts_with(library.strLibrary + "."))
            continue;
        if (!library.cause || library.cause->find(file.string()) == std::string::npos)
            AddFolderOnce(vFolders, file.parent_path().string());
    }
    return vFolders;
}

} // namespace

STUnloaded Unloaded(const STLibraryNotLoaded& library)
{
    // A library the run gave up on or withheld was found and is no copy's to mend.
    return {library.strLibrary, library.strCause, library.bCallHung || library.bWithheld};
}

std::string CopiesText(const std::vector<STUnloaded>& vLibraries, const std::vector<fs::path>& vFiles)
{
    std::vector<std::string> vCopies;
    std::vector<std::string> vUnseen;
    std::vector<std::string> vAllFolders;
    for (const STUnloaded& library : FilesToCopy(vLibraries)) {
        const std::vector<std::string> vFolders = FoldersWithCopies(library, vFiles);
        if (vFolders.empty()) {
            // A library with a cause was seen by the loader.
            if (!library.cause)
                vUnseen.push_back(library.strLibrary);
            continue;
        }
        vCopies.push_back("a copy of " + library.strLibrary + " is in " + boost::algorithm::join(vFolders, ", "));
        for (const std::string& strFolder : vFolders)
            AddFolderOnce(vAllFolders, strFolder);
    }
    if (vCopies.empty())
        return {};
    std::string strText = "; " + boost::algorithm::join(vCopies, "; ") + ": add " +
                          (vAllFolders.size() == 1 ? "that folder" : "those folders") +
                          " to LD_LIBRARY_PATH or to a file in /etc/ld.so.conf.d";
    if (!vUnseen.empty())
        strText += "; no copy of " + boost::algorithm::join(vUnseen, ", ") + " was seen";
    return strText;
}
