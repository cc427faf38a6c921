#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Writes texts to the console on a thread of its own, in their order: a terminal whose output is stopped
// (Ctrl-S) or a full pipe holds only that thread, never the one that writes. The thread starts with the
// first text, so that it takes the signal mask of the thread that writes it.
class ClConsoleWriter
{
public:
    // write puts one text on the console and returns once it is there (or lost).
    explicit ClConsoleWriter(std::function<void(const std::string&)> write);
    // A thread still waiting on the console is left there with what it holds.
    ~ClConsoleWriter();

    ClConsoleWriter(const ClConsoleWriter&) = delete;
    ClConsoleWriter& operator=(const ClConsoleWriter&) = delete;

    void Write(std::string strText);
    // Waits until every text written so far is on the console, at most for limit; false when the console
    // did not take them in that time.
    bool Drain(std::chrono::milliseconds limit);

private:
    struct STShared;
    std::shared_ptr<STShared> m_pShared;
    std::thread m_Thread;
};
