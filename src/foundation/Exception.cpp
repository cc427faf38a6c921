/*
 * Builds, copies and releases the messages of the exception family. A message pointer refers
 * either to text that outlives the exception, such as a table row, or to a heap block held in
 * m_ownedMessage. Format is the one place that builds new owned text, and the constructors go
 * through it when they need more than a fixed string. System exceptions read errno first, let the
 * base build a message, then replace that message and set the final code. Copies and moves are
 * noexcept, so running out of memory there shortens the message instead of throwing.
 */
#include "foundation/Exception.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// A literal, so reporting exhausted memory needs no further allocation.
constexpr const char* kBadAllocMessage =
    "Memory allocation failed or given memory-block too small.\nMemory allocation failed";

// Returns null when memory runs out, which lets the noexcept CopyFrom fall back. The text must not
// be null, because strlen reads it.
std::unique_ptr<char[]> DuplicateText(const char* text) noexcept
{
    const std::size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy) {
        std::memcpy(copy.get(), text, length + 1);
    }
    return copy;
}

// The system's text of an error number, or null when the system knows none.
const char* SystemErrorText(int error) noexcept
{
    // This glibc call returns a fixed, untranslated string, so nothing has to be freed and the
    // locale plays no part.
    return strerrordesc_np(error);
}

// Keeps the text up to (not including) the first line break met when walking back from the end
// over trailing control characters; other control characters stay.
std::string TrimTrailingLineBreaks(std::string text)
{
    std::size_t end = text.size();
    // Each further line break moves the cut left: "abc\r\n" is cut first at 4, then at 3, giving
    // "abc". In "ab\n\t" the tab is passed over and the cut falls at 2, while "ab\t" stays whole.
    // The loop stops before index 0, so a text that is only "\n" is kept.
    for (std::size_t i = text.size(); i > 1; --i) {
        const unsigned char c = static_cast<unsigned char>(text[i - 1]);
        if (c >= 32) {
            break;
        }
        if (c == '\r' || c == '\n') {
            end = i - 1;
        }
    }
    text.resize(end);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ClException

ClException::ClException(const char* text, std::int32_t code, bool /*ownText*/, const char* file, std::int32_t line)
    : m_pszFile(file != nullptr ? file : "Unknown"), m_nLine(line), m_nCode(code)
{
    // Code -44 with "szName is NULL" gives the table text of -44, a line break, then "szName is
    // NULL". A null text still leaves the line break at the end. Format can throw ClExBadAlloc
    // from here, in which case that exception reaches the caller instead.
    Format("%s\n%s", GetErrorText(code), text != nullptr ? text : "");
}

// Without ownText the message simply points at the table text and nothing is allocated.
ClException::ClException(std::int32_t code, bool ownText, const char* file, std::int32_t line)
    : m_pszMessage(GetErrorText(code)), m_pszFile(file != nullptr ? file : "Unknown"), m_nLine(line), m_nCode(code)
{
    if (ownText) {
        Format("%s", GetErrorText(code));
    }
}

// The text and file pointers are taken as they are, with no replacement for null, so both must
// outlive the exception and its copies.
ClException::ClException(BorrowedMessage message, std::int32_t code, const char* file, std::int32_t line) noexcept
    : m_pszMessage(message.text), m_pszFile(file), m_nLine(line), m_nCode(code)
{}

ClException::ClException(const ClException& other) noexcept : ClZelmorixException(other)
{
    CopyFrom(other);
}

// Moving the unique_ptr hands over the block without relocating it, so the message pointer copied
// beforehand still points into it.
ClException::ClException(ClException&& other) noexcept
    : ClZelmorixException(other), m_pszMessage(other.m_pszMessage), m_pszFile(other.m_pszFile), m_nLine(other.m_nLine),
      m_nCode(other.m_nCode), m_bOwnsMessage(other.m_bOwnsMessage), m_ownedMessage(std::move(other.m_ownedMessage))
{
    // The moved-from object keeps a valid, borrowed message.
    other.m_pszMessage = GetErrorText(other.m_nCode);
    other.m_bOwnsMessage = false;
}

ClException& ClException::operator=(const ClException& other) noexcept
{
    // On self-assignment ReleaseMessage would free the very text that CopyFrom is about to
    // duplicate.
    if (this != &other) {
        ReleaseMessage();
        CopyFrom(other);
    }
    return *this;
}

ClException& ClException::operator=(ClException&& other) noexcept
{
    if (this != &other) {
        ReleaseMessage();
        m_pszMessage = other.m_pszMessage;
        m_pszFile = other.m_pszFile;
        m_nLine = other.m_nLine;
        m_nCode = other.m_nCode;
        m_bOwnsMessage = other.m_bOwnsMessage;
        m_ownedMessage = std::move(other.m_ownedMessage);
        other.m_pszMessage = GetErrorText(other.m_nCode);
        other.m_bOwnsMessage = false;
    }
    return *this;
}

ClException::~ClException() = default;

// Expects m_ownedMessage to be empty on entry, since a source without a block leaves that member
// untouched. The copy constructor starts that way, and assignment calls ReleaseMessage first.
void ClException::CopyFrom(const ClException& other) noexcept
{
    m_pszFile = other.m_pszFile;
    m_nLine = other.m_nLine;
    m_nCode = other.m_nCode;
    m_bOwnsMessage = other.m_bOwnsMessage;
    m_pszMessage = other.m_pszMessage;
    // The block is tested rather than the flag, because formatting an empty text sets the flag
    // without creating a block.
    if (other.m_ownedMessage) {
        m_ownedMessage = DuplicateText(other.m_ownedMessage.get());
        if (m_ownedMessage) {
            m_pszMessage = m_ownedMessage.get();
        } else {
            // A copy made while an exception propagates must not throw; keep the table text.
            m_pszMessage = GetErrorText(m_nCode);
            m_bOwnsMessage = false;
        }
    }
}

// Leaves the message null and the ownership flag unchanged; the caller sets both as needed.
void ClException::ReleaseMessage() noexcept
{
    m_ownedMessage.reset();
    m_pszMessage = nullptr;
}

const char* ClException::what() const noexcept
{
    return GetMessageText();
}

const char* ClException::GetMessageText() const noexcept
{
    // The pointer is null after Format produced an empty text, and callers then get "" instead.
    return m_pszMessage != nullptr ? m_pszMessage : "";
}

// The old message is freed before the arguments are read, so no argument may point into this
// exception's current message.
void ClException::Format(const char* format, ...)
{
    m_bOwnsMessage = true;
    ReleaseMessage();

    std::va_list args;
    va_start(args, format);
    // Measuring uses up a va_list, so the first pass runs on a copy and the second on the
    // original.
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // An empty result or a formatting error leaves no block, and the message then reads as "".
    if (length <= 0) {
        va_end(args);
        return;
    }

    std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
    if (!block) {
        va_end(args);
        // The default ClExBadAlloc allocates no message, so it can be built even now.
        throw ClExBadAlloc();
    }
    std::vsnprintf(block.get(), static_cast<std::size_t>(length) + 1, format, args);
    va_end(args);
    m_ownedMessage = std::move(block);
    m_pszMessage = m_ownedMessage.get();
}

// ---------------------------------------------------------------------------------------------
// Subclasses

ClExZelmorix::ClExZelmorix(std::int32_t code, const char* file, std::int32_t line)
    : ClException(code, false, file, line)
{}

// Uses the borrowed-message constructor, which bypasses Format; otherwise a failed allocation
// inside Format would lead back here.
ClExBadAlloc::ClExBadAlloc() noexcept
    : ClException(BorrowedMessage{kBadAllocMessage}, QRK_ERROR_OUT_OF_MEMORY, "Unknown", -1)
{}

ClExSystem::ClExSystem(const char* name, const char* file, std::int32_t line)
    : ClExSystem(SystemError{errno}, name, QRK_ERROR_FROM_SYSTEM_FUNCTION, file, line)
{}

ClExSystem::ClExSystem(const char* name, std::int32_t code, const char* file, std::int32_t line)
    : ClExSystem(SystemError{errno}, name, code, file, line)
{}

// errno is captured in the delegating call, before anything here can change it.
ClExSystem::ClExSystem(SystemError error, const char* name, std::int32_t code, const char* file, std::int32_t line)
    : ClException(name, QRK_ERROR_FROM_SYSTEM_FUNCTION, false, file, line)
{
    const char* safeName = name != nullptr ? name : "";
    // Replaces the table text laid down by the base constructor. For ENOENT and the name "a.txt"
    // the message becomes "No such file or directory", a line break, then "a.txt".
    if (const char* text = SystemErrorText(error.value); text != nullptr) {
        const std::string trimmed = TrimTrailingLineBreaks(text);
        Format("%s\n%s", trimmed.c_str(), safeName);
    } else {
        Format("%08x): %s", static_cast<unsigned>(error.value), safeName);
    }
    // The base was built with -105; from here GetErrorCode returns the caller's code, for example
    // -200.
    SetCode(code);
}

// The path takes the place of the call name in the message. errno must still hold the failure when
// this is constructed.
ClExFilesystem::ClExFilesystem(const char* path, std::int32_t code, const char* file, std::int32_t line)
    : ClExSystem(path, code, file, line)
{}

ClExDynamicLibraryLoadFail::ClExDynamicLibraryLoadFail(const char* name, std::int32_t code, const char* file,
                                                       std::int32_t line)
    : ClExSystem(name, code, file, line)
{}

// ---------------------------------------------------------------------------------------------
// Start-up family

namespace Zqv {

// Turns a missing description into "", because users of std::exception expect a readable string;
// GetMessageText passes the null through.
const char* CXException::what() const noexcept
{
    const char* description = GetDescription();
    return description != nullptr ? description : "";
}

const char* CXException::GetMessageText() const noexcept
{
    return GetDescription();
}

const char* CXSystemException::GetDescription() const noexcept
{
    const char* text = SystemErrorText(m_nError);
    return text != nullptr ? text : "Unknown error";
}

CXSystemSpecificException::CXSystemSpecificException() noexcept : CXSystemException(errno) {}

CXSystemSpecificException::CXSystemSpecificException(std::int32_t systemError) noexcept : CXSystemException(systemError)
{}

// Unlike the base version this has no fallback text, so callers must be ready for null.
const char* CXSystemSpecificException::GetDescription() const noexcept
{
    return SystemErrorText(m_nError);
}

} // namespace Zqv
