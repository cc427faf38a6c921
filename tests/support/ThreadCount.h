#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

// The threads of this process. A ThreadSanitizer build starts a thread of its own with the first
// thread the process starts and keeps it, so one short thread is started and joined before counting:
// a count taken before the code under test starts any thread then includes it as well.
inline std::size_t ThreadCount()
{
    std::thread([] {}).join();
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}
