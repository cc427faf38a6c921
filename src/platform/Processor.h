#pragma once

// The processor facts the CPU description needs: cpuid leaves, the time-stamp counter with the
// monotonic time it is measured against, and a raised scheduling priority while the clock is
// measured. Behind an interface so that recorded register dumps and a counter that advances with
// a virtual sleep can stand in for the machine.

#include <chrono>
#include <cstdint>
#include <memory>

struct STCpuidRegisters
{
    std::uint32_t nEax = 0;
    std::uint32_t nEbx = 0;
    std::uint32_t nEcx = 0;
    std::uint32_t nEdx = 0;
};

// Restores the priority it raised when destroyed, on every path out of the measurement.
class IPriorityBoost
{
public:
    virtual ~IPriorityBoost() = default;
};

class IProcessor
{
public:
    virtual ~IProcessor() = default;

    virtual STCpuidRegisters Cpuid(std::uint32_t nLeaf, std::uint32_t nSubLeaf = 0) = 0;
    virtual std::uint64_t ReadTimeStampCounter() = 0;
    // Monotonic time: a sleep may last far longer than asked (a stopped or loaded process), so the
    // counter's ticks are divided by the time that really passed.
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Raises the process to real-time scheduling where the system permits it (and leaves the
    // priority alone where it does not); the returned object restores the previous state.
    virtual std::unique_ptr<IPriorityBoost> RaisePriority() = 0;
};

std::shared_ptr<IProcessor> CreateLinuxProcessor();
