#include "platform/MakersChildren.h"

#include <pthread.h>

namespace {

// The innermost scope while the thread runs a maker's code; a plain pointer, so nothing of it needs the
// loader at the end.
thread_local ClMakersChildrenScope* t_pMakersScope = nullptr;

// In the new process of a fork, on the copy of the forking thread: only system calls that are safe there.
void UnblockInterruptsOfMakersChild()
{
    if (t_pMakersScope == nullptr)
        return;
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int nSignal : kMakersInterrupts)
        sigaddset(&interrupts, nSignal);
    pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
}

void RegisterOnce()
{
    [[maybe_unused]] static const bool bRegistered =
        pthread_atfork(nullptr, nullptr, &UnblockInterruptsOfMakersChild) == 0;
}

} // namespace

ClMakersChildrenScope::ClMakersChildrenScope() : m_pOuter(t_pMakersScope)
{
    RegisterOnce();
    t_pMakersScope = this;
}

ClMakersChildrenScope::~ClMakersChildrenScope()
{
    t_pMakersScope = m_pOuter;
}
