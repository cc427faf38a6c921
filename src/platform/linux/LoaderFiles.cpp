#include "platform/linux/LoaderFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cctype>
#include <map>
#include <string_view>
#include <utility>

#include "platform/SystemError.h"
#include "platform/linux/SharedObjectFile.h"

namespace {

// A closure larger than any real library's is not followed further.
constexpr std::size_t kMaxObjects = 512;

struct STDynamicToken
{
    std::string_view name;
    std::string_view braced;
};

bool IsNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// A token's value put for each of its uses (braced, or unbraced and not followed by a name's letter).
void Replace(std::string& strText, const STDynamicToken& token, const std::string& strValue)
{
    for (const std::string_view text : {token.braced, token.name}) {
        std::size_t nAt = strText.find(text);
        while (nAt != std::string::npos) {
            // "$ORIGINAL" names no token: an unbraced name ends where a name's letters end.
            const std::size_t nAfter = nAt + text.size();
            if (text == token.name && nAfter < strText.size() && IsNameCharacter(strText[nAfter])) {
                nAt = strText.find(text, nAfter);
                continue;
            }
            strText.replace(nAt, text.size(), strValue);
            nAt = strText.find(text, nAt + strValue.size());
        }
    }
}

bool Names(const std::string& strText, const STDynamicToken& token)
{
    std::string strCopy = strText;
    Replace(strCopy, token, "");
    return strCopy != strText;
}

// The folder $ORIGIN stands for: the one holding the object's file as the loader named it.
std::filesystem::path OriginOf(const std::filesystem::path& file)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    return (error ? file : absolute).parent_path();
}

} // namespace

std::optional<std::string> ExpandTokens(std::string strText, const STDynamicTokens& tokens)
{
    const STDynamicToken lib{"$LIB", "${LIB}"};
    if (!tokens.lib && Names(strText, lib))
        return std::nullopt;
    Replace(strText, {"$ORIGIN", "${ORIGIN}"}, tokens.origin.string());
    Replace(strText, {"$PLATFORM", "${PLATFORM}"}, tokens.strPlatform);
    if (tokens.lib)
        Replace(strText, lib, *tokens.lib);
    return strText;
}

std::vector<STSearchFolder> SearchFolders(const std::string& strList, std::string_view separators,
                                          const STDynamicTokens& tokens)
{
    std::vector<STSearchFolder> folders;
    std::size_t nStart = 0;
    while (nStart <= strList.size()) {
        const std::size_t nEnd = std::min(strList.find_first_of(separators, nStart), strList.size());
        const std::string strWritten = strList.substr(nStart, nEnd - nStart);
        if (std::optional<std::string> folder = ExpandTokens(strWritten, tokens)) {
            while (folder->size() > 1 && folder->back() == '/')
                folder->pop_back();
            folders.push_back({std::move(*folder), true});
        } else {
            folders.push_back({strWritten, false});
        }
        nStart = nEnd + 1;
    }
    return folders;
}

struct ClLoaderFiles::STSources
{
    STLoaderSearch search;
    std::vector<STSearchFolder> vLibraryFolders;
    std::vector<std::string> vSubfolders;
    ClLoaderCache cache;
    STSharedObjectFile program;
};

// Whether each search folder and each of its subfolders is there, as the loader remembers it for the
// process once it has looked: a folder found missing is not looked in again.
class ClLoaderFiles::ClMissingFolders
{
public:
    bool IsMissing(const std::filesystem::path& folder) const
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Folders.find(folder.native());
        return found != m_Folders.end() && !found->second;
    }

    // After a file in the folder was not found: looks at the folder once.
    void Note(const std::filesystem::path& folder)
    {
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Folders.contains(folder.native()))
                return;
        }
        struct stat info{};
        const bool bThere = stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_Folders.emplace(folder.native(), bThere);
    }

private:
    mutable std::mutex m_Mutex;
    std::map<std::string, bool> m_Folders;
};

namespace {

// A place the loader tries for a bare name: a file, or a folder whose path this check cannot resolve.
struct STCandidate
{
    std::filesystem::path file;
    bool bResolved = true;
};

// One load followed through the files the loader would map, in its order.
class ClLoadWalk
{
public:
    ClLoadWalk(const STLoaderSearch& search, const std::vector<STSearchFolder>& vLibraryFolders,
               const std::vector<std::string>& vSubfolders, const ClLoaderCache& cache,
               const STSharedObjectFile& program, std::vector<std::string> vLoaded,
               ClLoaderFiles::ClMissingFolders& missingFolders)
        : m_Search(search), m_vLibraryFolders(vLibraryFolders), m_vSubfolders(vSubfolders), m_Cache(cache),
          m_Program(program), m_vLoaded(std::move(vLoaded)), m_MissingFolders(missingFolders)
    {
    }

    // Whether the load would map a file for the name itself.
    bool MapsNamed(const std::string& strNameOrPath)
    {
        STLoadFindings findings;
        return Map({strNameOrPath, EDependency::eNeeded}, kProgram, findings);
    }

    STLoadFindings Run(const std::string& strNameOrPath)
    {
        STLoadFindings findings;
        if (!Map({strNameOrPath, EDependency::eNeeded}, kProgram, findings))
            return findings;
        for (std::size_t n = 0; n < m_vMapped.size() && n < kMaxObjects; ++n) {
            const std::vector<STDependency> vDependencies = m_vMapped[n].object.vDependencies;
            for (const STDependency& dependency : vDependencies) {
                if (!Map(dependency, static_cast<int>(n), findings))
                    return findings;
            }
        }
        return findings;
    }

private:
    static constexpr int kProgram = -1;

    struct STMapped
    {
        std::filesystem::path file;
        std::string strAskedAs;
        STSharedObjectFile object;
        int nParent = kProgram;
    };

    // False when the load ends at this name: refused (filled in) or failing on its own. An auxiliary
    // filtee the loader does not find ends nothing.
    bool Map(const STDependency& dependency, int nRequester, STLoadFindings& findings)
    {
        const std::optional<std::string> name = ExpandTokens(dependency.strName, TokensOf(nRequester));
        if (!name) {
            findings.damaged = Found(dependency.strName, nRequester, "it names $LIB, which this check cannot resolve",
                                     EFileFault::eSearchUnknown);
            return false;
        }
        if (IsPresent(*name))
            return true;
        const bool bOptional = dependency.eKind == EDependency::eAuxiliary;
        const bool bPath = name->find('/') != std::string::npos;
        std::optional<STDamagedFile> unreadable;
        for (const STCandidate& candidate : bPath ? std::vector<STCandidate>{{*name}} : Candidates(*name, nRequester)) {
            if (!candidate.bResolved) {
                findings.damaged = Found(*name, nRequester,
                                         "the loader searches " + candidate.file.string() +
                                             " first, which names $LIB: this check cannot resolve it",
                                         EFileFault::eSearchUnknown);
                return false;
            }
            if (!bPath && m_MissingFolders.IsMissing(candidate.file.parent_path()))
                continue;
            STSharedObjectFile object = ReadSharedObjectFile(candidate.file);
            switch (object.eState) {
                case EObjectFile::eCannotOpen:
                    if ((object.nOpenError == EACCES || object.nOpenError == EPERM) && !unreadable)
                        unreadable = Found(candidate.file, nRequester, ErrnoText(object.nOpenError));
                    if (bPath)
                        break;
                    if (object.nOpenError == ENOENT || object.nOpenError == ENOTDIR)
                        m_MissingFolders.Note(candidate.file.parent_path());
                    continue;
                case EObjectFile::eOtherTarget:
                    if (bPath)
                        break;
                    continue;
                case EObjectFile::eNotRegular:
                    findings.damaged = Found(candidate.file, nRequester, object.strDefect, EFileFault::eNotRegular);
                    return false;
                case EObjectFile::eRefused:
                    return false;
                case EObjectFile::eDamaged:
                    findings.damaged = Found(candidate.file, nRequester, object.strDefect);
                    return false;
                case EObjectFile::eLoadable:
                    if (unreadable && !findings.passedOver)
                        findings.passedOver = std::move(unreadable);
                    m_vMapped.push_back({candidate.file, *name, std::move(object), nRequester});
                    return true;
            }
            break;
        }
        if (bOptional)
            return true;
        findings.unreadable = std::move(unreadable);
        return false;
    }

    STDamagedFile Found(const std::filesystem::path& file, int nRequester, std::string strDefect,
                        EFileFault eFault = EFileFault::eCutShort) const
    {
        return {file, nRequester == kProgram ? std::filesystem::path() : FileOf(nRequester), std::move(strDefect),
                eFault};
    }

    STDynamicTokens TokensOf(int nObject) const
    {
        return {OriginOf(FileOf(nObject)), m_Search.platform.strPlatform, m_Search.platform.lib};
    }

    // Every place inside one search folder, its subfolders first.
    void AddFolder(const STSearchFolder& folder, const std::string& strName, std::vector<STCandidate>& candidates) const
    {
        if (!folder.bResolved) {
            candidates.push_back({folder.folder, false});
            return;
        }
        for (const std::string& strSubfolder : m_vSubfolders)
            candidates.push_back({(strSubfolder.empty() ? folder.folder : folder.folder / strSubfolder) / strName});
    }

    // The loader's order for a bare name needed by one object.
    std::vector<STCandidate> Candidates(const std::string& strName, int nRequester) const
    {
        std::vector<STCandidate> candidates;
        const STSharedObjectFile& requester = ObjectOf(nRequester);
        const auto add = [&](const std::optional<std::string>& list, int nObject) {
            if (list) {
                for (const STSearchFolder& folder : SearchFolders(*list, ":", TokensOf(nObject)))
                    AddFolder(folder, strName, candidates);
            }
        };
        if (!requester.runPath) {
            for (int n = nRequester;; n = m_vMapped[static_cast<std::size_t>(n)].nParent) {
                add(ObjectOf(n).rPath, n);
                if (n == kProgram)
                    break;
            }
        }
        for (const STSearchFolder& folder : m_vLibraryFolders)
            AddFolder(folder, strName, candidates);
        add(requester.runPath, nRequester);

        if (std::optional<std::filesystem::path> cached = m_Cache.Find(strName, m_Search.platform)) {
            // An object that keeps off the default folders still takes a cached file from elsewhere.
            if (!requester.bNoDefaultFolders || !IsInSystemFolder(*cached))
                candidates.push_back({*cached});
        }
        if (!requester.bNoDefaultFolders) {
            for (const std::filesystem::path& folder : m_Search.vSystemFolders)
                AddFolder({folder}, strName, candidates);
        }
        return candidates;
    }

    bool IsInSystemFolder(const std::filesystem::path& file) const
    {
        const std::string strFile = file.string();
        return std::any_of(m_Search.vSystemFolders.begin(), m_Search.vSystemFolders.end(),
                           [&](const std::filesystem::path& folder) {
                               const std::string strFolder = folder.string() + "/";
                               return strFile.starts_with(strFolder);
                           });
    }

    bool IsPresent(const std::string& strName) const
    {
        return std::find(m_vLoaded.begin(), m_vLoaded.end(), strName) != m_vLoaded.end() ||
               std::any_of(m_vMapped.begin(), m_vMapped.end(), [&](const STMapped& mapped) {
                   return mapped.strAskedAs == strName || mapped.object.strSoname == strName ||
                          mapped.file == strName;
               });
    }

    const STSharedObjectFile& ObjectOf(int n) const
    {
        return n == kProgram ? m_Program : m_vMapped[static_cast<std::size_t>(n)].object;
    }
    std::filesystem::path FileOf(int n) const
    {
        return n == kProgram ? m_Search.program : m_vMapped[static_cast<std::size_t>(n)].file;
    }

    const STLoaderSearch& m_Search;
    const std::vector<STSearchFolder>& m_vLibraryFolders;
    const std::vector<std::string>& m_vSubfolders;
    const ClLoaderCache& m_Cache;
    const STSharedObjectFile& m_Program;
    const std::vector<std::string> m_vLoaded;
    ClLoaderFiles::ClMissingFolders& m_MissingFolders;
    std::vector<STMapped> m_vMapped;
};

} // namespace

ClLoaderFiles::ClLoaderFiles(std::function<STLoaderSearch()> makeSearch, LoadedNames loadedNames)
    : m_MakeSearch(std::move(makeSearch)), m_LoadedNames(std::move(loadedNames)),
      m_pMissingFolders(std::make_unique<ClMissingFolders>())
{
}

ClLoaderFiles::~ClLoaderFiles() = default;

// The loader reads its search and its cache once and keeps them for the process; so does this check.
const ClLoaderFiles::STSources& ClLoaderFiles::Sources() const
{
    std::call_once(m_SourcesMade, [this] {
        auto pSources = std::make_unique<STSources>();
        pSources->search = m_MakeSearch();
        const STLoaderSearch& search = pSources->search;
        if (!search.strLibraryPath.empty()) {
            pSources->vLibraryFolders = SearchFolders(
                search.strLibraryPath, ":;", {OriginOf(search.program), search.platform.strPlatform, search.platform.lib});
        }
        pSources->vSubfolders = search.platform.Subfolders();
        pSources->cache = ClLoaderCache::Read(search.cacheFile);
        pSources->program = ReadSharedObjectFile(search.program);
        m_pSources = std::move(pSources);
    });
    return *m_pSources;
}

std::optional<STDamagedFile> ClLoaderFiles::FindDamaged(const std::string& strNameOrPath) const
{
    return Check(strNameOrPath).damaged;
}

STLoadFindings ClLoaderFiles::Check(const std::string& strNameOrPath) const
{
    const STSources& sources = Sources();
    ClLoadWalk walk(sources.search, sources.vLibraryFolders, sources.vSubfolders, sources.cache, sources.program,
                    m_LoadedNames ? m_LoadedNames() : std::vector<std::string>{}, *m_pMissingFolders);
    return walk.Run(strNameOrPath);
}

bool ClLoaderFiles::MapsNothing(const std::string& strNameOrPath) const
{
    const STSources& sources = Sources();
    ClLoadWalk walk(sources.search, sources.vLibraryFolders, sources.vSubfolders, sources.cache, sources.program, {},
                    *m_pMissingFolders);
    return !walk.MapsNamed(strNameOrPath);
}
