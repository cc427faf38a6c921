#include "platform/ProcessSignals.h"

#include <atomic>
#include <stdexcept>

#include "platform/linux/SignalHandlers.h"

namespace {

// Touched by the signal handler, so lock-free.
std::atomic<bool> g_bInterrupted{false};
std::atomic<bool> g_bWatching{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void NoteInterruption(int nSignal)
{
    if (g_bInterrupted.exchange(true))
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
    g_bInterrupted = false;
    m_pHandlers = std::make_unique<ClSignalHandlers>(std::initializer_list<int>{SIGINT, SIGTERM}, NoteInterruption);
}

ClInterruptionWatch::~ClInterruptionWatch()
{
    m_pHandlers.reset();
    g_bWatching = false;
}

bool ClInterruptionWatch::Requested() const
{
    return g_bInterrupted;
}
