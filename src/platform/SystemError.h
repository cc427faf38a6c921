#pragma once

// The calling thread's last system error, numbered as Windows numbers its errors so that the
// foundation's system exceptions and the Parts' branches read the same values on every backend.
// A failing platform call records the code and, where the operating system gave one, its own
// detail text (dlerror(), strerror()); the foundation turns the pair into an exception message.

#include <cstdint>
#include <string>

namespace WinError {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidData = 13;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kHandleDiskFull = 39;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBrokenPipe = 109;
inline constexpr std::uint32_t kSemTimeout = 121;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kModNotFound = 126;
inline constexpr std::uint32_t kProcNotFound = 127;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kBadExeFormat = 193;
inline constexpr std::uint32_t kFilenameExcedRange = 206;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kDirectory = 267;
inline constexpr std::uint32_t kOperationAborted = 995;
inline constexpr std::uint32_t kIoPending = 997;
inline constexpr std::uint32_t kProcessAborted = 1067;
inline constexpr std::uint32_t kDllInitFailed = 1114;
inline constexpr std::uint32_t kDeviceNotConnected = 1167;
inline constexpr std::uint32_t kNotFound = 1168;
inline constexpr std::uint32_t kTimeout = 1460;
} // namespace WinError

struct STSystemError
{
    std::uint32_t nCode = WinError::kSuccess;
    // The operating system's own description of this failure; empty when it gave none.
    std::string strDetail;
};

// Thread-local, like the Windows last error: each thread sees only its own failures.
void SetLastSystemError(std::uint32_t nCode, std::string strDetail = {});
STSystemError GetLastSystemError();

// Records errno (mapped with WinErrorFromErrno, detail = strerror) as the last error; returns the code.
std::uint32_t SetLastSystemErrorFromErrno(int nErrno);
std::uint32_t WinErrorFromErrno(int nErrno);
// The C library's text of an errno value (thread-safe).
std::string ErrnoText(int nErrno);

// The system's message text of a Windows error number without a trailing line break, as the
// Windows message table words it for the numbers above; empty for numbers it does not know.
std::string SystemErrorText(std::uint32_t nCode);

// The best one-line description of the last error: the recorded detail when there is one,
// else SystemErrorText of its code; empty when neither exists.
std::string LastSystemErrorText();
