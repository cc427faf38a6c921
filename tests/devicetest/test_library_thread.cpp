// Calls into a maker's library made on a thread of the library's own: their order and thread, and what
// happens to a call that never returns (the run's interrupt, the bound, memory the call still writes).

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devicetest/LibraryThread.h"
#include "foundation/ErrorCodes.h"
#include "support/Eventually.h"
#include "support/RecordingLogger.h"
#include "support/ThreadCount.h"
#include "support/Thrown.h"

namespace {

using namespace std::chrono_literals;

// A call that hangs inside the library until the test lets it go (20 s at most, so that a broken test
// still ends); it says when it is inside.
class HeldCall
{
public:
    ~HeldCall() { Release(); }

    // Runs inside the library's thread.
    void Hold()
    {
        std::unique_lock lock(m_Mutex);
        m_bInside = true;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, 20s, [this] { return m_bReleased; });
    }
    bool WaitUntilInside()
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, 20s, [this] { return m_bInside; });
    }
    bool Inside() const
    {
        const std::lock_guard lock(m_Mutex);
        return m_bInside;
    }
    void Release()
    {
        {
            const std::lock_guard lock(m_Mutex);
            m_bReleased = true;
        }
        m_Changed.notify_all();
    }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bInside = false;
    bool m_bReleased = false;
};

constexpr const char* kHungPattern = "Capture of libx\\.so had not returned after [0-9]+\\.[0-9] s";

class LibraryThreadThreads : public ::testing::Test
{
protected:
    // A thread given up on ends once its call came back; every other thread was joined.
    void TearDown() override
    {
        held.Release();
        EXPECT_TRUE(zx_test::Eventually([this] { return ThreadCount() == m_nThreads; }))
            << "a library thread still runs after its call came back";
    }

    HeldCall held;
    RecordingLogger log;

private:
    const std::size_t m_nThreads = ThreadCount();
};

} // namespace

TEST_F(LibraryThreadThreads, CallsRunInTheirOrderOnOneThreadOfTheLibrarysOwn)
{
    std::vector<std::thread::id> vThreads;
    std::vector<int> vOrder;
    {
        ClLibraryThread thread("libx.so");
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(thread.Call("Step", [&vThreads, &vOrder, n] {
                vThreads.push_back(std::this_thread::get_id());
                vOrder.push_back(n);
                return n * 10;
            }),
                      n * 10);
        }
        thread.Call("Void", [&vOrder] { vOrder.push_back(3); });
        // An exception of the call reaches the caller with its text.
        const zx_test::TpThrown<> thrown([&thread] {
            thread.Call("Refuse", []() -> int { throw ClException("refused by the library", -61, true); });
        });
        ASSERT_TRUE(thrown);
        EXPECT_NE(thrown.Message().find("refused by the library"), std::string::npos);
        EXPECT_FALSE(thread.IsHung());
    }
    EXPECT_EQ(vOrder, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(vThreads.size(), 3u);
    EXPECT_NE(vThreads[0], std::this_thread::get_id());
    EXPECT_EQ(vThreads[1], vThreads[0]);
    EXPECT_EQ(vThreads[2], vThreads[0]);
}

TEST_F(LibraryThreadThreads, AnInterruptEndsTheWaitForAHungCallAndNamesIt)
{
    const ClRunInterruption interruption([this] { return held.Inside(); });
    ClLibraryThread thread("libx.so");
    thread.SetWaiter({&interruption, &log});
    int nLaterCalls = 0;

    EXPECT_THROW(thread.Call("Capture", [this] { held.Hold(); }), ClRunInterruption::STInterrupted);

    ASSERT_EQ(log.vLines.size(), 1u);
    EXPECT_TRUE(std::regex_match(log.vLines[0], std::regex(std::string("Error: ") + kHungPattern)))
        << log.vLines[0];
    EXPECT_TRUE(thread.IsHung());
    EXPECT_TRUE(LibraryCallLeftBehind());
    // No further call reaches the library: its state is unknown.
    EXPECT_THROW(thread.Call("Close", [&nLaterCalls] { ++nLaterCalls; }), ClExLibraryCallHung);
    held.Release();
    EXPECT_EQ(nLaterCalls, 0);
}

TEST_F(LibraryThreadThreads, TheBoundGivesACallUpAndTheRunsLibraryTakesNoMore)
{
    ClLibraryThreads threads(200ms);
    const std::shared_ptr<ClLibraryThread> pThread = threads.For("libx.so", {});

    const zx_test::TpThrown<ClExLibraryCallHung> thrown([&] { pThread->Call("Capture", [this] { held.Hold(); }); });

    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown.Code(), QRK_ERROR_TIMEOUT);
    EXPECT_EQ(thrown->GetLibrary(), "libx.so");
    EXPECT_TRUE(std::regex_match(pThread->GetHungText(), std::regex(kHungPattern))) << pThread->GetHungText();
    // A later test of the run gets the same library, still given up on.
    const std::shared_ptr<ClLibraryThread> pLater = threads.For("libx.so", {});
    EXPECT_EQ(pLater, pThread);
    EXPECT_THROW(pLater->Call("Initialize", [] { return 0; }), ClExLibraryCallHung);
    // Another library answers as before.
    EXPECT_EQ(threads.For("liby.so", {})->Call("Initialize", [] { return 7; }), 7);
}

// What the run's thread tells of its waits, in order, and when.
class RecordingWaitNotice : public ICallWaitNotice
{
public:
    void WaitingFor(const STCallWait& wait) override
    {
        vTold.push_back("waiting");
        told = wait;
        toldAt = std::chrono::steady_clock::now();
    }
    void WaitEnded() override { vTold.push_back("ended"); }

    std::vector<std::string> vTold;
    STCallWait told;
    std::chrono::steady_clock::time_point toldAt;
};

// A call the run's thread has waited for past a third of its bound is told once, with what it was made
// for and what is left of the bound, and its end is told however the wait ends (the give-up here). A call
// that comes back well within a third of its bound is told nothing.
TEST_F(LibraryThreadThreads, ALongWaitIsToldOnceAndItsEndToo)
{
    RecordingWaitNotice notice;
    ClLibraryThreads threads(900ms);
    threads.SetWaitNotice(&notice);
    const std::shared_ptr<ClLibraryThread> pThread = threads.For("libx.so", {});
    pThread->SetWhere("the WN10 test");

    const auto start = std::chrono::steady_clock::now();
    const zx_test::TpThrown<ClExLibraryCallHung> thrown([&] { pThread->Call("Capture", [this] { held.Hold(); }); });

    ASSERT_TRUE(thrown);
    EXPECT_EQ(notice.vTold, (std::vector<std::string>{"waiting", "ended"}));
    EXPECT_EQ(notice.told.strLibrary, "libx.so");
    EXPECT_EQ(notice.told.strCall, "Capture");
    EXPECT_EQ(notice.told.strWhere, "the WN10 test");
    EXPECT_EQ(notice.told.bound, 900ms);
    EXPECT_GE(notice.toldAt - start, 300ms) << "told before a third of the bound";
    EXPECT_LE(notice.told.left, 600ms) << "more left than two thirds of the bound";

    RecordingWaitNotice quick;
    ClLibraryThreads answering(60s);
    answering.SetWaitNotice(&quick);
    EXPECT_EQ(answering.For("liby.so", {})->Call("Initialize", [] { return 7; }), 7);
    EXPECT_TRUE(quick.vTold.empty());
}

// What the library writes after the run gave up goes into what the call owns: the caller's buffer is
// gone by then (the address sanitizer builds catch a write into it), and what its callbacks reach stays.
TEST_F(LibraryThreadThreads, ACallComingBackAfterTheRunGaveUpTouchesNothingFreed)
{
    std::atomic<bool> bWritten{false};
    std::weak_ptr<int> kept;
    {
        ClLibraryThread thread("libx.so", 200ms);
        auto pRecords = std::make_unique<std::array<std::uint32_t, 4>>();
        pRecords->fill(7);
        std::uint64_t nCount = pRecords->size();
        EXPECT_THROW(thread.CallWithRecords("Capture", pRecords->data(), &nCount,
                                            [this, &bWritten](std::uint32_t* pOwned, std::uint64_t* pnOwned) {
                                                held.Hold();
                                                for (std::uint64_t n = 0; n < *pnOwned; ++n)
                                                    pOwned[n] = 1;
                                                *pnOwned = 2;
                                                bWritten = true;
                                                return 0;
                                            }),
                     ClExLibraryCallHung);
        EXPECT_EQ(*pRecords, (std::array<std::uint32_t, 4>{7, 7, 7, 7}));
        EXPECT_EQ(nCount, 4u);
        const auto pCallbackData = std::make_shared<int>(5);
        kept = pCallbackData;
        thread.KeepAlive(pCallbackData);
    }
    held.Release();
    EXPECT_TRUE(zx_test::Eventually([&bWritten] { return bWritten.load(); }));
    EXPECT_FALSE(kept.expired()) << "what a library given up on may still reach was freed";
}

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
            thread.Call("xHeld", [this] { held.Hold(); });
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
            thread.Call("xHeld", [this] { held.Hold(); });
            ADD_FAILURE() << "the held call returned";
        } catch (const ClExLibraryCallHung&) {
        }
        return std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(held.WaitUntilInside());
    bInterrupt = true;
    bool bMade = false;
    EXPECT_THROW(thread.Call("xQueued", [&bMade] { bMade = true; }), ClRunInterruption::STInterrupted);

    ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
    EXPECT_LT(other.get(), 30s);
    EXPECT_FALSE(bMade);
    EXPECT_EQ(thread.GetHungText().rfind("xQueued of libx.so had not returned after ", 0), 0u)
        << thread.GetHungText();
}

// A call made once the interrupt is in (the clean-up of an interrupted device) that returns within its
// moment is taken, not given up.
TEST(LibraryCallInterruptThreads, ACallThatReturnsSomePollsAfterTheInterruptIsNotGivenUp)
{
    std::promise<void> answer;
    const std::shared_future<void> answered = answer.get_future().share();
    // The interrupt is in from the start; the call returns only once the wait has asked it thrice.
    int nAsked = 0;
    const ClRunInterruption interruption([&] {
        if (++nAsked == 3)
            answer.set_value();
        return true;
    });
    RecordingLogger logger;
    ClLibraryThread thread("libx.so");
    thread.SetWaiter({&interruption, &logger});

    const int nResult = thread.Call("XGetImage", [answered] {
        answered.wait_for(std::chrono::seconds(10));
        return 7;
    });

    EXPECT_EQ(nResult, 7);
    EXPECT_GE(nAsked, 3);
    EXPECT_FALSE(thread.IsHung()) << thread.GetHungText();
    EXPECT_TRUE(logger.vLines.empty()) << testing::PrintToString(logger.vLines);
}

TEST(LibraryCallBound, TheTestSettingOnlyShortensIt)
{
    struct Case
    {
        std::optional<std::string> strSetting;
        std::chrono::milliseconds expected;
    };
    for (const Case& c : {Case{std::nullopt, kLibraryCallBound}, Case{"", kLibraryCallBound}, Case{"1500", 1500ms},
                          Case{"0", kLibraryCallBound}, Case{"-5", kLibraryCallBound}, Case{"12x", kLibraryCallBound},
                          Case{"90000", kLibraryCallBound}, Case{"900000", kLibraryCallBound}}) {
        SCOPED_TRACE(c.strSetting.value_or("(unset)"));
        EXPECT_EQ(LibraryCallBound(c.strSetting), c.expected);
    }
    EXPECT_EQ(kLibraryCallBound, 90s);
}
