#include "platform/ProcessSignals.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>

#include <time.h>

#include "platform/linux/SignalHandlers.h"

namespace {

// A signal this soon after the first is the same request: timeout(1) and other senders signal both
// the process and its process group, so one request can arrive twice.
constexpr std::int64_t kRepeatGapNs = 500'000'000;

// When the first signal came (monotonic nanoseconds), 0 before it. Touched by the signal handler, so
// lock-free.
std::atomic<std::int64_t> g_nFirstSignalNs{0};
std::atomic<bool> g_bWatching{false};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// clock_gettime is async-signal-safe.
std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

void NoteInterruption(int nSignal)
{
    const std::int64_t nNow = MonotonicNs();
    std::int64_t nFirst = 0;
    if (!g_nFirstSignalNs.compare_exchange_strong(nFirst, nNow) && nNow - nFirst >= kRepeatGapNs)
        EndBySignal(nSignal);
}

} // namespace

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

ClInterruptionWatch::ClInterruptionWatch()
{
    if (g_bWatching.exchange(true))
        throw std::logic_error("only one interruption watch may live at a time");
    g_nFirstSignalNs = 0;
    m_pHandlers = std::make_unique<ClSignalHandlers>(std::initializer_list<int>{SIGINT, SIGTERM}, NoteInterruption);
}

ClInterruptionWatch::~ClInterruptionWatch()
{
    m_pHandlers.reset();
    g_bWatching = false;
}

bool ClInterruptionWatch::Requested() const
{
    return g_nFirstSignalNs != 0;
}
