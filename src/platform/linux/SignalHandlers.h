#pragma once

#include <initializer_list>
#include <vector>

#include <signal.h>

// A handler set for some signals while the object lives; the dispositions found before come back
// when it goes. A signal found ignored stays ignored (a program started with nohup, or in the
// background by a shell without job control).
class ClSignalHandlers
{
public:
    using Handler = void (*)(int);

    ClSignalHandlers(std::initializer_list<int> signals, Handler pHandler);
    ~ClSignalHandlers();

    ClSignalHandlers(const ClSignalHandlers&) = delete;
    ClSignalHandlers& operator=(const ClSignalHandlers&) = delete;

private:
    struct STSaved
    {
        int nSignal;
        struct sigaction previous;
    };
    std::vector<STSaved> m_vSaved;
};

// Some signals blocked for this thread while the object lives, so that they arrive only where the
// thread lets them through (ppoll or pselect with WhileWaiting()) and when the object goes.
class ClHeldSignals
{
public:
    explicit ClHeldSignals(std::initializer_list<int> signals);
    ~ClHeldSignals();

    ClHeldSignals(const ClHeldSignals&) = delete;
    ClHeldSignals& operator=(const ClHeldSignals&) = delete;

    // The thread's mask as it was found, for a wait to take the signals in.
    const sigset_t& WhileWaiting() const { return m_Found; }

private:
    sigset_t m_Found{};
};

// Ends the process by the signal a handler is running for, as if no handler had been set: the
// signal is raised again with its default action and arrives when the handler returns (or, held
// back by ClHeldSignals, where the thread next lets it in).
// Async-signal-safe.
void EndBySignal(int nSignal);
