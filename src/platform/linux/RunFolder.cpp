#include "platform/RunFolder.h"

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SystemError.h"
#include "platform/linux/FileDescriptor.h"

namespace {

constexpr std::string_view kFolderMoved = "the run folder was moved or replaced";
// As many files of one name as a run could ever save.
constexpr int kMaxNameSuffix = 1000;

[[noreturn]] void ThrowFolderError(const char* szWhat, const std::filesystem::path& folder, int nErrno)
{
    throw std::filesystem::filesystem_error(szWhat, folder, std::error_code(nErrno, std::generic_category()));
}

// One entry of the folder: neither empty, nor a path, nor the folder or its parent.
bool IsOneName(std::string_view strName)
{
    return !strName.empty() && strName != "." && strName != ".." && strName.find('/') == std::string_view::npos;
}

std::filesystem::path ParentOf(const std::filesystem::path& folder)
{
    return folder.has_parent_path() ? folder.parent_path() : ".";
}

// The folder's path from the root as the working folder makes it now: a maker's library may move the
// process's working folder during the run. As given when the working folder cannot be told.
std::filesystem::path Whole(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(folder, error);
    return error ? folder : whole;
}

// The entry strName of the folder nFolder (AT_FDCWD: the working folder) is the held folder itself,
// not a link to it or another that took its name.
bool IsHeldFolder(int nHeld, int nFolder, const char* szName)
{
    struct stat held
    {};
    struct stat atName
    {};
    return ::fstat(nHeld, &held) == 0 && ::fstatat(nFolder, szName, &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == atName.st_dev && held.st_ino == atName.st_ino;
}

} // namespace

ClRunFile::~ClRunFile()
{
    Close();
}

ClRunFile::ClRunFile(ClRunFile&& other) noexcept : m_nDescriptor(std::exchange(other.m_nDescriptor, -1)) {}

ClRunFile& ClRunFile::operator=(ClRunFile&& other) noexcept
{
    if (this != &other) {
        Close();
        m_nDescriptor = std::exchange(other.m_nDescriptor, -1);
    }
    return *this;
}

std::string ClRunFile::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t nWritten = ::write(m_nDescriptor, bytes.data(), bytes.size());
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return ErrnoText(nWritten < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(nWritten));
    }
    return {};
}

std::string ClRunFile::Close()
{
    if (m_nDescriptor < 0)
        return {};
    // Linux releases the descriptor even when close fails; an interrupted close lost nothing.
    const int nResult = ::close(std::exchange(m_nDescriptor, -1));
    return nResult == 0 || errno == EINTR ? std::string() : ErrnoText(errno);
}

std::optional<ClRunFolder> ClRunFolder::CreateNew(const std::filesystem::path& folder)
{
    const std::filesystem::path parent = ParentOf(folder);
    const std::string strName = folder.filename().string();
    const ClFd parentFolder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFolder.Get() < 0)
        ThrowFolderError("create_directory", folder, errno);
    if (::mkdirat(parentFolder.Get(), strName.c_str(), 0777) != 0) {
        if (errno == EEXIST)
            return std::nullopt;
        ThrowFolderError("create_directory", folder, errno);
    }
    // What stands at the name now is held; a link put there since is refused, not followed.
    const int nDescriptor =
        ::openat(parentFolder.Get(), strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nDescriptor < 0)
        ThrowFolderError("open", folder, errno);
    return ClRunFolder(nDescriptor, folder, Whole(folder));
}

ClRunFolder ClRunFolder::Open(const std::filesystem::path& folder)
{
    const int nDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDescriptor < 0)
        ThrowFolderError("open", folder, errno);
    return ClRunFolder(nDescriptor, folder, Whole(folder));
}

ClRunFolder ClRunFolder::Adopt(int nDescriptor, std::filesystem::path path)
{
    // The maker of a relative path shared this process's working folder when it made the folder.
    std::filesystem::path whole = Whole(path);
    return ClRunFolder(nDescriptor, std::move(path), std::move(whole));
}

ClRunFolder::~ClRunFolder()
{
    if (m_nDescriptor >= 0)
        ::close(m_nDescriptor);
}

ClRunFolder::ClRunFolder(ClRunFolder&& other) noexcept
    : m_nDescriptor(std::exchange(other.m_nDescriptor, -1)), m_Path(std::move(other.m_Path)),
      m_WholePath(std::move(other.m_WholePath))
{}

ClRunFolder& ClRunFolder::operator=(ClRunFolder&& other) noexcept
{
    if (this != &other) {
        if (m_nDescriptor >= 0)
            ::close(m_nDescriptor);
        m_nDescriptor = std::exchange(other.m_nDescriptor, -1);
        m_Path = std::move(other.m_Path);
        m_WholePath = std::move(other.m_WholePath);
    }
    return *this;
}

bool ClRunFolder::StandsAtItsPath() const
{
    return IsHeldFolder(m_nDescriptor, AT_FDCWD, m_WholePath.c_str());
}

std::filesystem::path ClRunFolder::HeldPath() const
{
    return std::filesystem::path("/proc/self/fd") / std::to_string(m_nDescriptor);
}

std::string ClRunFolder::CreationRefusal(std::string_view strName) const
{
    if (!IsOneName(strName))
        return ErrnoText(EINVAL);
    // A file nobody could open by its path is not made, though the held folder could make it.
    if ((m_Path / strName).native().size() >= PATH_MAX)
        return ErrnoText(ENAMETOOLONG);
    if (!StandsAtItsPath())
        return std::string(kFolderMoved);
    return {};
}

std::string ClRunFolder::CreateFile(std::string_view strName, ClRunFile& file) const
{
    file.Close();
    if (std::string strRefusal = CreationRefusal(strName); !strRefusal.empty())
        return strRefusal;
    const std::string strFile(strName);
    const int nDescriptor =
        ::openat(m_nDescriptor, strFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (nDescriptor < 0)
        return ErrnoText(errno);
    file = ClRunFile(nDescriptor);
    return {};
}

std::string ClRunFolder::WriteFile(std::string_view strName, std::string_view bytes) const
{
    if (std::string strRefusal = CreationRefusal(strName); !strRefusal.empty())
        return strRefusal;
    if (std::string strError = RemoveFile(strName); !strError.empty())
        return strError;
    return WriteCreated(strName, bytes);
}

std::string ClRunFolder::WriteNewFile(std::string_view strName, std::string_view bytes, std::string& strWritten) const
{
    strWritten = strName;
    if (std::string strRefusal = CreationRefusal(strName); !strRefusal.empty())
        return strRefusal;
    const std::filesystem::path name(strName);
    const std::string strStem = name.stem().string();
    const std::string strExtension = name.extension().string();
    for (int nSuffix = 1; HasEntry(strWritten); ++nSuffix) {
        if (nSuffix > kMaxNameSuffix)
            return ErrnoText(EEXIST);
        strWritten = strStem + "-" + std::to_string(nSuffix) + strExtension;
    }
    return WriteCreated(strWritten, bytes);
}

std::string ClRunFolder::WriteCreated(std::string_view strName, std::string_view bytes) const
{
    ClRunFile file;
    std::string strError = CreateFile(strName, file);
    if (!strError.empty())
        return strError;
    strError = file.Write(bytes);
    const std::string strCloseError = file.Close();
    if (strError.empty())
        strError = strCloseError;
    if (!strError.empty())
        RemoveFile(strName);
    return strError;
}

bool ClRunFolder::HasEntry(std::string_view strName) const
{
    const std::string strFile(strName);
    struct stat entry
    {};
    return ::fstatat(m_nDescriptor, strFile.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string ClRunFolder::TruncateFile(std::string_view strName, std::uintmax_t nSize) const
{
    if (!IsOneName(strName))
        return ErrnoText(EINVAL);
    const std::string strFile(strName);
    const ClFd file(::openat(m_nDescriptor, strFile.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::ftruncate(file.Get(), static_cast<off_t>(nSize)) != 0)
        return ErrnoText(errno);
    return {};
}

std::string ClRunFolder::AppendFile(std::string_view strName, std::string_view bytes) const
{
    if (!IsOneName(strName))
        return ErrnoText(EINVAL);
    const std::string strFile(strName);
    ClRunFile file(::openat(m_nDescriptor, strFile.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return ErrnoText(errno);
    const std::string strError = file.Write(bytes);
    const std::string strCloseError = file.Close();
    return strError.empty() ? strCloseError : strError;
}

std::string ClRunFolder::RemoveFile(std::string_view strName) const
{
    if (!IsOneName(strName))
        return ErrnoText(EINVAL);
    const std::string strFile(strName);
    return ::unlinkat(m_nDescriptor, strFile.c_str(), 0) == 0 || errno == ENOENT ? std::string() : ErrnoText(errno);
}

std::optional<std::string> ClRunFolder::ReadFile(std::string_view strName) const
{
    if (!IsOneName(strName))
        return std::nullopt;
    const std::string strFile(strName);
    const ClFd file(::openat(m_nDescriptor, strFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0)
        return std::nullopt;
    std::string strText;
    char buffer[65536];
    for (;;) {
        const ssize_t nRead = ::read(file.Get(), buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
            return std::nullopt;
        if (nRead == 0)
            return strText;
        strText.append(buffer, static_cast<std::size_t>(nRead));
    }
}

void ClRunFolder::RemoveIfEmpty() const
{
    // Through the parent: the folder's own path may be too long to name (what kept the run from making
    // its first file). Only the held folder goes, never another that stands at its name now.
    const ClFd parentFolder(::open(ParentOf(m_WholePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string strName = m_Path.filename().string();
    if (parentFolder.Get() >= 0 && IsHeldFolder(m_nDescriptor, parentFolder.Get(), strName.c_str()))
        ::unlinkat(parentFolder.Get(), strName.c_str(), AT_REMOVEDIR);
}
