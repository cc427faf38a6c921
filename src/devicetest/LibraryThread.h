#pragma once

// Calls into a maker's library that can wait on a device, made on a thread of the library's own so that
// the run's thread never hangs with them. A hung device or driver can hold such a call for good; the
// run's thread waits for it as for anything else, asking the operator's interrupt on each poll (in the
// window that also lets paint and close through), and gives it up after a bound well above every
// time-out the program gives a device. The library then takes no further call: its state is unknown.
// A thread left inside a library is never joined and its library never unloaded; what the call and
// the library's callbacks may still reach is kept for the rest of the process.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "devicetest/CallWaitNotice.h"
#include "devicetest/RunInterruption.h"
#include "foundation/Exception.h"

class ClDiagLogger;

// A call into a library that had not returned within the bound, or any call into a library that one
// such call was left inside: "ZUCStartCapture of libx.so had not returned after 90.0 s".
class ClExLibraryCallHung : public ClException
{
public:
    ClExLibraryCallHung(std::string strLibrary, const std::string& strText);
    // A call into a library that one was left inside, never made: "libx.so was set aside after <the hung
    // call's account>, in <where>; no further call went into it", without the time-out's line of the
    // error table (nothing of this call timed out).
    static ClExLibraryCallHung SetAside(const std::string& strLibrary, const std::string& strHung,
                                        const std::string& strWhere);
    // A call that ended by a fault in the library or an exception out of it ("X of libx.so ended by
    // SIGSEGV (Segmentation fault)"), without the time-out's line of the error table.
    static ClExLibraryCallHung Faulted(const std::string& strLibrary, const std::string& strText);

    // "libx.so".
    const std::string& GetLibrary() const { return m_strLibrary; }
    // The account without the error table's line.
    const std::string& GetText() const { return m_strText; }

private:
    std::string m_strLibrary;
    std::string m_strText;
};

// The time a call into a maker's library may take before the run gives up on it: three times the
// longest time-out the program gives a device (a capture's 30 s).
inline constexpr std::chrono::milliseconds kLibraryCallBound{90000};

// How the run's thread waits for a call: the interrupt it asks on each poll (none: no interrupt), where
// it says which call it gave up on when the interrupt came, and where it tells of a call it has waited
// for past a third of the bound (none: nowhere).
struct STCallWaiter
{
    const ClRunInterruption* pInterruption = nullptr;
    ClDiagLogger* pLogger = nullptr;
    ICallWaitNotice* pNotice = nullptr;
};

// True once some call was left inside a library: the process must then end without its exit handlers,
// which would unload libraries and free what the call may still reach.
bool LibraryCallLeftBehind();

// A call the run gave up on, kept where it was given up so that no caller's catch can lose it: the run
// names every one and cannot pass.
struct STGivenUpCall
{
    // "libx.so".
    std::string strLibrary;
    // "ZUCStartCapture".
    std::string strCall;
    // "ZUCStartCapture of libx.so had not returned after 90.0 s".
    std::string strText;
    // What the call was made for, as the caller last said (ClLibraryThread::SetWhere); may be empty.
    std::string strWhere;
    // Given up because the operator interrupted the wait; its waiter's log has named it already.
    bool bByInterrupt = false;

    bool operator==(const STGivenUpCall&) const = default;
};

// Every call given up on in this process, in the order they were given up.
std::vector<STGivenUpCall> GivenUpCalls();
// Keeps a library the run gave up on without a call of its own left inside it (one whose check crashed)
// with the calls given up on.
void RecordGivenUpCall(STGivenUpCall call);

// One library's calls, on one thread and in the order they are made.
class ClLibraryThread
{
public:
    // strLibrary names the library in the texts ("libx.so").
    ClLibraryThread(std::string strLibrary, std::chrono::milliseconds bound = kLibraryCallBound);
    // Ends and joins the thread when no call was left inside the library; otherwise leaves it running
    // with everything it may reach.
    ~ClLibraryThread();

    ClLibraryThread(const ClLibraryThread&) = delete;
    ClLibraryThread& operator=(const ClLibraryThread&) = delete;

    // The waiter's interrupt and log serve the thread that sets it (the run's); a call made from another
    // thread (a handle's own worker) waits for the bound alone.
    void SetWaiter(STCallWaiter waiter);
    const std::string& GetLibrary() const { return m_strLibrary; }
    std::chrono::milliseconds GetBound() const { return m_Bound; }
    // What the calls from now on are made for ("the WN10 test"), kept with a call given up on.
    void SetWhere(std::string strWhere);
    // How a call given up on is named, from the call and the seconds waited ("4.0"), in place of
    // "X of libx.so had not returned after 4.0 s". Only before the first call.
    using HungWording = std::function<std::string(const char* szCall, const std::string& strSeconds)>;
    void SetHungWording(HungWording wording) { m_Wording = std::move(wording); }
    // How a wait told past a third of the bound is named, in place of the call and this thread's
    // library (a load names the file it loads). Only before the first call.
    using WaitNaming = std::function<void(STCallWait& wait)>;
    void SetWaitNaming(WaitNaming naming) { m_WaitNaming = std::move(naming); }
    // How a call that ended by a fault in the library or an exception out of it is named, from the call
    // and how it ended ("SIGSEGV (Segmentation fault)", "an exception"), in place of "X of libx.so ended
    // by <how>"; what the exception said follows after ": ". Only before the first call.
    using FaultWording = std::function<std::string(const char* szCall, const std::string& strSignal)>;
    void SetFaultWording(FaultWording wording) { m_FaultWording = std::move(wording); }
    // Whether a call given up on is followed by a look whether it holds the system loader (LoaderHold.h):
    // not for a thread whose give-up is known to hold it, or known to hold nothing of this process.
    void SetLoaderLook(bool bLook) { m_bLoaderLook = bLook; }
    // Whether the calls run a maker's code in this process (not so for a wait on other processes): the
    // run's keeper names a call under way as what ended the process only when they do.
    void SetRunsMakersCode(bool bRuns) { m_bRunsMakersCode = bRuns; }

    // Runs fn on the library's thread and returns its result; an exception of fn is rethrown here, but
    // one out of the maker's code (ClExMakersException, devicetest/MakersEntry.h) is a give-up. fn
    // must own everything the library writes (a call given up on returns into nothing of the caller's):
    // CallWithRecords copies a buffer for it. The interrupt (ClRunInterruption::STInterrupted, once the
    // call has had a second), the bound, a fault in the call (the faulting thread is parked for good,
    // platform/FaultCatch.h) and an exception out of the maker's code (ClExLibraryCallHung each) end the
    // wait; a library a call was left inside throws ClExLibraryCallHung at once.
    template <class TFn>
    std::invoke_result_t<TFn&> Call(const char* szCall, TFn fn);

    // fn(pRecords, pnCount) for a call that fills up to *pnCount records at pRecords (null with a count
    // query), made on a copy the call owns and copied back once it returned. The count is the library's
    // own width (std::uint64_t, std::uint32_t).
    template <class TRecord, class TCount, class TFn>
    std::invoke_result_t<TFn&, TRecord*, TCount*> CallWithRecords(const char* szCall, TRecord* pRecords,
                                                                  TCount* pnCount, TFn fn);

    // Keeps p alive as long as the library may reach it: until the thread ends, or for good once a
    // call was left inside the library (a callback's user data).
    void KeepAlive(std::shared_ptr<void> p);

    // A call was left inside the library: it takes no further call.
    bool IsHung() const { return !GetHungText().empty(); }
    // "X of libx.so had not returned after 4.2 s"; empty while the library answers.
    std::string GetHungText() const;
    // The error of a call into the library once a call was left inside it (ClExLibraryCallHung::SetAside).
    ClExLibraryCallHung SetAsideError() const;
    // Sets the library aside before any call of this thread, for a call given up on by another thread of
    // the process (strHung its account, strWhere where it was made): no call is made.
    void SetAsideBefore(std::string strHung, std::string strWhere);

private:
    struct STShared;

    // Queues the task and waits for it as said above.
    void Run(const char* szCall, std::function<void()> task);
    // Under the shared lock; strText names the call given up on.
    void GiveUp(const char* szCall, std::string strText, bool bByInterrupt);
    // Under the shared lock, which it lets go: gives up a call that ended inside the library (a fault,
    // an exception out of it) and throws ClExLibraryCallHung::Faulted.
    [[noreturn]] void GiveUpEnded(const char* szCall, std::string strText, std::unique_lock<std::mutex>& lock);
    // Without the lock, after a give-up: takes the system loader as held when the call holds it.
    void LookAtTheLoader(const char* szCall) const;
    void StartThread();
    // The queue of the thread this process started. A process forked from the one that started it has
    // none of that process's threads: it leaves the inherited thread and queue untouched (joined, or
    // waited on, they would hold it for good) and starts a thread of its own.
    STShared& Shared() const;

    std::string m_strLibrary;
    std::chrono::milliseconds m_Bound;
    STCallWaiter m_Waiter;
    std::thread::id m_WaiterThread;
    // The process the queue and the thread belong to; Shared() replaces all three in another.
    mutable std::atomic<pid_t> m_nProcess;
    mutable std::shared_ptr<STShared> m_pShared;
    // The thread and the hung text are guarded by the shared mutex: calls may come from several threads.
    mutable std::thread m_Thread;
    std::string m_strHung;
    std::string m_strWhere;
    HungWording m_Wording;
    WaitNaming m_WaitNaming;
    FaultWording m_FaultWording;
    bool m_bLoaderLook = true;
    bool m_bRunsMakersCode = true;
    std::string m_strHungWhere;
};

// Forgets every library set aside in this process, for a test that plays the runs of separate programs one
// after another in one process, each case with its own fakes and every hold let go between them.
void ForgetLibrariesSetAside();

// The library threads of one run, one for each library, shared by the tests that call it, so that a
// library's calls stay on one thread and a library that a call was left inside stays out of reach for
// the rest of the run, and of the process: a later run's thread of a library that any thread gave a call
// up in is set aside from its start, with the first give-up's account.
class ClLibraryThreads
{
public:
    explicit ClLibraryThreads(std::chrono::milliseconds bound = kLibraryCallBound) : m_Bound(bound) {}

    // The thread of strLibrary ("libx.so"), made at its first use, waiting as waiter says.
    std::shared_ptr<ClLibraryThread> For(const std::string& strLibrary, STCallWaiter waiter);

    std::chrono::milliseconds GetBound() const { return m_Bound; }
    // Where every thread's waiter tells of a long wait (borrowed; none by default).
    void SetWaitNotice(ICallWaitNotice* pNotice) { m_pNotice = pNotice; }

private:
    std::chrono::milliseconds m_Bound;
    ICallWaitNotice* m_pNotice = nullptr;
    std::map<std::string, std::shared_ptr<ClLibraryThread>> m_Threads;
};

// A wait's seconds as a give-up names them ("4.2").
std::string SecondsText(std::chrono::steady_clock::duration waited);

// The bound a run gives a library call: ceiling, or the milliseconds of the test setting
// ZX_LIBRARY_CALL_BOUND_MS when it holds a positive number below it.
std::chrono::milliseconds LibraryCallBound(const std::optional<std::string>& strSetting,
                                           std::chrono::milliseconds ceiling = kLibraryCallBound);

template <class TFn>
std::invoke_result_t<TFn&> ClLibraryThread::Call(const char* szCall, TFn fn)
{
    using TResult = std::invoke_result_t<TFn&>;
    if constexpr (std::is_void_v<TResult>) {
        Run(szCall, [fn = std::move(fn)]() mutable { fn(); });
    } else {
        // Owned by the task too, so that a result coming after the run gave up has somewhere to go.
        auto pResult = std::make_shared<std::optional<TResult>>();
        Run(szCall, [fn = std::move(fn), pResult]() mutable { pResult->emplace(fn()); });
        return std::move(**pResult);
    }
}

template <class TRecord, class TCount, class TFn>
std::invoke_result_t<TFn&, TRecord*, TCount*> ClLibraryThread::CallWithRecords(const char* szCall, TRecord* pRecords,
                                                                               TCount* pnCount, TFn fn)
{
    struct STFrame
    {
        std::vector<TRecord> vRecords;
        TCount nCount = 0;
    };
    auto pFrame = std::make_shared<STFrame>();
    pFrame->nCount = *pnCount;
    const bool bRoom = pRecords != nullptr;
    if (bRoom)
        pFrame->vRecords.assign(pRecords, pRecords + *pnCount);
    auto result = Call(szCall, [pFrame, bRoom, fn = std::move(fn)]() mutable {
        return fn(bRoom ? pFrame->vRecords.data() : nullptr, &pFrame->nCount);
    });
    if (pRecords != nullptr)
        std::copy(pFrame->vRecords.begin(), pFrame->vRecords.end(), pRecords);
    *pnCount = pFrame->nCount;
    return result;
}
