#pragma once

// The loads and unloads of a maker's libraries, bounded as a call into one is (ClLibraryThread): a
// library whose initialisers or finalisers never return must cost the run no more than the bound.
// Each file is first loaded and unloaded in a short-lived child process (ClLoadCheckChild); one whose
// load or unload did not finish there is refused, named as not finished loading or unloading, and never
// loaded in this process. What loaded there is loaded here on a thread of the loader's own, waited for
// within the bound as well: a call given up while it holds the system loader (an SDK loading a plug-in
// inside one of its calls) holds every later load, and once one load here was given up no other is
// tried. Each given up load counts as a call given up on (GivenUpCalls).

#include <chrono>
#include <memory>

#include "devicetest/LibraryThread.h"
#include "platform/DynamicLibrary.h"

// pInner: the system's loader; bound: as a call's (LibraryCallBound).
std::shared_ptr<IDynamicLibrary> CreateBoundedDynamicLibrary(std::shared_ptr<IDynamicLibrary> pInner,
                                                             std::chrono::milliseconds bound);

// For its life, a load made on the thread that made it waits as waiter says (the run's interrupt and log),
// and each file is checked again, also one refused before.
class ClLoadWaitScope
{
public:
    explicit ClLoadWaitScope(STCallWaiter waiter);
    ~ClLoadWaitScope();

    ClLoadWaitScope(const ClLoadWaitScope&) = delete;
    ClLoadWaitScope& operator=(const ClLoadWaitScope&) = delete;
};
