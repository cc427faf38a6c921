#pragma once

// The process-wide logger and the SDK log / trace hooks. The SDK log and the trace format their
// message and hand it to a callback; without an installed callback they do nothing.

#include <cstdarg>

#include "foundation/RDLogging.h"

using SDKLogger = TpLoggingDebugOut<TpLoggingConsole<ClLoggingNone>>;

// Start-up state, read once from the environment before main runs.
extern bool g_bSDKLog;
extern SDKLogger g_SDKLogger;

using SDKLogCallback = void (*)(int nLevel, const char* szText);
using TraceCallback = int (*)(int nLevel, const char* szText);

// Install or remove (null) a callback; each returns the previous one.
SDKLogCallback SetSDKLogCallback(SDKLogCallback pCallback);
TraceCallback SetTraceCallback(TraceCallback pCallback);

inline constexpr int kSDKLogMaxText = 16384;
inline constexpr int kTraceMaxText = 1022;

// With a callback: a null format or a formatting error throws ClException -49, so does a text
// longer than kSDKLogMaxText.
void SDKLogV(int nLevel, const char* szFormat, va_list args);
[[gnu::format(printf, 1, 2)]] void SDKLogDebug(const char* szFormat, ...);
[[gnu::format(printf, 1, 2)]] void SDKLogInfo(const char* szFormat, ...);
[[gnu::format(printf, 1, 2)]] void SDKLogError(const char* szFormat, ...);

// With a callback: the text is cut to kTraceMaxText characters; returns the callback's result
// (0 without a callback).
[[gnu::format(printf, 2, 3)]] int WriteTrace(int nLevel, const char* szFormat, ...);
