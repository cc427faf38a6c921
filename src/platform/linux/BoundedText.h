#pragma once

// A NUL-terminated text inside bytes read from a file: found only when it starts inside them and
// ends before their end.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

inline std::optional<std::string> BoundedText(std::span<const unsigned char> bytes, std::uint64_t nOffset)
{
    if (nOffset >= bytes.size())
        return std::nullopt;
    const auto* pStart = reinterpret_cast<const char*>(bytes.data() + nOffset);
    const void* pEnd = std::memchr(pStart, '\0', bytes.size() - static_cast<std::size_t>(nOffset));
    if (pEnd == nullptr)
        return std::nullopt;
    return std::string(pStart, static_cast<const char*>(pEnd));
}
