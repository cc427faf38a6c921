#pragma once

#include <chrono>
#include <mutex>
#include <thread>

#include "support/FakeClock.h"

// A clock for code that waits for another thread: the local time stands still, and a sleep lets only
// a fraction of the asked time pass for real while the monotonic time moves on by all of it. Waits
// that poll keep their real interplay with the other thread, but a 30 s bound ends in 30 s / scale.
class ScaledClock final : public IClock
{
public:
    explicit ScaledClock(int nScale = 100, STLocalTime localTime = FakeClock::DefaultTime())
        : m_nScale(nScale), m_LocalTime(localTime)
    {}

    STLocalTime LocalTime() const override { return m_LocalTime; }

    TimePoint Now() const override
    {
        std::lock_guard lock(m_Mutex);
        return m_Now;
    }

    void Sleep(std::chrono::milliseconds duration) override
    {
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(duration) / m_nScale);
        std::lock_guard lock(m_Mutex);
        m_Now += duration;
    }

    // The monotonic time all sleeps so far have passed.
    std::chrono::milliseconds Slept() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - TimePoint{});
    }

private:
    const int m_nScale;
    const STLocalTime m_LocalTime;
    mutable std::mutex m_Mutex;
    TimePoint m_Now{};
};
