#pragma once

// The read loop both bulk layers share: transfers until the requested length has arrived.

#include "platform/SystemError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// `transfer(position, remaining, moved)` makes one transfer and answers its WinError. Returns the
// first failure, or kSuccess once `length` bytes are in `buffer`. A transfer that brings nothing
// while bytes remain would repeat for ever; it ends the read as a time-out (kSemTimeout).
template <class Transfer>
std::uint32_t ReadUntilComplete(std::uint8_t* buffer, std::uint32_t length, Transfer transfer)
{
    std::uint32_t remaining = length;
    while (remaining > 0) {
        std::size_t moved = 0;
        std::uint32_t error = transfer(buffer, remaining, moved);
        if (error == WinError::kSuccess && moved == 0)
            error = WinError::kSemTimeout;
        if (error != WinError::kSuccess)
            return error;
        moved = std::min<std::size_t>(moved, remaining);
        buffer += moved;
        remaining -= static_cast<std::uint32_t>(moved);
    }
    return WinError::kSuccess;
}
