/*
 * Queues texts for one worker thread that hands them to the write function in order. Queue, flags
 * and conditions live in a state shared by writer and worker, so a worker stuck in a write can
 * outlive the writer.
 */
#include "diagnostics/ConsoleWriter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

struct ClConsoleWriter::STShared
{
    std::function<void(const std::string&)> write;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    std::deque<std::string> texts;
    // A text taken from the queue and not yet on the console.
    bool bWriting = false;
    bool bStop = false;

    // Holds the state by its own shared_ptr, which keeps it alive after a detach. On bStop it
    // still writes what is queued before it returns.
    static void Work(std::shared_ptr<STShared> pShared)
    {
        STShared& shared = *pShared;
        std::unique_lock lock(shared.mutex);
        for (;;) {
            shared.wake.wait(lock, [&shared] { return shared.bStop || !shared.texts.empty(); });
            if (shared.texts.empty())
                return;
            const std::string strText = std::move(shared.texts.front());
            shared.texts.pop_front();
            // Set before the unlock: otherwise Drained would see an empty queue while this text is
            // still being written.
            shared.bWriting = true;
            lock.unlock();
            shared.write(strText);
            lock.lock();
            shared.bWriting = false;
            shared.written.notify_all();
        }
    }

    bool Drained() const { return texts.empty() && !bWriting; }
};

ClConsoleWriter::ClConsoleWriter(std::function<void(const std::string&)> write) : m_pShared(std::make_shared<STShared>())
{
    m_pShared->write = std::move(write);
}

ClConsoleWriter::~ClConsoleWriter()
{
    bool bDrained = false;
    {
        const std::lock_guard lock(m_pShared->mutex);
        m_pShared->bStop = true;
        bDrained = m_pShared->Drained();
    }
    m_pShared->wake.notify_all();
    if (!m_Thread.joinable())
        return;
    // A drained worker is not inside write, so the join is short; joining any other could block
    // for good.
    if (bDrained)
        m_Thread.join();
    else
        m_Thread.detach();
}

void ClConsoleWriter::Write(std::string strText)
{
    const std::lock_guard lock(m_pShared->mutex);
    if (!m_Thread.joinable())
        m_Thread = std::thread(&STShared::Work, m_pShared);
    m_pShared->texts.push_back(std::move(strText));
    m_pShared->wake.notify_all();
}

bool ClConsoleWriter::Drain(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_pShared->mutex);
    return m_pShared->written.wait_for(lock, limit, [this] { return m_pShared->Drained(); });
}
