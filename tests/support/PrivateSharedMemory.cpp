#include "support/PrivateSharedMemory.h"

#include "support/RunFixtureProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnshare = "/usr/bin/unshare";
// $0 is the folder; the program replaces the shell, so it keeps the process.
constexpr const char* kBindAndStart = "mount --bind \"$0\" /dev/shm && exec \"$@\"";

std::vector<std::string> Bound(const fs::path& folder, const std::vector<std::string>& vArgs)
{
    std::vector<std::string> vCommand = {kUnshare,  "--mount", "--propagation", "private",
                                         "/bin/sh", "-c",      kBindAndStart,   folder.string()};
    vCommand.insert(vCommand.end(), vArgs.begin(), vArgs.end());
    return vCommand;
}

// Empty when a folder can be bound over /dev/shm here, otherwise why not; tried once per process.
const std::string& WhyNotPrivate()
{
    static const std::string strReason = [] {
        if (!fs::exists(kUnshare))
            return std::string("needs ") + kUnshare;
        const TempDir folder;
        const STProcessResult probe = RunProcess(Bound(folder.Path(), {"/bin/true"}));
        if (probe.nExitCode != 0)
            return "no mount namespace of its own: " + probe.strErr;
        return std::string();
    }();
    return strReason;
}

} // namespace

ClPrivateSharedMemory::ClPrivateSharedMemory() : m_strReason(WhyNotPrivate())
{
    // As /dev/shm: every user may create objects, and removes only its own.
    fs::permissions(m_Folder.Path(), fs::perms::all | fs::perms::sticky_bit);
}

fs::path ClPrivateSharedMemory::Path() const
{
    return IsPrivate() ? m_Folder.Path() : fs::path("/dev/shm");
}

std::vector<std::string> ClPrivateSharedMemory::Command(const std::vector<std::string>& vArgs) const
{
    return IsPrivate() ? Bound(m_Folder.Path(), vArgs) : vArgs;
}
