#include "platform/ProcessSignals.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <time.h>

#include "platform/linux/SignalHandlers.h"

namespace {

// The same signal from the same sender this soon after the first is the same request: timeout(1) and
// other senders signal both the process and its process group, so one request can arrive twice.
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
        struct sigaction current{};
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

} // namespace

struct ClInterruptionWatch::STState
{
    sigset_t watched{};
    sigset_t previousMask{};
    std::atomic<bool> bRequested{false};
    std::jthread watcher;

    void Watch(const std::stop_token& stop)
    {
        struct STFirst
        {
            std::chrono::steady_clock::time_point time;
            int nSignal;
            pid_t sender;
        };
        std::optional<STFirst> first;
        const timespec step{0, kWaitStepNs};
        while (!stop.stop_requested()) {
            siginfo_t info{};
            const int nSignal = sigtimedwait(&watched, &info, &step);
            if (nSignal < 0)
                continue;
            const auto now = std::chrono::steady_clock::now();
            if (!first) {
                first = STFirst{now, nSignal, info.si_pid};
                bRequested = true;
            } else if (nSignal != first->nSignal || info.si_pid != first->sender || now - first->time >= kRepeatGap) {
                // Only the same signal from the same sender can be the first request sent twice; the
                // time is when this thread took it, which a busy machine can put late.
                EndNowBySignal(nSignal);
            }
        }
    }
};

ClSignalHandlers::ClSignalHandlers(std::initializer_list<int> signals, Handler pHandler)
{
    struct sigaction action{};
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

void EndBySignal(int nSignal)
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(nSignal, &action, nullptr);
    raise(nSignal);
}

void IgnoreBrokenPipes()
{
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

ClInterruptionWatch::ClInterruptionWatch() : m_pState(std::make_unique<STState>())
{
    if (g_bWatching.exchange(true))
        throw std::logic_error("only one interruption watch may live at a time");
    STState& state = *m_pState;
    state.watched = WatchedSignals({SIGINT, SIGTERM});
    // Blocked before the watcher and every later thread starts, so that they inherit it and only the
    // watcher takes the signals.
    pthread_sigmask(SIG_BLOCK, &state.watched, &state.previousMask);
    state.watcher = std::jthread([&state](std::stop_token stop) { state.Watch(stop); });
}

ClInterruptionWatch::~ClInterruptionWatch()
{
    m_pState->watcher = {};
    // A signal still pending now takes its default action.
    pthread_sigmask(SIG_SETMASK, &m_pState->previousMask, nullptr);
    g_bWatching = false;
}

bool ClInterruptionWatch::Requested() const
{
    return m_pState->bRequested;
}
