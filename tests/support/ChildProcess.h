#pragma once

// Runs a test body in a child process, for state that would otherwise stay in the test process
// for good (a library pinned for the process, process-wide tables). The child's failures are
// written to its error output, which the test shows, and fail the test.

#include <functional>

void ExpectPassesInChild(const std::function<void()>& body);
