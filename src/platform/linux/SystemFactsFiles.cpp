/*
 * Builds paths below a root and reads lines of bounded length; ReadFirstLine opens a file, takes
 * one such line and trims its end.
 */
#include "platform/linux/SystemFactsFiles.h"

#include <fstream>

std::filesystem::path BelowRoot(const std::filesystem::path& root, std::string_view systemPath)
{
    // Dropping the leading "/" matters: joining an absolute path would discard root. "/r" and
    // "/etc" give "/r/etc".
    return root / std::filesystem::path(systemPath).relative_path();
}

std::optional<std::string> ReadFirstLine(const std::filesystem::path& file)
{
    constexpr std::size_t kMaxLine = 4096;
    std::ifstream in(file);
    std::string line;
    if (!in || ReadBoundedLine(in, line, kMaxLine) != ELineRead::Line)
        return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

ELineRead ReadBoundedLine(std::istream& in, std::string& line, std::size_t nMaxLength)
{
    line.clear();
    std::istream::int_type c = in.get();
    // End means nothing was left to read; an empty line, or a last one without a line end, is
    // still a Line.
    if (c == std::istream::traits_type::eof())
        return ELineRead::End;
    while (c != std::istream::traits_type::eof() && c != '\n') {
        // Tested before appending, so a line of exactly nMaxLength characters passes. After
        // TooLong the rest of the line is still in the stream.
        if (line.size() == nMaxLength)
            return ELineRead::TooLong;
        line.push_back(static_cast<char>(c));
        c = in.get();
    }
    return ELineRead::Line;
}
