/*
 * Defines the process logger with its start-up flags, and formats printf-style messages for two
 * replaceable callbacks. The SDK log functions each fix a level and go through SDKLogV, which
 * rejects text that is too long, whereas WriteTrace formats for itself and truncates. The callback
 * pointers are atomic and are loaded once per call, so a call already under way may still use a
 * callback that has just been replaced.
 */
#include "foundation/SDKLogger.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "platform/SystemError.h"

namespace {

std::atomic<SDKLogCallback> g_pSDKLogCallback{nullptr};
std::atomic<TraceCallback> g_pTraceCallback{nullptr};

// Must stay above the globals initialised from it, because variables in one source file are
// initialised in order of definition.
const STLogSettings g_startupSettings = ReadLogSettings();

// Ends a va_list on every path out, exceptions included.
class ClVaListEnd
{
public:
    // Keeps a reference, so it has to be created after va_start and in the same function as the
    // list it ends.
    explicit ClVaListEnd(va_list& args) : m_args(args) {}
    ~ClVaListEnd() { va_end(m_args); }
    ClVaListEnd(const ClVaListEnd&) = delete;
    ClVaListEnd& operator=(const ClVaListEnd&) = delete;

private:
    va_list& m_args;
};

[[noreturn]] void ThrowFormatError(int nErrno)
{
    throw ClException(ErrnoText(nErrno != 0 ? nErrno : EINVAL).c_str(), QRK_ERROR_LOGGING, true);
}

} // namespace

// Defined in this order on purpose: the logger reads the console level while it is built.
bool g_bSDKLog = g_startupSettings.bSDKLog;
std::int32_t g_nConsoleLogLevel = g_startupSettings.nConsoleLevel;
SDKLogger g_SDKLogger;

SDKLogCallback SetSDKLogCallback(SDKLogCallback pCallback)
{
    return g_pSDKLogCallback.exchange(pCallback);
}

TraceCallback SetTraceCallback(TraceCallback pCallback)
{
    return g_pTraceCallback.exchange(pCallback);
}

void SDKLogV(int nLevel, const char* szFormat, va_list args)
{
    // The pointer is copied once, so the null test and the call below see the same callback even
    // if another thread swaps it.
    const SDKLogCallback pCallback = g_pSDKLogCallback.load();
    if (pCallback == nullptr) {
        return;
    }
    if (szFormat == nullptr) {
        throw ClException("szFormat == NULL", QRK_ERROR_LOGGING, false);
    }
    // The extra byte holds the NUL, so a text of exactly kSDKLogMaxText characters still passes.
    std::vector<char> buffer(kSDKLogMaxText + 1);
    errno = 0;
    const int nLength = std::vsnprintf(buffer.data(), buffer.size(), szFormat, args);
    if (nLength < 0) {
        ThrowFormatError(errno);
    }
    if (nLength > kSDKLogMaxText) {
        const std::string strText = "Logging Message bigger than " + std::to_string(kSDKLogMaxText) + " bytes.";
        throw ClException(strText.c_str(), QRK_ERROR_LOGGING, true);
    }
    pCallback(nLevel, buffer.data());
}

void SDKLogDebug(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    // SDKLogV throws on bad input, and the guard still runs va_end while the exception unwinds.
    const ClVaListEnd end(args);
    SDKLogV(7, szFormat, args);
}

void SDKLogInfo(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    const ClVaListEnd end(args);
    SDKLogV(6, szFormat, args);
}

void SDKLogError(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    const ClVaListEnd end(args);
    SDKLogV(3, szFormat, args);
}

int WriteTrace(int nLevel, const char* szFormat, ...)
{
    const TraceCallback pCallback = g_pTraceCallback.load();
    if (pCallback == nullptr) {
        return 0;
    }
    if (szFormat == nullptr) {
        throw ClException("szFormat == NULL", QRK_ERROR_LOGGING, false);
    }
    char buffer[kTraceMaxText + 1];
    va_list args;
    va_start(args, szFormat);
    errno = 0;
    // Overlong text is no error here: 1500 characters reach the callback as the first 1022 plus
    // the NUL.
    const int nLength = std::vsnprintf(buffer, sizeof buffer, szFormat, args);
    const int nError = errno;
    va_end(args);
    if (nLength < 0) {
        ThrowFormatError(nError);
    }
    return pCallback(nLevel, buffer);
}
