#pragma once

#include <memory>
#include <optional>

// The console of the command-line run.
class IConsole
{
public:
    virtual ~IConsole() = default;

    // One key, read without echo and without waiting for a line end: from standard input when it is a
    // terminal, else from the process's terminal (/dev/tty); only a process without any terminal reads
    // one byte of standard input. No value at end of input. Ctrl-C and Ctrl-\ come as keys (3, 28); a key
    // that sends an escape sequence (an arrow) is read whole and given as ESC. At a terminal, what is typed
    // after the key up to the line's end, each key within a second of the last (the "es" and Enter of
    // "yes"), is read and dropped, so that the shell gets none of it; a Ctrl-C or Ctrl-\ among it is given in place of the key. The terminal is
    // left as it was found, also when a signal ends the process during the read.
    virtual std::optional<int> ReadKey() = 0;
    // Lets go of the console before the window takes over.
    virtual void Release() = 0;
};

std::shared_ptr<IConsole> CreateSystemConsole();
