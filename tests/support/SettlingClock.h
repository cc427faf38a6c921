#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "support/FakeClock.h"

// A clock for code that waits for another thread the test can watch: a sleep first lets that thread
// come to rest (the settle function, which bounds its own wait and answers whether it came), then
// moves the monotonic time on by all of its length, with no real sleep. So virtual time never passes
// while the other thread still has work, however late it starts. Once a settle failed, later sleeps
// no longer wait, so the code under test runs out its own bound at once. Local time stands still.
class SettlingClock final : public IClock
{
public:
    explicit SettlingClock(std::function<bool()> settle, STLocalTime localTime = FakeClock::DefaultTime())
        : m_Settle(std::move(settle)), m_LocalTime(localTime)
    {}

    STLocalTime LocalTime() const override { return m_LocalTime; }

    TimePoint Now() const override
    {
        std::lock_guard lock(m_Mutex);
        return m_Now;
    }

    void Sleep(std::chrono::milliseconds duration) override
    {
        const bool bSettled = !IsGivenUp() && m_Settle();
        std::lock_guard lock(m_Mutex);
        m_bGivenUp = m_bGivenUp || !bSettled;
        m_Now += duration;
    }

    // The monotonic time all sleeps so far have passed.
    std::chrono::milliseconds Slept() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - TimePoint{});
    }

private:
    bool IsGivenUp() const
    {
        std::lock_guard lock(m_Mutex);
        return m_bGivenUp;
    }

    const std::function<bool()> m_Settle;
    const STLocalTime m_LocalTime;
    mutable std::mutex m_Mutex;
    TimePoint m_Now{};
    bool m_bGivenUp = false;
};
