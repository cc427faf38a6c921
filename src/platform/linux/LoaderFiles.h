#pragma once

// The files the dynamic loader would map for one load, found as it finds them, so that a damaged one
// is refused before the loader maps it (mapping a file cut short ends the process with SIGBUS).
// A bare name is looked for, in the loader's order, in the run paths (DT_RPATH) of the object that
// needs it and of the objects that brought that one in, LD_LIBRARY_PATH, the object's DT_RUNPATH,
// the loader's cache and the system folders, each folder's glibc-hwcaps and older platform
// subfolders first; every library and filtee each file brings in is followed in turn. A name
// already loaded in the process, or mapped earlier in the same load, maps nothing.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/LoaderCache.h"
#include "platform/linux/LoaderPlatform.h"

// Where the loader looks, besides the paths the objects carry.
struct STLoaderSearch
{
    // LD_LIBRARY_PATH as the loader took it at start (its folders separated by ':' or ';').
    std::string strLibraryPath;
    std::filesystem::path cacheFile;
    std::vector<std::filesystem::path> vSystemFolders;
    // The object that asks for the load: its run paths apply to the name asked for.
    std::filesystem::path program;
    STLoaderPlatform platform;
};

// Why a load is refused before the loader sees it.
enum class EFileFault
{
    eCutShort,     // mapping it would fault
    eNotRegular,   // the loader would wait on it (a FIFO) or read a device
    eSearchUnknown // a folder the loader searches first names what this check cannot resolve
};

struct STDamagedFile
{
    // The file, or the name looked for when the fault is in the search.
    std::filesystem::path file;
    // The file of the object that needs it; empty for the file named by the load itself.
    std::filesystem::path neededBy;
    std::string strDefect;
    EFileFault eFault = EFileFault::eCutShort;
};

struct STLoadFindings
{
    std::optional<STDamagedFile> damaged;
    // The first copy the loader would have taken but may not open (its mode or a security module) of
    // the name where the load ends unfound: the loader passes over it and names only the last place
    // it looked, so this is the file the user meant.
    std::optional<STDamagedFile> unreadable;
    // A copy passed over that way of a name found further on: when the load fails all the same, the
    // loader's own error stands and this one is named beside it.
    std::optional<STDamagedFile> passedOver;
};

// The sonames and paths of the objects loaded in the process now.
using LoadedNames = std::function<std::vector<std::string>()>;

class ClLoaderFiles
{
public:
    ClLoaderFiles(std::function<STLoaderSearch()> makeSearch, LoadedNames loadedNames);
    ~ClLoaderFiles();
    ClLoaderFiles(const ClLoaderFiles&) = delete;
    ClLoaderFiles& operator=(const ClLoaderFiles&) = delete;

    // The first damaged file among those the loader would map for this name or path, breadth first
    // as the loader maps them; none when every file it would map is whole or it would fail on its
    // own first (a file it cannot find, open or read: its own error then).
    std::optional<STDamagedFile> FindDamaged(const std::string& strNameOrPath) const;
    // The same walk, with the first file passed over because it may not be opened.
    STLoadFindings Check(const std::string& strNameOrPath) const;
    // Whether a load of this name or path would map no file for it, so that no code of it could run:
    // none found, or the first the loader would take refused (by the loader, or as damaged above).
    // Only the files are read, never the objects loaded in the process, so that it asks nothing of
    // the system loader.
    bool MapsNothing(const std::string& strNameOrPath) const;

    // The folders this checker found missing, kept for its life as the loader keeps them.
    class ClMissingFolders;

private:
    struct STSources;
    const STSources& Sources() const;

    std::function<STLoaderSearch()> m_MakeSearch;
    LoadedNames m_LoadedNames;
    mutable std::once_flag m_SourcesMade;
    mutable std::unique_ptr<const STSources> m_pSources;
    const std::unique_ptr<ClMissingFolders> m_pMissingFolders;
};

// The values the loader puts for $ORIGIN, $PLATFORM and $LIB (none when unknown to this check).
struct STDynamicTokens
{
    std::filesystem::path origin;
    std::string strPlatform;
    std::optional<std::string> lib;
};

// One folder of a search list: its path with the tokens replaced, or, when it names a token of
// unknown value, the folder as written.
struct STSearchFolder
{
    std::filesystem::path folder;
    bool bResolved = true;
    bool operator==(const STSearchFolder&) const = default;
};

// The folders of a search list separated by one of the separators, with the tokens replaced.
std::vector<STSearchFolder> SearchFolders(const std::string& strList, std::string_view separators,
                                          const STDynamicTokens& tokens);
// A name or path with the tokens replaced; none when it names one of unknown value.
std::optional<std::string> ExpandTokens(std::string strText, const STDynamicTokens& tokens);

// The loader does not say which of the folders it lists are its own: they are what its list holds
// after the folders the program's run paths and LD_LIBRARY_PATH gave it, each of those matched in
// order (it leaves out some it found missing).
std::vector<std::filesystem::path> LoaderOwnFolders(const std::vector<std::string>& vListed,
                                                    const std::vector<std::filesystem::path>& vGiven);

// The search of this process: LD_LIBRARY_PATH unless the program runs with raised privileges, the cache
// file below root, the loader's own system folders, the running program, the loader's platform.
STLoaderSearch ProcessLoaderSearch(const std::filesystem::path& root);
// The objects loaded in this process, by soname and by path.
LoadedNames ProcessLoadedNames();
