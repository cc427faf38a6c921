#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <functional>
#include <thread>

#include "platform/DebugChannel.h"
#include "platform/Platform.h"
#include "platform/RunFolder.h"

// Writes debug-channel messages as "Debuglog.txt" lines: "PID <id> [<local time>] => <text>". A message
// that does not end with a line feed is continued by the next message of the same process.
class ClDebugLogWriter
{
public:
    // Text beyond the byte limit is dropped after one closing truncation line.
    static constexpr std::size_t kDefaultByteLimit = 16u * 1024u * 1024u;

    ClDebugLogWriter(std::ostream& out, const IClock& clock, std::size_t nByteLimit = kDefaultByteLimit)
        : m_Out(out), m_Clock(clock), m_nByteLimit(nByteLimit)
    {}

    void Write(std::uint32_t nProcessId, std::string_view text);
    // The closing line of a capture that was stopped normally.
    void End();

    // "2026-Dec-14 13:54:43.123456"; the fraction only when the microseconds are not zero.
    static std::string FormatTime(const STLocalTime& time);

private:
    void Put(std::string_view text);

    std::ostream& m_Out;
    const IClock& m_Clock;
    std::size_t m_nByteLimit;
    std::size_t m_nBytesWritten = 0;
    bool m_bTruncated = false;
    std::uint32_t m_nLastProcessId = 0xFFFFFFFFu;
    bool m_bAtLineStart = true;
};

// The capture thread of a run: records what processes send through the debug channel into a file
// until it is stopped.
class ClDebugCapture
{
public:
    explicit ClDebugCapture(Platform platform) : m_Platform(std::move(platform)) {}
    ~ClDebugCapture() { Stop(); }

    ClDebugCapture(const ClDebugCapture&) = delete;
    ClDebugCapture& operator=(const ClDebugCapture&) = delete;

    // Stops a capture that still runs, takes the debug channel, then captures into the new file strName
    // of the folder on a new thread; the folder must outlive the capture.
    void Start(const ClRunFolder& folder, std::string strName);
    // Asks the thread to end and joins it; returns within about half a second. Called on the capture
    // thread itself it throws std::system_error (resource deadlock).
    void Stop();
    bool IsRunning() const { return m_Thread.joinable(); }
    // Why the last capture's file could not be written ("<path>: <reason>", and that the log is
    // incomplete when it keeps what was written before); empty when it could. Read after Stop.
    const std::string& WriteError() const { return m_strWriteError; }
    // Why the last Start could not take the debug channel, so that the capture records nothing but that
    // line ("Debugger Already Running: ..."); empty when it listens.
    std::string ListenFailure() const;

private:
    static void Capture(std::stop_token stop, const ClRunFolder& folder, std::string strName,
                        STDebugListenResult listen, Platform platform, std::string& strWriteError);
    static void Listen(std::stop_token stop, std::ostream& out, const STDebugListenResult& listen,
                       const Platform& platform);

    Platform m_Platform;
    EDebugListenStatus m_eListenStatus = EDebugListenStatus::eOk;
    // Written by the capture thread only, read only once it is joined.
    std::string m_strWriteError;
    std::jthread m_Thread;
};
