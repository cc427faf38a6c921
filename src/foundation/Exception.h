#pragma once

#include "foundation/ErrorCodes.h"

#include <cstdint>
#include <exception>
#include <memory>

// The program-wide exception family. Every failure carries a code of the error table, a message
// that begins with the table text of that code, and the place that threw it (kept for diagnosis,
// never printed). The file/line arguments default to the caller's position.

namespace Zqv {

class ClZelmorixException : public std::exception
{
public:
    ~ClZelmorixException() override = default;
    const char* what() const noexcept override = 0;
    virtual const char* GetMessageText() const noexcept = 0;
};

} // namespace Zqv

class ClException : public Zqv::ClZelmorixException
{
public:
    // Message "<table text of code>\n<text>", always owned whatever ownText says.
    ClException(const char* text, std::int32_t code, bool ownText, const char* file = __builtin_FILE(),
                std::int32_t line = __builtin_LINE());
    // Message = table text of code; copied into an owned block only when ownText is set.
    ClException(std::int32_t code, bool ownText, const char* file = __builtin_FILE(),
                std::int32_t line = __builtin_LINE());

    // Copies never throw: an owned message that cannot be duplicated degrades to the table text.
    ClException(const ClException& other) noexcept;
    ClException(ClException&& other) noexcept;
    ClException& operator=(const ClException& other) noexcept;
    ClException& operator=(ClException&& other) noexcept;
    ~ClException() override;

    const char* what() const noexcept override;
    const char* GetMessageText() const noexcept override;

    std::int32_t GetErrorCode() const noexcept { return m_nCode; }
    const char* GetSourceFile() const noexcept { return m_pszFile; }
    std::int32_t GetSourceLine() const noexcept { return m_nLine; }
    bool OwnsMessage() const noexcept { return m_bOwnsMessage; }

    // Replaces the message with a printf-style formatted, owned text; throws ClExBadAlloc when the
    // block cannot be allocated.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    struct BorrowedMessage
    {
        const char* text;
    };
    // A message that lives for the whole process and is never freed (no allocation at all).
    ClException(BorrowedMessage message, std::int32_t code, const char* file, std::int32_t line) noexcept;

    void SetCode(std::int32_t code) noexcept { m_nCode = code; }

private:
    void CopyFrom(const ClException& other) noexcept;
    void ReleaseMessage() noexcept;

    const char* m_pszMessage = nullptr;
    const char* m_pszFile = "Unknown";
    std::int32_t m_nLine = -1;
    std::int32_t m_nCode = 0;
    bool m_bOwnsMessage = false;
    std::unique_ptr<char[]> m_ownedMessage;
};

// Thrown for a bare error code: the message is the table text alone, owned by nobody.
class ClExZelmorix : public ClException
{
public:
    explicit ClExZelmorix(std::int32_t code, const char* file = __builtin_FILE(), std::int32_t line = __builtin_LINE());
};

// The out-of-memory exception. The default form allocates nothing: its message is a static text
// "<table text of -102>\nMemory allocation failed", code -102, file "Unknown", line -1.
class ClExBadAlloc : public ClException
{
public:
    using ClException::ClException;
    ClExBadAlloc() noexcept;
};

class ClExRange : public ClException
{
public:
    using ClException::ClException;
};

// A failed system call: code -105, message "<system text of errno>\n<name>". Construct it right
// after the failing call, before anything else can change errno.
class ClExSystem : public ClException
{
public:
    explicit ClExSystem(const char* name, const char* file = __builtin_FILE(), std::int32_t line = __builtin_LINE());

protected:
    ClExSystem(const char* name, std::int32_t code, const char* file, std::int32_t line);

private:
    struct SystemError
    {
        int value;
    };
    ClExSystem(SystemError error, const char* name, std::int32_t code, const char* file, std::int32_t line);
};

class ClExFilesystem : public ClExSystem
{
public:
    ClExFilesystem(const char* path, std::int32_t code, const char* file = __builtin_FILE(),
                   std::int32_t line = __builtin_LINE());
};

class ClExDynamicLibraryLoadFail : public ClExSystem
{
public:
    ClExDynamicLibraryLoadFail(const char* name, std::int32_t code, const char* file = __builtin_FILE(),
                               std::int32_t line = __builtin_LINE());
};

class ClExStream : public ClException
{
public:
    using ClException::ClException;
};

class ClExStreamFailToWrite : public ClExStream
{
public:
    using ClExStream::ClExStream;
};

class ClExStreamUnexpectedEnd : public ClExStream
{
public:
    using ClExStream::ClExStream;
};

// The small start-up family beside ClException.
namespace Zqv {

class CXException : public ClZelmorixException
{
public:
    const char* what() const noexcept override;
    const char* GetMessageText() const noexcept override;
    virtual const char* GetDescription() const noexcept = 0;
};

// A C runtime error number; the description is the runtime library's text of it.
class CXSystemException : public CXException
{
public:
    explicit CXSystemException(std::int32_t errorValue) noexcept : m_nError(errorValue) {}
    const char* GetDescription() const noexcept override;
    virtual std::int32_t GetErrorCode() const noexcept { return m_nError; }

protected:
    std::int32_t m_nError;
};

// An operating-system error number (errno here); the default form takes the current errno.
// The description is the system's text of it, or null when the system has none.
class CXSystemSpecificException : public CXSystemException
{
public:
    CXSystemSpecificException() noexcept;
    explicit CXSystemSpecificException(std::int32_t systemError) noexcept;
    const char* GetDescription() const noexcept override;
};

} // namespace Zqv
