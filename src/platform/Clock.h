#pragma once

#include <chrono>
#include <memory>

// A local calendar time with microseconds, as the status log, the debug log and the report show it.
struct STLocalTime
{
    int nYear = 0;
    int nMonth = 0; // 1..12
    int nDay = 0;   // 1..31
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    int nMicrosecond = 0;
};

// Time as the run sees it. Tests use a fixed clock whose sleeps only advance its elapsed time.
class IClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~IClock() = default;

    // Current local wall-clock time.
    virtual STLocalTime LocalTime() const = 0;
    // Monotonic time for measuring elapsed intervals.
    virtual TimePoint Now() const = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

std::shared_ptr<IClock> CreateSystemClock();
