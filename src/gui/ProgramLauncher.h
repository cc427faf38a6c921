#pragma once

#include <functional>
#include <string>
#include <vector>

// Starts a program from an argument vector (no shell); the first element is the program.
using ProgramLauncher = std::function<void(const std::vector<std::string>& vArgs)>;

// Starts the program without waiting for it; the toolkit reaps it when it ends. A start that fails
// is not reported.
void LaunchDetached(const std::vector<std::string>& vArgs);
