/*
 * Passes debug messages from sending processes to one listener through a shared memory buffer and
 * two named semaphores. Listen takes a lock on the buffer object, sizes it, prepares the
 * semaphores and hands all of it to a listener object. The listener then alternates
 * SignalBufferReady, which admits a sender, with WaitForData, which waits for the message and
 * copies it out. Send waits for that admission, writes its process id and text, and posts the data
 * semaphore. The lock on the buffer marks a live listener, so senders, further listeners and the
 * cleanup function all consult it.
 */
#include "platform/DebugChannel.h"
#include "platform/linux/FileDescriptor.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr int kLockRetries = 3;

// Sole owner of a semaphore handle, with SEM_FAILED as the empty state. Copying is deleted because
// two owners would close the same handle twice.
class ClSemaphore
{
public:
    explicit ClSemaphore(sem_t* pSem = SEM_FAILED) : m_pSem(pSem) {}
    ~ClSemaphore()
    {
        if (m_pSem != SEM_FAILED) {
            sem_close(m_pSem);
        }
    }
    ClSemaphore(const ClSemaphore&) = delete;
    ClSemaphore& operator=(const ClSemaphore&) = delete;
    sem_t* Get() const { return m_pSem; }
    bool IsValid() const { return m_pSem != SEM_FAILED; }
    // Gives up ownership: the destructor then sees SEM_FAILED and closes nothing.
    sem_t* Release() { return std::exchange(m_pSem, SEM_FAILED); }

private:
    sem_t* m_pSem;
};

// A shared mapping of the buffer for one scope. A failed mmap is stored as null, so callers test
// Get() and the destructor skips munmap.
class ClMapping
{
public:
    ClMapping(int fd, int nProtection)
    {
        void* pView = mmap(nullptr, kDebugBufferSize, nProtection, MAP_SHARED, fd, 0);
        m_pView = pView == MAP_FAILED ? nullptr : static_cast<unsigned char*>(pView);
    }
    ~ClMapping()
    {
        if (m_pView != nullptr) {
            munmap(m_pView, kDebugBufferSize);
        }
    }
    ClMapping(const ClMapping&) = delete;
    ClMapping& operator=(const ClMapping&) = delete;
    unsigned char* Get() const { return m_pView; }

private:
    unsigned char* m_pView = nullptr;
};

bool IsPrivateToUs(const struct stat& info)
{
    // No permission bit for group or others may be set: 0600 & 077 is 0 and passes, 0640 & 077 is
    // 040 and fails.
    return info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// Judges the object already opened, so a name replaced meanwhile cannot change the answer. A
// failing fstat counts as not private.
bool IsPrivateToUs(int fd)
{
    struct stat info
    {};
    return fstat(fd, &info) == 0 && IsPrivateToUs(info);
}

// Named semaphores live as files "sem.<name>" in the shm file system.
bool IsPrivateSemaphore(const std::string& strName)
{
    struct stat info
    {};
    // substr(1) drops the leading slash, so "/abc.bufready" is looked up as
    // "/dev/shm/sem.abc.bufready". The name must not be empty, or substr throws.
    const std::string strPath = "/dev/shm/sem." + strName.substr(1);
    return stat(strPath.c_str(), &info) == 0 && IsPrivateToUs(info);
}

// Turns a relative wait into an absolute time on the monotonic clock, which setting the wall clock
// does not move. A negative timeout counts as zero. At 5 s 900000000 ns, a wait of 250 ms gives 6
// s 150000000 ns: the split keeps tv_nsec below one second, as sem_clockwait demands.
timespec DeadlineAfter(std::chrono::milliseconds timeout)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto total = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) +
                       std::max(timeout, std::chrono::milliseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(seconds.count());
    deadline.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(total - seconds).count());
    return deadline;
}

bool WaitUntil(sem_t* pSem, const timespec& deadline)
{
    // The deadline is absolute, so a retry after a signal does not lengthen the wait. False covers
    // the timeout and other errors alike.
    while (sem_clockwait(pSem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Takes counts without blocking until sem_trywait fails, as it does at zero.
void Drain(sem_t* pSem)
{
    while (sem_trywait(pSem) == 0) {
    }
}

flock WholeFileLock(short nType)
{
    flock lock{};
    lock.l_type = nType;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file however far it grows, so the lock also covers an
    // object that has no size yet.
    lock.l_len = 0;
    // Open-file-description lock commands require l_pid to be 0.
    lock.l_pid = 0;
    return lock;
}

// The listener's lock is an open-file-description lock: it conflicts even with another open of
// the same process and vanishes with the last descriptor, so a crashed listener frees the channel.
bool IsListenerPresent(int fd)
{
    flock lock = WholeFileLock(F_WRLCK);
    // F_OFD_GETLK only asks and takes no lock: the kernel sets l_type to F_UNLCK when the lock
    // could be had. A failing query counts as no listener.
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Tells whether the name still leads to the object behind fd, by device and inode. A name can be
// unlinked and created anew while an old descriptor stays open; a missing name gives false.
bool SameObject(int fd, const std::string& strName)
{
    ClFd current(shm_open(strName.c_str(), O_RDONLY | O_CLOEXEC, 0));
    struct stat held
    {};
    struct stat named
    {};
    return current.IsValid() && fstat(fd, &held) == 0 && fstat(current.Get(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Owns everything a running listener needs. It takes over the descriptor, both semaphores and the
// view, so the caller must have released them.
class ClLinuxDebugListener final : public IDebugChannelListener
{
public:
    ClLinuxDebugListener(STDebugChannelNames names, int fd, sem_t* pBufferReady, sem_t* pDataReady,
                         const unsigned char* pView)
        : m_names(std::move(names)), m_fd(fd), m_bufferReady(pBufferReady), m_dataReady(pDataReady), m_pView(pView)
    {}

    ~ClLinuxDebugListener() override
    {
        // Removed while the lock is still held, so no later listener can meet half-removed objects;
        // a sender that still holds them gives up after its wait.
        shm_unlink(m_names.strBuffer.c_str());
        sem_unlink(m_names.strBufferReady.c_str());
        sem_unlink(m_names.strDataReady.c_str());
        munmap(const_cast<unsigned char*>(m_pView), kDebugBufferSize);
    }

    bool SignalBufferReady() override
    {
        int nValue = 0;
        if (sem_getvalue(m_bufferReady.Get(), &nValue) != 0) {
            return false;
        }
        // Only the listener posts this semaphore, so it never exceeds 1: one sender per signal.
        return nValue > 0 || sem_post(m_bufferReady.Get()) == 0;
    }

    // Gives nothing when the wait times out or fails. On success the message has been copied out,
    // so the caller can admit the next sender at once.
    std::optional<STDebugMessage> WaitForData(std::chrono::milliseconds timeout) override
    {
        if (!WaitUntil(m_dataReady.Get(), DeadlineAfter(timeout))) {
            return std::nullopt;
        }
        // Copy first: a misbehaving sender may still be writing the shared page.
        std::array<unsigned char, kDebugBufferSize> copy{};
        std::memcpy(copy.data(), m_pView, copy.size());

        STDebugMessage message;
        // The process id lies in the first four bytes, lowest first, matching Send: 39 30 00 00 in
        // hex gives 0x3039, or 12345.
        message.nProcessId = static_cast<std::uint32_t>(copy[0]) | static_cast<std::uint32_t>(copy[1]) << 8 |
                             static_cast<std::uint32_t>(copy[2]) << 16 | static_cast<std::uint32_t>(copy[3]) << 24;
        const auto* pText = reinterpret_cast<const char*>(copy.data() + 4);
        // The search is bounded, so text without a NUL is taken at the full room instead of being
        // read past it.
        const void* pEnd = std::memchr(pText, '\0', kDebugTextRoom);
        const std::size_t nLength =
            pEnd != nullptr ? static_cast<std::size_t>(static_cast<const char*>(pEnd) - pText) : kDebugTextRoom;
        message.strText.assign(pText, nLength);
        return message;
    }

private:
    STDebugChannelNames m_names;
    // Holds the listener lock. Members are destroyed after the destructor's body, so the lock goes
    // only once the names are unlinked.
    ClFd m_fd;
    ClSemaphore m_bufferReady;
    ClSemaphore m_dataReady;
    const unsigned char* m_pView;
};

class ClLinuxDebugChannel final : public IDebugChannel
{
public:
    ClLinuxDebugChannel(const std::string& strName, std::chrono::milliseconds senderWait)
        : m_names(DebugChannelNames(strName)), m_senderWait(senderWait)
    {}

    // Drops the message silently when there is no private buffer, no listener, no admission in
    // time or no mapping. Nothing is opened with O_CREAT, so a sender cannot bring a channel into
    // being.
    void Send(std::string_view text) override
    {
        ClFd fd(shm_open(m_names.strBuffer.c_str(), O_RDWR | O_CLOEXEC, 0));
        if (!fd.IsValid() || !IsPrivateToUs(fd.Get()) || !IsListenerPresent(fd.Get())) {
            return;
        }
        ClSemaphore bufferReady(sem_open(m_names.strBufferReady.c_str(), 0));
        ClSemaphore dataReady(sem_open(m_names.strDataReady.c_str(), 0));
        if (!bufferReady.IsValid() || !dataReady.IsValid()) {
            return;
        }
        if (!WaitUntil(bufferReady.Get(), DeadlineAfter(m_senderWait))) {
            return;
        }
        ClMapping view(fd.Get(), PROT_READ | PROT_WRITE);
        if (view.Get() == nullptr) {
            // The admission is handed back so the listener's next signal is not lost.
            sem_post(bufferReady.Get());
            return;
        }
        const std::uint32_t nPid = static_cast<std::uint32_t>(getpid());
        unsigned char* pBuffer = view.Get();
        for (int i = 0; i < 4; ++i) {
            pBuffer[i] = static_cast<unsigned char>(nPid >> (8 * i));
        }
        // One byte is kept for the NUL and longer text is cut. Five characters fill bytes 4 to 8
        // and the NUL goes to byte 9. A NUL inside the text ends it early for the listener.
        const std::size_t nLength = std::min(text.size(), kDebugTextRoom - 1);
        std::memcpy(pBuffer + 4, text.data(), nLength);
        pBuffer[4 + nLength] = 0;
        // Posted last, because the listener reads the buffer as soon as this wakes it.
        sem_post(dataReady.Get());
    }

    STDebugListenResult Listen() override
    {
        for (int nTry = 0; nTry < kLockRetries; ++nTry) {
            // O_CREAT also opens an object that exists and leaves its owner and mode alone, hence
            // the privacy check that follows.
            ClFd fd(shm_open(m_names.strBuffer.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly));
            if (!fd.IsValid() || !IsPrivateToUs(fd.Get())) {
                return {EDebugListenStatus::eMappingFailed, nullptr};
            }
            flock lock = WholeFileLock(F_WRLCK);
            // Does not wait: a conflicting lock fails at once with EAGAIN or EACCES, which means
            // another listener is running.
            if (fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0) {
                return {(errno == EAGAIN || errno == EACCES) ? EDebugListenStatus::eAlreadyRunning
                                                             : EDebugListenStatus::eMappingFailed,
                        nullptr};
            }
            // A listener that ended between our open and our lock removed the name we opened.
            if (!SameObject(fd.Get(), m_names.strBuffer)) {
                // Leaving this turn drops the descriptor and with it the lock on the orphaned
                // object; the next turn opens or creates the current one.
                continue;
            }
            return SetUp(fd);
        }
        return {EDebugListenStatus::eMappingFailed, nullptr};
    }

private:
    // fd holds the listener lock; it passes to the listener, or closes (and unlocks) on failure.
    STDebugListenResult SetUp(ClFd& fd)
    {
        // A new shared memory object has size 0, and touching a mapped page beyond the end would
        // raise SIGBUS.
        if (ftruncate(fd.Get(), static_cast<off_t>(kDebugBufferSize)) != 0) {
            return {EDebugListenStatus::eMappingFailed, nullptr};
        }
        // The initial count of 0 applies only to a semaphore created here; an existing one keeps
        // its count, which is why both are drained below.
        ClSemaphore bufferReady(sem_open(m_names.strBufferReady.c_str(), O_CREAT, kOwnerOnly, 0));
        if (!bufferReady.IsValid() || !IsPrivateSemaphore(m_names.strBufferReady)) {
            return {EDebugListenStatus::eEventFailed, nullptr};
        }
        ClSemaphore dataReady(sem_open(m_names.strDataReady.c_str(), O_CREAT, kOwnerOnly, 0));
        if (!dataReady.IsValid() || !IsPrivateSemaphore(m_names.strDataReady)) {
            return {EDebugListenStatus::eEventFailed, nullptr};
        }
        // A listener that died leaves its signals behind.
        Drain(bufferReady.Get());
        Drain(dataReady.Get());
        void* pView = mmap(nullptr, kDebugBufferSize, PROT_READ, MAP_SHARED, fd.Get(), 0);
        if (pView == MAP_FAILED) {
            return {EDebugListenStatus::eMapViewFailed, nullptr};
        }
        STDebugListenResult result;
        // From here the listener owns the descriptor and both semaphores; the local wrappers are
        // left empty and close nothing.
        result.pListener =
            std::make_unique<ClLinuxDebugListener>(m_names, fd.Release(), bufferReady.Release(), dataReady.Release(),
                                                   static_cast<const unsigned char*>(pView));
        return result;
    }

    STDebugChannelNames m_names;
    std::chrono::milliseconds m_senderWait;
};

// Without a slash the name stays a single path component. The limit of 200 leaves room within the
// usual 255 for a file name: "sem." and ".dataready" bring it to 214.
bool IsValidChannelName(const std::string& strName)
{
    return !strName.empty() && strName.size() <= 200 && std::all_of(strName.begin(), strName.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

} // namespace

std::string DefaultDebugChannelName()
{
    // The effective user id separates the users' channels and matches the owner that IsPrivateToUs
    // demands.
    return "zelmorix-dbwin-" + std::to_string(geteuid());
}

// The one place where names are formed, so sender, listener and cleanup agree: "abc" gives
// "/abc.buffer", "/abc.bufready" and "/abc.dataready". An unfit name throws, and so do the
// functions that build on this.
STDebugChannelNames DebugChannelNames(const std::string& strName)
{
    if (!IsValidChannelName(strName)) {
        throw std::invalid_argument("debug channel name must be 1..200 characters of [A-Za-z0-9_.-]");
    }
    return {"/" + strName + ".buffer", "/" + strName + ".bufready", "/" + strName + ".dataready"};
}

std::shared_ptr<IDebugChannel> CreateLinuxDebugChannel(std::string strName, std::chrono::milliseconds senderWait)
{
    return std::make_shared<ClLinuxDebugChannel>(strName, senderWait);
}

// False means the lock could not be had or the name now leads to another object; nothing is
// removed then. True is also the answer when there was no buffer to open.
bool RemoveAbandonedDebugChannel(const std::string& strName)
{
    const STDebugChannelNames names = DebugChannelNames(strName);
    const ClFd fd(shm_open(names.strBuffer.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (fd.IsValid()) {
        // Holding the listener's lock, no listener can come or be there while the names go.
        flock lock = WholeFileLock(F_WRLCK);
        if (fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0 || !SameObject(fd.Get(), names.strBuffer))
            return false;
        shm_unlink(names.strBuffer.c_str());
    }
    // When the buffer was opened, its lock is still held here and ends only as fd goes out of
    // scope, so the semaphore names go under it too.
    sem_unlink(names.strBufferReady.c_str());
    sem_unlink(names.strDataReady.c_str());
    return true;
}
