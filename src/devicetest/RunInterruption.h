#pragma once

#include <functional>
#include <utility>

#include "platform/KeeperLink.h"

// The operator's interrupt of a run (a signal, the window's close), taken in where the run may end:
// before each of its steps, after the last one, and before each device a device test goes on to.
class ClRunInterruption
{
public:
    // Thrown where an interrupt is taken in. It is no ClException, so the device tests and their drivers,
    // which turn those into failed devices and steps, let it through to the run, which ends as "Aborted".
    struct STInterrupted
    {};

    ClRunInterruption() = default;
    explicit ClRunInterruption(std::function<bool()> isInterrupted) : m_IsInterrupted(std::move(isInterrupted)) {}

    // Throws STInterrupted once the interrupt was made. Every wait of the run asks it on each poll: the
    // run's keeper hears from it there that the run's thread still moves.
    void EndIfInterrupted() const
    {
        TellKeeperAlive();
        if (m_IsInterrupted && m_IsInterrupted())
            throw STInterrupted{};
    }

private:
    std::function<bool()> m_IsInterrupted;
};
