#pragma once

// Hands the program over to its window; returns the toolkit's exit code.
int RunWindow(int argc, char* argv[]);
