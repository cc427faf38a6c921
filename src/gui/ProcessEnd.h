#pragma once

// Ends the process now with nExitCode, once the standard streams are written out, without the exit
// handlers: they would free the libraries' static data piece by piece, or have the toolkit talk to a
// display that is gone. Only for when nothing the process holds needs more than the system's cleanup.
// A standard stream that another thread holds (a maker's thread parked in a print) is left as it is.
[[noreturn]] void EndProcessNow(int nExitCode);

// The same once, under a sanitizer, its leak check has run as it would have at the exit handlers: for a
// program whose own objects are gone by then (what the statics hold is kept for good, not lost).
[[noreturn]] void EndProcessNowCheckingLeaks(int nExitCode);
