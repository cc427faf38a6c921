/*
 * Records debug-channel messages into a log file of the run on a thread of its own. Start takes
 * the channel on the caller's thread and hands the listener to Capture, which opens the file and
 * lets Listen pass each message to the line writer. Stop requests the end and joins; only after
 * that may the write error be read, since the thread writes it without a lock.
 */
#include "diagnostics/DebugCapture.h"

#include <array>
#include <cstdio>
#include <ostream>

#include "diagnostics/RunOutputFile.h"
#include "platform/DebugChannel.h"

namespace {

// Bounds one wait for a message, and with it the time a stop request can go unnoticed.
constexpr std::chrono::milliseconds kDataWait{500};

const char* ListenFailureText(EDebugListenStatus eStatus)
{
    switch (eStatus) {
        case EDebugListenStatus::eAlreadyRunning:
            return "Debugger Already Running";
        case EDebugListenStatus::eEventFailed:
            return "CreateEvent failed";
        case EDebugListenStatus::eMappingFailed:
            return "CreateFileMapping failed";
        case EDebugListenStatus::eMapViewFailed:
            return "MapViewOfFile failed";
        case EDebugListenStatus::eOk:
            break;
    }
    return "";
}

} // namespace

std::string ClDebugLogWriter::FormatTime(const STLocalTime& time)
{
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* szMonth = (time.nMonth >= 1 && time.nMonth <= 12) ? kMonths[time.nMonth - 1] : "???";
    char buffer[64];
    int nLength = std::snprintf(buffer, sizeof buffer, "%04d-%s-%02d %02d:%02d:%02d", time.nYear, szMonth, time.nDay,
                                time.nHour, time.nMinute, time.nSecond);
    // The fraction is appended behind the text already there, padded to six digits: 123
    // microseconds give ".000123".
    if (time.nMicrosecond != 0 && nLength > 0)
        std::snprintf(buffer + nLength, sizeof buffer - static_cast<std::size_t>(nLength), ".%06d", time.nMicrosecond);
    return buffer;
}

void ClDebugLogWriter::Put(std::string_view text)
{
    if (m_bTruncated)
        return;
    // A text that would pass the limit is dropped whole, not cut: with 90 of 100 bytes used, 10
    // more still fit, 11 do not. From then on nothing is written, End included.
    if (m_nBytesWritten + text.size() > m_nByteLimit) {
        if (!m_bAtLineStart)
            m_Out << '\n';
        m_Out << "Debug log truncated: it reached its limit of " << m_nByteLimit << " bytes.\n";
        m_Out.flush();
        m_bTruncated = true;
        return;
    }
    m_Out << text;
    m_Out.flush();
    m_nBytesWritten += text.size();
}

void ClDebugLogWriter::Write(std::uint32_t nProcessId, std::string_view text)
{
    // Another process never continues an open line: "abc" from PID 5 and then "x\n" from PID 7
    // give two lines, each with its own prefix.
    if (nProcessId != m_nLastProcessId) {
        m_nLastProcessId = nProcessId;
        if (!m_bAtLineStart) {
            Put("\n");
            m_bAtLineStart = true;
        }
    }
    if (m_bAtLineStart)
        Put("PID " + std::to_string(nProcessId) + " [" + FormatTime(m_Clock.LocalTime()) + "] => ");
    Put(text);
    // An empty message leaves its line open behind the prefix, so the next one of the same process
    // continues there.
    m_bAtLineStart = !text.empty() && text.back() == '\n';
}

void ClDebugLogWriter::End()
{
    if (m_bTruncated)
        return;
    m_Out << "End Debug Capture\n";
    m_Out.flush();
}

void ClDebugCapture::Start(const ClRunFolder& folder, std::string strName)
{
    // The old thread must be joined first, because it may still write the error text cleared next.
    Stop();
    m_strWriteError.clear();
    // Taken here, not on the thread, so that the run knows at once whether it records anything.
    STDebugListenResult listen = m_Platform.m_pDebugChannel->Listen();
    m_eListenStatus = listen.eStatus;
    // The jthread supplies the stop token as first argument. The folder and the error text go by
    // reference, the platform as a copy.
    m_Thread = std::jthread(&ClDebugCapture::Capture, std::cref(folder), std::move(strName), std::move(listen),
                            m_Platform, std::ref(m_strWriteError));
}

std::string ClDebugCapture::ListenFailure() const
{
    switch (m_eListenStatus) {
        case EDebugListenStatus::eOk:
            return {};
        case EDebugListenStatus::eAlreadyRunning:
            return std::string(ListenFailureText(m_eListenStatus)) +
                   ": another capture holds the debug channel; this run records no debug output";
        default:
            return std::string(ListenFailureText(m_eListenStatus)) + ": this run records no debug output";
    }
}

void ClDebugCapture::Stop()
{
    if (!m_Thread.joinable())
        return;
    // Without a started thread, or after an earlier Stop, this is not reached, so Stop may be
    // called repeatedly.
    m_Thread.request_stop();
    m_Thread.join();
}

void ClDebugCapture::Capture(std::stop_token stop, const ClRunFolder& folder, std::string strName,
                             STDebugListenResult listen, Platform platform, std::string& strWriteError)
{
    ClRunOutputFile file(ClRunOutputFile::EKind::eLog);
    std::ostream out(&file);
    // Nothing may leave the thread: a failure ends the capture and the run reads what was written.
    try {
        if (file.Open(folder, strName))
            Listen(stop, out, listen, platform);
    } catch (...) {
    }
    // Closed before the failure text is taken, so that an error at closing is told as well.
    file.Close();
    strWriteError = file.FailureText();
}

void ClDebugCapture::Listen(std::stop_token stop, std::ostream& out, const STDebugListenResult& listen,
                            const Platform& platform)
{
    // The file then holds just the reason, which the report later shows in place of debug output.
    if (listen.eStatus != EDebugListenStatus::eOk || !listen.pListener) {
        out << ListenFailureText(listen.eStatus) << '\n';
        return;
    }
    ClDebugLogWriter writer(out, *platform.m_pClock);
    while (true) {
        if (stop.stop_requested()) {
            writer.End();
            return;
        }
        // Given before each wait, so that the next sender may fill the buffer; a timed-out wait
        // simply leads to another round.
        if (!listen.pListener->SignalBufferReady()) {
            out << "SetEvent failed\n";
            return;
        }
        if (std::optional<STDebugMessage> message = listen.pListener->WaitForData(kDataWait))
            writer.Write(message->nProcessId, message->strText);
    }
}
