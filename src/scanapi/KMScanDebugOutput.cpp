#include "scanapi/KMScanDebugOutput.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct STDebugSink
{
    std::mutex mutex;
    std::shared_ptr<IDebugChannel> pChannel; // null until first use or after a reset
};

// Kept for good (never destroyed): the scan library, left loaded to the process's end, writes through it.
STDebugSink& Sink()
{
    static auto* const pSink = new STDebugSink();
    return *pSink;
}

std::atomic<bool> g_bTrace{false};

std::shared_ptr<IDebugChannel> CurrentChannel()
{
    STDebugSink& sink = Sink();
    const std::lock_guard lock(sink.mutex);
    if (sink.pChannel == nullptr)
        sink.pChannel = CreateLinuxDebugChannel();
    return sink.pChannel;
}

} // namespace

void SetKMScanDebugChannel(std::shared_ptr<IDebugChannel> pChannel)
{
    STDebugSink& sink = Sink();
    const std::lock_guard lock(sink.mutex);
    sink.pChannel = std::move(pChannel);
}

void KMScanDebugOutput(std::string_view text)
{
    // Sent outside the lock: a send may wait for a busy listener.
    CurrentChannel()->Send(text);
}

bool IsKMScanTraceOn()
{
    return g_bTrace.load();
}

void SetKMScanTrace(bool bOn)
{
    g_bTrace.store(bOn);
}

void KMScanTrace(std::string_view text)
{
    if (!IsKMScanTraceOn())
        return;
    std::string strLine(text);
    strLine += '\n';
    KMScanDebugOutput(strLine);
}
