#pragma once

// Ends the process now with nExitCode, once the standard streams are written out, without the exit
// handlers: they would free the libraries' static data piece by piece, or have the toolkit talk to a
// display that is gone. Only for when nothing the process holds needs more than the system's cleanup.
[[noreturn]] void EndProcessNow(int nExitCode);
