/*
 * Keeps a last-error record in a thread slot and translates errno values into Windows error
 * numbers and texts. Code that fails stores a number and an optional detail with
 * SetLastSystemError, or hands its errno to SetLastSystemErrorFromErrno, which maps it and keeps
 * the errno wording as the detail. LastSystemErrorText later prefers that detail and falls back to
 * the fixed table of Windows wordings.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/ThreadSlot.h"

namespace {

// A thread that gives up a load left hanging sets its first error of all then (platform/ThreadSlot.h).
const ClThreadSlot<STSystemError> g_LastError;

// The text points at a string literal, so an entry owns nothing and the table can be constexpr.
struct STErrorText
{
    std::uint32_t nCode;
    const char* szText;
};

// The Windows message table's wording for the numbers the platform layer produces.
constexpr STErrorText kErrorTexts[] = {
    {WinError::kSuccess, "The operation completed successfully."},
    {WinError::kInvalidFunction, "Incorrect function."},
    {WinError::kFileNotFound, "The system cannot find the file specified."},
    {WinError::kPathNotFound, "The system cannot find the path specified."},
    {WinError::kTooManyOpenFiles, "The system cannot open the file."},
    {WinError::kAccessDenied, "Access is denied."},
    {WinError::kInvalidHandle, "The handle is invalid."},
    {WinError::kNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {WinError::kInvalidData, "The data is invalid."},
    {WinError::kGenFailure, "A device attached to the system is not functioning."},
    {WinError::kSharingViolation, "The process cannot access the file because it is being used by another process."},
    {WinError::kHandleDiskFull, "The disk is full."},
    {WinError::kNotSupported, "The request is not supported."},
    {WinError::kFileExists, "The file exists."},
    {WinError::kInvalidParameter, "The parameter is incorrect."},
    {WinError::kBrokenPipe, "The pipe has been ended."},
    {WinError::kSemTimeout, "The semaphore timeout period has expired."},
    {WinError::kInsufficientBuffer, "The data area passed to a system call is too small."},
    {WinError::kInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {WinError::kModNotFound, "The specified module could not be found."},
    {WinError::kProcNotFound, "The specified procedure could not be found."},
    {WinError::kDirNotEmpty, "The directory is not empty."},
    {WinError::kAlreadyExists, "Cannot create a file when that file already exists."},
    {WinError::kBadExeFormat, "%1 is not a valid Win32 application."},
    {WinError::kFilenameExcedRange, "The filename or extension is too long."},
    {WinError::kMoreData, "More data is available."},
    {WinError::kNoMoreItems, "No more data is available."},
    {WinError::kDirectory, "The directory name is invalid."},
    {WinError::kOperationAborted, "The I/O operation has been aborted because of either a thread exit or an "
                                  "application request."},
    {WinError::kIoPending, "Overlapped I/O operation is in progress."},
    {WinError::kProcessAborted, "The process terminated unexpectedly."},
    {WinError::kDllInitFailed, "A dynamic link library (DLL) initialization routine failed."},
    {WinError::kDeviceNotConnected, "The device is not connected."},
    {WinError::kNotFound, "Element not found."},
    {WinError::kTimeout, "This operation returned because the timeout period expired."},
};

} // namespace

std::string ErrnoText(int nErrno)
{
    // Local to the call, so threads do not share it; the return converts the pointer to a
    // std::string, which copies the text before the buffer goes.
    char buffer[256] = {};
    // GNU strerror_r: returns either buffer or a static text.
    return strerror_r(nErrno, buffer, sizeof buffer);
}

// Both fields are replaced together. An empty detail therefore wipes the one of an earlier
// failure, which LastSystemErrorText would otherwise show beside the new number.
void SetLastSystemError(std::uint32_t nCode, std::string strDetail)
{
    STSystemError& last = g_LastError.Get();
    last.nCode = nCode;
    last.strDetail = std::move(strDetail);
}

// Hands out a copy, so an error set afterwards does not change what the caller holds.
STSystemError GetLastSystemError()
{
    return g_LastError.Get();
}

// The mapping loses detail: EACCES, EPERM and EROFS all become kAccessDenied. That is why
// SetLastSystemErrorFromErrno stores the errno text as well.
std::uint32_t WinErrorFromErrno(int nErrno)
{
    switch (nErrno) {
        case 0:
            return WinError::kSuccess;
        case ENOENT:
            return WinError::kFileNotFound;
        case ENOTDIR:
            return WinError::kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return WinError::kAccessDenied;
        case EBADF:
            return WinError::kInvalidHandle;
        case ENOMEM:
            return WinError::kNotEnoughMemory;
        case EMFILE:
        case ENFILE:
            return WinError::kTooManyOpenFiles;
        case EBUSY:
        case ETXTBSY:
            return WinError::kSharingViolation;
        case ENOSPC:
            return WinError::kHandleDiskFull;
        case EEXIST:
            // The choice is kAlreadyExists, not kFileExists, although the table words both;
            // callers that compare codes must test for this one.
            return WinError::kAlreadyExists;
        case EINVAL:
            return WinError::kInvalidParameter;
        case EPIPE:
            return WinError::kBrokenPipe;
        case ETIMEDOUT:
            // Likewise kSemTimeout and not kTimeout.
            return WinError::kSemTimeout;
        case ENAMETOOLONG:
            return WinError::kFilenameExcedRange;
        case ENOTEMPTY:
            return WinError::kDirNotEmpty;
        case EISDIR:
            return WinError::kDirectory;
        case ECANCELED:
            return WinError::kOperationAborted;
        case ENODEV:
        case ENXIO:
            return WinError::kDeviceNotConnected;
        case EIO:
            return WinError::kGenFailure;
        case ENOSYS:
        // ENOTSUP has the same value as EOPNOTSUPP on Linux, so a case of its own would be a
        // duplicate and not compile.
        case EOPNOTSUPP:
            return WinError::kNotSupported;
        // This covers EWOULDBLOCK too, which is the same number on Linux.
        case EAGAIN:
            return WinError::kNoMoreItems;
        case ENOEXEC:
            return WinError::kBadExeFormat;
        default:
            // An errno without a case still counts as a failure; only 0 maps to kSuccess.
            return WinError::kGenFailure;
    }
}

// Takes errno by value, so calls made while storing the error cannot change it. ENOENT stores
// kFileNotFound with the system's text for ENOENT; 0 stores kSuccess without a detail. The code is
// returned so that a caller can pass it straight on.
std::uint32_t SetLastSystemErrorFromErrno(int nErrno)
{
    const std::uint32_t nCode = WinErrorFromErrno(nErrno);
    SetLastSystemError(nCode, nErrno != 0 ? ErrnoText(nErrno) : std::string());
    return nCode;
}

// A number missing from the table gives an empty text, which callers have to expect.
std::string SystemErrorText(std::uint32_t nCode)
{
    for (const STErrorText& entry : kErrorTexts) {
        if (entry.nCode == nCode) {
            return entry.szText;
        }
    }
    return {};
}

std::string LastSystemErrorText()
{
    const STSystemError error = GetLastSystemError();
    // After EROFS this gives the errno wording about a read-only file system rather than the
    // table's "Access is denied."
    return error.strDetail.empty() ? SystemErrorText(error.nCode) : error.strDetail;
}
