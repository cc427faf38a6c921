// The debug channel with a hostile sender: a peer of the same user fills the shared buffer with
// anything (no terminating zero, any process id) and signals it. The listener reads bounded to the
// buffer, and the capture's log writer takes what arrives, under a small byte limit.
#include "diagnostics/DebugCapture.h"
#include "platform/DebugChannel.h"
#include "support/FakeClock.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// A listener on a channel of this process, and the raw view a hostile peer writes through.
class HostileChannel
{
public:
    HostileChannel() : m_strName("zxfuzz" + std::to_string(getpid()))
    {
        m_pChannel = CreateLinuxDebugChannel(m_strName, std::chrono::milliseconds(10));
        STDebugListenResult listen = m_pChannel->Listen();
        if (listen.eStatus != EDebugListenStatus::eOk)
            std::abort();
        m_pListener = std::move(listen.pListener);
        const STDebugChannelNames names = DebugChannelNames(m_strName);
        const int fd = shm_open(names.strBuffer.c_str(), O_RDWR, 0);
        m_pView =
            static_cast<std::uint8_t*>(mmap(nullptr, kDebugBufferSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
        m_pDataReady = sem_open(names.strDataReady.c_str(), 0);
        if (m_pView == MAP_FAILED || m_pDataReady == SEM_FAILED)
            std::abort();
    }
    ~HostileChannel()
    {
        sem_close(m_pDataReady);
        munmap(m_pView, kDebugBufferSize);
    }
    HostileChannel(const HostileChannel&) = delete;
    HostileChannel& operator=(const HostileChannel&) = delete;

    std::optional<STDebugMessage> Send(const std::uint8_t* data, std::size_t size)
    {
        std::memset(m_pView, 0, kDebugBufferSize);
        std::memcpy(m_pView, data, std::min(size, kDebugBufferSize));
        sem_post(m_pDataReady);
        return m_pListener->WaitForData(std::chrono::milliseconds(1000));
    }

private:
    std::string m_strName;
    std::shared_ptr<IDebugChannel> m_pChannel;
    std::unique_ptr<IDebugChannelListener> m_pListener;
    std::uint8_t* m_pView = nullptr;
    sem_t* m_pDataReady = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static HostileChannel channel;
    static const FakeClock clock;
    const std::optional<STDebugMessage> message = channel.Send(data, size);
    if (!message || message->strText.size() > kDebugTextRoom)
        std::abort();
    std::ostringstream log;
    ClDebugLogWriter writer(log, clock, 8192);
    writer.Write(message->nProcessId, message->strText);
    writer.Write(message->nProcessId + 1, message->strText);
    writer.End();
    return 0;
}
