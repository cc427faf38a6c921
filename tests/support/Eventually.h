#pragma once

#include <chrono>
#include <thread>

namespace zx_test {

// True once the condition holds, polled every millisecond for the limit at most (a broken test still
// ends).
template <class TCondition>
bool Eventually(TCondition condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace zx_test
