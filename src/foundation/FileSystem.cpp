/*
 * Path helpers built on plain character buffers, and a search for a file through a list of
 * folders. The search walks the list in order, resolves relative entries against a base folder, by
 * default that of the executable, and stops at the first match. Result sizes differ between the
 * functions: NormalizePath returns the buffer size it needs, terminator included, while the search
 * returns the length without it.
 */
#include "foundation/FileSystem.h"

#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/DynamicLibraryLoader.h"
#include "foundation/Exception.h"

namespace {

// The error table's "template pointer is not valid" row, which it also uses for null arguments.
constexpr std::int32_t kNullPathArgument = -23;
constexpr char kNativeSeparator = '/';
constexpr char kForeignSeparator = '\\';

// The length is returned whether or not the text was copied. A path of 10 characters needs a size
// of 11; with 10 nothing is written and the result is still 10.
std::size_t CopyResult(const std::string& strPath, std::size_t nResultSize, char* szResult)
{
    if (szResult != nullptr && strPath.size() < nResultSize) {
        std::memcpy(szResult, strPath.c_str(), strPath.size() + 1);
    }
    return strPath.size();
}

// Only the part after the last separator counts, so "lib.d/foo" has no extension, while ".foo" and
// "foo." both do.
bool HasExtension(std::string_view fileName)
{
    const std::size_t nSlash = fileName.find_last_of("/\\");
    const std::string_view base = nSlash == std::string_view::npos ? fileName : fileName.substr(nSlash + 1);
    return base.find('.') != std::string_view::npos;
}

} // namespace

std::size_t NormalizePath(const char* szSource, char* szDestination, std::size_t nDestinationSize)
{
    if (szSource == nullptr) {
        throw ClExZelmorix(QRK_ERROR_PARAM_IS_MISSING);
    }
    const std::size_t nNeeded = std::strlen(szSource) + 1;
    if (szDestination == nullptr || nDestinationSize < nNeeded) {
        return nNeeded;
    }
    // Swapping one character for another keeps the length, so the conversion can run in place when
    // both buffers are the same.
    if (szDestination != szSource) {
        std::memmove(szDestination, szSource, nNeeded);
    }
    for (std::size_t i = 0; i + 1 < nNeeded; ++i) {
        if (szDestination[i] == kForeignSeparator) {
            szDestination[i] = kNativeSeparator;
        }
    }
    return 0;
}

void ExtractFileName(const char* szPath, char* szDestination, std::size_t nDestinationSize)
{
    if (szPath == nullptr || szDestination == nullptr) {
        throw ClExZelmorix(kNullPathArgument);
    }
    const std::string_view path(szPath);
    // A path that ends in a separator, such as "dir/", yields an empty name and only the
    // terminator is written.
    const std::size_t nSlash = path.find_last_of("/\\");
    const std::string_view name = nSlash == std::string_view::npos ? path : path.substr(nSlash + 1);
    // "a.txt" needs 6 bytes.
    if (name.size() + 1 > nDestinationSize) {
        throw ClExZelmorix(QRK_ERROR_TEMPLATE_SIZE);
    }
    std::memcpy(szDestination, name.data(), name.size());
    szDestination[name.size()] = '\0';
}

std::filesystem::path ExecutableFolder()
{
    const std::optional<std::string> path = DefaultDynamicLibraryApi()->ModulePath(nullptr);
    // An empty result makes the search skip relative folders.
    return path ? std::filesystem::path(*path).parent_path() : std::filesystem::path();
}

std::size_t SearchFileInPath(const char* szFolderList, const char* szFileName, const char* szExtension,
                             std::size_t nResultSize, char* szResult)
{
    return SearchFileInPath(ExecutableFolder(), szFolderList, szFileName, szExtension, nResultSize, szResult);
}

std::size_t SearchFileInPath(const std::filesystem::path& baseFolder, const char* szFolderList, const char* szFileName,
                             const char* szExtension, std::size_t nResultSize, char* szResult)
{
    if (szFolderList == nullptr || szFileName == nullptr || szFileName[0] == '\0') {
        return 0;
    }
    std::string strFile = szFileName;
    // The extension is appended as given and must bring its own dot: "foo" with ".so" becomes
    // "foo.so", while "foo.1" stays unchanged.
    if (szExtension != nullptr && !HasExtension(strFile)) {
        strFile += szExtension;
    }
    const std::string_view list(szFolderList);
    std::size_t nStart = 0;
    // For "a;b" the start goes from 0 to 2 to 4, and 4 exceeds the size of 3 and ends the loop.
    while (nStart <= list.size()) {
        std::size_t nEnd = list.find(';', nStart);
        if (nEnd == std::string_view::npos) {
            nEnd = list.size();
        }
        const std::string_view folderText = list.substr(nStart, nEnd - nStart);
        // Advanced before the skips below, since a continue would otherwise repeat the same entry
        // forever.
        nStart = nEnd + 1;
        if (folderText.empty()) {
            continue;
        }
        std::filesystem::path folder(folderText);
        if (folder.is_relative()) {
            if (baseFolder.empty()) {
                continue; // never fall back to the current folder
            }
            folder = baseFolder / folder;
        }
        // Normalising works on the text alone, so ".." is folded without following symbolic links.
        // If strFile is an absolute path, it replaces the folder.
        const std::filesystem::path candidate = (folder / strFile).lexically_normal();
        std::error_code error;
        // The error_code overloads do not throw on system errors, so a folder that cannot be
        // examined counts as not holding the file and the search goes on.
        if (std::filesystem::exists(candidate, error) && !std::filesystem::is_directory(candidate, error)) {
            return CopyResult(candidate.string(), nResultSize, szResult);
        }
    }
    return 0;
}
