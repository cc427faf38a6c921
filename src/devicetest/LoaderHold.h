#pragma once

// Whether the system loader is taken as held for good. A load, unload or look-up given up while it
// runs holds the loader's lock, and so may a call given up on (an SDK loading a plug-in inside one of its
// calls): once held, every later load, unload or look-up would wait for good, so none is made, and
// nothing that needs the loader may be started (a run, the toolkit's file chooser).

#include <chrono>
#include <optional>
#include <string>

#include <sys/types.h>

struct STGivenUpCall;
class IDynamicLibrary;

struct STLoaderHold
{
    // The call or load that holds it, as given up ("libx.so had not finished loading after 4.0 s").
    std::string strHeldBy;
    // When it was given up.
    std::chrono::system_clock::time_point since;
};

// Nothing while nothing was given up that holds the loader.
std::optional<STLoaderHold> SystemLoaderHold();
// Takes the loader as held by strHeldBy from now on; the first cause stays the one named.
void NoteLoaderHeld(const std::string& strHeldBy);

// How long the look after a call given up on waits for the loader: it answers within microseconds
// when free.
inline constexpr std::chrono::milliseconds kLoaderLookBound{1000};

// After the call was given up on its thread nCallThread: looks, within kLoaderLookBound, whether the
// loader still answers, and when it does not, which thread holds it. Held by the call's thread, it is
// taken as held by the call; held by another (a library loading on a thread of its own, which may take
// seconds), it is only busy, and a later load waits for it within its own bound. A loader whose holder
// cannot be told is taken as held. True when held.
bool LookWhetherCallHoldsLoader(IDynamicLibrary& loader, const STGivenUpCall& call, pid_t nCallThread);
