/*
 * Opens shared libraries by Windows-style or native names, looks up their symbols and turns load
 * failures into exceptions. A name is mapped to its .so form, tried in the executable's folder,
 * then handed to the platform interface that does the actual loading, lookup and freeing.
 * ClDynamicLibrary holds one handle at a time, so opening a second library closes the first.
 * ClDynamicLibraryLoader adds an optional folder search and guards open, close and the path read
 * with one mutex; symbol lookups do not take it.
 */
#include "foundation/DynamicLibraryLoader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/Exception.h"
#include "foundation/FileSystem.h"
#include "foundation/SDKLogger.h"
#include "platform/SystemError.h"

namespace {

constexpr std::int32_t kNullArgument = -23;

// The exception's message carries the platform's own account of the failure (the loader's
// text names the missing file, dependency or symbol), then the name.
[[noreturn]] void ThrowLoadFail(const std::string& strName, std::int32_t nCode, int nErrno)
{
    // Fetched before errno is overwritten, so that the text still describes the original failure.
    const std::string strDetail = LastSystemErrorText();
    errno = nErrno;
    ClExDynamicLibraryLoadFail error(strName.c_str(), nCode);
    if (!strDetail.empty()) {
        error.Format("%s\n%s", strDetail.c_str(), strName.c_str());
    }
    throw error;
}

bool EndsWithDll(std::string_view name)
{
    static constexpr std::string_view kSuffix = ".dll";
    // Without this check the subtraction below would wrap for a name shorter than four characters
    // and substr would throw.
    if (name.size() < kSuffix.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - kSuffix.size());
    for (std::size_t i = 0; i < kSuffix.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != kSuffix[i]) {
            return false;
        }
    }
    return true;
}

// A bare name is taken from the executable's folder when it is there, else left to the system
// loader; a name with a folder is used as it stands.
std::string ResolveLibrary(const std::string& strMapped)
{
    if (strMapped.find('/') != std::string::npos) {
        return strMapped;
    }
    const std::filesystem::path folder = ExecutableFolder();
    if (!folder.empty()) {
        const std::filesystem::path candidate = folder / strMapped;
        // With an error code the check does not throw; a missing or unreadable candidate just
        // falls through to the system loader.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.string();
        }
    }
    return strMapped;
}

} // namespace

std::string MapLibraryName(std::string_view name)
{
    if (!EndsWithDll(name)) {
        return std::string(name);
    }
    const std::size_t nSlash = name.find_last_of("/\\");
    const std::size_t nBase = nSlash == std::string_view::npos ? 0 : nSlash + 1;
    // For "bin/x.dll" nBase is 4 and the stem length 9 - 4 - 4 = 1, giving "bin/libx.so". The
    // length cannot wrap, because the matched suffix holds no slash and so lies wholly after
    // nBase.
    const std::string_view stem = name.substr(nBase, name.size() - nBase - 4);
    return std::string(name.substr(0, nBase)) + "lib" + std::string(stem) + ".so";
}

std::string LocateLibrary(std::string_view name)
{
    return ResolveLibrary(MapLibraryName(name));
}

std::shared_ptr<IDynamicLibrary> DefaultDynamicLibraryApi()
{
    return ProcessDynamicLibrary();
}

ClDynamicLibrary::ClDynamicLibrary(std::shared_ptr<IDynamicLibrary> pApi) : m_pApi(std::move(pApi)) {}

ClDynamicLibrary::~ClDynamicLibrary()
{
    // Calls Free directly because Close throws on failure, and an exception leaving a destructor
    // would end the process.
    if (m_hModule != nullptr) {
        m_pApi->Free(m_hModule);
    }
}

void ClDynamicLibrary::Open(const char* szName)
{
    if (szName == nullptr) {
        throw ClException("szName is NULL", QRK_ERROR_INVALID_PARAMETER, false);
    }
    // Copied first because szName may point into m_strName, which Close clears.
    const std::string strName = szName;
    if (m_hModule != nullptr) {
        Close();
    }
    // The old module is already gone here, so a failed load leaves the object empty rather than
    // back on the previous library.
    IDynamicLibrary::ModuleHandle hModule = m_pApi->Load(LocateLibrary(strName));
    if (hModule == nullptr) {
        ThrowLoadFail(strName, QRK_ERROR_FILE_OPEN_FAIL, ENOENT);
    }
    m_hModule = hModule;
    m_strName = strName;
    SDKLogInfo("%s:%d - %s '%s'", __FILE__, __LINE__, "Open", szName);
}

void ClDynamicLibrary::Close()
{
    if (m_hModule == nullptr) {
        return;
    }
    if (!m_pApi->Free(m_hModule)) {
        ThrowLoadFail(m_strName, QRK_ERROR_IO, EINVAL);
    }
    m_hModule = nullptr;
    m_strName.clear();
}

std::size_t ClDynamicLibrary::GetPathNameModule(char* szBuffer, std::size_t nSize) const
{
    // The leading :: is needed, as the member of the same name hides the free function. With no
    // module held the handle is null, which selects the running executable.
    return ::GetPathNameModule(*m_pApi, m_hModule, szBuffer, nSize);
}

void* ClDynamicLibrary::FindSymbol(const char* szSymbol) const
{
    if (m_hModule == nullptr || szSymbol == nullptr) {
        return nullptr;
    }
    return m_pApi->FindSymbol(m_hModule, szSymbol);
}

void* ClDynamicLibrary::RequireSymbol(const char* szSymbol) const
{
    void* pSymbol = FindSymbol(szSymbol);
    if (pSymbol == nullptr) {
        ThrowLoadFail(szSymbol != nullptr ? szSymbol : "", QRK_ERROR_UNKNOWN_PARAMETER, ENOENT);
    }
    return pSymbol;
}

std::size_t GetPathNameModule(IDynamicLibrary::ModuleHandle hModule, char* szBuffer, std::size_t nSize)
{
    return GetPathNameModule(*DefaultDynamicLibraryApi(), hModule, szBuffer, nSize);
}

std::size_t GetPathNameModule(IDynamicLibrary& api, IDynamicLibrary::ModuleHandle hModule, char* szBuffer,
                              std::size_t nSize)
{
    if (szBuffer == nullptr) {
        throw ClExZelmorix(kNullArgument);
    }
    const std::optional<std::string> path = api.ModulePath(hModule);
    if (!path) {
        ThrowLoadFail("GetPathNameModule", QRK_ERROR_IO, EINVAL);
    }
    // The terminator counts: a path of 10 characters needs nSize of at least 11.
    if (path->size() + 1 > nSize) {
        throw ClExZelmorix(QRK_ERROR_TEMPLATE_SIZE);
    }
    std::memcpy(szBuffer, path->c_str(), path->size() + 1);
    return path->size();
}

ClDynamicLibraryLoader::ClDynamicLibraryLoader(std::shared_ptr<IDynamicLibrary> pApi)
    : ClDynamicLibrary(std::move(pApi))
{}

ClDynamicLibraryLoader::~ClDynamicLibraryLoader() = default;

void ClDynamicLibraryLoader::Open(const char* szSearchList, const char* szName)
{
    if (szName == nullptr) {
        throw ClException("szName is NULL", QRK_ERROR_INVALID_PARAMETER, false);
    }
    std::string strTarget = szName;
    if (szSearchList != nullptr) {
        SDKLogDebug("%s:%d - %s: search for %s in %s", __FILE__, __LINE__, "Open", szName, szSearchList);
        std::array<char, kMaxPathBytes> found{};
        // The search needs the mapped name, since that is the file on disk. A found path ending in
        // ".so" passes unchanged through the second mapping in the base Open.
        const std::string strFile = MapLibraryName(szName);
        const std::size_t nLength =
            SearchFileInPath(szSearchList, strFile.c_str(), nullptr, found.size(), found.data());
        // A length of 0, or one that leaves no room for the terminator, keeps the caller's name.
        if (nLength > 0 && nLength < found.size()) {
            strTarget = found.data();
        }
    }
    OpenLocked(strTarget);
}

void ClDynamicLibraryLoader::Open(const char* szName)
{
    if (szName == nullptr) {
        throw ClException("szName is NULL", QRK_ERROR_INVALID_PARAMETER, false);
    }
    OpenLocked(szName);
}

void ClDynamicLibraryLoader::OpenLocked(const std::string& strNameOrPath)
{
    const std::lock_guard lock(m_mutex);
    // The qualified call matters: this class's own Open would lock the non-recursive mutex again.
    // The base Open likewise reaches the base Close, which takes no lock.
    ClDynamicLibrary::Open(strNameOrPath.c_str());
    m_strPath = strNameOrPath;
}

void ClDynamicLibraryLoader::Close()
{
    const std::lock_guard lock(m_mutex);
    ClDynamicLibrary::Close();
    if (!IsLoaded()) {
        m_strPath.clear();
    }
}

std::string ClDynamicLibraryLoader::GetPath() const
{
    // The copy is made under the lock, so the caller's string is unaffected by a later Open or
    // Close.
    const std::lock_guard lock(m_mutex);
    return m_strPath;
}
