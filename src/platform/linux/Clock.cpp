/*
 * Supplies wall-clock time broken down in the local time zone, and a steady time point for
 * measuring intervals, which changes to the system time do not move.
 */
#include "platform/Clock.h"

#include <ctime>
#include <thread>

namespace {

class ClSystemClock final : public IClock
{
public:
    STLocalTime LocalTime() const override
    {
        const auto now = std::chrono::system_clock::now();
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
        // Seconds and microseconds come from one reading, so they belong together: 5,250,000 gives
        // second 5 and microsecond 250,000.
        const std::time_t seconds = static_cast<std::time_t>(micros.count() / 1'000'000);
        std::tm parts{};
        localtime_r(&seconds, &parts);

        STLocalTime local;
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become January 2024.
        local.nYear = parts.tm_year + 1900;
        local.nMonth = parts.tm_mon + 1;
        local.nDay = parts.tm_mday;
        local.nHour = parts.tm_hour;
        local.nMinute = parts.tm_min;
        local.nSecond = parts.tm_sec;
        local.nMicrosecond = static_cast<int>(micros.count() % 1'000'000);
        return local;
    }

    TimePoint Now() const override { return std::chrono::steady_clock::now(); }

    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

std::shared_ptr<IClock> CreateSystemClock()
{
    return std::make_shared<ClSystemClock>();
}
