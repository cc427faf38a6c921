#pragma once

#include <memory>
#include <optional>

// The console of the command-line run.
class IConsole
{
public:
    virtual ~IConsole() = default;

    // One key, read without echo and without waiting for a line end. When standard input is not a
    // terminal one byte is read. No value at end of input.
    virtual std::optional<int> ReadKey() = 0;
    // Lets go of the console before the window takes over.
    virtual void Release() = 0;
};

std::shared_ptr<IConsole> CreateSystemConsole();
