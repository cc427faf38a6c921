#include "platform/ProcessSignals.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "platform/ProcessKeeper.h"
#include "platform/linux/SignalHandlers.h"

namespace {

// How long after the first a signal from the same sender can be the same request sent twice.
constexpr std::chrono::milliseconds kRepeatGap{500};
// How often the watching thread looks whether it is to end.
constexpr long kWaitStepNs = 100'000'000;

std::atomic<bool> g_bWatching{false};

// The signals of the set that the process does not ignore.
sigset_t WatchedSignals(std::initializer_list<int> signals)
{
    sigset_t watched;
    sigemptyset(&watched);
    for (const int nSignal : signals) {
        struct sigaction current
        {};
        if (sigaction(nSignal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&watched, nSignal);
    }
    return watched;
}

// Ends the process by a signal this thread holds blocked: its default action, unblocked here.
[[noreturn]] void EndNowBySignal(int nSignal)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, nSignal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    EndBySignal(nSignal);
    std::abort();
}

// A terminal's Ctrl-C: the kernel's SIGINT to the terminal's foreground group.
bool TypedAtTerminal(const STInterrupt& interrupt)
{
    return interrupt.nSignal == SIGINT && interrupt.nOrigin == SI_KERNEL;
}

bool RelayedBy(const STInterrupt& interrupt, pid_t relay)
{
    return relay > 0 && SentByProcess(interrupt.nOrigin) && interrupt.sender == relay;
}

// Who passes interrupts on to this process now: a kept run's keeper and the keeper's starter, else the parent.
STInterruptRelays CurrentRelays()
{
    if (const std::optional<STKeptBy> kept = KeptBy())
        return {kept->starter, kept->keeper};
    return {getppid(), 0};
}

} // namespace

bool SentByProcess(int nOrigin)
{
    // The kernel's own signals have a positive code.
    return nOrigin == SI_USER || nOrigin == SI_QUEUE || nOrigin == SI_TKILL;
}

bool RepeatsFirstInterrupt(const STInterrupt& first, const STInterrupt& later, const STInterruptRelays& relays)
{
    if (later.nSignal == SIGHUP)
        return true;
    if (later.nSignal != first.nSignal || later.time - first.time >= kRepeatGap)
        return false;
    const bool bSameSender =
        SentByProcess(first.nOrigin) && SentByProcess(later.nOrigin) && later.sender == first.sender;
    const bool bCtrlCAndItsRelay = (TypedAtTerminal(first) && RelayedBy(later, relays.starter)) ||
                                   (RelayedBy(first, relays.starter) && TypedAtTerminal(later));
    const bool bKeepersRelay = RelayedBy(first, relays.keeper) || RelayedBy(later, relays.keeper);
    return bSameSender || bCtrlCAndItsRelay || bKeepersRelay;
}

struct ClInterruptionWatch::STState
{
    sigset_t watched{};
    sigset_t previousMask{};
    std::atomic<bool> bRequested{false};
    std::function<void()> onFirst;
    // The first interrupt is told on a thread of its own: telling may write to a stopped terminal or a
    // full pipe and wait there for good, while a later interrupt must still end the process.
    std::mutex tellLock;
    std::condition_variable_any tellWake;
    bool bToTell = false;
    std::jthread teller;
    std::jthread watcher;

    void Tell(const std::stop_token& stop)
    {
        std::unique_lock lock(tellLock);
        if (!tellWake.wait(lock, stop, [this] { return bToTell; }))
            return;
        lock.unlock();
        onFirst();
    }

    void Watch(const std::stop_token& stop)
    {
        std::optional<STInterrupt> first;
        const timespec step{0, kWaitStepNs};
        while (!stop.stop_requested()) {
            siginfo_t info{};
            const int nSignal = sigtimedwait(&watched, &info, &step);
            if (nSignal < 0)
                continue;
            // The time is when this thread took the signal, which a busy machine can put late.
            const STInterrupt taken{nSignal, info.si_code, info.si_pid, std::chrono::steady_clock::now()};
            if (!first) {
                first = taken;
                bRequested = true;
                {
                    const std::lock_guard lock(tellLock);
                    bToTell = true;
                }
                tellWake.notify_one();
            } else if (!RepeatsFirstInterrupt(*first, taken, CurrentRelays())) {
                EndNowBySignal(nSignal);
            } else if (TypedAtTerminal(taken)) {
                // A relay came first; the terminal's Ctrl-C now stands for the request, so that
                // another one is a second request.
                first = taken;
            }
        }
    }
};

ClSignalHandlers::ClSignalHandlers(std::initializer_list<int> signals, Handler pHandler)
{
    struct sigaction action
    {};
    action.sa_handler = pHandler;
    sigemptyset(&action.sa_mask);
    // The program's own blocking calls go on; only the handler's note tells of the signal.
    action.sa_flags = SA_RESTART;
    for (const int nSignal : signals) {
        STSaved saved{nSignal, {}};
        if (sigaction(nSignal, nullptr, &saved.previous) != 0 || saved.previous.sa_handler == SIG_IGN)
            continue;
        if (sigaction(nSignal, &action, nullptr) == 0)
            m_vSaved.push_back(saved);
    }
}

ClSignalHandlers::~ClSignalHandlers()
{
    for (const STSaved& saved : m_vSaved)
        sigaction(saved.nSignal, &saved.previous, nullptr);
}

ClHeldSignals::ClHeldSignals(std::initializer_list<int> signals)
{
    sigset_t held;
    sigemptyset(&held);
    for (const int nSignal : signals)
        sigaddset(&held, nSignal);
    pthread_sigmask(SIG_BLOCK, &held, &m_Found);
}

ClHeldSignals::~ClHeldSignals()
{
    // A signal that came meanwhile arrives now.
    pthread_sigmask(SIG_SETMASK, &m_Found, nullptr);
}

void EndBySignal(int nSignal)
{
    struct sigaction action
    {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(nSignal, &action, nullptr);
    raise(nSignal);
}

void IgnoreBrokenPipes()
{
    struct sigaction action
    {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

ClInterruptionWatch::ClInterruptionWatch(std::function<void()> onFirst) : m_pState(std::make_unique<STState>())
{
    if (g_bWatching.exchange(true))
        throw std::logic_error("only one interruption watch may live at a time");
    STState& state = *m_pState;
    state.onFirst = std::move(onFirst);
    state.watched = WatchedSignals({SIGINT, SIGTERM, SIGHUP});
    // Blocked before the watcher and every later thread starts, so that they inherit it and only the
    // watcher takes the signals.
    pthread_sigmask(SIG_BLOCK, &state.watched, &state.previousMask);
    if (state.onFirst)
        state.teller = std::jthread([&state](std::stop_token stop) { state.Tell(stop); });
    state.watcher = std::jthread([&state](std::stop_token stop) { state.Watch(stop); });
}

ClInterruptionWatch::~ClInterruptionWatch()
{
    // While the telling still waits for its output, a second interrupt ends the process.
    m_pState->teller = {};
    m_pState->watcher = {};
    // A signal still pending now takes its default action.
    pthread_sigmask(SIG_SETMASK, &m_pState->previousMask, nullptr);
    g_bWatching = false;
}

bool ClInterruptionWatch::Requested() const
{
    return m_pState->bRequested;
}
