#pragma once

// The logger layers. A chain is built from templates, each layer taking the next one as its
// base: TpLoggingDebugOut<TpLoggingConsole<ClLoggingNone>> writes to the debug-output channel,
// else to standard output, else nowhere. Levels follow the syslog severities (0 Emergency ..
// 7 Debug); a message passes a layer when its level is at most that layer's level.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DebugChannel.h"

inline constexpr std::size_t kLogMessageSize = 1024;
inline constexpr int kLogLevelDebug = 7;
// The variable that switches the maker's SDKs' debug logging on ("1"): the run sets it for its device
// tests, and a library's test load in a process of its own has it on as those loads will.
inline constexpr const char* kSdkLogVariable = "ZELMORIX_SDK_LOG";

// Console level of the process (0..7), set at start-up from "ZELMORIX_SDK_LOG_LEVEL".
extern std::int32_t g_nConsoleLogLevel;

// "Emergency" .. "Debug", "Unknown" for any other level.
const char* LogLevelName(int nLevel);

// The time stamp of a log line: local time with microseconds, e.g. "2024-Apr-05 14:03:07.123456"
// (the fraction is left out when it is zero).
std::string LogTimeStamp();

// Formats into a kLogMessageSize-byte buffer and returns the length. A null format, a
// formatting error or a text that does not fit with its terminator throws ClException -49.
[[gnu::format(printf, 2, 3)]] int FormatLogMessage(char* szBuffer, const char* szFormat, ...);

// What the start-up environment asks of the loggers. The reader returns a variable's value, or
// nullopt when it is unset; tests pass a table instead of the process environment.
using EnvironmentReader = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> ReadProcessEnvironment(const char* szName);

struct STLogSettings
{
    bool bSDKLog = false; // kSdkLogVariable is exactly "1"
    int nConsoleLevel = kLogLevelDebug;
    int nLoggerLevel = kLogLevelDebug;
};
STLogSettings ReadLogSettings(const EnvironmentReader& reader = ReadProcessEnvironment);

// End of the chain: formats and discards.
class ClLoggingNone
{
public:
    virtual ~ClLoggingNone() = default;
    void Log(int nLevel, std::string_view message);
};

// Common base of the layers above the end of the chain.
template <class TNext>
class TpLogging : public TNext
{};

// Prints "%s [%s] - %s\n" (time stamp, level name, message) to standard output while the level
// passes g_nConsoleLogLevel.
template <class TNext>
class TpLoggingConsole : public TpLogging<TNext>
{
public:
    void Log(int nLevel, std::string_view message);
};

// Sends "%s: %s\n" (time stamp, message), cut to 1023 bytes, to the debug channel while the
// level passes its own level; otherwise hands the message to the console layer.
template <class TNext>
class TpLoggingDebugOut : public TNext
{
public:
    // The production logger: the user's debug channel, levels from the process environment.
    TpLoggingDebugOut();
    // A null channel is a channel that cannot be reached: the logger keeps level 7 and writes
    // to standard output only.
    TpLoggingDebugOut(std::shared_ptr<IDebugChannel> pChannel, const STLogSettings& settings);
    ~TpLoggingDebugOut() override = default;

    void Log(int nLevel, std::string_view message);
    int GetLevel() const { return m_nLevel; }
    bool HasDebugOut() const { return m_pChannel != nullptr; }

private:
    std::shared_ptr<IDebugChannel> m_pChannel;
    int m_nLevel = kLogLevelDebug;
};

// The layers are instantiated only for the process logger's chain.
extern template class TpLoggingConsole<ClLoggingNone>;
extern template class TpLoggingDebugOut<TpLoggingConsole<ClLoggingNone>>;
