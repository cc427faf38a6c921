#pragma once

// A device test's wait for a call that a fake library holds (ZXFakeHoldCall), watched from that wait
// itself: the run asks its interrupt on each poll of the wait, so the interrupt this watch hands the
// test notes when it first finds the call held and the fake's call log at that moment, and, when asked
// to, interrupts the run from then on. Nothing waits for time: the test's own wait is the event.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devicetest/RunInterruption.h"

// A library call bound for tests that wait it out: far above what a call that returns takes (a library
// thread that starts late included), far below the fake's own limit on a hold.
inline constexpr std::chrono::milliseconds kHeldCallBound{1500};
// What "within moments" of the interrupt means: the second a call has once the interrupt is in, and a
// few of the run's 50 ms polls.
inline constexpr std::chrono::seconds kHeldCallMoments{3};

template <class TFake>
class TpHeldCallWatch
{
public:
    enum class EOnHeld
    {
        eWatch,
        eInterrupt,
    };

    // fake and the watch must outlive the test the interrupt is handed to.
    TpHeldCallWatch(const TFake& fake, std::string strEntry, EOnHeld eOnHeld)
        : m_Fake(fake), m_strEntry(std::move(strEntry)), m_eOnHeld(eOnHeld), m_Interruption([this] { return Poll(); })
    {}

    TpHeldCallWatch(const TpHeldCallWatch&) = delete;
    TpHeldCallWatch& operator=(const TpHeldCallWatch&) = delete;

    const ClRunInterruption& Interruption() const { return m_Interruption; }
    // When the run's wait first found the call held; none while it did not.
    const std::optional<std::chrono::steady_clock::time_point>& SeenHeld() const { return m_SeenHeld; }
    // The fake's call log at that moment (the held call not in it: it logs once it goes on).
    const std::vector<std::string>& LogWhenHeld() const { return m_vLogWhenHeld; }

private:
    bool Poll()
    {
        if (!m_SeenHeld && m_Fake.IsHeld(m_strEntry)) {
            m_SeenHeld = std::chrono::steady_clock::now();
            m_vLogWhenHeld = m_Fake.CallLog();
        }
        return m_SeenHeld && m_eOnHeld == EOnHeld::eInterrupt;
    }

    const TFake& m_Fake;
    std::string m_strEntry;
    EOnHeld m_eOnHeld;
    ClRunInterruption m_Interruption;
    std::optional<std::chrono::steady_clock::time_point> m_SeenHeld;
    std::vector<std::string> m_vLogWhenHeld;
};
