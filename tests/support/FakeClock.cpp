/*
 * Keeps the wall time and the monotonic time as two independent values under one mutex, so threads
 * may share the clock. Sleep returns at once, and moving one value never moves the other.
 */
#include "support/FakeClock.h"

STLocalTime FakeClock::LocalTime() const
{
    std::lock_guard lock(m_Mutex);
    return m_LocalTime;
}

IClock::TimePoint FakeClock::Now() const
{
    std::lock_guard lock(m_Mutex);
    return m_Now;
}

void FakeClock::Sleep(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_Mutex);
    m_Now += duration;
}

void FakeClock::SetLocalTime(const STLocalTime& localTime)
{
    std::lock_guard lock(m_Mutex);
    m_LocalTime = localTime;
}

STLocalTime FakeClock::DefaultTime()
{
    STLocalTime time;
    time.nYear = 2026;
    time.nMonth = 3;
    time.nDay = 5;
    time.nHour = 9;
    time.nMinute = 8;
    time.nSecond = 7;
    return time;
}
