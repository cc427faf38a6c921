#include "platform/linux/LoaderFiles.h"

#include <sys/auxv.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cctype>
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

// The value of $PLATFORM as the loader expands it.
std::string PlatformName()
{
    const auto* szPlatform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
    return szPlatform != nullptr ? szPlatform : "";
}

// One folder of a search list with $ORIGIN and $PLATFORM replaced; none for one naming $LIB, whose
// value only the loader's build knows (the loader would look there, this check does not).
std::optional<std::string> ExpandFolder(std::string strFolder, const std::filesystem::path& origin)
{
    static const std::string strPlatform = PlatformName();
    for (const std::string_view lib : {std::string_view("$LIB"), std::string_view("${LIB}")}) {
        if (strFolder.find(lib) != std::string::npos)
            return std::nullopt;
    }
    const std::array<std::pair<STDynamicToken, std::string>, 2> tokens{
        {{{"$ORIGIN", "${ORIGIN}"}, origin.string()}, {{"$PLATFORM", "${PLATFORM}"}, strPlatform}}};
    for (const auto& [token, strValue] : tokens) {
        for (const std::string_view text : {token.braced, token.name}) {
            std::size_t nAt = strFolder.find(text);
            while (nAt != std::string::npos) {
                // "$ORIGINAL" names no token: an unbraced name ends where a name's letters end.
                const std::size_t nAfter = nAt + text.size();
                if (text == token.name && nAfter < strFolder.size() && IsNameCharacter(strFolder[nAfter])) {
                    nAt = strFolder.find(text, nAfter);
                    continue;
                }
                strFolder.replace(nAt, text.size(), strValue);
                nAt = strFolder.find(text, nAt + strValue.size());
            }
        }
    }
    while (strFolder.size() > 1 && strFolder.back() == '/')
        strFolder.pop_back();
    return strFolder;
}

// The folder $ORIGIN stands for: the one holding the object's file as the loader named it.
std::filesystem::path OriginOf(const std::filesystem::path& file)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    return (error ? file : absolute).parent_path();
}

} // namespace

std::vector<std::filesystem::path> SearchFolders(const std::string& strList, std::string_view separators,
                                                 const std::filesystem::path& origin)
{
    std::vector<std::filesystem::path> folders;
    std::size_t nStart = 0;
    while (nStart <= strList.size()) {
        const std::size_t nEnd = std::min(strList.find_first_of(separators, nStart), strList.size());
        if (std::optional<std::string> folder = ExpandFolder(strList.substr(nStart, nEnd - nStart), origin))
            folders.emplace_back(std::move(*folder));
        nStart = nEnd + 1;
    }
    return folders;
}

struct ClLoaderFiles::STSources
{
    STLoaderSearch search;
    std::vector<std::filesystem::path> vLibraryFolders;
    ClLoaderCache cache;
    STSharedObjectFile program;
};

namespace {

// One load followed through the files the loader would map, in its order.
class ClLoadWalk
{
public:
    ClLoadWalk(const STLoaderSearch& search, const std::vector<std::filesystem::path>& vLibraryFolders,
               const ClLoaderCache& cache, const STSharedObjectFile& program, std::vector<std::string> vLoaded)
        : m_Search(search), m_vLibraryFolders(vLibraryFolders), m_Cache(cache), m_Program(program),
          m_vLoaded(std::move(vLoaded))
    {
    }

    STLoadFindings Run(const std::string& strNameOrPath)
    {
        STLoadFindings findings;
        if (!Map(strNameOrPath, kProgram, findings))
            return findings;
        for (std::size_t n = 0; n < m_vMapped.size() && n < kMaxObjects; ++n) {
            const std::vector<std::string> vNeeded = m_vMapped[n].object.vNeeded;
            for (const std::string& strNeeded : vNeeded) {
                if (!Map(strNeeded, static_cast<int>(n), findings))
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

    // False when the load ends at this name: damaged (filled in) or failing on its own.
    bool Map(const std::string& strName, int nRequester, STLoadFindings& findings)
    {
        if (IsPresent(strName))
            return true;
        const bool bPath = strName.find('/') != std::string::npos;
        for (const std::filesystem::path& file : bPath ? std::vector<std::filesystem::path>{strName}
                                                        : Candidates(strName, nRequester)) {
            STSharedObjectFile object = ReadSharedObjectFile(file);
            switch (object.eState) {
                case EObjectFile::eCannotOpen:
                    if ((object.nOpenError == EACCES || object.nOpenError == EPERM) && !findings.unreadable)
                        findings.unreadable = Found(file, nRequester, ErrnoText(object.nOpenError));
                    if (bPath)
                        return false;
                    continue;
                case EObjectFile::eOtherTarget:
                    if (bPath)
                        return false;
                    continue;
                case EObjectFile::eRefused:
                    return false;
                case EObjectFile::eDamaged:
                    findings.damaged = Found(file, nRequester, object.strDefect);
                    return false;
                case EObjectFile::eLoadable:
                    m_vMapped.push_back({file, strName, std::move(object), nRequester});
                    return true;
            }
        }
        return false;
    }

    STDamagedFile Found(const std::filesystem::path& file, int nRequester, std::string strDefect) const
    {
        return {file, nRequester == kProgram ? std::filesystem::path() : FileOf(nRequester), std::move(strDefect)};
    }

    // The loader's order for a bare name needed by one object.
    std::vector<std::filesystem::path> Candidates(const std::string& strName, int nRequester) const
    {
        std::vector<std::filesystem::path> folders;
        const STSharedObjectFile& requester = ObjectOf(nRequester);
        const auto add = [&](const std::optional<std::string>& list, int nObject) {
            if (list) {
                const std::vector<std::filesystem::path> listed = SearchFolders(*list, ":", OriginOf(FileOf(nObject)));
                folders.insert(folders.end(), listed.begin(), listed.end());
            }
        };
        if (!requester.runPath) {
            for (int n = nRequester;; n = m_vMapped[static_cast<std::size_t>(n)].nParent) {
                add(ObjectOf(n).rPath, n);
                if (n == kProgram)
                    break;
            }
        }
        folders.insert(folders.end(), m_vLibraryFolders.begin(), m_vLibraryFolders.end());
        add(requester.runPath, nRequester);

        std::vector<std::filesystem::path> files;
        for (const std::filesystem::path& folder : folders)
            files.push_back(folder / strName);
        if (!requester.bNoDefaultFolders) {
            const std::vector<std::filesystem::path> cached = m_Cache.Find(strName);
            files.insert(files.end(), cached.begin(), cached.end());
            for (const std::filesystem::path& folder : m_Search.vSystemFolders)
                files.push_back(folder / strName);
        }
        return files;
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
    const std::vector<std::filesystem::path>& m_vLibraryFolders;
    const ClLoaderCache& m_Cache;
    const STSharedObjectFile& m_Program;
    const std::vector<std::string> m_vLoaded;
    std::vector<STMapped> m_vMapped;
};

} // namespace

ClLoaderFiles::ClLoaderFiles(std::function<STLoaderSearch()> makeSearch, LoadedNames loadedNames)
    : m_MakeSearch(std::move(makeSearch)), m_LoadedNames(std::move(loadedNames))
{
}

ClLoaderFiles::~ClLoaderFiles() = default;

// The loader reads its search and its cache once and keeps them for the process; so does this check.
const ClLoaderFiles::STSources& ClLoaderFiles::Sources() const
{
    std::call_once(m_SourcesMade, [this] {
        auto pSources = std::make_unique<STSources>();
        pSources->search = m_MakeSearch();
        pSources->vLibraryFolders =
            SearchFolders(pSources->search.strLibraryPath, ":;", OriginOf(pSources->search.program));
        if (pSources->search.strLibraryPath.empty())
            pSources->vLibraryFolders.clear();
        pSources->cache = ClLoaderCache::Read(pSources->search.cacheFile);
        pSources->program = ReadSharedObjectFile(pSources->search.program);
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
    ClLoadWalk walk(sources.search, sources.vLibraryFolders, sources.cache, sources.program,
                    m_LoadedNames ? m_LoadedNames() : std::vector<std::string>{});
    return walk.Run(strNameOrPath);
}
