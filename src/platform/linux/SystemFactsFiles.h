#pragma once

// Reading helpers shared by the Linux system-fact readers.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

// A system path placed below root; a leading "/" does not escape the root.
std::filesystem::path BelowRoot(const std::filesystem::path& root, std::string_view systemPath);

// The first line of a file without its trailing blanks; empty when the file cannot be read.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& file);

enum class ELineRead
{
    Line,
    End,
    TooLong
};

// Reads one line (without its line end) of at most nMaxLength characters, so that a file without
// line ends cannot make a reader hold all of it.
ELineRead ReadBoundedLine(std::istream& in, std::string& line, std::size_t nMaxLength);
