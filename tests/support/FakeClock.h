#pragma once

#include <mutex>

#include "platform/Clock.h"

// A clock that stands still: local time is fixed, and a sleep only moves the monotonic time on.
class FakeClock final : public IClock
{
public:
    explicit FakeClock(STLocalTime localTime = DefaultTime()) : m_LocalTime(localTime) {}

    STLocalTime LocalTime() const override;
    TimePoint Now() const override;
    void Sleep(std::chrono::milliseconds duration) override;

    void SetLocalTime(const STLocalTime& localTime);

    // 2026-03-05 09:08:07, no fraction.
    static STLocalTime DefaultTime();

private:
    mutable std::mutex m_Mutex;
    STLocalTime m_LocalTime;
    TimePoint m_Now{};
};
