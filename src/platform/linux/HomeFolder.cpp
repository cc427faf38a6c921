/*
 * Finds the home folder from HOME, then the user database, then the current folder, with "." as
 * the last resort. ExpandHomeFolder() puts it in place of a leading "~".
 */
#include "platform/HomeFolder.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

std::filesystem::path UserDatabaseHome()
{
    const long nSuggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when it has no size to suggest.
    std::vector<char> buffer(nSuggested > 0 ? static_cast<std::size_t>(nSuggested) : 16384);
    passwd entry{};
    passwd* pFound = nullptr;
    const int nError = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &pFound);
    if (nError != 0 || pFound == nullptr || pFound->pw_dir == nullptr)
        return {};
    // The text lies in the local buffer, so it is copied into the returned path.
    return pFound->pw_dir;
}

} // namespace

std::filesystem::path HomeFolder()
{
    const char* szHome = std::getenv("HOME");
    if (szHome != nullptr && *szHome != '\0')
        return szHome;
    std::filesystem::path home = UserDatabaseHome();
    if (!home.empty())
        return home;
    std::error_code error;
    home = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : home;
}

std::filesystem::path ExpandHomeFolder(const std::filesystem::path& typed)
{
    const std::string& strTyped = typed.native();
    // Only "~" alone or before a slash is expanded; "~name" stays as typed.
    if (strTyped.empty() || strTyped.front() != '~' || (strTyped.size() > 1 && strTyped[1] != '/'))
        return typed;
    // The rest is appended below the home folder, never in its place as a leading "/" would have it.
    const std::size_t nRest = strTyped.find_first_not_of('/', 1);
    const std::filesystem::path home = HomeFolder();
    // "~//docs" gives an nRest of 3 and so home / "docs"; "~" and "~/" give the home folder
    // itself.
    return nRest == std::string::npos ? home : home / strTyped.substr(nRest);
}
