#pragma once

#include <cstdint>

// The file and line of a call site, taken as a defaulted argument like std::source_location.
// That type needs a compiler built-in clang 14 lacks; __builtin_FILE and __builtin_LINE are in
// every compiler the tree builds with.
class SourceLocation
{
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE()) noexcept
    {
        return SourceLocation(file, line);
    }

    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr std::uint_least32_t line() const noexcept { return m_line; }

private:
    constexpr SourceLocation(const char* file, std::uint_least32_t line) noexcept : m_file(file), m_line(line) {}

    const char* m_file;
    std::uint_least32_t m_line;
};
