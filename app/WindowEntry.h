#pragma once

// Hands the program over to its window and ends the process with the toolkit's exit code once the
// window is gone.
[[noreturn]] void RunWindow(int argc, char* argv[]);
