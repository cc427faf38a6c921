/*
 * Stamps log messages and routes each one to a single output. The debug-output layer takes a
 * message when it holds a channel and the level passes its own threshold; otherwise the message
 * drops to its base, the console layer, which applies g_nConsoleLogLevel and prints or discards
 * it. Log is not virtual, so the path through the chain is fixed at compile time by the TNext
 * base. The thresholds come from environment text, read through a replaceable reader.
 */
#include "foundation/RDLogging.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/Exception.h"
#include "platform/SystemError.h"

namespace {

// Indexed directly by level, so the order must stay 0 to 7 and the last index must equal
// kLogLevelDebug.
constexpr const char* kLevelNames[] = {"Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A whole decimal number (optional sign, digits only) that fits 32 bits.
std::optional<long> ParseDecimal(const std::string& strText)
{
    // Without this test an empty text would pass as 0: strtol consumes nothing, and the start of
    // the text is also its end.
    if (strText.empty()) {
        return std::nullopt;
    }
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a good number.
    errno = 0;
    char* pEnd = nullptr;
    const long nValue = std::strtol(strText.c_str(), &pEnd, 10);
    // "7x" fails because strtol stops at the x. The search for blanks is needed as well, since
    // strtol skips leading ones and would accept " 7".
    const bool bWhole = pEnd == strText.c_str() + strText.size() && strText.find_first_of(" \t\n") == std::string::npos;
    if (!bWhole || errno == ERANGE || nValue < INT32_MIN || nValue > INT32_MAX) {
        return std::nullopt;
    }
    return nValue;
}

} // namespace

const char* LogLevelName(int nLevel)
{
    return nLevel >= 0 && nLevel <= kLogLevelDebug ? kLevelNames[nLevel] : "Unknown";
}

std::string LogTimeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    // tm_year counts from 1900, while tm_mon counts from 0 and so indexes the month table without
    // adjustment.
    int nLength = std::snprintf(buffer, sizeof buffer, "%04d-%s-%02d %02d:%02d:%02d", local.tm_year + 1900,
                                kMonthNames[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (micros != 0 && nLength > 0) {
        nLength += std::snprintf(buffer + nLength, sizeof buffer - static_cast<std::size_t>(nLength), ".%06lld",
                                 static_cast<long long>(micros < 0 ? micros + 1000000 : micros));
    }
    return buffer;
}

int FormatLogMessage(char* szBuffer, const char* szFormat, ...)
{
    if (szFormat == nullptr) {
        throw ClException("szFormat == NULL", QRK_ERROR_LOGGING, false);
    }
    va_list args;
    va_start(args, szFormat);
    // Cleared beforehand and saved right after the call, so that the error text describes this
    // vsnprintf and not an earlier failure or a later call.
    errno = 0;
    const int nLength = std::vsnprintf(szBuffer, kLogMessageSize, szFormat, args);
    const int nError = errno;
    va_end(args);
    if (nLength < 0) {
        throw ClException(ErrnoText(nError != 0 ? nError : EINVAL).c_str(), QRK_ERROR_LOGGING, true);
    }
    // vsnprintf returns the length the whole text needs, without its NUL. A result of 1023 just
    // fits; 1024 has already lost its last character.
    if (static_cast<std::size_t>(nLength) >= kLogMessageSize) {
        throw ClException("Logging Message bigger than 1024 bytes.", QRK_ERROR_LOGGING, false);
    }
    return nLength;
}

std::optional<std::string> ReadProcessEnvironment(const char* szName)
{
    const char* szValue = std::getenv(szName);
    return szValue != nullptr ? std::optional<std::string>(szValue) : std::nullopt;
}

// One variable feeds both thresholds. "3" sets both to 3; "9" leaves the console at its default 7
// and clamps the logger to 7; "-1" or "abc" changes neither.
STLogSettings ReadLogSettings(const EnvironmentReader& reader)
{
    STLogSettings settings;
    const std::optional<std::string> sdkLog = reader(kSdkLogVariable);
    settings.bSDKLog = sdkLog && *sdkLog == "1";
    const std::optional<std::string> level = reader("ZELMORIX_SDK_LOG_LEVEL");
    if (level) {
        if (const std::optional<long> nValue = ParseDecimal(*level)) {
            if (*nValue >= 0 && *nValue <= kLogLevelDebug) {
                settings.nConsoleLevel = static_cast<int>(*nValue);
            }
            if (*nValue >= 0) {
                settings.nLoggerLevel = static_cast<int>(std::min<long>(*nValue, kLogLevelDebug));
            }
        }
    }
    return settings;
}

void ClLoggingNone::Log(int /*nLevel*/, std::string_view /*message*/)
{
    // The end of the chain keeps nothing.
}

template <class TNext>
void TpLoggingConsole<TNext>::Log(int nLevel, std::string_view message)
{
    // A larger number is less severe: with a threshold of 3, an Error (3) is printed and a Notice
    // (5) is dropped.
    if (nLevel > g_nConsoleLogLevel) {
        return;
    }
    const std::string strStamp = LogTimeStamp();
    // A string_view need not end in NUL, so the precision argument limits how far the message is
    // read.
    std::fprintf(stdout, "%s [%s] - %.*s\n", strStamp.c_str(), LogLevelName(nLevel), static_cast<int>(message.size()),
                 message.data());
    std::fflush(stdout);
}

template <class TNext>
TpLoggingDebugOut<TNext>::TpLoggingDebugOut()
{
    // The global logger is built before main, where an escaping exception would end the process. A
    // failure therefore leaves the logger without a channel, and its messages go to the console
    // layer.
    try {
        m_pChannel = CreateLinuxDebugChannel();
        m_nLevel = ReadLogSettings().nLoggerLevel;
    } catch (const std::exception& error) {
        m_pChannel.reset();
        m_nLevel = kLogLevelDebug;
        ClLoggingNone::Log(5, std::string("Logging(DebugOut): ") + error.what());
    }
}

template <class TNext>
TpLoggingDebugOut<TNext>::TpLoggingDebugOut(std::shared_ptr<IDebugChannel> pChannel, const STLogSettings& settings)
    : m_pChannel(std::move(pChannel))
{
    m_nLevel = m_pChannel != nullptr ? settings.nLoggerLevel : kLogLevelDebug;
}

template <class TNext>
void TpLoggingDebugOut<TNext>::Log(int nLevel, std::string_view message)
{
    if (m_pChannel != nullptr && nLevel <= m_nLevel) {
        char buffer[kLogMessageSize];
        const std::string strStamp = LogTimeStamp();
        const int nLength = std::snprintf(buffer, sizeof buffer, "%s: %.*s\n", strStamp.c_str(),
                                          static_cast<int>(message.size()), message.data());
        if (nLength > 0) {
            // snprintf reports the untruncated length, so a line needing 1500 bytes returns 1500
            // while the buffer holds 1023. The minimum keeps the view inside the buffer; such a
            // line also loses its newline.
            m_pChannel->Send(std::string_view(buffer, std::min<std::size_t>(nLength, sizeof buffer - 1)));
        }
        return;
    }
    TNext::Log(nLevel, message);
}

// The member bodies live in this source file, so a different chain needs its own instantiation
// here as well as the extern declaration in the header.
template class TpLoggingConsole<ClLoggingNone>;
template class TpLoggingDebugOut<TpLoggingConsole<ClLoggingNone>>;
