// The debug-output channel between senders and one listener. Every test uses a channel name of
// its own, so tests running side by side never meet each other or a real capture.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/DebugChannel.h"

namespace {

using namespace std::chrono_literals;

// Gives each test a channel under its own name and the helpers to play the other side, in this
// process or in a forked child.
class DebugChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test runs apart and the test's name keeps the tests of one run
        // apart. Both consist of characters a channel name may have.
        m_strName = std::string("zxtest-") + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // An earlier run that died may have had the same process id, so its leftovers go before
        // the channel is made.
        RemoveObjects();
        // The 200 ms are how long a sender waits for a busy listener; the limits in
        // BusyListenerAdmitsOneSenderPerSignal rest on them.
        m_pChannel = CreateLinuxDebugChannel(m_strName, 200ms);
    }
    void TearDown() override { RemoveObjects(); }

    // The results are ignored on purpose of the call: a name that does not exist is as good as one
    // removed.
    void RemoveObjects() const
    {
        const STDebugChannelNames names = DebugChannelNames(m_strName);
        shm_unlink(names.strBuffer.c_str());
        sem_unlink(names.strBufferReady.c_str());
        sem_unlink(names.strDataReady.c_str());
    }

    // Returns null after a recorded failure, because ASSERT cannot be used where a value is
    // returned. Callers that go on to use the listener check it first.
    std::unique_ptr<IDebugChannelListener> MustListen() const
    {
        STDebugListenResult result = m_pChannel->Listen();
        EXPECT_EQ(result.eStatus, EDebugListenStatus::eOk);
        return std::move(result.pListener);
    }

    // Runs body in a child process; returns its pid. The child never returns into the test.
    template <class TBody>
    static pid_t Fork(TBody body)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            // _exit skips the exit handlers and static destructors inherited from the parent, and
            // keeps the child from running the remaining tests a second time.
            _exit(0);
        }
        return pid;
    }

    // Gives the raw wait status, which is 0 just for a normal exit with code 0; a child killed by
    // a signal gives another value. Waiting also reaps the child.
    static int WaitChild(pid_t pid)
    {
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        return nStatus;
    }

    // A child process that listens on the channel until it is killed; -1 (the child reaped) when it could
    // not listen.
    pid_t ForkListener() const
    {
        // The pipe tells the parent when the child is listening: its read blocks until the child
        // has written one byte, so no guessed delay is needed.
        int fds[2];
        if (pipe(fds) != 0)
            return -1;
        const std::string strName = m_strName;
        const pid_t child = Fork([&] {
            STDebugListenResult result = CreateLinuxDebugChannel(strName)->Listen();
            const char cReady = result.eStatus == EDebugListenStatus::eOk ? 'y' : 'n';
            (void)!write(fds[1], &cReady, 1);
            // `result` is still in scope here, so the listener it owns lives for as long as the
            // child sleeps.
            pause();
        });
        char cReady = 0;
        const bool bListening = read(fds[0], &cReady, 1) == 1 && cReady == 'y';
        close(fds[0]);
        close(fds[1]);
        if (bListening)
            return child;
        kill(child, SIGKILL);
        WaitChild(child);
        return -1;
    }

    // Uses the steady clock, so a change of the system time cannot distort the measured span.
    template <class TFunction>
    static std::chrono::milliseconds Timed(TFunction function)
    {
        const auto start = std::chrono::steady_clock::now();
        function();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    std::string m_strName;
    std::shared_ptr<IDebugChannel> m_pChannel;
};

} // namespace

TEST_F(DebugChannelTest, ListenerReceivesPidAndTextFromThisProcessAndFromAChild)
{
    const auto pListener = MustListen();
    ASSERT_NE(pListener, nullptr);

    ASSERT_TRUE(pListener->SignalBufferReady());
    // One thread can play both sides: the sender leaves the text in the shared buffer and returns,
    // and the listener picks it up afterwards.
    m_pChannel->Send("hello from the parent");
    const auto own = pListener->WaitForData(2s);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->nProcessId, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(own->strText, "hello from the parent");

    ASSERT_TRUE(pListener->SignalBufferReady());
    const std::string strName = m_strName;
    // The child opens the channel by name as an unrelated program would. The parent's 5 s are
    // longer than the 2 s the child may wait for the buffer.
    const pid_t child = Fork([&] { CreateLinuxDebugChannel(strName, 2000ms)->Send("line from the child\n"); });
    const auto fromChild = pListener->WaitForData(5s);
    // The child is reaped before the assertion that may leave the test, so that no zombie stays
    // behind.
    EXPECT_EQ(WaitChild(child), 0);
    ASSERT_TRUE(fromChild.has_value());
    EXPECT_EQ(fromChild->nProcessId, static_cast<std::uint32_t>(child));
    EXPECT_EQ(fromChild->strText, "line from the child\n");
}

TEST_F(DebugChannelTest, SecondListenerIsRefusedUntilTheFirstEnds)
{
    auto pFirst = MustListen();
    EXPECT_EQ(m_pChannel->Listen().eStatus, EDebugListenStatus::eAlreadyRunning);
    // Tried through a channel object of its own as well, so the refusal cannot come from state
    // kept inside the first object.
    EXPECT_EQ(CreateLinuxDebugChannel(m_strName)->Listen().eStatus, EDebugListenStatus::eAlreadyRunning);
    pFirst.reset();
    EXPECT_NE(MustListen(), nullptr);
}

TEST_F(DebugChannelTest, LockDiesWithAKilledListenerProcess)
{
    const pid_t child = ForkListener();
    ASSERT_GT(child, 0) << "the child could not listen";
    EXPECT_EQ(m_pChannel->Listen().eStatus, EDebugListenStatus::eAlreadyRunning);

    kill(child, SIGKILL);
    // kill returns before the child is necessarily gone. Waiting for it makes sure that the kernel
    // has closed its files, and so let go of the lock, before the next Listen.
    WaitChild(child);

    // The killed listener left its objects and possibly its signals behind; a new one starts clean.
    const auto pListener = MustListen();
    ASSERT_NE(pListener, nullptr);
    // A data signal left over from the killed listener would show here as a message nobody sent.
    EXPECT_FALSE(pListener->WaitForData(10ms).has_value());
    ASSERT_TRUE(pListener->SignalBufferReady());
    m_pChannel->Send("after");
    const auto message = pListener->WaitForData(2s);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->strText, "after");
}

// What a listener killed without its clean-up leaves is removed from outside; a channel that a live
// listener holds is left alone.
TEST_F(DebugChannelTest, ObjectsAKilledListenerLeftAreRemovedButALiveListenersStay)
{
    const STDebugChannelNames names = DebugChannelNames(m_strName);
    // Linux shows shared memory objects as files in /dev/shm. The leading slash of the name is
    // dropped, so "/abc.buffer" is looked up as /dev/shm/abc.buffer.
    const auto exists = [](const std::string& strObject) {
        struct stat entry
        {};
        return ::stat(("/dev/shm/" + strObject.substr(1)).c_str(), &entry) == 0;
    };
    const auto semaphoreExists = [&exists](const std::string& strObject) {
        // glibc puts "sem." in front of a semaphore's name; the slash added here is the one
        // `exists` takes off again.
        return exists("/sem." + strObject.substr(1));
    };
    const pid_t child = ForkListener();
    ASSERT_GT(child, 0) << "the child could not listen";
    EXPECT_FALSE(RemoveAbandonedDebugChannel(m_strName)) << "a live listener's channel";
    EXPECT_TRUE(exists(names.strBuffer));
    EXPECT_TRUE(semaphoreExists(names.strDataReady));

    kill(child, SIGKILL);
    WaitChild(child);
    // The precondition for the rest: SIGKILL leaves the child no chance to clean up, so the
    // objects must still be there to be removed.
    ASSERT_TRUE(exists(names.strBuffer)) << "the killed listener removed its objects itself";
    EXPECT_TRUE(RemoveAbandonedDebugChannel(m_strName));
    EXPECT_FALSE(exists(names.strBuffer));
    EXPECT_FALSE(semaphoreExists(names.strBufferReady));
    EXPECT_FALSE(semaphoreExists(names.strDataReady));
    // An absent channel counts as success, so removal can be repeated.
    EXPECT_TRUE(RemoveAbandonedDebugChannel(m_strName)) << "nothing left to remove";
}

TEST_F(DebugChannelTest, UnterminatedFullBufferIsReadBounded)
{
    const auto pListener = MustListen();
    const STDebugChannelNames names = DebugChannelNames(m_strName);

    // A raw peer fills all 4096 bytes: a process id and text without a terminating zero.
    const int fd = shm_open(names.strBuffer.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* pView = mmap(nullptr, kDebugBufferSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(pView, MAP_FAILED);
    auto* pBytes = static_cast<unsigned char*>(pView);
    // The lowest byte comes first in memory, so 04 03 02 01 must be read as 0x01020304.
    const unsigned char pid[4] = {0x04, 0x03, 0x02, 0x01};
    std::memcpy(pBytes, pid, 4);
    std::memset(pBytes + 4, 'x', kDebugBufferSize - 4);
    // The bytes stay in the shared object after the mapping is gone, so the listener still finds
    // them.
    munmap(pView, kDebugBufferSize);
    close(fd);
    sem_t* pDataReady = sem_open(names.strDataReady.c_str(), 0);
    ASSERT_NE(pDataReady, SEM_FAILED);
    // Posted by hand in place of Send, which would have put a terminating zero into the buffer.
    sem_post(pDataReady);
    sem_close(pDataReady);

    const auto message = pListener->WaitForData(2s);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->nProcessId, 0x01020304u);
    EXPECT_EQ(message->strText, std::string(kDebugTextRoom, 'x'));
}

TEST_F(DebugChannelTest, LongTextIsCutToTheBuffer)
{
    const auto pListener = MustListen();
    ASSERT_TRUE(pListener->SignalBufferReady());
    m_pChannel->Send(std::string(5000, 'l'));
    const auto message = pListener->WaitForData(2s);
    ASSERT_TRUE(message.has_value());
    // One byte less than the raw peer above could fill, as a sender keeps the last one for the
    // terminating zero.
    EXPECT_EQ(message->strText, std::string(kDebugTextRoom - 1, 'l'));
}

TEST_F(DebugChannelTest, SendWithoutListenerReturnsPromptly)
{
    // No objects at all.
    EXPECT_LT(Timed([&] { m_pChannel->Send("nobody"); }), 100ms);

    // Objects left behind by a listener that is gone: nobody holds the lock.
    {
        const auto pListener = MustListen();
    }
    const STDebugChannelNames names = DebugChannelNames(m_strName);
    const int fd = shm_open(names.strBuffer.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kDebugBufferSize), 0);
    close(fd);
    // Created with the count 0, so a sender that waited for the buffer would be held for its full
    // 5000 ms. Returning within 100 ms shows that it found no listener without that wait.
    sem_t* pReady = sem_open(names.strBufferReady.c_str(), O_CREAT, 0600, 0);
    sem_t* pData = sem_open(names.strDataReady.c_str(), O_CREAT, 0600, 0);
    const auto elapsed = Timed([&] { CreateLinuxDebugChannel(m_strName, 5000ms)->Send("stale"); });
    EXPECT_LT(elapsed, 100ms);
    // Starts at -1 so that a sem_getvalue that fails cannot pass for the expected 0.
    int nData = -1;
    sem_getvalue(pData, &nData);
    EXPECT_EQ(nData, 0) << "the message went into a buffer nobody reads";
    sem_close(pReady);
    sem_close(pData);
}

TEST_F(DebugChannelTest, BusyListenerAdmitsOneSenderPerSignal)
{
    const auto pListener = MustListen();
    ASSERT_TRUE(pListener->SignalBufferReady());
    // The second signal must not add up with the first: two signals before any message still admit
    // one sender.
    ASSERT_TRUE(pListener->SignalBufferReady());
    m_pChannel->Send("first");
    const auto waited = Timed([&] { m_pChannel->Send("second"); });
    // The second sender gives up after the channel's 200 ms; the lower limit leaves 50 ms for
    // timing differences.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 2000ms);

    const auto first = pListener->WaitForData(1s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->strText, "first");
    // The sender that gave up must have dropped its text, neither queued it nor written over the
    // first.
    EXPECT_FALSE(pListener->WaitForData(20ms).has_value());
}

TEST_F(DebugChannelTest, ObjectsArePrivateToTheUser)
{
    const auto pListener = MustListen();
    const STDebugChannelNames names = DebugChannelNames(m_strName);
    for (const std::string& strObject : {"/dev/shm" + names.strBuffer, "/dev/shm/sem." + names.strBufferReady.substr(1),
                                         "/dev/shm/sem." + names.strDataReady.substr(1)}) {
        struct stat info
        {};
        ASSERT_EQ(stat(strObject.c_str(), &info), 0) << strObject;
        // The mask removes the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << strObject;
        EXPECT_EQ(info.st_uid, geteuid()) << strObject;
    }
}

TEST_F(DebugChannelTest, ObjectsOpenToOthersAreRefused)
{
    const STDebugChannelNames names = DebugChannelNames(m_strName);
    const int fd = shm_open(names.strBuffer.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The mode is set afterwards because shm_open applies the umask: with 022 a requested 0666
    // would end up as 0644.
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    // The object already exists when Listen is called, so its permissions have to be checked and
    // not just set on creation.
    EXPECT_EQ(m_pChannel->Listen().eStatus, EDebugListenStatus::eMappingFailed);
}

TEST(DebugChannelNames, PerUserDefaultAndValidatedNames)
{
    EXPECT_EQ(DefaultDebugChannelName(), "zelmorix-dbwin-" + std::to_string(geteuid()));
    const STDebugChannelNames names = DebugChannelNames("abc");
    EXPECT_EQ(names.strBuffer, "/abc.buffer");
    EXPECT_NE(names.strBufferReady, names.strDataReady);
    // An empty name, a slash, a space and a path upwards are each refused by an exception, before
    // any object is opened under such a name.
    for (const char* szBad : {"", "a/b", "a b", "../x"}) {
        EXPECT_THROW(DebugChannelNames(szBad), std::invalid_argument) << szBad;
    }
}
