#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

// The threads of this process. A ThreadSanitizer build starts a thread of its own with the first
// thread the process starts and keeps it, so one short thread is started and joined before counting:
// a count taken before the code under test starts any thread then includes it as well. A joined
// thread can still be listed for a moment after the join returns, so the count waits (bounded) until
// the short thread is gone.
inline std::size_t ThreadCount()
{
    pid_t shortThread = 0;
    std::thread([&shortThread] { shortThread = gettid(); }).join();
    const std::filesystem::path listed = "/proc/self/task/" + std::to_string(shortThread);
    for (int wait = 0; wait < 1000 && std::filesystem::exists(listed); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}
