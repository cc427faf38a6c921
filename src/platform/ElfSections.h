#pragma once

// A bounded reader of ELF section contents (32/64-bit, either byte order). Every size and offset
// of the file is checked against the file before it is used.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

bool IsElfFile(const std::filesystem::path& path);

// The bytes of the first section named strSection; nullopt when the file is not ELF, is
// malformed, has no such section or the section is larger than 16 MiB.
std::optional<std::vector<unsigned char>> ReadElfSection(const std::filesystem::path& path,
                                                         const std::string& strSection);
