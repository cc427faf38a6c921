#pragma once

// Stands by as a writer of a FIFO while it lives: a reader that waits in open() for a writer is let
// go (it then reads the end at once), and the test learns that one waited, where it would otherwise
// hang for ever.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

class ClFifoWriter
{
public:
    explicit ClFifoWriter(std::filesystem::path fifo) : m_Fifo(std::move(fifo)), m_Thread([this] { Run(); }) {}
    ~ClFifoWriter()
    {
        m_bDone = true;
        m_Thread.join();
    }
    ClFifoWriter(const ClFifoWriter&) = delete;
    ClFifoWriter& operator=(const ClFifoWriter&) = delete;

    bool ReaderWaited() const { return m_bReaderWaited; }

private:
    void Run()
    {
        while (!m_bDone) {
            // Opening for writing without waiting succeeds only while a reader has it open.
            const int nFile = open(m_Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (nFile >= 0) {
                m_bReaderWaited = true;
                close(nFile);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::filesystem::path m_Fifo;
    std::atomic<bool> m_bDone = false;
    std::atomic<bool> m_bReaderWaited = false;
    std::thread m_Thread;
};
