#pragma once

#include <string_view>

// Writes the whole text to a descriptor with write(2), past the standard streams, so that a write held
// by a stopped console holds none of their locks (nor waits for one a parked thread holds). A descriptor
// whose reader is gone (a closed pipe, a hung-up terminal) loses the text.
void WriteWhole(int nFd, std::string_view text);
