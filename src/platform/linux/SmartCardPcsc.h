#pragma once

#include <cstdint>

#include "platform/SmartCard.h"

// pcsc-lite returns its codes in a LONG, 64 bits wide on this platform; the low 32 bits are the
// standard's code whatever the upper bits hold.
SCardCode ToSCardCode(long nCode);

// pcsc-lite counts card events in the upper 16 bits of a reader's event state; the state flags
// are the lower 16.
std::uint32_t WithoutEventCounter(unsigned long nEventState);
