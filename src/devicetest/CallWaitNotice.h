#pragma once

#include <chrono>
#include <string>

// A call into a maker's library that the run has waited for a long while: past a third of its bound a
// wait no longer looks like a device's time-out, and the operator is told what the run waits for.
struct STCallWait
{
    // "libx.so".
    std::string strLibrary;
    // "ZUCStartCapture".
    std::string strCall;
    // What the call is made for (ClLibraryThread::SetWhere); may be empty.
    std::string strWhere;
    // The whole bound, and what is left of it when the wait is told.
    std::chrono::milliseconds bound{0};
    std::chrono::milliseconds left{0};
};

// Where the run's thread tells of such a wait: once as it passes a third of the bound, and once more when
// that wait ends, however it ends. Both are called on the run's thread, never under a lock of the
// library's thread, and must not throw.
class ICallWaitNotice
{
public:
    virtual ~ICallWaitNotice() = default;
    virtual void WaitingFor(const STCallWait& wait) = 0;
    virtual void WaitEnded() = 0;
};
