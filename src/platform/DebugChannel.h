#pragma once

// The debug-output channel: any process of the user sends text lines, one listener (the run's
// debug capture) receives them with the sender's process id. Linux form of the Windows
// debug-output buffer: a per-user POSIX shared-memory block of 4096 bytes (pid, then the text
// and a terminating zero) and two named semaphores "buffer ready" and "data ready", all mode
// 0600. One listener at a time holds a lock that dies with its process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kDebugBufferSize = 4096;
// Room for the text behind the 4-byte process id, its terminating zero included.
inline constexpr std::size_t kDebugTextRoom = kDebugBufferSize - 4;

struct STDebugMessage
{
    std::uint32_t nProcessId = 0;
    std::string strText;
};

// Why a listener could not be set up; the capture writes one line naming the step that failed.
enum class EDebugListenStatus
{
    eOk,
    eAlreadyRunning, // another listener holds the channel
    eEventFailed,    // a semaphore could not be created
    eMappingFailed,  // the shared memory could not be created (or belongs to someone else)
    eMapViewFailed,  // the shared memory could not be mapped
};

class IDebugChannelListener
{
public:
    virtual ~IDebugChannelListener() = default;

    // Tells senders that the buffer may be filled (an auto-reset event: signalling twice
    // admits one sender). False when the semaphore cannot be posted.
    virtual bool SignalBufferReady() = 0;
    // Waits at most the given time for a sender; nullopt when none arrived. The text is read
    // bounded to the buffer, up to its first zero byte.
    virtual std::optional<STDebugMessage> WaitForData(std::chrono::milliseconds timeout) = 0;
};

struct STDebugListenResult
{
    EDebugListenStatus eStatus = EDebugListenStatus::eOk;
    std::unique_ptr<IDebugChannelListener> pListener; // set only with eOk
};

class IDebugChannel
{
public:
    virtual ~IDebugChannel() = default;

    // Sends one text (cut to kDebugTextRoom - 1 bytes). Without a listener the text is dropped
    // at once; with one that does not take it within a short wait it is dropped too.
    virtual void Send(std::string_view text) = 0;
    virtual STDebugListenResult Listen() = 0;
};

// The production channel name of the effective user; tests pass a name of their own so that
// they never meet a real capture or each other.
std::string DefaultDebugChannelName();

// strName: a short name of [A-Za-z0-9_.-]; it prefixes the three object names.
// senderWait: how long a send waits for a listener that is busy.
std::shared_ptr<IDebugChannel>
CreateLinuxDebugChannel(std::string strName = DefaultDebugChannelName(),
                        std::chrono::milliseconds senderWait = std::chrono::milliseconds(1000));

// The object names under which the channel strName lives (for tests that act as a raw peer
// and for clean-up).
struct STDebugChannelNames
{
    std::string strBuffer;      // shm_open name
    std::string strBufferReady; // sem_open name
    std::string strDataReady;   // sem_open name
};
STDebugChannelNames DebugChannelNames(const std::string& strName);

// Removes the objects of the channel strName that a listener which ended without its clean-up left
// behind (a listener's process killed); a channel some listener still holds is left alone. False when
// objects of the channel stay.
bool RemoveAbandonedDebugChannel(const std::string& strName = DefaultDebugChannelName());
