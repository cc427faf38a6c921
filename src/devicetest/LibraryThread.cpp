#include "devicetest/LibraryThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

#include "devicetest/DiagLogger.h"
#include "devicetest/LoaderHold.h"
#include "devicetest/MakersEntry.h"
#include "foundation/ErrorCodes.h"
#include "platform/DynamicLibrary.h"
#include "platform/FaultCatch.h"
#include "platform/KeeperLink.h"
#include "platform/MakersChildren.h"

namespace {

std::atomic<bool> g_bCallLeftBehind{false};

// Taken only in a forked process, while a library thread's queue is replaced by one of its own.
std::mutex g_TakeOverMutex;

struct STGivenUpRecord
{
    std::mutex mutex;
    std::vector<STGivenUpCall> vCalls;
};

// Kept for good (never destroyed): a library unloaded by a static's destructor at the process's end asks it.
STGivenUpRecord& GivenUpRecord()
{
    static auto* const pRecord = new STGivenUpRecord();
    return *pRecord;
}

// What a library that a call was left inside may still reach (a callback's user data): kept while the
// process lives, also through its exit handlers.
void KeepForGood(std::vector<std::shared_ptr<void>> vObjects)
{
    struct STKept
    {
        std::mutex mutex;
        std::vector<std::shared_ptr<void>> vObjects;
    };
    static auto* const pKept = new STKept();
    const std::lock_guard lock(pKept->mutex);
    for (std::shared_ptr<void>& p : vObjects)
        pKept->vObjects.push_back(std::move(p));
}

// Tells the waiter's notice once of a wait past a third of the bound, and of that wait's end.
class ClLongWaitTelling
{
public:
    ClLongWaitTelling(ICallWaitNotice* pNotice, STCallWait wait, const ClLibraryThread::WaitNaming& naming)
        : m_pNotice(pNotice), m_Wait(std::move(wait)), m_Naming(naming)
    {}
    ~ClLongWaitTelling()
    {
        if (m_bTold)
            m_pNotice->WaitEnded();
    }
    ClLongWaitTelling(const ClLongWaitTelling&) = delete;
    ClLongWaitTelling& operator=(const ClLongWaitTelling&) = delete;

    void After(std::chrono::steady_clock::duration waited)
    {
        if (m_pNotice == nullptr || m_bTold)
            return;
        STCallWait wait = m_Wait;
        // A run's thread held up past the whole bound still tells the wait before it gives the call up.
        wait.left = std::max(std::chrono::milliseconds::zero(),
                             std::chrono::duration_cast<std::chrono::milliseconds>(wait.bound - waited));
        if (m_Naming)
            m_Naming(wait);
        // A third of the bound the notice names: a thread whose own bound only backs up another's (the
        // checks') tells as a call does.
        if (waited < wait.bound / 3)
            return;
        m_bTold = true;
        m_pNotice->WaitingFor(wait);
    }

private:
    ICallWaitNotice* m_pNotice;
    STCallWait m_Wait;
    const ClLibraryThread::WaitNaming& m_Naming;
    bool m_bTold = false;
};

std::string HungText(const char* szCall, const std::string& strLibrary, std::chrono::steady_clock::duration waited,
                     const ClLibraryThread::HungWording& wording)
{
    const std::string strSeconds = SecondsText(waited);
    if (wording)
        return wording(szCall, strSeconds);
    return std::string(szCall) + " of " + strLibrary + " had not returned after " + strSeconds + " s";
}

// strHow: "SIGSEGV (Segmentation fault)", "an exception"; strWhat: what an exception said, after the rest.
std::string EndedText(const char* szCall, const std::string& strLibrary, const std::string& strHow,
                      const std::string& strWhat, const ClLibraryThread::FaultWording& wording)
{
    const std::string strEnded =
        wording ? wording(szCall, strHow) : std::string(szCall) + " of " + strLibrary + " ended by " + strHow;
    return strWhat.empty() ? strEnded : strEnded + ": " + strWhat;
}

// The maker's exception that ended a task, if that is what error holds.
std::optional<ClExMakersException> MakersException(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ClExMakersException& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Tells the run's keeper of a call from its begin to its end (a return, a throw, a give-up), as the
// waits name it; nothing without a keeper.
class ClCallTelling
{
public:
    ClCallTelling(const STCallWait& wait, bool bMakersCode)
    {
        if (!KeeperLinked())
            return;
        static std::atomic<std::uint32_t> s_nLastId{0};
        m_nId = ++s_nLastId;
        const std::uint8_t nMakersCode = bMakersCode ? 1 : 0;
        SendKeeperRecord(EKeeperRecord::eCallBegun, {KeeperField(m_nId), KeeperField(nMakersCode), wait.strCall,
                                                     kKeeperTextEnd, wait.strLibrary, kKeeperTextEnd, wait.strWhere});
    }
    ~ClCallTelling()
    {
        if (m_nId != 0)
            SendKeeperRecord(EKeeperRecord::eCallEnded, {KeeperField(m_nId)});
    }
    ClCallTelling(const ClCallTelling&) = delete;
    ClCallTelling& operator=(const ClCallTelling&) = delete;

private:
    std::uint32_t m_nId = 0;
};

} // namespace

ClExLibraryCallHung::ClExLibraryCallHung(std::string strLibrary, const std::string& strText)
    : ClException(strText.c_str(), QRK_ERROR_TIMEOUT, true), m_strLibrary(std::move(strLibrary)), m_strText(strText)
{}

ClExLibraryCallHung ClExLibraryCallHung::SetAside(const std::string& strLibrary, const std::string& strHung,
                                                  const std::string& strWhere)
{
    const std::string strText = strLibrary + " was set aside after " + strHung +
                                (strWhere.empty() ? "" : ", in " + strWhere) + "; no further call went into it";
    ClExLibraryCallHung error(strLibrary, strText);
    error.Format("%s", strText.c_str());
    return error;
}

ClExLibraryCallHung ClExLibraryCallHung::Faulted(const std::string& strLibrary, const std::string& strText)
{
    ClExLibraryCallHung error(strLibrary, strText);
    error.Format("%s", strText.c_str());
    return error;
}

bool LibraryCallLeftBehind()
{
    return g_bCallLeftBehind.load();
}

std::vector<STGivenUpCall> GivenUpCalls()
{
    STGivenUpRecord& record = GivenUpRecord();
    const std::lock_guard lock(record.mutex);
    return record.vCalls;
}

void RecordGivenUpCall(STGivenUpCall call)
{
    STGivenUpRecord& record = GivenUpRecord();
    const std::lock_guard lock(record.mutex);
    const std::uint8_t nByInterrupt = call.bByInterrupt ? 1 : 0;
    SendKeeperRecord(EKeeperRecord::eGivenUp, {KeeperField(nByInterrupt), call.strLibrary, kKeeperTextEnd, call.strCall,
                                               kKeeperTextEnd, call.strText, kKeeperTextEnd, call.strWhere});
    record.vCalls.push_back(std::move(call));
}

namespace {

// The first call given up in each library, by the library's name, for the program's life: a thread that
// a call was left inside (or that crashed there) stays in it, and the library's state is unknown to any
// later run of the same process.
struct STSetAsideLibraries
{
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, std::string>> causes;
};

// Kept for good (never destroyed), as the calls given up on are.
STSetAsideLibraries& SetAsideLibraries()
{
    static auto* const pLibraries = new STSetAsideLibraries();
    return *pLibraries;
}

void NoteSetAside(const std::string& strLibrary, const std::string& strHung, const std::string& strWhere)
{
    STSetAsideLibraries& libraries = SetAsideLibraries();
    const std::lock_guard lock(libraries.mutex);
    libraries.causes.try_emplace(strLibrary, strHung, strWhere);
}

// The first give-up's account and where it was, once a call into the library was given up.
std::optional<std::pair<std::string, std::string>> SetAsideCause(const std::string& strLibrary)
{
    STSetAsideLibraries& libraries = SetAsideLibraries();
    const std::lock_guard lock(libraries.mutex);
    const auto it = libraries.causes.find(strLibrary);
    return it != libraries.causes.end() ? std::optional(it->second) : std::nullopt;
}

} // namespace

struct ClLibraryThread::STShared
{
    struct STTask
    {
        std::function<void()> run;
        // When the library's thread began the call: the bound counts from then.
        std::optional<std::chrono::steady_clock::time_point> begun;
        bool bDone = false;
        std::exception_ptr error;
        // A fault in the call: the thread is parked in its handler.
        STFaultSlot fault;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::shared_ptr<STTask>> tasks;
    bool bStop = false;
    // Set when the run gave a call up: the calls queued behind it are never made.
    bool bGivenUp = false;
    std::vector<std::shared_ptr<void>> vKeptAlive;
    // The thread's id, which the system loader's lock names while a call holds it.
    std::atomic<pid_t> nThread{0};

    static void Work(std::shared_ptr<STShared> pShared)
    {
        STShared& shared = *pShared;
        // Started by the program, though perhaps from a maker's callback.
        UnmarkMakersThread();
        shared.nThread = static_cast<pid_t>(syscall(SYS_gettid));
        const ClFaultStack faultStack;
        std::unique_lock lock(shared.mutex);
        for (;;) {
            shared.wake.wait(lock, [&shared] { return shared.bStop || shared.bGivenUp || !shared.tasks.empty(); });
            if (shared.bGivenUp) {
                // The call given up on has come back (or never began); what the library was handed stays.
                KeepForGood(std::move(shared.vKeptAlive));
                return;
            }
            if (shared.tasks.empty())
                return;
            const std::shared_ptr<STTask> pTask = shared.tasks.front();
            pTask->begun = std::chrono::steady_clock::now();
            lock.unlock();
            std::exception_ptr error;
            try {
                const ClMakerCodeScope makersCode(pTask->fault);
                const ClMakersChildrenScope makersChildren;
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
    : m_strLibrary(std::move(strLibrary)), m_Bound(bound), m_nProcess(getpid()),
      m_pShared(std::make_shared<STShared>())
{}

ClLibraryThread::~ClLibraryThread()
{
    STShared& shared = Shared();
    {
        const std::lock_guard lock(shared.mutex);
        shared.bStop = true;
    }
    shared.wake.notify_all();
    if (!m_Thread.joinable())
        return;
    if (IsHung())
        m_Thread.detach();
    else
        m_Thread.join();
}

void ClLibraryThread::SetWaiter(STCallWaiter waiter)
{
    m_Waiter = waiter;
    m_WaiterThread = std::this_thread::get_id();
}

void ClLibraryThread::SetWhere(std::string strWhere)
{
    const std::lock_guard lock(Shared().mutex);
    m_strWhere = std::move(strWhere);
}

std::string ClLibraryThread::GetHungText() const
{
    const std::lock_guard lock(Shared().mutex);
    return m_strHung;
}

ClExLibraryCallHung ClLibraryThread::SetAsideError() const
{
    const std::lock_guard lock(Shared().mutex);
    return ClExLibraryCallHung::SetAside(m_strLibrary, m_strHung, m_strHungWhere);
}

void ClLibraryThread::KeepAlive(std::shared_ptr<void> p)
{
    if (IsHung()) {
        KeepForGood({std::move(p)});
        return;
    }
    STShared& shared = Shared();
    const std::lock_guard lock(shared.mutex);
    shared.vKeptAlive.push_back(std::move(p));
}

ClLibraryThread::STShared& ClLibraryThread::Shared() const
{
    const pid_t nProcess = getpid();
    if (m_nProcess.load(std::memory_order_acquire) != nProcess) {
        const std::lock_guard lock(g_TakeOverMutex);
        if (m_nProcess.load(std::memory_order_relaxed) != nProcess) {
            // Kept for good, never destroyed: a condition variable's end waits for waiters that are
            // not in this process, as a join would. Reachable all the same, so that a leak check at the
            // process's end does not take them for lost.
            struct STInherited
            {
                std::shared_ptr<STShared> pShared;
                std::thread thread;
            };
            static auto* const pKeptForGood = new std::vector<std::unique_ptr<STInherited>>();
            pKeptForGood->push_back(
                std::make_unique<STInherited>(STInherited{std::move(m_pShared), std::move(m_Thread)}));
            m_pShared = std::make_shared<STShared>();
            m_nProcess.store(nProcess, std::memory_order_release);
        }
    }
    return *m_pShared;
}

void ClLibraryThread::StartThread()
{
    InstallFaultHandlers();
    const std::lock_guard lock(Shared().mutex);
    if (!m_Thread.joinable())
        m_Thread = std::thread(&STShared::Work, m_pShared);
}

void ClLibraryThread::GiveUp(const char* szCall, std::string strText, bool bByInterrupt)
{
    g_bCallLeftBehind.store(true);
    // A call given up on first stays the one named; a caller that finds the library given up meanwhile
    // adds no call of its own.
    if (!m_strHung.empty())
        return;
    m_strHung = std::move(strText);
    m_strHungWhere = m_strWhere;
    m_pShared->bGivenUp = true;
    RecordGivenUpCall({m_strLibrary, szCall, m_strHung, m_strWhere, bByInterrupt});
    NoteSetAside(m_strLibrary, m_strHung, m_strHungWhere);
}

void ForgetLibrariesSetAside()
{
    STSetAsideLibraries& libraries = SetAsideLibraries();
    const std::lock_guard lock(libraries.mutex);
    libraries.causes.clear();
}

void ClLibraryThread::SetAsideBefore(std::string strHung, std::string strWhere)
{
    const std::lock_guard lock(Shared().mutex);
    if (!m_strHung.empty())
        return;
    m_strHung = std::move(strHung);
    m_strHungWhere = std::move(strWhere);
}

void ClLibraryThread::Run(const char* szCall, std::function<void()> task)
{
    if (IsHung())
        throw SetAsideError();
    StartThread();
    const bool bWaiterThread = std::this_thread::get_id() == m_WaiterThread;
    const auto pTask = std::make_shared<STShared::STTask>();
    pTask->run = std::move(task);
    const std::string strWhere = [this] {
        const std::lock_guard whereLock(m_pShared->mutex);
        return m_strWhere;
    }();
    // Only the run's thread tells (in the window the toolkit's); made before the lock, the telling of the
    // wait's end comes after the lock is let go.
    ClLongWaitTelling telling(bWaiterThread ? m_Waiter.pNotice : nullptr, {m_strLibrary, szCall, strWhere, m_Bound},
                              m_WaitNaming);
    const ClCallTelling callTelling = [&] {
        STCallWait named{m_strLibrary, szCall, strWhere, m_Bound};
        if (m_WaitNaming && KeeperLinked())
            m_WaitNaming(named);
        return ClCallTelling(named, m_bRunsMakersCode);
    }();
    std::unique_lock lock(m_pShared->mutex);
    m_pShared->tasks.push_back(pTask);
    m_pShared->wake.notify_all();

    constexpr auto kPoll = std::chrono::milliseconds(50);
    constexpr auto kInterruptedCallGrace = std::chrono::seconds(1);
    // How late the library's thread may begin a call beyond the bound: the run never waits for good on a
    // thread that never begins.
    constexpr auto kLateBeginAllowance = std::chrono::seconds(5);
    const auto start = std::chrono::steady_clock::now();
    while (!m_pShared->done.wait_for(lock, kPoll, [&pTask] { return pTask->bDone; })) {
        // Another caller gave a call up: this one's may never be made.
        if (m_pShared->bGivenUp)
            throw ClExLibraryCallHung(m_strLibrary, m_strHung);
        // A crash in the library is a give-up at once: the call will never return.
        if (const int nSignal = pTask->fault.nSignal.load(); nSignal != 0)
            GiveUpEnded(szCall, EndedText(szCall, m_strLibrary, SignalText(nSignal), "", m_FaultWording), lock);
        const std::optional<std::chrono::steady_clock::time_point> begun = pTask->begun;
        // The interrupt is asked without the lock: in the window it lets paint and close through.
        lock.unlock();
        TellKeeperAlive();
        std::exception_ptr interrupted;
        try {
            if (bWaiterThread && m_Waiter.pInterruption != nullptr)
                m_Waiter.pInterruption->EndIfInterrupted();
        } catch (const ClRunInterruption::STInterrupted&) {
            interrupted = std::current_exception();
        }
        const auto now = std::chrono::steady_clock::now();
        const auto waited = now - start;
        // The bound is the library's: a call counts from when the library's thread began it, not while
        // that thread starts late or the calls ahead of it run (their callers bound those). A thread that
        // never begins it is allowed a while past the bound all the same.
        const auto inLibrary =
            std::max(begun ? now - *begun : std::chrono::steady_clock::duration::zero(), waited - kLateBeginAllowance);
        if (!interrupted)
            telling.After(inLibrary);
        lock.lock();
        // A call that came back meanwhile is not given up; the run takes the interrupt at its next step.
        if (pTask->bDone)
            break;
        // An interrupt gives a call up once it had its moment: a stop or a close made as the run ends
        // takes a while on a device that answers.
        if (interrupted && waited < kInterruptedCallGrace)
            interrupted = nullptr;
        if (!interrupted && inLibrary < m_Bound)
            continue;
        GiveUp(szCall, HungText(szCall, m_strLibrary, interrupted || !begun ? waited : inLibrary, m_Wording),
               interrupted != nullptr);
        const std::string strHung = m_strHung;
        lock.unlock();
        LookAtTheLoader(szCall);
        if (!interrupted)
            throw ClExLibraryCallHung(m_strLibrary, strHung);
        if (m_Waiter.pLogger != nullptr)
            m_Waiter.pLogger->LogError(strHung);
        std::rethrow_exception(interrupted);
    }
    if (!pTask->error)
        return;
    // An exception out of the maker's code leaves the library in a state nobody knows, as a crash does.
    if (const std::optional<ClExMakersException> thrown = MakersException(pTask->error))
        GiveUpEnded(szCall, EndedText(szCall, m_strLibrary, thrown->GetKind(), thrown->GetWhat(), m_FaultWording),
                    lock);
    std::rethrow_exception(pTask->error);
}

void ClLibraryThread::GiveUpEnded(const char* szCall, std::string strText, std::unique_lock<std::mutex>& lock)
{
    GiveUp(szCall, std::move(strText), false);
    const std::string strHung = m_strHung;
    lock.unlock();
    LookAtTheLoader(szCall);
    throw ClExLibraryCallHung::Faulted(m_strLibrary, strHung);
}

void ClLibraryThread::LookAtTheLoader(const char* szCall) const
{
    if (!m_bLoaderLook)
        return;
    std::string strHung;
    std::string strWhere;
    {
        const std::lock_guard lock(m_pShared->mutex);
        strHung = m_strHung;
        strWhere = m_strHungWhere;
    }
    LookWhetherCallHoldsLoader(*ProcessDynamicLibrary(), {m_strLibrary, szCall, strHung, strWhere},
                               m_pShared->nThread.load());
}

std::shared_ptr<ClLibraryThread> ClLibraryThreads::For(const std::string& strLibrary, STCallWaiter waiter)
{
    std::shared_ptr<ClLibraryThread>& pThread = m_Threads[strLibrary];
    if (!pThread) {
        pThread = std::make_shared<ClLibraryThread>(strLibrary, m_Bound);
        // A library an earlier run gave a call up in takes none from this one.
        if (auto cause = SetAsideCause(strLibrary)) {
            auto& [strHung, strWhere] = *cause;
            pThread->SetAsideBefore(std::move(strHung),
                                    strWhere.empty() ? "an earlier run" : strWhere + ", in an earlier run");
        }
    }
    if (waiter.pNotice == nullptr)
        waiter.pNotice = m_pNotice;
    pThread->SetWaiter(waiter);
    return pThread;
}

std::string SecondsText(std::chrono::steady_clock::duration waited)
{
    char szSeconds[32];
    std::snprintf(szSeconds, sizeof(szSeconds), "%.1f",
                  std::chrono::duration_cast<std::chrono::duration<double>>(waited).count());
    return szSeconds;
}

std::chrono::milliseconds LibraryCallBound(const std::optional<std::string>& strSetting,
                                           std::chrono::milliseconds ceiling)
{
    if (!strSetting || strSetting->empty())
        return ceiling;
    char* pEnd = nullptr;
    const long long nMs = std::strtoll(strSetting->c_str(), &pEnd, 10);
    if (*pEnd != '\0' || nMs <= 0 || nMs >= ceiling.count())
        return ceiling;
    return std::chrono::milliseconds(nMs);
}
