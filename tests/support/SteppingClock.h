#pragma once

#include <chrono>
#include <mutex>
#include <utility>

#include "support/FakeClock.h"

// A clock for code that polls the time in a tight loop: every reading of the monotonic time moves it
// on by a set step, so a time limit ends after a known number of readings. Local time stands still;
// a sleep moves the time on by its length.
class SteppingClock final : public IClock
{
public:
    explicit SteppingClock(std::chrono::nanoseconds step, STLocalTime localTime = FakeClock::DefaultTime())
        : m_Step(step), m_LocalTime(localTime)
    {}

    STLocalTime LocalTime() const override { return m_LocalTime; }

    TimePoint Now() const override
    {
        std::lock_guard lock(m_Mutex);
        ++m_nReadings;
        return std::exchange(m_Now, m_Now + m_Step);
    }

    void Sleep(std::chrono::milliseconds duration) override
    {
        std::lock_guard lock(m_Mutex);
        m_Now += duration;
    }

    // How often Now was read.
    unsigned long long Readings() const
    {
        std::lock_guard lock(m_Mutex);
        return m_nReadings;
    }

private:
    const std::chrono::nanoseconds m_Step;
    const STLocalTime m_LocalTime;
    mutable std::mutex m_Mutex;
    mutable TimePoint m_Now{};
    mutable unsigned long long m_nReadings = 0;
};
