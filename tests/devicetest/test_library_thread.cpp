// A library thread that takes calls from the run's thread and from another thread of the program (a
// handle's own worker), as the KM10 beeper makes them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "devicetest/RunInterruption.h"

#include "devicetest/LibraryThread.h"

namespace {

using namespace std::chrono_literals;

// A call that does not return until the test lets it go (60 s at most, so that a broken test ends).
class ClGate
{
public:
    void Hold()
    {
        std::unique_lock lock(m_Mutex);
        m_bEntered = true;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, 60s, [this] { return m_bOpen; });
    }
    bool WaitUntilEntered()
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, 60s, [this] { return m_bEntered; });
    }
    void Open()
    {
        const std::lock_guard lock(m_Mutex);
        m_bOpen = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bEntered = false;
    bool m_bOpen = false;
};

class LibraryThreadThreads : public ::testing::Test
{
protected:
    ~LibraryThreadThreads() override { pGate->Open(); }

    // Shared with the held call, which returns after the test is gone.
    std::shared_ptr<ClGate> pGate = std::make_shared<ClGate>();
};

// The interrupt belongs to the run's thread (in the window it yields to the toolkit there): a call from
// another thread waits for the bound alone, and its giving up names the call.
TEST_F(LibraryThreadThreads, ACallFromAnotherThreadNeverAsksTheRunsInterrupt)
{
    ClLibraryThread thread("libx.so", 300ms);
    std::atomic<int> nAskedElsewhere{0};
    const std::thread::id runThread = std::this_thread::get_id();
    const ClRunInterruption interruption([&] {
        if (std::this_thread::get_id() != runThread)
            ++nAskedElsewhere;
        return true;
    });
    thread.SetWaiter({&interruption, nullptr});

    std::future<bool> hung = std::async(std::launch::async, [&] {
        try {
            thread.Call("xHeld", [pGate = pGate] { pGate->Hold(); });
        } catch (const ClExLibraryCallHung&) {
            return true;
        }
        return false;
    });
    ASSERT_EQ(hung.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(hung.get());
    EXPECT_EQ(nAskedElsewhere.load(), 0);
    EXPECT_EQ(thread.GetHungText().rfind("xHeld of libx.so had not returned after ", 0), 0u) << thread.GetHungText();
}

// A call given up on by the run's thread ends the wait of every other caller of the library: the
// other thread's call stops waiting then, not at its own bound, and the queued call is never made.
TEST_F(LibraryThreadThreads, ACallGivenUpOnEndsTheWaitOfTheOtherThreadsCall)
{
    ClLibraryThread thread("libx.so", 60s);
    std::atomic<bool> bInterrupt{false};
    const ClRunInterruption interruption([&] { return bInterrupt.load(); });
    thread.SetWaiter({&interruption, nullptr});

    std::future<std::chrono::steady_clock::duration> other = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            thread.Call("xHeld", [pGate = pGate] { pGate->Hold(); });
            ADD_FAILURE() << "the held call returned";
        } catch (const ClExLibraryCallHung&) {
        }
        return std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(pGate->WaitUntilEntered());
    bInterrupt = true;
    bool bMade = false;
    EXPECT_THROW(thread.Call("xQueued", [&bMade] { bMade = true; }), ClRunInterruption::STInterrupted);

    ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
    EXPECT_LT(other.get(), 30s);
    EXPECT_FALSE(bMade);
    EXPECT_EQ(thread.GetHungText().rfind("xQueued of libx.so had not returned after ", 0), 0u)
        << thread.GetHungText();
}

} // namespace
