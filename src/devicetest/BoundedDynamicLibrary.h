#pragma once

// The loads and unloads of a maker's libraries, bounded as a call into one is (ClLibraryThread): a
// library whose initialisers or finalisers never return must cost the run no more than the bound.
// Each file is first loaded and unloaded in a short-lived process of its own (ClLoadCheckChild), with
// the SDKs' debug logging on (kSdkLogVariable) as the device tests load it, unless the load would map
// no file for it (IDynamicLibrary::MapsNothing), so runs none of its code; one whose check did not end
// cleanly (held past the bound, ended by a signal, exited) is refused, named with how its test load
// ended, and never loaded in this process. What loaded there, or failed to, is loaded here on a
// thread of the loader's own, waited for within the bound as well: a call given up while it holds the
// system loader (an SDK loading a plug-in inside one of its calls) holds every later load, and once one
// load here was given up no other is tried. A load or unload that a fault or an exception ends inside
// the library's code is given up at once. Each given up load counts as a call given up on
// (GivenUpCalls). A load waited for past a third of the bound is told as a call is.
//
// Once a load may have been left holding the system loader, nothing of this process may need the
// loader again: no load, unload or look-up but through here (refused then), no thread_local with a
// destructor (platform/ThreadSlot.h), no lazily bound symbol (the programs are linked to bind at once),
// and no exit handlers (LibraryCallLeftBehind).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devicetest/LibraryThread.h"
#include "devicetest/LoaderHold.h"
#include "platform/DynamicLibrary.h"

// pInner: the system's loader; checkProgram: the load check's program (LoadCheckProgramBeside); bound:
// as a call's (LibraryCallBound).
std::shared_ptr<IDynamicLibrary> CreateBoundedDynamicLibrary(std::shared_ptr<IDynamicLibrary> pInner,
                                                             std::filesystem::path checkProgram,
                                                             std::chrono::milliseconds bound);

// What the checks of CheckLoadsTogether found, for the run to tell at once.
struct STLoadCheckFindings
{
    // How the check of each file refused ended: "libx.so: its test load in a process of its own ended by
    // SIGSEGV (Segmentation fault) while loading; the run did not load it".
    std::vector<std::string> vRefused;
    // Why checks could not be made, naming the check's program and where it lies; empty when all were.
    std::string strUnmade;
};

// Checks the files not checked yet side by side, so that however many of them hold, the checks cost
// the run one bound at most; their loads later take the outcome. Nothing for a loader that is not bounded.
STLoadCheckFindings CheckLoadsTogether(IDynamicLibrary& api, const std::vector<std::string>& vNamesOrPaths);

// True when the file's check in a process of its own loaded and unloaded it cleanly: it loads, and a
// probe that only asks that need not load it into this process (where a library that holds on a later
// load would hold the system loader for the rest of the run). False for a loader that is not bounded.
bool CheckedLoadable(IDynamicLibrary& api, const std::string& strNameOrPath);

// True when a load failed because the bounded loader gave it up or refused the file after its check:
// the library's own code held or crashed, as opposed to a file not found or not loadable.
bool LoadWasWithheld(std::uint32_t nLastErrorCode);

// For its life, a load made on the thread that made it waits as waiter says (the run's interrupt, log
// and notice), and each file is checked again, also one refused before.
class ClLoadWaitScope
{
public:
    explicit ClLoadWaitScope(STCallWaiter waiter);
    ~ClLoadWaitScope();

    ClLoadWaitScope(const ClLoadWaitScope&) = delete;
    ClLoadWaitScope& operator=(const ClLoadWaitScope&) = delete;

    // What the loads from now on are made for ("Testing scanner: KM2"), told with a long wait.
    static void SetWhere(std::string strWhere);
};
