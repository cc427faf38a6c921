#include "platform/HomeFolder.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

std::filesystem::path UserDatabaseHome()
{
    const long nSuggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(nSuggested > 0 ? static_cast<std::size_t>(nSuggested) : 16384);
    passwd entry{};
    passwd* pFound = nullptr;
    const int nError = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &pFound);
    if (nError != 0 || pFound == nullptr || pFound->pw_dir == nullptr)
        return {};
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
