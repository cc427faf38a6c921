#include "devicetest/LibraryThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "devicetest/DiagLogger.h"
#include "foundation/ErrorCodes.h"

namespace {

std::atomic<bool> g_bCallLeftBehind{false};

std::string HungText(const char* szCall, const std::string& strLibrary, std::chrono::steady_clock::duration waited)
{
    char szSeconds[32];
    std::snprintf(szSeconds, sizeof(szSeconds), "%.1f",
                  std::chrono::duration_cast<std::chrono::duration<double>>(waited).count());
    return std::string(szCall) + " of " + strLibrary + " had not returned after " + szSeconds + " s";
}

} // namespace

ClExLibraryCallHung::ClExLibraryCallHung(const std::string& strText)
    : ClException(strText.c_str(), QRK_ERROR_TIMEOUT, true)
{}

bool LibraryCallLeftBehind()
{
    return g_bCallLeftBehind.load();
}

struct ClLibraryThread::STShared
{
    struct STTask
    {
        std::function<void()> run;
        bool bDone = false;
        std::exception_ptr error;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::shared_ptr<STTask>> tasks;
    bool bStop = false;
    // Set when the run gave a call up: the thread then never ends, so that it keeps what follows alive.
    bool bGivenUp = false;
    std::vector<std::shared_ptr<void>> vKeptAlive;

    static void Work(std::shared_ptr<STShared> pShared)
    {
        STShared& shared = *pShared;
        std::unique_lock lock(shared.mutex);
        for (;;) {
            shared.wake.wait(lock, [&shared] { return shared.bStop || !shared.tasks.empty(); });
            if (shared.bGivenUp) {
                // A call given up on has come back: the library may still reach what it was handed
                // (a callback's user data), so nothing of it is freed while the process lives.
                shared.wake.wait(lock, [] { return false; });
            }
            if (shared.tasks.empty())
                return;
            const std::shared_ptr<STTask> pTask = shared.tasks.front();
            lock.unlock();
            std::exception_ptr error;
            try {
                pTask->run();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            shared.tasks.pop_front();
            pTask->bDone = true;
            pTask->error = error;
            shared.done.notify_all();
        }
    }
};

ClLibraryThread::ClLibraryThread(std::string strLibrary, std::chrono::milliseconds bound)
    : m_strLibrary(std::move(strLibrary)), m_Bound(bound), m_pShared(std::make_shared<STShared>())
{}

ClLibraryThread::~ClLibraryThread()
{
    {
        const std::lock_guard lock(m_pShared->mutex);
        m_pShared->bStop = true;
    }
    m_pShared->wake.notify_all();
    if (!m_Thread.joinable())
        return;
    if (IsHung())
        m_Thread.detach();
    else
        m_Thread.join();
}

void ClLibraryThread::KeepAlive(std::shared_ptr<void> p)
{
    const std::lock_guard lock(m_pShared->mutex);
    m_pShared->vKeptAlive.push_back(std::move(p));
}

void ClLibraryThread::StartThread()
{
    if (!m_Thread.joinable())
        m_Thread = std::thread(&STShared::Work, m_pShared);
}

void ClLibraryThread::GiveUp(const char* szCall, std::chrono::steady_clock::duration waited)
{
    m_strHung = HungText(szCall, m_strLibrary, waited);
    g_bCallLeftBehind.store(true);
    const std::lock_guard lock(m_pShared->mutex);
    m_pShared->bGivenUp = true;
    // Calls queued behind the one given up on are never made.
    while (m_pShared->tasks.size() > 1)
        m_pShared->tasks.pop_back();
}

void ClLibraryThread::Run(const char* szCall, std::function<void()> task)
{
    if (IsHung())
        throw ClExLibraryCallHung(m_strHung);
    StartThread();
    const auto pTask = std::make_shared<STShared::STTask>();
    pTask->run = std::move(task);
    std::unique_lock lock(m_pShared->mutex);
    m_pShared->tasks.push_back(pTask);
    m_pShared->wake.notify_all();

    constexpr auto kPoll = std::chrono::milliseconds(50);
    // The interrupt gives a call up once it has stood this long: the stop and close of the interrupted
    // device, made after it, and a call whose thread had not begun yet (late on a busy machine) get to
    // return, so a library that answers is not left as hung; a hung call still ends the run in moments.
    constexpr auto kInterruptGrace = std::chrono::seconds(2);
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> interrupted;
    while (!m_pShared->done.wait_for(lock, kPoll, [&pTask] { return pTask->bDone; })) {
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        const auto waited = now - start;
        try {
            if (m_Waiter.pInterruption != nullptr)
                m_Waiter.pInterruption->EndIfInterrupted();
        } catch (const ClRunInterruption::STInterrupted&) {
            if (!interrupted)
                interrupted = now;
            if (now - *interrupted >= kInterruptGrace) {
                GiveUp(szCall, waited);
                if (m_Waiter.pLogger != nullptr)
                    m_Waiter.pLogger->LogError(m_strHung);
                throw;
            }
        }
        if (waited >= m_Bound) {
            GiveUp(szCall, waited);
            throw ClExLibraryCallHung(m_strHung);
        }
        lock.lock();
    }
    if (pTask->error)
        std::rethrow_exception(pTask->error);
}

std::shared_ptr<ClLibraryThread> ClLibraryThreads::For(const std::string& strLibrary, STCallWaiter waiter)
{
    std::shared_ptr<ClLibraryThread>& pThread = m_Threads[strLibrary];
    if (!pThread)
        pThread = std::make_shared<ClLibraryThread>(strLibrary, m_Bound);
    pThread->SetWaiter(waiter);
    return pThread;
}

std::chrono::milliseconds LibraryCallBound(const std::optional<std::string>& strSetting)
{
    if (!strSetting || strSetting->empty())
        return kLibraryCallBound;
    char* pEnd = nullptr;
    const long long nMs = std::strtoll(strSetting->c_str(), &pEnd, 10);
    if (*pEnd != '\0' || nMs <= 0 || nMs >= kLibraryCallBound.count())
        return kLibraryCallBound;
    return std::chrono::milliseconds(nMs);
}
