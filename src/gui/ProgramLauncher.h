#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// Starts a program from an argument vector (no shell); the first element is the program.
using ProgramLauncher = std::function<void(const std::vector<std::string>& vArgs)>;

// The time an external program may run before it is ended.
inline constexpr std::chrono::seconds kProgramTimeLimit{60};

// Starts the program (searched on PATH) and returns at once with its process id, or -1 when it could
// not be started. A thread of its own waits for it, ends it once it runs past the limit and reaps it, so
// the caller never waits, not even for a program that hangs.
pid_t StartWithTimeLimit(const std::vector<std::string>& vArgs, std::chrono::milliseconds limit);

// StartWithTimeLimit with the limit of every external program; a start that fails is not reported.
void LaunchDetached(const std::vector<std::string>& vArgs);
